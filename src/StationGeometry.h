// Station time, horizontal distance and the pair tests of the trigger and
// selection searches.
#ifndef VU_SRC_STATIONGEOMETRY_H
#define VU_SRC_STATIONGEOMETRY_H

#include "TRyEvent.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vu {

constexpr double kSpeedOfLight = 0.299792458;  // m/ns

// Station time in seconds relative to the station's reference second.  The
// nanosecond part is a 32-bit sum that wraps like the 32-bit words it is made
// of.
inline double StationTimeSeconds(const TCalibStation& station) {
  const auto nanoseconds = static_cast<std::int32_t>(
      static_cast<std::uint32_t>(station.fTimeOffset) + station.fGps->fNanosecond +
      25u * station.fStartBin - 19200u);
  const auto seconds = static_cast<std::int32_t>(static_cast<std::uint32_t>(station.fGps->fSecond) -
                                                 static_cast<std::uint32_t>(station.fRefSecond));
  return static_cast<double>(nanoseconds) * 1e-9 + static_cast<double>(seconds);
}

// Station time in nanoseconds.
inline double StationTimeNs(const TCalibStation& station) {
  return StationTimeSeconds(station) * 1e9;
}

// |ta - tb| of two station times in seconds, in nanoseconds.
inline double TimeDifferenceNs(double secondsA, double secondsB) {
  return std::fabs(secondsA - secondsB) * 1e9;
}

inline double HorizontalDistance(double xa, double ya, double xb, double yb) {
  const double dx = xa - xb;
  const double dy = ya - yb;
  return std::sqrt(dx * dx + dy * dy);
}

inline double HorizontalDistance(const TCalibStation& a, const TCalibStation& b) {
  return HorizontalDistance(a.fX, a.fY, b.fX, b.fY);
}

// A front at the speed of light can pass both stations: dt <= d / c.  A
// value that is not a number passes.
inline bool IsTimeCompatible(double distance, double timeDifferenceNs) {
  return !(distance / (-kSpeedOfLight) + timeDifferenceNs > 0);
}

// Pairs closer than 100 m never count; a value that is not a number passes.
inline bool IsSeparated(double distance) {
  return !(100 > distance);
}

// Squared distance from the shower axis of a point (dx, dy) from the core,
// for the direction cosines (u, v).  Negative, so that its root is not a
// number, when u^2 + v^2 > 1 makes the direction unphysical.
inline double SquaredAxisDistance(double dx, double dy, double u, double v) {
  const double along = u * dx + v * dy;
  return (dx * dx + dy * dy) - along * along;
}

// Whether list[position] has another station of the list closer than
// `nearDistance` and two others closer than `farDistance`.
bool HasCloseNeighbours(const std::vector<TCalibStation*>& list, std::size_t position, double nearDistance,
                        double farDistance);

}  // namespace vu

#endif
