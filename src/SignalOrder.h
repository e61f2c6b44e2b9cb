// The order of the candidates by signal that the top-down selection takes
// stations away in (TVuEvent::OrderStationsBySignals): the literal passes,
// and the same order computed in n log n (docs/algorithms.md, "Top-down
// exclusion search", "The signal order").
#ifndef VU_SRC_SIGNALORDER_H
#define VU_SRC_SIGNALORDER_H

#include <vector>

namespace vu {

// Position i of the result is the index of the signal that ends at i after
// the passes: for each a = 1 .. n - 1 in turn, for p = a down to 1, the
// entries at p - 1 and p change places when the signal at p - 1 is not
// smaller (a comparison with a signal that is not a number is false).
std::vector<unsigned> SignalOrderLiteral(const std::vector<float>& signals);
// The same order, without the passes.
std::vector<unsigned> SignalOrderFast(const std::vector<float>& signals);

}  // namespace vu

#endif
