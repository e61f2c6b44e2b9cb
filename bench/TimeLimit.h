// Work whose cost may have no useful bound (a search that can run for
// hours on some events) run in a child process under a time limit, so that
// a benchmark or the search for slow events gives up on it instead of
// stalling.  The child shares nothing with the caller afterwards: what the
// work changes stays in the child.
#ifndef VU_BENCH_TIMELIMIT_H
#define VU_BENCH_TIMELIMIT_H

#include <functional>
#include <string>

namespace vubench {

struct LimitedRun {
  enum class Outcome { kFinished, kTimedOut, kFailed };
  Outcome fOutcome = Outcome::kFailed;
  std::string fOutput;   // what the work returned, when it finished
  std::string fFailure;  // how the child ended, when it failed
};

// Runs `work` in a child process that is stopped after `seconds` of wall
// time.  The child leaves without running exit handlers or destructors of
// static objects, so that it removes none of the caller's files.
LimitedRun RunWithTimeLimit(double seconds, const std::function<std::string()>& work);

}  // namespace vubench

#endif
