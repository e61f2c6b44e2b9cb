// A fixed set of threads that do numbered pieces of work: the caller keeps
// the pieces in slots of its own, hands slots over to the threads, and
// waits for each slot in the order in which it needs the results.  Slot s
// always runs on thread s % count, so that what the work of a slot keeps
// in it (and frees on its next use) belongs to one thread's memory.
//
// One thread submits and waits.  A slot that is done is seen without a
// lock, a thread is woken only when it sleeps, and a thread that runs out
// of work, or waits for a slot, looks again for a short while before it
// sleeps: with batches of work of a fraction of a millisecond, the locks
// and wake-ups (tens of microseconds each on a virtual machine) would
// otherwise cost more than the work.
#ifndef VU_TOOLS_WORKERS_H
#define VU_TOOLS_WORKERS_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace vuio {

class Workers {
public:
  // `work(slot, worker)` runs on thread `worker` = slot % count for each
  // slot submitted.  The threads take no stop signal (SIGINT, SIGTERM):
  // those reach the threads of the caller, whose waits for input they
  // interrupt.
  Workers(unsigned count, std::size_t slots, std::function<void(std::size_t slot, unsigned worker)> work);
  // Waits for the work submitted, then ends the threads.
  ~Workers();
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;

  // Hands `slot` (below `slots`, and not in work) to its thread.
  void Submit(std::size_t slot);
  // Whether the work of `slot` is done, without waiting.
  bool Done(std::size_t slot) const { return fDone[slot].load(); }
  // Waits until the work of `slot` is done or `timeout` has passed: true
  // when it is done.  An exception that the work let out is thrown here.
  bool WaitFor(std::size_t slot, std::chrono::milliseconds timeout);

  // The threads that run `work` when `count` is 0: one per processor that
  // the process may run on.
  static unsigned Processors();

private:
  struct Thread {
    std::mutex fMutex;
    std::condition_variable fSubmitted;
    std::deque<std::size_t> fQueue;
    std::atomic<std::size_t> fSubmittedCount{0};  // slots ever submitted to it
    bool fSleeping = false;
    bool fEnding = false;  // end once the queue is empty
    std::thread fThread;
  };

  void Run(Thread& thread, unsigned worker);
  void End();

  std::function<void(std::size_t, unsigned)> fWork;
  std::vector<std::unique_ptr<Thread>> fThreads;
  std::unique_ptr<std::atomic<bool>[]> fDone;  // per slot: its work is done (or it was never submitted)
  std::vector<std::exception_ptr> fFailure;
  // The caller waiting for a slot to be done.
  std::mutex fFinishedMutex;
  std::condition_variable fFinished;
  std::atomic<int> fWaiting{0};
};

}  // namespace vuio

#endif
