// SIGINT and SIGTERM ask a tool to stop after the item at hand: the handler
// only records the signal, and the tool looks at it between items.  A
// second signal of the same kind ends the process at once.
#ifndef VU_TOOLS_STOPSIGNAL_H
#define VU_TOOLS_STOPSIGNAL_H

namespace vuio {

void CatchStopSignals();
// The signal that asked the tool to stop; 0 while none did.
int StopSignal();
// "SIGINT", "SIGTERM", or "a signal" for any other.
const char* StopSignalName(int signal);

}  // namespace vuio

#endif
