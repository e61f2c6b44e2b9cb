// Progress reports on standard error: a one-line report redrawn in place
// when standard error is a terminal, or, on request, a plain line at fixed
// intervals for logs.
#ifndef VU_TOOLS_PROGRESS_H
#define VU_TOOLS_PROGRESS_H

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

namespace vuio {

// "what: done unit (p%), r unit/s, M:SS left": the share and the time left
// only when `total` (in the unit of `position`) is known, i.e. non-zero,
// the time left once a second has passed; "done in M:SS" instead when
// `finished`.
std::string FormatProgress(const std::string& what, const char* unit, std::uint64_t done, std::uint64_t position,
                           std::uint64_t total, double seconds, bool finished);

class Progress {
public:
  enum class Style { kOff, kTerminal, kLines };

  // kTerminal when standard error is a terminal; otherwise kLines when
  // `lines` is set, and kOff when not.
  static Style StyleFor(bool lines);

  // Reports on `out` items counted in `unit` ("lines", "events"); in the
  // kLines style a line every `interval`, and one at the end.
  Progress(std::string what, const char* unit, Style style, std::FILE* out = stderr,
           std::chrono::milliseconds interval = std::chrono::seconds(10));
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // The size of the whole work in the unit of the positions given to
  // Update (bytes of input, for instance); 0 while unknown.
  void SetTotal(std::uint64_t total) { fTotal = total; }
  // `done` items so far, having come to `position` of the total.
  void Update(std::uint64_t done, std::uint64_t position);
  void Update(std::uint64_t done) { Update(done, done); }
  // Clears a terminal line so that a message can be written; the next
  // update draws it again.
  void Clear();
  // Clears a terminal line for good, or writes the last line of the
  // kLines style; later updates show nothing.
  void Finish();

private:
  void Show(std::chrono::steady_clock::time_point now, bool finished);

  std::string fWhat;
  const char* fUnit;
  Style fStyle;
  std::FILE* fOut;
  std::chrono::steady_clock::duration fInterval;
  bool fShown = false;
  std::uint64_t fDone = 0, fPosition = 0, fTotal = 0;
  std::chrono::steady_clock::time_point fStart;
  std::chrono::steady_clock::time_point fLast;
};

}  // namespace vuio

#endif
