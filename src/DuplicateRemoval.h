// The duplicate-station removal of the selection event: the literal walks
// (Cleaning.cpp), the reference, and a fast form over sorted ids
// (DuplicateRemovalFast.cpp) that moves and drops the same stations in the
// same order.  docs/algorithms.md, "Duplicate and radio-module removal".
#ifndef VU_SRC_DUPLICATEREMOVAL_H
#define VU_SRC_DUPLICATEREMOVAL_H

#include "StationList.h"
#include "TVuEvent.h"

namespace vu {

// The four steps of TVuEvent::RemoveDuplicatedStations, with `move`.
void RemoveDuplicatesLiteral(TVuEvent& event, Mover& move);
void RemoveDuplicatesFast(TVuEvent& event, Mover& move);

}  // namespace vu

#endif
