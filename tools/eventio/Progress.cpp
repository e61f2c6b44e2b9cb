/*
 * Formats progress reports and decides when they are written. Update stores the counts and calls
 * Show once the interval has passed since the last report, and Show formats them with
 * FormatProgress and flushes. fShown records whether a terminal line is standing, so that Clear
 * erases just that. Finish, also run by the destructor, switches the style to kOff, which silences
 * later updates.
 */
#include "Progress.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <unistd.h>

namespace vuio {

namespace {

// H:MM:SS, or M:SS below an hour.
std::string Clock(double seconds) {
  // Rounding comes before the split, so 59.6 seconds reads 1:00; 3725 seconds reads 1:02:05.
  const auto s = static_cast<std::uint64_t>(std::llround(seconds));
  return s >= 3600 ? fmt::format("{}:{:02}:{:02}", s / 3600, s / 60 % 60, s % 60)
                   : fmt::format("{}:{:02}", s / 60, s % 60);
}

}  // namespace

std::string FormatProgress(const std::string& what, const char* unit, std::uint64_t done, std::uint64_t position,
                           std::uint64_t total, double seconds, bool finished) {
  std::string text = fmt::format("{}: {} {}", what, done, unit);
  // Capped at 1 so that a position past the total cannot give a negative time left. At position 25
  // of 100 after 10 seconds the share is 0.25 and the time left 10 * 0.75 / 0.25 = 30 seconds.
  const double share = total > 0 ? std::min(1.0, static_cast<double>(position) / static_cast<double>(total)) : 0;
  if (total > 0) text += fmt::format(" ({:.1f}%)", 100 * share);
  text += fmt::format(", {:.0f} {}/s", seconds > 0 ? static_cast<double>(done) / seconds : 0.0, unit);
  if (finished)
    text += ", done in " + Clock(seconds);
  else if (total > 0 && share > 0 && seconds >= 1)
    text += ", " + Clock(seconds * (1 - share) / share) + " left";
  return text;
}

Progress::Style Progress::StyleFor(bool lines) {
  if (isatty(STDERR_FILENO) == 1) return Style::kTerminal;
  return lines ? Style::kLines : Style::kOff;
}

Progress::Progress(std::string what, const char* unit, Style style, std::FILE* out,
                   std::chrono::milliseconds interval)
    : fWhat(std::move(what)),
      fUnit(unit),
      fStyle(style),
      fOut(out),
      fInterval(style == Style::kTerminal ? std::chrono::milliseconds(250) : interval),
      fStart(std::chrono::steady_clock::now()),
      fLast(fStart) {}

Progress::~Progress() { Finish(); }

void Progress::Update(std::uint64_t done, std::uint64_t position) {
  if (fStyle == Style::kOff) return;
  fDone = done;
  fPosition = position;
  const auto now = std::chrono::steady_clock::now();
  // fLast starts at the construction time, so the first report also waits a full interval.
  if (now - fLast >= fInterval) Show(now, false);
}

void Progress::Show(std::chrono::steady_clock::time_point now, bool finished) {
  fLast = now;
  const std::string text = FormatProgress(fWhat, fUnit, fDone, fPosition, fTotal,
                                          std::chrono::duration<double>(now - fStart).count(), finished);
  if (fStyle == Style::kTerminal) {
    // Returns to the line start and erases to its end, so a shorter report leaves no remains of a
    // longer one.
    std::fprintf(fOut, "\r\033[K%s", text.c_str());
    fShown = true;
  } else {
    std::fprintf(fOut, "%s\n", text.c_str());
  }
  std::fflush(fOut);
}

void Progress::Clear() {
  if (!fShown) return;
  std::fputs("\r\033[K", fOut);
  std::fflush(fOut);
  fShown = false;
}

void Progress::Finish() {
  // The closing line is written even if no interval ever passed. A second call finds kOff and
  // writes nothing.
  if (fStyle == Style::kLines) Show(std::chrono::steady_clock::now(), true);
  Clear();
  fStyle = Style::kOff;
}

}  // namespace vuio
