// Time conversions of the raw-event library.
#ifndef VU_PLATFORM_KQUELLUTIL_H
#define VU_PLATFORM_KQUELLUTIL_H

namespace kQuellUtil {
// UNIX second of a GPS second: gps + 315964800 minus the GPS-UTC leap-second
// count in force at that second.  The count goes up at the inserted second
// itself, so that UNIX time repeats a second there, as POSIX time does.
unsigned UNIXsecond(int gps);
}  // namespace kQuellUtil

#endif
