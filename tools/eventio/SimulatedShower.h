// The simulated shower of an event line: the "mc" object that vu-sim writes
// beside the event (energy in eV, zenith and azimuth in degrees).  The
// selection never sees it; the event display draws it beside the fit.
#ifndef VU_TOOLS_SIMULATEDSHOWER_H
#define VU_TOOLS_SIMULATEDSHOWER_H

#include <memory>
#include <optional>
#include <string_view>

namespace vuio {

struct SimulatedShower {
  double fEnergy = 0;   // eV
  double fZenith = 0;   // degrees
  double fAzimuth = 0;  // degrees, counted as in Direction.h
};

// Reads the "mc" object of event lines.
class SimulatedShowerReader {
public:
  SimulatedShowerReader();
  ~SimulatedShowerReader();
  SimulatedShowerReader(const SimulatedShowerReader&) = delete;
  SimulatedShowerReader& operator=(const SimulatedShowerReader&) = delete;

  // The simulated shower of `line`; none when the line has no "mc" object
  // with finite numbers "energy", "zenith" and "azimuth".
  std::optional<SimulatedShower> Read(std::string_view line);

private:
  struct Impl;
  std::unique_ptr<Impl> fImpl;
};

}  // namespace vuio

#endif
