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

// The direction of (u, v); none when it is no physical direction (u or v
// not a number, or u^2 + v^2 > 1).  The zenith is the selection's own,
// TShowerParams::Theta("deg"); an exactly vertical direction has azimuth 0.
inline std::optional<ZenithAzimuth> ZenithAzimuthOf(double u, double v) {
  TShowerParams direction;
  direction.fU = u;
  direction.fV = v;
  const double zenith = direction.Theta("deg");
  if (!std::isfinite(zenith)) return std::nullopt;
  constexpr double kDegrees = 180 / 3.14159265358979323846;
  double azimuth = std::atan2(v, u) * kDegrees;
  if (azimuth < 0) azimuth += 360;
  // atan2 of a tiny negative v rounds to 360 after the shift, and of -0 to -0.
  if (azimuth >= 360 || azimuth == 0) azimuth = 0;
  return ZenithAzimuth{zenith, azimuth};
}

}  // namespace vuio

#endif
