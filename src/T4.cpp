// Crown distance on the grid, the T4 search, seeds and the experimental T4.
#include "StationGeometry.h"
#include "StationList.h"
#include "TSeed.h"
#include "TVuEvent.h"
#include "VersionCheck.h"
#include "kVu.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>
#include <functional>
#include <limits>
#include <vector>

namespace {

struct Grid {
  double rowSpacing;        // R
  double doubleRowSpacing;  // H
  double columnSpacing;     // S
};

constexpr Grid kRegularGrid{1300, 2600, 1500};
constexpr Grid kInfillGrid{650, 1300, 750};

// What the T4 search needs of one candidate, read once per search.
struct T4Station {
  double x;
  double y;
  double seconds;   // station time
  bool eligible;    // ordinary trigger tag, or the T3 is an FD trigger
  bool highType;    // trigger type 3 or more
};

class T4Search {
public:
  T4Search(const std::vector<TCalibStation*>& candidates, bool fdTrigger, bool infill) : fInfill(infill) {
    fStations.reserve(candidates.size());
    for (const TCalibStation* station : candidates) {
      const bool ordinaryTag = station->fTriggerTag == 0 || station->fTriggerTag == 20;
      fStations.push_back({station->fX, station->fY, vu::StationTimeSeconds(*station),
                           ordinaryTag || fdTrigger, station->TriggerType() >= 3});
    }
  }

  bool FindThreeStations() const;
  bool FindFourStations() const;

private:
  bool InCrown(std::size_t centre, std::size_t member) const {
    const T4Station& c = fStations[centre];
    const T4Station& m = fStations[member];
    return kVu::Crown(c.x, m.x, c.y, m.y, fInfill) <= 1;
  }
  double Distance(std::size_t a, std::size_t b) const {
    return vu::HorizontalDistance(fStations[a].x, fStations[a].y, fStations[b].x, fStations[b].y);
  }
  bool Compatible(std::size_t a, std::size_t b) const {
    return vu::IsTimeCompatible(Distance(a, b), vu::TimeDifferenceNs(fStations[a].seconds, fStations[b].seconds));
  }
  bool Separated(std::size_t a, std::size_t b) const { return vu::IsSeparated(Distance(a, b)); }
  bool Eligible(std::size_t a) const { return fStations[a].eligible; }
  bool EligibleHigh(std::size_t a) const { return fStations[a].eligible && fStations[a].highType; }

  std::vector<T4Station> fStations;
  bool fInfill;
};

// Centre i with two further members j and k, all of trigger type 3 or more.
bool T4Search::FindThreeStations() const {
  const std::size_t n = fStations.size();
  for (std::size_t i = 0; i < n; ++i) {
    if (!EligibleHigh(i)) continue;
    for (std::size_t j = 0; j < n; ++j) {
      if (j == i || !EligibleHigh(j) || !InCrown(i, j) || !Compatible(i, j) || !Separated(i, j)) continue;
      for (std::size_t k = 0; k < n; ++k) {
        if (k == i || k == j || !EligibleHigh(k) || !InCrown(i, k)) continue;
        if (Compatible(j, k) && Compatible(i, k) && Separated(i, k) && Separated(j, k)) return true;
      }
    }
  }
  return false;
}

// Centre c with three further members j, k and l of any trigger type.
bool T4Search::FindFourStations() const {
  const std::size_t n = fStations.size();
  for (std::size_t c = 0; c < n; ++c) {
    if (!Eligible(c)) continue;
    for (std::size_t j = 0; j < n; ++j) {
      if (j == c || !Eligible(j) || !InCrown(c, j) || !Compatible(c, j) || !Separated(c, j)) continue;
      for (std::size_t k = 0; k < n; ++k) {
        if (k == j || k == c || !Eligible(k) || !InCrown(c, k)) continue;
        if (!Compatible(j, k) || !Compatible(c, k) || !Separated(c, k) || !Separated(j, k)) continue;
        for (std::size_t l = 0; l < n; ++l) {
          if (l == j || l == c || l == k || !Eligible(l) || !InCrown(c, l)) continue;
          if (Compatible(c, l) && Compatible(l, j) && Compatible(l, k) && Separated(c, l) && Separated(j, l) &&
              Separated(k, l))
            return true;
        }
      }
    }
  }
  return false;
}

}  // namespace

int kVu::Crown(double x1, double x2, double y1, double y2, bool infill) {
  const Grid& grid = infill ? kInfillGrid : kRegularGrid;
  const double ay = std::fabs(y1 - y2);
  const double ax = std::fabs(x1 - x2);
  if (std::isnan(ay) || std::isnan(ax)) return INT_MAX;
  const double rows = ay / grid.rowSpacing;
  const double steps = ay / grid.doubleRowSpacing + ax / grid.columnSpacing;
  const double v = rows > steps ? rows : steps;
  if (!(v < static_cast<double>(INT_MAX))) return INT_MAX;
  const double whole = std::floor(v);
  const int n = static_cast<int>(whole);
  return v - whole > 0.2 ? n + 1 : n;
}

unsigned TVuEvent::T4Criteria() {
  if (fT4Flags != kT4NotComputed) return fT4Flags;
  fT4Flags = 0;
  if (fCandidateStations.empty()) return 0;

  const T4Search search(fCandidateStations, fT3.IsFd(), fInfillMode);
  if (search.FindThreeStations()) fT4Flags |= kT4ThreeStations;
  if (search.FindFourStations()) fT4Flags |= kT4FourStations;

  if (fT4Flags == 0) return 0;
  if (fT3.IsFd()) fT4Flags |= kT4Fd;
  return fT4Flags;
}

// Seeds.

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

// Experimental T4.

namespace {

struct SeedLimits {
  double centreToMember;  // pairs (centre, member)
  double memberToMember;  // the pair of the two members
};

constexpr SeedLimits kRegularSeedLimits{2000, 2800};
constexpr SeedLimits kInfillSeedLimits{1000, 1400};
constexpr std::size_t kReservedSeeds = 100;
constexpr double kSameDirection = 0.984807753012208;  // cos 10 degrees
constexpr double kResidualLow = -1000;                 // ns, exclusive
constexpr double kResidualHigh = 2000;                 // ns, exclusive
constexpr double kLonelyNear = 1800;                   // metres
constexpr double kLonelyFar = 5000;
constexpr double kLonelyAxis = 4000;
constexpr double kInclined = 60;            // degrees: lonely stations set aside
constexpr double kModeratelyInclined = 40;  // degrees: set aside when near the axis

// What seed building needs of one candidate, read once per call.
struct SeedCandidate {
  double x;
  double y;
  double seconds;  // station time
};

class SeedPairs {
public:
  explicit SeedPairs(const std::vector<TCalibStation*>& candidates) {
    fStations.reserve(candidates.size());
    for (const TCalibStation* station : candidates)
      fStations.push_back({station->fX, station->fY, vu::StationTimeSeconds(*station)});
  }

  std::size_t size() const { return fStations.size(); }
  double Distance(std::size_t a, std::size_t b) const {
    return vu::HorizontalDistance(fStations[a].x, fStations[a].y, fStations[b].x, fStations[b].y);
  }
  bool Compatible(std::size_t a, std::size_t b) const {
    return vu::IsTimeCompatible(Distance(a, b), vu::TimeDifferenceNs(fStations[a].seconds, fStations[b].seconds));
  }

private:
  std::vector<SeedCandidate> fStations;
};

}  // namespace

int TVuEvent::ExperimentalT4() {
  RemoveExternalTriggers();
  RemoveLightning();
  RemoveBadStations();
  RemoveBadAltitude();

  // Seeds of an earlier call stay, and their scores grow again below.
  fSeeds.reserve(kReservedSeeds);
  const SeedLimits& limits = fInfillMode ? kInfillSeedLimits : kRegularSeedLimits;

  const SeedPairs pairs(fCandidateStations);
  const std::size_t n = pairs.size();
  for (std::size_t j = 0; j < n; ++j) {
    for (std::size_t i = 0; i < n; ++i) {
      if (i == j || pairs.Distance(j, i) > limits.centreToMember || !pairs.Compatible(j, i)) continue;
      for (std::size_t k = 0; k < n; ++k) {
        if (k == j || k == i) continue;
        if (pairs.Distance(j, k) > limits.centreToMember || pairs.Distance(i, k) > limits.memberToMember ||
            !pairs.Compatible(j, k) || !pairs.Compatible(i, k))
          continue;
        TSeed seed(*this);
        seed.AddStat(static_cast<unsigned>(j));
        seed.AddStat(static_cast<unsigned>(i));
        seed.AddStat(static_cast<unsigned>(k));
        if (!seed.fDirectionOk) continue;
        if (std::find(fSeeds.begin(), fSeeds.end(), seed) == fSeeds.end()) fSeeds.push_back(seed);
      }
    }
  }

  if (!fSeeds.empty()) {
    for (TSeed& seed : fSeeds)
      for (const TSeed& other : fSeeds)
        if (&other != &seed && seed.DeltaAng(&other) > kSameDirection) ++seed.fScore;

    // Stable, so that seeds tied on every key keep their building order and
    // the same seed is the best on every run.
    std::stable_sort(fSeeds.begin(), fSeeds.end());
    TSeed& best = fSeeds.back();
    best.Select();

    std::size_t position = 0;
    while (position < fCandidateStations.size()) {
      const double residual = best.DeltaTime(static_cast<unsigned>(position));
      if (kResidualLow < residual && residual < kResidualHigh)
        ++position;
      else
        vu::MoveStation(fCandidateStations, position, fAccidentalStations);
    }

    if (best.IsPhysics()) {
      fShowerParams.fU = best.fU;
      fShowerParams.fV = best.fV;
      fShowerParams.fXCore = best.fXCore;
      fShowerParams.fYCore = best.fYCore;
      ExperimentalRemoveLonelyStations(kLonelyNear, kLonelyFar, kLonelyAxis);
      if (best.IsPhysics()) {
        fT4Flags = 1;
        return 1;
      }
    }
  }

  vu::MoveAllStations(fCandidateStations, fAccidentalStations);
  fT4Flags = 0;
  return 0;
}

void TVuEvent::ExperimentalRemoveLonelyStations(double nearDistance, double farDistance, double axisDistance) {
  if (fCandidateStations.empty()) return;
  const double zenith = fShowerParams.Theta("deg");
  std::size_t position = 0;
  while (position < fCandidateStations.size()) {
    const TCalibStation& station = *fCandidateStations[position];
    if (vu::HasCloseNeighbours(fCandidateStations, position, nearDistance, farDistance)) {
      ++position;
      continue;
    }
    // Inclined showers keep isolated stations aside; for more vertical ones,
    // and when the zenith angle is not a number, they are accidental.
    vu::StationList* destination = &fAccidentalStations;
    if (zenith > kInclined) {
      destination = &fLonelyStations;
    } else if (zenith > kModeratelyInclined) {
      const double axis = std::sqrt(vu::SquaredAxisDistance(station.fX - fShowerParams.fXCore,
                                                            station.fY - fShowerParams.fYCore, fShowerParams.fU,
                                                            fShowerParams.fV));
      if (axisDistance > axis) destination = &fLonelyStations;
    }
    vu::MoveStation(fCandidateStations, position, *destination);
  }
}
