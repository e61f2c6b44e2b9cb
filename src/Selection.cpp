// Official selection: the bottom-up selection from the best seed triplet and
// the removal of lonely stations.
#include "BottomUpSearch.h"
#include "CandidateTable.h"
#include "GridCuts.h"
#include "LonelyStations.h"
#include "StationGeometry.h"
#include "StationList.h"
#include "TVuEvent.h"
#include "VersionCheck.h"
#include "kVu.h"

#include <cmath>
#include <vector>

namespace {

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

Front FrontOf(const vu::CandidateTable& table, const vu::SeedTriplet& seed) {
  const vu::Candidate& si = table[seed.i];
  const vu::Candidate& sj = table[seed.j];
  const vu::Candidate& sk = table[seed.k];
  const double c = vu::kSpeedOfLight;
  const double dxj = sj.x - si.x;
  const double dyj = sj.y - si.y;
  const double dtj = sj.ns - si.ns;
  const double dxk = sk.x - si.x;
  const double dyk = sk.y - si.y;
  const double dtk = sk.ns - si.ns;
  const double determinant = table.PlaneDeterminant(seed.i, seed.j, seed.k);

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

bool vu::HasCloseNeighbours(const std::vector<TCalibStation*>& list, std::size_t position, double nearDistance,
                            double farDistance) {
  return kVu::LiteralSearchInUse ? HasCloseNeighboursLiteral(list, position, nearDistance, farDistance)
                                 : HasCloseNeighboursFast(list, position, nearDistance, farDistance);
}

void TVuEvent::BottomUpSelection(double maxAxisDistance, double maxSecondaryAxisDistance) {
  const vu::SeedCuts& cuts = vu::SeedCutsOf(fInfillMode);
  const bool t4 = T4Criteria() != 0;
  if (fCandidateStations.empty()) return;

  const vu::CandidateTable table(fCandidateStations, fT3.IsFd());
  vu::SeedTriplet seed{};
  const bool found = kVu::LiteralSearchInUse ? vu::FindSeedTripletLiteral(table, cuts, t4, seed)
                                             : vu::FindSeedTripletFast(table, cuts, t4, seed);
  if (!found) {
    vu::MoveAllStations(fCandidateStations, fAccidentalStations);
    return;
  }

  fCandidateStations[seed.i]->fInSeed = 1;
  fCandidateStations[seed.j]->fInSeed = 1;
  fCandidateStations[seed.k]->fInSeed = 1;
  const Front front = FrontOf(table, seed);

  if (maxSecondaryAxisDistance > 0) {
    vu::MoveStationsIf(fSecondaryStations, fRejectedStations, [&](const TCalibStation* station) {
      return AxisDistance(front, *station) > maxSecondaryAxisDistance;
    });
  }

  // A candidate stays only when every test that applies holds, so a value
  // that is not a number removes it.  A maxAxisDistance that is not a number
  // is not positive: only the time window applies.
  if (maxAxisDistance != 0) {
    const bool axisCut = maxAxisDistance > 0;
    vu::MoveStationsIf(fCandidateStations, fAccidentalStations, [&](const TCalibStation* station) {
      const double residual = TimeResidual(front, *station);
      const bool inWindow = cuts.windowLow < residual && residual < cuts.windowHigh;
      const bool nearAxis = !axisCut || AxisDistance(front, *station) < maxAxisDistance;
      return !(inWindow && nearAxis);
    });
  }

  fShowerParams.fU = front.u;
  fShowerParams.fV = front.v;
  fShowerParams.fXCore = front.xCore;
  fShowerParams.fYCore = front.yCore;
}

void TVuEvent::RemoveLonelyStations(double nearDistance, double farDistance) {
  if (kVu::LiteralSearchInUse)
    vu::RemoveLonelyStationsLiteral(fCandidateStations, fAccidentalStations, nearDistance, farDistance);
  else
    vu::RemoveLonelyStationsFast(fCandidateStations, fAccidentalStations, nearDistance, farDistance);
}

bool TVuEvent::OfficialSelection() {
  Init();
  IsT4();
  BottomUpSelection(-1, -1);
  const vu::LonelyCuts& lonely = vu::LonelyCutsOf(fInfillMode);
  RemoveLonelyStations(lonely.nearDistance, lonely.farDistance);
  fT4Flags = kT4NotComputed;
  return T4Criteria() != 0;
}
