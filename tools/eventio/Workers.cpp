#include "Workers.h"

#include <pthread.h>
#include <sched.h>

#include <csignal>
#include <utility>

namespace vuio {

namespace {

// How long a thread looks again for what it waits for before it sleeps.
constexpr std::chrono::microseconds kSpin(50);

// Whether `ready` became true within kSpin.
template <class Ready>
bool Spin(const Ready& ready) {
  const auto until = std::chrono::steady_clock::now() + kSpin;
  for (;;) {
    for (int i = 0; i < 64; ++i)
      if (ready()) return true;
    if (std::chrono::steady_clock::now() >= until) return ready();
  }
}

// Blocks the stop signals in the calling thread while it lives, so that
// the threads started meanwhile inherit the block.
class StopSignalsBlocked {
public:
  StopSignalsBlocked() {
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stops, &fBefore);
  }
  ~StopSignalsBlocked() { pthread_sigmask(SIG_SETMASK, &fBefore, nullptr); }
  StopSignalsBlocked(const StopSignalsBlocked&) = delete;
  StopSignalsBlocked& operator=(const StopSignalsBlocked&) = delete;

private:
  sigset_t fBefore;
};

}  // namespace

Workers::Workers(unsigned count, std::size_t slots, std::function<void(std::size_t, unsigned)> work)
    : fWork(std::move(work)), fDone(new std::atomic<bool>[slots]), fFailure(slots) {
  for (std::size_t slot = 0; slot < slots; ++slot) fDone[slot].store(true);
  for (unsigned worker = 0; worker < count; ++worker) fThreads.push_back(std::make_unique<Thread>());
  const StopSignalsBlocked blocked;
  try {
    for (unsigned worker = 0; worker < count; ++worker) {
      Thread& thread = *fThreads[worker];
      thread.fThread = std::thread([this, &thread, worker] { Run(thread, worker); });
    }
  } catch (...) {
    End();
    throw;
  }
}

Workers::~Workers() { End(); }

void Workers::End() {
  for (const std::unique_ptr<Thread>& thread : fThreads) {
    {
      std::lock_guard<std::mutex> lock(thread->fMutex);
      thread->fEnding = true;
    }
    thread->fSubmitted.notify_one();
  }
  for (const std::unique_ptr<Thread>& thread : fThreads)
    if (thread->fThread.joinable()) thread->fThread.join();
}

void Workers::Submit(std::size_t slot) {
  Thread& thread = *fThreads[slot % fThreads.size()];
  fFailure[slot] = nullptr;
  fDone[slot].store(false);
  bool sleeping = false;
  {
    std::lock_guard<std::mutex> lock(thread.fMutex);
    thread.fQueue.push_back(slot);
    thread.fSubmittedCount.fetch_add(1);
    sleeping = thread.fSleeping;
  }
  if (sleeping) thread.fSubmitted.notify_one();
}

bool Workers::WaitFor(std::size_t slot, std::chrono::milliseconds timeout) {
  if (!Spin([&] { return fDone[slot].load(); })) {
    fWaiting.fetch_add(1);
    {
      std::unique_lock<std::mutex> lock(fFinishedMutex);
      fFinished.wait_for(lock, timeout, [&] { return fDone[slot].load(); });
    }
    fWaiting.fetch_sub(1);
    if (!fDone[slot].load()) return false;
  }
  if (fFailure[slot]) std::rethrow_exception(std::exchange(fFailure[slot], nullptr));
  return true;
}

void Workers::Run(Thread& thread, unsigned worker) {
  std::size_t taken = 0;  // slots taken from the queue
  for (;;) {
    std::size_t slot = 0;
    Spin([&] { return thread.fSubmittedCount.load() > taken; });
    {
      std::unique_lock<std::mutex> lock(thread.fMutex);
      // The work submitted is done before the threads end.
      if (thread.fQueue.empty() && !thread.fEnding) {
        thread.fSleeping = true;
        thread.fSubmitted.wait(lock, [&] { return thread.fEnding || !thread.fQueue.empty(); });
        thread.fSleeping = false;
      }
      if (thread.fQueue.empty()) return;
      slot = thread.fQueue.front();
      thread.fQueue.pop_front();
      ++taken;
    }
    try {
      fWork(slot, worker);
    } catch (...) {
      fFailure[slot] = std::current_exception();
    }
    // The caller sees the slot done without a lock; it is woken only when
    // it waits.  Both sides use sequentially consistent order: either the
    // caller sees the slot done, or this thread sees the caller waiting.
    fDone[slot].store(true);
    if (fWaiting.load() > 0) {
      std::lock_guard<std::mutex> lock(fFinishedMutex);
      fFinished.notify_all();
    }
  }
}

unsigned Workers::Processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<unsigned>(count);
  }
  const unsigned known = std::thread::hardware_concurrency();
  return known > 0 ? known : 1;
}

}  // namespace vuio
