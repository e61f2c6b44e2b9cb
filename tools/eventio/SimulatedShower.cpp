/*
 * Parses an event line as JSON and copies three numbers out of its "mc" object, all or nothing:
 * one missing, non-numeric or non-finite value gives no shower at all.
 */
#include "SimulatedShower.h"

#include <simdjson.h>

#include <cmath>

namespace vuio {

struct SimulatedShowerReader::Impl {
  simdjson::dom::parser fParser;
};

SimulatedShowerReader::SimulatedShowerReader() : fImpl(std::make_unique<Impl>()) {}
SimulatedShowerReader::~SimulatedShowerReader() = default;

std::optional<SimulatedShower> SimulatedShowerReader::Read(std::string_view line) {
  simdjson::dom::element mc;
  // simdjson carries a parse error through at_key to get, so this one test covers a malformed line
  // as well as a missing key.
  if (fImpl->fParser.parse(line.data(), line.size()).at_key("mc").get(mc) != simdjson::SUCCESS) return std::nullopt;
  SimulatedShower shower;
  for (const auto& [key, value] : {std::pair<const char*, double*>{"energy", &shower.fEnergy},
                                   {"zenith", &shower.fZenith},
                                   {"azimuth", &shower.fAzimuth}}) {
    if (mc.at_key(key).get(*value) != simdjson::SUCCESS || !std::isfinite(*value)) return std::nullopt;
  }
  return shower;
}

}  // namespace vuio
