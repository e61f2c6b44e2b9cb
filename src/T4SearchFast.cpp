// The T4 search over the first crown of each centre: a cell index finds the
// stations that can be in the first crown, and the pairs among them are
// tested at most once per search.  Each search only answers whether a
// configuration exists, so any order that looks at every configuration that
// the literal loops would accept gives the same answers (docs/algorithms.md,
// "T4 search").
#include "T4Search.h"

#include "CandidateTwins.h"
#include "CellIndex.h"
#include "GridCuts.h"
#include "PairGraph.h"
#include "VersionCheck.h"

#include <cstddef>
#include <vector>

namespace vu {

T4Configurations FindT4ConfigurationsFast(const CandidateTable& table, bool infill) {
  const std::size_t n = table.size();
  const CellIndex index(table.Positions(), CrownOneReach(GridOf(infill)));
  const auto fits = [&table](std::size_t a, std::size_t b) { return table.Fits(a, b); };
  PairGraph<decltype(fits)> pairs(n, fits);
  PositionSet high(n);
  for (std::size_t p = 0; p < n; ++p)
    if (table.EligibleHigh(p)) high.Insert(p);
  PositionSet crown(n);
  PositionSet highCrown(n);
  // A twin of an earlier centre has the same first crown and the same
  // answers: it was looked at when the earlier one was.
  const std::vector<std::size_t> firstTwin = FirstTwins(table);
  T4Configurations found{false, false};
  for (std::size_t centre = 0; centre < n; ++centre) {
    if (found.threeStations && found.fourStations) break;
    if (!table.Eligible(centre) || firstTwin[centre] != centre) continue;
    const bool tryThree = !found.threeStations && table.EligibleHigh(centre);
    if (!tryThree && found.fourStations) continue;

    // Every eligible station of the first crown that fits the centre.
    crown.Clear();
    std::size_t members = 0;
    index.AnyApart(centre, [&](std::size_t member) {
      if (table.Eligible(member) && table.InFirstCrown(centre, member, infill) && table.Fits(centre, member)) {
        crown.Insert(member);
        ++members;
      }
      return false;
    });
    if (members < 2) continue;

    if (tryThree) {
      highCrown = crown;
      highCrown.IntersectWith(high);
      std::size_t j = 0;
      std::size_t k = 0;
      if (pairs.FittingPair(highCrown, j, k)) found.threeStations = true;
    }
    if (!found.fourStations && members >= 3 && pairs.HasTriangle(crown)) found.fourStations = true;
  }
  return found;
}

}  // namespace vu
