// The lonely-station removal: the literal walk, the reference, and a fast
// one over a cell index.  Both walk the candidate list as it shrinks, so
// that each decision sees the list as it stands, and move the same stations
// in the same order.
#ifndef VU_SRC_LONELYSTATIONS_H
#define VU_SRC_LONELYSTATIONS_H

#include "StationList.h"

#include <cstddef>

namespace vu {

// Moves to `accidental`, in list order, every station of `candidates` that
// has no other candidate closer than `nearDistance` or fewer than two
// closer than `farDistance`.
void RemoveLonelyStationsLiteral(StationList& candidates, StationList& accidental, double nearDistance,
                                 double farDistance);
void RemoveLonelyStationsFast(StationList& candidates, StationList& accidental, double nearDistance,
                              double farDistance);

// HasCloseNeighbours (StationGeometry.h) by each strategy.
bool HasCloseNeighboursLiteral(const StationList& list, std::size_t position, double nearDistance,
                               double farDistance);
bool HasCloseNeighboursFast(const StationList& list, std::size_t position, double nearDistance, double farDistance);

}  // namespace vu

#endif
