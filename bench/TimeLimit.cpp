/*
 * Runs a piece of work in a forked child and carries its result string back through a pipe. The
 * child sets a timer whose SIGALRM kills it; the parent reads until the pipe closes, reaps the
 * child and derives the outcome from how it ended.
 */
#include "TimeLimit.h"

#include <cerrno>
#include <csignal>
#include <cstring>

#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vubench {

namespace {

constexpr int kWorkThrew = 3;
constexpr int kCannotReport = 4;

bool WriteAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A write of zero bytes counts as failure, so the loop cannot spin without progress.
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

std::string ReadAll(int fd) {
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return text;
    text.append(buffer, static_cast<std::size_t>(n));
  }
}

[[noreturn]] void RunChild(int fd, double seconds, const std::function<std::string()>& work) {
  // A handler or ignored signal inherited from the caller would defeat the limit. The work must
  // not use alarm() or ITIMER_REAL itself, as they share this timer.
  std::signal(SIGALRM, SIG_DFL);
  itimerval limit{};
  limit.it_value.tv_sec = static_cast<time_t>(seconds);
  limit.it_value.tv_usec = static_cast<suseconds_t>((seconds - static_cast<double>(limit.it_value.tv_sec)) * 1e6);
  // An all-zero value would disarm the timer instead of firing at once.
  if (limit.it_value.tv_sec == 0 && limit.it_value.tv_usec == 0) limit.it_value.tv_usec = 1;
  setitimer(ITIMER_REAL, &limit, nullptr);
  std::string output;
  try {
    output = work();
  } catch (...) {
    _exit(kWorkThrew);
  }
  // The timer still runs while the output is written. _exit also keeps stdio text buffered before
  // the fork from being printed twice.
  _exit(WriteAll(fd, output) ? 0 : kCannotReport);
}

}  // namespace

LimitedRun RunWithTimeLimit(double seconds, const std::function<std::string()>& work) {
  LimitedRun run;
  int fds[2];
  if (pipe(fds) != 0) {
    run.fFailure = std::string("pipe: ") + std::strerror(errno);
    return run;
  }
  const pid_t child = fork();
  if (child < 0) {
    run.fFailure = std::string("fork: ") + std::strerror(errno);
    close(fds[0]);
    close(fds[1]);
    return run;
  }
  if (child == 0) {
    close(fds[0]);
    RunChild(fds[1], seconds, work);
  }
  // While the parent held this end open, ReadAll would not see the end of the data.
  close(fds[1]);
  // Reading comes before waitpid, because a child whose output exceeds the pipe's capacity blocks
  // until someone reads.
  run.fOutput = ReadAll(fds[0]);
  close(fds[0]);
  int status = 0;
  while (waitpid(child, &status, 0) < 0)
    if (errno != EINTR) {
      run.fFailure = std::string("waitpid: ") + std::strerror(errno);
      return run;
    }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
    run.fOutcome = LimitedRun::Outcome::kFinished;
  } else if (WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM) {
    run.fOutcome = LimitedRun::Outcome::kTimedOut;
    // The child may have been stopped halfway through its output.
    run.fOutput.clear();
  } else if (WIFSIGNALED(status)) {
    run.fFailure = std::string("killed by signal ") + std::to_string(WTERMSIG(status)) + " (" +
                   strsignal(WTERMSIG(status)) + ")";
  } else {
    run.fFailure = WEXITSTATUS(status) == kWorkThrew ? "the work threw an exception"
                                                      : "exit status " + std::to_string(WEXITSTATUS(status));
  }
  return run;
}

}  // namespace vubench
