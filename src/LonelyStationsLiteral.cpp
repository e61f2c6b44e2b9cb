// The lonely-station removal step by step: every station counts all other
// candidates, as the list stands when it is examined.
#include "LonelyStations.h"

#include "StationGeometry.h"
#include "VersionCheck.h"

namespace vu {

bool HasCloseNeighboursLiteral(const StationList& list, std::size_t position, double nearDistance,
                               double farDistance) {
  unsigned nearCount = 0;
  unsigned farCount = 0;
  for (std::size_t other = 0; other < list.size(); ++other) {
    if (other == position) continue;
    const double distance = HorizontalDistance(*list[position], *list[other]);
    if (distance < nearDistance) ++nearCount;
    if (distance < farDistance) ++farCount;
  }
  return farCount >= 2 && nearCount >= 1;
}

void RemoveLonelyStationsLiteral(StationList& candidates, StationList& accidental, double nearDistance,
                                 double farDistance) {
  std::size_t position = 0;
  while (position < candidates.size()) {
    if (HasCloseNeighboursLiteral(candidates, position, nearDistance, farDistance))
      ++position;
    else
      MoveStation(candidates, position, accidental);
  }
}

}  // namespace vu
