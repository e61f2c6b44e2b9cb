// Official selection: the bottom-up selection from the best seed triplet and
// the removal of lonely stations.
#include "CandidateTable.h"
#include "MoveReasons.h"
#include "StationGeometry.h"
#include "StationList.h"
#include "TVuEvent.h"
#include "VersionCheck.h"

#include <cmath>
#include <cstddef>
#include <vector>

namespace {

struct Limits {
  double apexDistance;    // D1: from the apex to each other member
  double memberDistance;  // D2: between the two other members of a triplet
  double windowLow;       // time residual window, ns
  double windowHigh;
};

constexpr Limits kRegularLimits{2000, 2800, -700, 2600};
constexpr Limits kInfillLimits{1000, 1400, -500, 1400};

constexpr std::size_t kReservedQuadrupletMembers = 4000;

// The chosen triplet: i is the apex.
struct Triplet {
  std::size_t i;
  std::size_t j;
  std::size_t k;
};

class SeedSearch {
public:
  SeedSearch(const std::vector<TCalibStation*>& candidates, bool fdTrigger, const Limits& limits)
      : fStations(candidates, fdTrigger), fLimits(limits) {}

  // Every ordered compact, time-compatible 4-tuple, appended member by
  // member; a position occurs once for each tuple it belongs to.
  std::vector<unsigned> QuadrupletMembers() const;
  // The qualifying triple of largest summed signal, first found on ties.
  bool FindBestTriplet(const std::vector<unsigned>& quadrupletMembers, Triplet& best) const;

  const vu::Candidate& operator[](std::size_t position) const { return fStations[position]; }

  // Determinant of the plane-front equations of a triplet; 0 when the three
  // stations are collinear.
  double Determinant(std::size_t i, std::size_t j, std::size_t k) const {
    const double dxj = fStations[j].x - fStations[i].x;
    const double dyj = fStations[j].y - fStations[i].y;
    const double dxk = fStations[k].x - fStations[i].x;
    const double dyk = fStations[k].y - fStations[i].y;
    return dxj * dyk - dxk * dyj;
  }

private:
  bool Within(std::size_t a, std::size_t b, double limit) const { return fStations.Within(a, b, limit); }
  bool Compatible(std::size_t a, std::size_t b) const { return fStations.Compatible(a, b); }
  bool Separated(std::size_t a, std::size_t b) const { return fStations.Separated(a, b); }
  // Pair conditions of a member m joining the apex a and an earlier member p.
  bool FitsPair(std::size_t m, std::size_t p) const { return Compatible(p, m) && Separated(p, m); }

  vu::CandidateTable fStations;
  Limits fLimits;
};

std::vector<unsigned> SeedSearch::QuadrupletMembers() const {
  std::vector<unsigned> members;
  members.reserve(kReservedQuadrupletMembers);
  const std::size_t n = fStations.size();
  const double d1 = fLimits.apexDistance;
  for (std::size_t a = 0; a < n; ++a) {
    if (!fStations.Eligible(a)) continue;
    for (std::size_t b = 0; b < n; ++b) {
      if (b == a || !fStations.Eligible(b) || !Within(a, b, d1) || !FitsPair(b, a)) continue;
      for (std::size_t c = 0; c < n; ++c) {
        if (c == a || c == b || !fStations.Eligible(c) || !Within(a, c, d1)) continue;
        if (!FitsPair(c, a) || !FitsPair(c, b)) continue;
        for (std::size_t d = 0; d < n; ++d) {
          if (d == a || d == b || d == c || !fStations.Eligible(d) || !Within(a, d, d1)) continue;
          if (!FitsPair(d, a) || !FitsPair(d, b) || !FitsPair(d, c)) continue;
          members.insert(members.end(), {static_cast<unsigned>(a), static_cast<unsigned>(b),
                                         static_cast<unsigned>(c), static_cast<unsigned>(d)});
        }
      }
    }
  }
  return members;
}

bool SeedSearch::FindBestTriplet(const std::vector<unsigned>& quadrupletMembers, Triplet& best) const {
  const std::size_t n = fStations.size();
  std::vector<bool> seedable(n, false);
  for (std::size_t p = 0; p < n; ++p) seedable[p] = fStations.EligibleHigh(p);
  for (const unsigned p : quadrupletMembers) seedable[p] = fStations.Eligible(p);

  const double d1 = fLimits.apexDistance;
  const double d2 = fLimits.memberDistance;
  float bestSum = 0;
  bool found = false;
  for (std::size_t i = 0; i < n; ++i) {
    if (!seedable[i]) continue;
    for (std::size_t j = 0; j < n; ++j) {
      if (j == i || !seedable[j] || !Within(i, j, d1) || !FitsPair(j, i)) continue;
      for (std::size_t k = 0; k < n; ++k) {
        if (k == i || k == j || !seedable[k] || !Within(i, k, d1) || !Within(j, k, d2)) continue;
        if (!Compatible(j, k) || !Compatible(i, k) || !Separated(i, k) || !Separated(j, k)) continue;
        // Three collinear stations define no plane front.
        if (Determinant(i, j, k) == 0) continue;
        const double sum = (static_cast<double>(fStations[i].signal) + static_cast<double>(fStations[j].signal)) +
                           static_cast<double>(fStations[k].signal);
        if (sum > static_cast<double>(bestSum)) {
          bestSum = static_cast<float>(sum);
          best = {i, j, k};
          found = true;
        }
      }
    }
  }
  return found;
}

// Plane front through the seed triplet and its signal-weighted core.
struct Front {
  double u;
  double v;
  double xCore;
  double yCore;
  double xApex;
  double yApex;
  double tApex;  // ns
};

Front FrontOf(const SeedSearch& search, const Triplet& seed) {
  const vu::Candidate& si = search[seed.i];
  const vu::Candidate& sj = search[seed.j];
  const vu::Candidate& sk = search[seed.k];
  const double c = vu::kSpeedOfLight;
  const double dxj = sj.x - si.x;
  const double dyj = sj.y - si.y;
  const double dtj = sj.ns - si.ns;
  const double dxk = sk.x - si.x;
  const double dyk = sk.y - si.y;
  const double dtk = sk.ns - si.ns;
  const double determinant = search.Determinant(seed.i, seed.j, seed.k);

  Front front;
  front.u = c * (dyj * dtk - dyk * dtj) / determinant;
  front.v = c * (dxk * dtj - dxj * dtk) / determinant;
  const double wi = si.signal;
  const double wj = sj.signal;
  const double wk = sk.signal;
  const double total = (wi + wj) + wk;
  front.xCore = ((wi * si.x + wj * sj.x) + wk * sk.x) / total;
  front.yCore = ((wi * si.y + wj * sj.y) + wk * sk.y) / total;
  front.xApex = si.x;
  front.yApex = si.y;
  front.tApex = si.ns;
  return front;
}

// Distance of a station from the shower axis; not a number when the front's
// direction cosines give no physical direction and the radicand is negative.
double AxisDistance(const Front& front, const TCalibStation& station) {
  return std::sqrt(vu::SquaredAxisDistance(station.fX - front.xCore, station.fY - front.yCore, front.u, front.v));
}

// Arrival time of a station relative to the plane front, ns.
double TimeResidual(const Front& front, const TCalibStation& station) {
  return (vu::StationTimeNs(station) - front.tApex) +
         (front.u * (station.fX - front.xApex) + front.v * (station.fY - front.yApex)) / vu::kSpeedOfLight;
}

}  // namespace

void TVuEvent::BottomUpSelection(double maxAxisDistance, double maxSecondaryAxisDistance) {
  const Limits& limits = fInfillMode ? kInfillLimits : kRegularLimits;
  const bool t4 = T4Criteria() != 0;
  if (fCandidateStations.empty()) return;

  const SeedSearch search(fCandidateStations, fT3.IsFd(), limits);
  const std::vector<unsigned> quadrupletMembers = t4 ? search.QuadrupletMembers() : std::vector<unsigned>();
  Triplet seed{};
  if (!search.FindBestTriplet(quadrupletMembers, seed)) {
    vu::Mover(*this, TVuStep::kNoSeedTriplet)
        .MoveAll(fCandidateStations, fAccidentalStations,
                 [n = fCandidateStations.size()](const TCalibStation&) { return vu::NoSeedTripletReason(n); });
    return;
  }

  fCandidateStations[seed.i]->fInSeed = 1;
  fCandidateStations[seed.j]->fInSeed = 1;
  fCandidateStations[seed.k]->fInSeed = 1;
  const Front front = FrontOf(search, seed);

  if (maxSecondaryAxisDistance > 0) {
    vu::Mover(*this, TVuStep::kSecondaryOffAxis)
        .MoveIf(
            fSecondaryStations, fRejectedStations,
            [&](const TCalibStation* station) { return AxisDistance(front, *station) > maxSecondaryAxisDistance; },
            [&](const TCalibStation& station) {
              return vu::SecondaryOffAxisReason(AxisDistance(front, station), maxSecondaryAxisDistance);
            });
  }

  // A candidate stays only when every test that applies holds, so a value
  // that is not a number removes it.  A maxAxisDistance that is not a number
  // is not positive: only the time window applies.
  if (maxAxisDistance != 0) {
    const bool axisCut = maxAxisDistance > 0;
    vu::Mover(*this, TVuStep::kOffFront)
        .MoveIf(
            fCandidateStations, fAccidentalStations,
            [&](const TCalibStation* station) {
              const double residual = TimeResidual(front, *station);
              const bool inWindow = limits.windowLow < residual && residual < limits.windowHigh;
              const bool nearAxis = !axisCut || AxisDistance(front, *station) < maxAxisDistance;
              return !(inWindow && nearAxis);
            },
            [&](const TCalibStation& station) {
              return vu::OffFrontReason(TimeResidual(front, station), limits.windowLow, limits.windowHigh,
                                        AxisDistance(front, station), maxAxisDistance);
            });
  }

  fShowerParams.fU = front.u;
  fShowerParams.fV = front.v;
  fShowerParams.fXCore = front.xCore;
  fShowerParams.fYCore = front.yCore;
}

void TVuEvent::RemoveLonelyStations(double nearDistance, double farDistance) {
  vu::Mover move(*this, TVuStep::kLonely);
  std::size_t position = 0;
  while (position < fCandidateStations.size()) {
    if (vu::HasCloseNeighbours(fCandidateStations, position, nearDistance, farDistance))
      ++position;
    else
      move.Move(fCandidateStations, position, fAccidentalStations, [&](const TCalibStation&) {
        return vu::LonelyReason(fCandidateStations, position, nearDistance, farDistance);
      });
  }
}

bool TVuEvent::OfficialSelection() {
  Init();
  IsT4();
  BottomUpSelection(-1, -1);
  if (fInfillMode)
    RemoveLonelyStations(900, 2500);
  else
    RemoveLonelyStations(1800, 5000);
  fT4Flags = kT4NotComputed;
  return T4Criteria() != 0;
}
