// Process-wide state of the top-down selection.
#ifndef VU_SRC_TOPDOWNSTATE_H
#define VU_SRC_TOPDOWNSTATE_H

namespace vu {

// Timing mode of the top-down time test, shared by every event of a thread
// (of the process, for a single-threaded caller): true applies the residual
// limits, false only fits.  The pattern checks set it; it keeps its value
// between calls and between events.  Each check sets it before its time
// tests read it, so a selection's answer never depends on what the thread
// ran before, and top-down selections on different threads do not share it.
extern thread_local bool gLastTimingIteration;

}  // namespace vu

#endif
