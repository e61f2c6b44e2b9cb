// Seeds of the experimental T4: a triplet of candidates, its plane front,
// core and ranking keys.
#include "SeedFront.h"
#include "StationGeometry.h"
#include "TSeed.h"
#include "TVuEvent.h"
#include "VersionCheck.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <vector>

namespace {

constexpr double kNotANumber = std::numeric_limits<double>::quiet_NaN();
constexpr int kFarCrown = 1000;  // DistInCrown never reports more

// One term of DistInCrown, rounded half away from zero.  A term that is not
// a number or above the cap counts as the cap.
int RoundedCrownTerm(double value) {
  const double rounded = std::round(value);
  if (!(rounded <= kFarCrown)) return kFarCrown;
  return static_cast<int>(rounded);
}

}  // namespace

TSeed::TSeed(const TVuEvent& event) : fEvent(&event) {
  fSeedStations.reserve(3);
}

void TSeed::AddStat(unsigned index) {
  const std::vector<TCalibStation*>& candidates = fEvent->fCandidateStations;
  if (index >= candidates.size()) return;
  fSeedStations.push_back(candidates[index]);
  if (fSeedStations.size() == 3) Complete();
}

void TSeed::Complete() {
  // Storage order, so that the same three stations make equal seeds
  // whatever order they were added in.
  std::sort(fSeedStations.begin(), fSeedStations.end(), std::less<TCalibStation*>());
  vu::ApplyFront(vu::FrontOf(vu::SeedStationOf(*fSeedStations[0]), vu::SeedStationOf(*fSeedStations[1]),
                             vu::SeedStationOf(*fSeedStations[2])),
                 *this);
}

vu::SeedStation vu::SeedStationOf(const TCalibStation& station) {
  return {station.fX, station.fY, StationTimeNs(station), std::sqrt(static_cast<double>(station.SigInVEM())),
          station.TriggerType() > 2};
}

// Plane front u dx + v dy = -c dt through the three stations, the
// square-root-of-signal weighted core and the ranking keys.
vu::SeedFront vu::FrontOf(const SeedStation& s0, const SeedStation& s1, const SeedStation& s2) {
  SeedFront front{};
  const double w0 = s0.rootSignal;
  const double w1 = s1.rootSignal;
  const double w2 = s2.rootSignal;
  front.sqrtSignalSum = (w0 + w1) + w2;
  front.allHighType = s0.highType && s1.highType && s2.highType;
  front.xCore = (w0 * s0.x + w1 * s1.x + w2 * s2.x) / front.sqrtSignalSum;
  front.yCore = (w0 * s0.y + w1 * s1.y + w2 * s2.y) / front.sqrtSignalSum;

  const double t0 = s0.ns;
  const double dt1 = s1.ns - t0;
  const double dt2 = s2.ns - t0;
  const double dx1 = s1.x - s0.x;
  const double dy1 = s1.y - s0.y;
  const double dx2 = s2.x - s0.x;
  const double dy2 = s2.y - s0.y;
  TShowerParams direction;
  direction.fU = kSpeedOfLight * (dy2 * dt1 - dy1 * dt2) / (dx2 * dy1 - dx1 * dy2);
  direction.fV = kSpeedOfLight * (dx2 * dt1 - dx1 * dt2) / (dx1 * dy2 - dx2 * dy1);
  front.u = direction.fU;
  front.v = direction.fV;
  // Three collinear stations give no finite direction, and a front faster
  // than light none that is physical: W(0.1) is then not a number.
  front.directionOk = !std::isnan(direction.W(0.1));
  return front;
}

void vu::ApplyFront(const SeedFront& front, TSeed& seed) {
  seed.fSqrtSignalSum = front.sqrtSignalSum;
  seed.fAllHighType = front.allHighType;
  seed.fXCore = front.xCore;
  seed.fYCore = front.yCore;
  seed.fU = front.u;
  seed.fV = front.v;
  seed.fDirectionOk = front.directionOk;
}

void TSeed::Select() {
  for (TCalibStation* station : fSeedStations) station->fInSeed = 1;
}

double TSeed::DeltaTime(unsigned index) const {
  const std::vector<TCalibStation*>& candidates = fEvent->fCandidateStations;
  if (!IsComplete() || index >= candidates.size()) return kNotANumber;
  const TCalibStation& p = *candidates[index];
  const TCalibStation& s0 = *fSeedStations[0];
  const double alongFront = ((p.fX - s0.fX) * fU + (p.fY - s0.fY) * fV) / vu::kSpeedOfLight;
  const double delay = vu::StationTimeNs(p) + (-vu::StationTimeNs(s0));
  return alongFront + delay;
}

bool TSeed::operator==(const TSeed& other) const {
  if (!IsComplete() || !other.IsComplete()) return fSeedStations == other.fSeedStations;
  return fSeedStations[0] == other.fSeedStations[0] && fSeedStations[1] == other.fSeedStations[1] &&
         fSeedStations[2] == other.fSeedStations[2];
}

bool TSeed::operator<(const TSeed& other) const {
  if (fScore != other.fScore) return fScore < other.fScore;
  if (fAllHighType != other.fAllHighType) return other.fAllHighType;
  // Keeps the order strict and weak when a signal is negative and its root
  // not a number.
  if (std::isnan(fSqrtSignalSum) || std::isnan(other.fSqrtSignalSum))
    return std::isnan(fSqrtSignalSum) && !std::isnan(other.fSqrtSignalSum);
  return fSqrtSignalSum < other.fSqrtSignalSum;
}

double TSeed::DeltaAng(const TSeed* other) const {
  return (fU * other->fU + fV * other->fV) + W() * other->W();
}

// The regular-grid spacings, whatever the event's grid.
int TSeed::DistInCrown(unsigned index) const {
  const std::vector<TCalibStation*>& candidates = fEvent->fCandidateStations;
  if (index >= candidates.size()) return kFarCrown;
  const TCalibStation& p = *candidates[index];
  int nearest = kFarCrown;
  for (const TCalibStation* station : fSeedStations) {
    const double ay = std::fabs(p.fY - station->fY);
    const double ax = std::fabs(p.fX - station->fX);
    const int rows = RoundedCrownTerm(ay / 1300);
    const int steps = RoundedCrownTerm(ay / 2600 + ax / 1500);
    nearest = std::min(nearest, std::max(rows, steps));
  }
  return nearest;
}

bool TSeed::IsPhysics() const {
  if (fAllHighType) return true;
  const std::size_t n = fEvent->fCandidateStations.size();
  unsigned near = 0;
  for (std::size_t index = 0; index < n; ++index)
    if (DistInCrown(static_cast<unsigned>(index)) <= 4) ++near;
  return near > 3;
}
