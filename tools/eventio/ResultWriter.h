// Writing of the selection results in the JSON Lines result format
// (docs/tools.md): one object per input event line.
#ifndef VU_TOOLS_RESULTWRITER_H
#define VU_TOOLS_RESULTWRITER_H

#include "Direction.h"
#include "EventReader.h"
#include "TVuEvent.h"

#include <fmt/format.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vuio {

// How the station lists of a result name their stations.
enum class StationKey { kId, kIndex };

// Answers of the three posterior tests for the event's core.
struct Posterior {
  bool fOld = false;    // OldIsICRC2005Posterior
  bool fGrid = false;   // IsICRC2005Posterior
  int fGraded = 0;      // IsPos
};

// What the tool asked of the event, beside what the event itself holds.
struct SelectionResult {
  std::string_view fSelection;  // name of the selection that ran
  bool fSelected = false;
  int fT5 = 0;
  bool fIcrc2005 = false;
  int fNeighbours = 0;
  std::optional<Posterior> fPosterior;
  // Whether the selection computed the direction in fShowerParams; without
  // it the zenith and azimuth are null, whatever fU and fV hold.
  bool fHasDirection = false;
  // The event line whose simulated truth the result carries over; none
  // when null.
  const InputEvent* fTruth = nullptr;
  // Why each station went where it went: one text per calibrated station,
  // in line order, empty while nothing is recorded.  The tables give it as
  // their reason column.
  std::vector<std::string> fStationReasons;
};

// Whether the line carries simulated truth: its "mc" object or a truth
// label on any station.
bool HasTruth(const InputEvent& input);

// The simulated shower of a line: energy (eV), zenith and azimuth
// (degrees) from "mc", and the core (m), which vu-sim writes as the line's
// core, on a line that has "mc"; NaN for what the line does not tell.
struct ShowerTruth {
  double fEnergy, fZenith, fAzimuth, fXCore, fYCore;
};
ShowerTruth ShowerTruthOf(const InputEvent& input);

// The angles that a result gives: those of fShowerParams when the
// selection computed the direction (result.fHasDirection), nothing else.
std::optional<ZenithAzimuth> ResultAngles(const TVuEvent& event, const SelectionResult& result);

// Appends the result line of `event` (with its line break).  With
// StationKey::kIndex a station is named by its position among the event's
// calibrated stations, which keep the order of the line.
void AppendResult(fmt::memory_buffer& out, const TVuEvent& event, const SelectionResult& result, StationKey key);

// Appends the line {"line": N, "error": "..."} of a bad input line, or
// {"line": N, "id": ID, "error": "..."} when the line's event id is known.
void AppendError(fmt::memory_buffer& out, std::uint64_t line, std::string_view message);
void AppendError(fmt::memory_buffer& out, std::uint64_t line, std::optional<std::uint32_t> id,
                 std::string_view message);

// A JSON string literal of `text`; bytes that are not UTF-8 become U+FFFD.
void AppendJsonString(fmt::memory_buffer& out, std::string_view text);

// A JSON number in its shortest exact form; null when not finite.
void AppendJsonNumber(fmt::memory_buffer& out, double value);

}  // namespace vuio

#endif
