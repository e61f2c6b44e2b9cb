#include "Progress.h"

#include <cstdio>
#include <unistd.h>

namespace vuio {

Progress::Progress(std::string what)
    : fWhat(std::move(what)),
      fEnabled(isatty(STDERR_FILENO) == 1),
      fStart(std::chrono::steady_clock::now()),
      fLast(fStart) {}

Progress::~Progress() { Finish(); }

void Progress::Redraw(std::uint64_t done, bool force) {
  const auto now = std::chrono::steady_clock::now();
  if (!force && now - fLast < std::chrono::milliseconds(250)) return;
  fLast = now;
  const double seconds = std::chrono::duration<double>(now - fStart).count();
  std::fprintf(stderr, "\r\033[K%s: %llu done, %.0f/s", fWhat.c_str(), static_cast<unsigned long long>(done),
               seconds > 0 ? static_cast<double>(done) / seconds : 0.0);
  std::fflush(stderr);
  fShown = true;
}

void Progress::Clear() {
  if (!fShown) return;
  std::fputs("\r\033[K", stderr);
  std::fflush(stderr);
  fShown = false;
}

void Progress::Finish() {
  Clear();
  fEnabled = false;
}

}  // namespace vuio
