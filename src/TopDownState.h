// Process-wide state of the top-down selection.
#ifndef VU_SRC_TOPDOWNSTATE_H
#define VU_SRC_TOPDOWNSTATE_H

namespace vu {

// Timing mode of the top-down time test, shared by the whole process: true
// applies the residual limits, false only fits.  The pattern checks set it;
// it keeps its value between calls and between events.
extern bool gLastTimingIteration;

}  // namespace vu

#endif
