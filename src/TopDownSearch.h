// The search over the sets of stations that the top-down selection takes
// away: the pattern check it calls for each set, the literal strategy (every
// set in turn) and the fast one (the same sets in the same order, skipping
// those proven to fail; docs/algorithms.md, "Top-down exclusion search").
#ifndef VU_SRC_TOPDOWNSEARCH_H
#define VU_SRC_TOPDOWNSEARCH_H

#include "TVuEvent.h"
#include "WorkBudget.h"

#include <cmath>
#include <cstddef>
#include <memory>
#include <vector>

namespace vu {

// Space test: (1300 m)^2 of squared axis distance per candidate beyond two.
constexpr double kSquaredAxisDistancePerStation = 1.69e6;  // m^2
// Time test limits per station beyond two, scaled by the tolerance factor.
constexpr double kResidualLimitPerStation = 250;  // ns
constexpr double kRootLimitPerStation = 200;      // ns
// Floor of the tolerance factor (the cosine of the zenith angle).
constexpr double kSmallestTolerance = 0.2;
// Fewest unmarked stations a plane is fitted to.
constexpr std::size_t kFewestPatternStations = 3;

// The weight of a station in the core estimate: the cube root of its
// signal, the logarithm in single precision (a zero signal weighs nothing).
inline double CoreWeight(const TCalibStation& station) {
  return std::exp(static_cast<double>(std::log(station.fSignal)) / 3);
}

// What a pattern check wrote into the shower parameters and the timing mode
// (every check also sets fAligned).
enum PatternWrites : unsigned {
  kWroteCore = 1u,       // fXCore, fYCore, fZCore, fCoreTime and gLastTimingIteration
  kWroteDirection = 2u,  // fU, fV
  kWrotePlaneTime = 4u,  // fPlaneTime
};

// The pattern check of TVuEvent::PatternRecovering, telling what it wrote.
// What it writes and the values it writes depend only on the unmarked
// candidates: every field is written before the check reads it.
bool CheckPattern(TVuEvent& event, unsigned& writes);

// What the pattern check reads of a candidate and no set changes, formed
// exactly as the check forms it.
struct PatternStation {
  double fX, fY, fZ;
  double fWeight;       // CoreWeight
  double fSeconds;      // StationTimeSeconds
  double fNanoseconds;  // StationTimeNs
};
// By position in fCandidateStations.
std::vector<PatternStation> PatternStations(const TVuEvent& event);
// The same check with those values (made from the same stations, unchanged
// since): the same answer, writes and values bit for bit.
bool CheckPattern(TVuEvent& event, const std::vector<PatternStation>& stations, unsigned& writes);

// The pattern checks a top-down selection makes, against an optional limit.
using CheckBudget = WorkBudget;

// Whether fRecoveryBounds and fSignalOrder fit the candidate list for a
// search of `levels` levels.
bool SearchFitsLists(const TVuEvent& event, unsigned levels);

// Every set of `levels` positions of fSignalOrder below the top bound, in
// turn (the literal search of RecoverNStations).  With a budget, stops
// before the check the budget refuses: every mark taken back,
// fRecoveryBounds as the loops had set them for that set, false.
bool SearchExclusionsLiteral(TVuEvent& event, unsigned levels, CheckBudget* budget);

// The fast search, for the searches of one event whose candidate list and
// signal order stay as they are; it keeps what it learns about the stations
// from one level to the next.
class FastExclusionSearch {
public:
  explicit FastExclusionSearch(TVuEvent& event);
  ~FastExclusionSearch();
  FastExclusionSearch(const FastExclusionSearch&) = delete;
  FastExclusionSearch& operator=(const FastExclusionSearch&) = delete;

  // The same answer and the same state as SearchExclusionsLiteral.
  bool Search(unsigned levels, CheckBudget* budget);

  class Impl;

private:
  TVuEvent& fEvent;
  std::vector<PatternStation> fStations;
  std::unique_ptr<Impl> fImpl;
};

}  // namespace vu

#endif
