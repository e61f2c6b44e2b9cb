/*
 * Builds calibrated events from raw ones and derives the station signal and the zenith angle from
 * stored members.
 */
#include "TRyEvent.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace {
constexpr double kPi = 3.14159265358979323846;
}

void TCalibStation::Signal() {
  float sum = 0;
  int used = 0;
  for (int k = 0; k < 3; ++k) {
    if (fPmtCalib->fPmtInUse[k] != 0) {
      sum += fPmt[k].fSignal;
      ++used;
    }
  }
  // Signals 4 and 6 with the third PMT not in use give 10 / 2 = 5.
  fSignal = used ? sum / static_cast<float>(used) : 0.0f;
}

double TShowerParams::W() const {
  return std::sqrt(1.0 - fU * fU - fV * fV);
}

double TShowerParams::W(double tolerance) const {
  const double radicand = 1.0 - fU * fU - fV * fV;
  // With a tolerance of 1e-9, a radicand of -1e-12 left by rounding gives 0, while -1e-6 gives
  // NaN.
  if (radicand < -tolerance) return std::numeric_limits<double>::quiet_NaN();
  if (radicand < 0) return 0;
  return std::sqrt(radicand);
}

double TShowerParams::Theta(const char* unit) const {
  const double theta = std::acos(W());
  if (unit && std::strcmp(unit, "deg") == 0) return theta * 180.0 / kPi;
  return theta;
}

TRyEvent::TRyEvent(int eventId) {
  fEventId = static_cast<unsigned>(eventId);
}

TRyEvent::TRyEvent(unsigned long long eventId) {
  fEventId = static_cast<unsigned>(eventId);
}

TRyEvent::TRyEvent(const ObriEvent& raw) : ObriEvent(raw) {
  fCalibStations.reserve(fStations.size());
  // The raw stations stay in fStations; these are separate copies, so a later change to one list
  // does not reach the other.
  for (const ObriStation& station : fStations) fCalibStations.emplace_back(station);
}
