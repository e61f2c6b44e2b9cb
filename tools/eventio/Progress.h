// A one-line progress report on standard error, for terminals only.
#ifndef VU_TOOLS_PROGRESS_H
#define VU_TOOLS_PROGRESS_H

#include <chrono>
#include <cstdint>
#include <string>

namespace vuio {

class Progress {
public:
  // Reports only when standard error is a terminal.
  explicit Progress(std::string what);
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // `done` items so far; the line is redrawn at most four times a second.
  void Update(std::uint64_t done) {
    if (fEnabled && (++fCalls & 63) == 0) Redraw(done, false);
  }
  // Clears the line so that a message can be written; the next update
  // draws it again.
  void Clear();
  // Clears the line for good.
  void Finish();

private:
  void Redraw(std::uint64_t done, bool force);

  std::string fWhat;
  bool fEnabled = false;
  bool fShown = false;
  std::uint64_t fCalls = 0;
  std::chrono::steady_clock::time_point fStart;
  std::chrono::steady_clock::time_point fLast;
};

}  // namespace vuio

#endif
