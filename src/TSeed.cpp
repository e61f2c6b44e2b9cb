// Seeds of the experimental T4: a triplet of candidates, its plane front,
// core and ranking keys.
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

// Plane front u dx + v dy = -c dt through the three stations, the
// square-root-of-signal weighted core and the ranking keys.
void TSeed::Complete() {
  // Storage order, so that the same three stations make equal seeds
  // whatever order they were added in.
  std::sort(fSeedStations.begin(), fSeedStations.end(), std::less<TCalibStation*>());
  const TCalibStation& s0 = *fSeedStations[0];
  const TCalibStation& s1 = *fSeedStations[1];
  const TCalibStation& s2 = *fSeedStations[2];

  const double w0 = std::sqrt(static_cast<double>(s0.SigInVEM()));
  const double w1 = std::sqrt(static_cast<double>(s1.SigInVEM()));
  const double w2 = std::sqrt(static_cast<double>(s2.SigInVEM()));
  fSqrtSignalSum = (w0 + w1) + w2;
  fAllHighType = s0.TriggerType() > 2 && s1.TriggerType() > 2 && s2.TriggerType() > 2;
  fXCore = (w0 * s0.fX + w1 * s1.fX + w2 * s2.fX) / fSqrtSignalSum;
  fYCore = (w0 * s0.fY + w1 * s1.fY + w2 * s2.fY) / fSqrtSignalSum;

  const double t0 = vu::StationTimeNs(s0);
  const double dt1 = vu::StationTimeNs(s1) - t0;
  const double dt2 = vu::StationTimeNs(s2) - t0;
  const double dx1 = s1.fX - s0.fX;
  const double dy1 = s1.fY - s0.fY;
  const double dx2 = s2.fX - s0.fX;
  const double dy2 = s2.fY - s0.fY;
  fU = vu::kSpeedOfLight * (dy2 * dt1 - dy1 * dt2) / (dx2 * dy1 - dx1 * dy2);
  fV = vu::kSpeedOfLight * (dx2 * dt1 - dx1 * dt2) / (dx1 * dy2 - dx2 * dy1);
  // Three collinear stations give no finite direction, and a front faster
  // than light none that is physical: W(0.1) is then not a number.
  fDirectionOk = !std::isnan(W(0.1));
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
