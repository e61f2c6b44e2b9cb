// Arrival directions in degrees, from the direction cosines of the shower
// parameters.  One convention for every tool: (u, v) point to where the
// shower came from, u = sin(zenith) cos(azimuth), v = sin(zenith)
// sin(azimuth); the azimuth is counted from the x axis (east) towards the y
// axis (north) and lies in [0, 360), as the simulator's truth counts it.
#ifndef VU_TOOLS_DIRECTION_H
#define VU_TOOLS_DIRECTION_H

#include "TRyEvent.h"

#include <cmath>
#include <optional>

namespace vuio {

struct ZenithAzimuth {
  double fZenith = 0;   // degrees, 0 (vertical) to 90 (horizontal)
  double fAzimuth = 0;  // degrees, [0, 360)
};

// The direction of (u, v); none when u or v is not a finite number or when
// u^2 + v^2 > 1 (no real direction has such cosines).  A vertical direction
// (u = v = 0) has azimuth 0.
inline std::optional<ZenithAzimuth> ZenithAzimuthOf(double u, double v) {
  constexpr double kDegrees = 180 / 3.14159265358979323846;
  if (!std::isfinite(u) || !std::isfinite(v)) return std::nullopt;
  const double sinZenith = std::hypot(u, v);
  if (!(sinZenith <= 1)) return std::nullopt;
  if (sinZenith == 0) return ZenithAzimuth{0, 0};
  double azimuth = std::atan2(v, u) * kDegrees;
  if (azimuth < 0) azimuth += 360;
  // A tiny negative angle would round up to 360 itself.
  if (azimuth >= 360) azimuth = 0;
  return ZenithAzimuth{std::asin(sinZenith) * kDegrees, azimuth};
}

// The direction that the selection fitted: none when the shower parameters
// are still as the initialisation leaves them (u, v and the core all 0: no
// front was fitted), or when (u, v) is no real direction.
inline std::optional<ZenithAzimuth> FittedDirection(const TShowerParams& shower) {
  if (shower.fU == 0 && shower.fV == 0 && shower.fXCore == 0 && shower.fYCore == 0) return std::nullopt;
  return ZenithAzimuthOf(shower.fU, shower.fV);
}

}  // namespace vuio

#endif
