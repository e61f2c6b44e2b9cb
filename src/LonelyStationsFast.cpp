// The lonely-station removal over a cell index of the candidates: a
// station looks only at the candidates that can lie within the far
// distance, and stops counting as soon as it is known to be kept.  The
// proof is in docs/algorithms.md, "Lonely-station removal".
#include "LonelyStations.h"

#include "CellIndex.h"
#include "MoveReasons.h"
#include "StationGeometry.h"
#include "VersionCheck.h"

#include <cstddef>
#include <vector>

namespace vu {

namespace {

// The close neighbours of one station, counted until it is known to have
// enough: counts only grow, so the answer cannot change afterwards.
class CloseNeighbours {
public:
  CloseNeighbours(double nearDistance, double farDistance) : fNear(nearDistance), fFar(farDistance) {}

  // Counts another station at `distance`; true once the station is kept.
  bool Add(double distance) {
    if (distance < fNear) ++fNearCount;
    if (distance < fFar) ++fFarCount;
    return fFarCount >= 2 && fNearCount >= 1;
  }

private:
  double fNear;
  double fFar;
  unsigned fNearCount = 0;
  unsigned fFarCount = 0;
};

}  // namespace

bool HasCloseNeighboursFast(const StationList& list, std::size_t position, double nearDistance, double farDistance) {
  CloseNeighbours count(nearDistance, farDistance);
  for (std::size_t other = 0; other < list.size(); ++other)
    if (other != position && count.Add(HorizontalDistance(*list[position], *list[other]))) return true;
  return false;
}

void RemoveLonelyStationsFast(Mover& move, StationList& candidates, StationList& accidental, double nearDistance,
                              double farDistance) {
  const std::size_t n = candidates.size();
  // On a few stations the literal walk costs less than making the index.
  constexpr std::size_t kFewStations = 12;
  if (n <= kFewStations) {
    RemoveLonelyStationsLiteral(move, candidates, accidental, nearDistance, farDistance);
    return;
  }
  std::vector<Point> points;
  points.reserve(n);
  for (const TCalibStation* station : candidates) points.push_back({station->fX, station->fY});
  // Only stations closer than the far distance decide (docs/algorithms.md).
  const CellIndex index(points, farDistance);
  std::vector<bool> present(n, true);
  // Entry `entry` of the list as it was at the start now stands at `position`.
  std::size_t position = 0;
  for (std::size_t entry = 0; entry < n; ++entry) {
    CloseNeighbours count(nearDistance, farDistance);
    const bool kept = index.AnyNear(entry, [&](std::size_t other) {
      const Point& a = points[entry];
      const Point& b = points[other];
      return present[other] && count.Add(HorizontalDistance(a.x, a.y, b.x, b.y));
    });
    if (kept) {
      ++position;
    } else {
      present[entry] = false;
      move.Move(candidates, position, accidental, LonelyReasonAt(candidates, position, nearDistance, farDistance));
    }
  }
}

}  // namespace vu
