// The lonely-station removal step by step: every station counts all other
// candidates, as the list stands when it is examined.
#include "LonelyStations.h"

#include "MoveReasons.h"

#include "StationGeometry.h"
#include "VersionCheck.h"

namespace vu {

CloseNeighbourCounts CountCloseNeighbours(const StationList& list, std::size_t position, double nearDistance,
                                          double farDistance) {
  CloseNeighbourCounts counts;
  for (std::size_t other = 0; other < list.size(); ++other) {
    if (other == position) continue;
    const double distance = HorizontalDistance(*list[position], *list[other]);
    if (distance < nearDistance) ++counts.fNear;
    if (distance < farDistance) ++counts.fFar;
  }
  return counts;
}

bool HasCloseNeighboursLiteral(const StationList& list, std::size_t position, double nearDistance,
                               double farDistance) {
  const CloseNeighbourCounts counts = CountCloseNeighbours(list, position, nearDistance, farDistance);
  return counts.fFar >= 2 && counts.fNear >= 1;
}

void RemoveLonelyStationsLiteral(Mover& move, StationList& candidates, StationList& accidental, double nearDistance,
                                 double farDistance) {
  std::size_t position = 0;
  while (position < candidates.size()) {
    if (HasCloseNeighboursLiteral(candidates, position, nearDistance, farDistance))
      ++position;
    else
      move.Move(candidates, position, accidental, LonelyReasonAt(candidates, position, nearDistance, farDistance));
  }
}

}  // namespace vu
