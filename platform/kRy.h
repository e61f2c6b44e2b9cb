// Debug level of the calibration library.
#ifndef VU_PLATFORM_KRY_H
#define VU_PLATFORM_KRY_H

namespace kRy {
// Non-zero enables diagnostics of the libraries that read it; 0 at load.
extern int gDebug;
}  // namespace kRy

#endif
