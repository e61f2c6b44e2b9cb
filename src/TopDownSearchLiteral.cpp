// The literal exclusion search of the top-down selection: every set of
// stations to exclude in turn, each with a full pattern check.  It is the
// reference of the fast search (TopDownSearchFast.cpp).
#include "TopDownSearch.h"

#include <vector>

namespace vu {

namespace {

constexpr unsigned kExcluded = TVuEvent::kTopDownExcluded;

}  // namespace

// Marks each set of `level` positions of fSignalOrder in turn, the largest
// position changing slowest, and asks the pattern check with each; stops at
// the first good set with its marks in place.  Every failed mark is taken
// back.  The bounds and the order have been checked against the lists.
bool SearchExclusionsLiteral(TVuEvent& event, unsigned level, CheckBudget* budget) {
  std::vector<unsigned>& bounds = event.fRecoveryBounds;
  const std::vector<unsigned>& order = event.fSignalOrder;
  if (level <= 1) {
    for (unsigned i = 0; i < bounds[0]; ++i) {
      if (budget != nullptr && !budget->Take()) return false;
      TCalibStation& station = *event.fCandidateStations[order[i]];
      station.fError = kExcluded;
      if (event.PatternRecovering()) return true;
      station.fError = 0;
    }
    return false;
  }
  for (unsigned i = level - 1; i < bounds[level - 1]; ++i) {
    TCalibStation& station = *event.fCandidateStations[order[i]];
    station.fError = kExcluded;
    bounds[level - 2] = i;
    if (SearchExclusionsLiteral(event, level - 1, budget)) return true;
    station.fError = 0;
    if (budget != nullptr && budget->fTruncated) return false;
  }
  return false;
}

}  // namespace vu
