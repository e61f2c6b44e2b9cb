// The experimental, seed-based T4 and its lonely-station removal.
#include "ExperimentalT4Search.h"
#include "GridCuts.h"
#include "MoveReasons.h"
#include "StationGeometry.h"
#include "StationList.h"
#include "TSeed.h"
#include "TVuEvent.h"
#include "VersionCheck.h"
#include "kVu.h"

#include <cmath>
#include <cstddef>

namespace {

constexpr std::size_t kReservedSeeds = 100;
constexpr double kResidualLow = -1000;      // ns, exclusive
constexpr double kResidualHigh = 2000;      // ns, exclusive
constexpr double kInclined = 60;            // degrees: lonely stations set aside
constexpr double kModeratelyInclined = 40;  // degrees: set aside when near the axis

}  // namespace

// Cleans the candidates, ranks seeds, then keeps the candidates whose times fit the last seed.
// Returns 1, with fT4Flags set to 1, only when that seed passes IsPhysics both before and after
// the lonely-station removal.
int TVuEvent::ExperimentalT4() {
  // The order matters: one lightning station makes RemoveLightning empty the whole candidate list,
  // so stations with the external trigger are taken out before it looks.
  RemoveExternalTriggers();
  RemoveLightning();
  RemoveBadStations();
  RemoveBadAltitude();

  // Seeds of an earlier call stay, and their scores grow again.
  fSeeds.reserve(kReservedSeeds);
  const vu::SeedDistances& limits = vu::SeedDistancesOf(fInfillMode);
  // With kVu::SearchBudget set, the seeds are those of its first triplets.
  vu::WorkBudget budget;
  budget.fLimit = kVu::SearchBudget;
  if (kVu::LiteralSearchInUse)
    vu::RankSeedsLiteral(*this, limits, budget);
  else
    vu::RankSeedsFast(*this, limits, budget);
  fSearchTruncated = budget.fTruncated;

  if (!fSeeds.empty()) {
    // Only the last seed is tried, so both ranking functions must leave the preferred one at the
    // back.
    TSeed& best = fSeeds.back();
    best.Select();

    vu::Mover offFront(*this, TVuStep::kOffSeedFront);
    std::size_t position = 0;
    // The position advances only past a kept station, because a move brings the next one to the
    // same position.
    while (position < fCandidateStations.size()) {
      const double residual = best.DeltaTime(static_cast<unsigned>(position));
      // A residual of exactly -1000 or 2000 ns, or one that is not a number, fails this test and
      // the station becomes accidental.
      if (kResidualLow < residual && residual < kResidualHigh)
        ++position;
      else
        offFront.Move(fCandidateStations, position, fAccidentalStations, [&](const TCalibStation&) {
          return vu::OffSeedFrontReason(residual, kResidualLow, kResidualHigh);
        });
    }

    if (best.IsPhysics()) {
      // The lonely-station removal reads the axis and core from fShowerParams, so they must be set
      // before it runs.
      fShowerParams.fU = best.fU;
      fShowerParams.fV = best.fV;
      fShowerParams.fXCore = best.fXCore;
      fShowerParams.fYCore = best.fYCore;
      ExperimentalRemoveLonelyStations(vu::kExperimentalLonelyNear, vu::kExperimentalLonelyFar,
                                       vu::kExperimentalLonelyAxis);
      // Asked again because the removal may have taken candidates away.
      if (best.IsPhysics()) {
        fT4Flags = 1;
        return 1;
      }
    }
  }

  // Reached without seeds or after either failed check; in the second case fShowerParams keeps the
  // values of the seed.
  vu::Mover(*this, TVuStep::kNoPhysicsSeed)
      .MoveAll(fCandidateStations, fAccidentalStations,
               [this](const TCalibStation&) { return vu::NoPhysicsSeedReason(*this); });
  fT4Flags = 0;
  return 0;
}

void TVuEvent::ExperimentalRemoveLonelyStations(double nearDistance, double farDistance, double axisDistance) {
  if (fCandidateStations.empty()) return;
  const double zenith = fShowerParams.Theta("deg");
  vu::Mover move(*this, TVuStep::kExperimentalLonely);
  std::size_t position = 0;
  while (position < fCandidateStations.size()) {
    const TCalibStation& station = *fCandidateStations[position];
    // Neighbours are sought in the list as it now stands, so an earlier removal can leave a later
    // station lonely, while stations already passed are not tested again.
    if (vu::HasCloseNeighbours(fCandidateStations, position, nearDistance, farDistance)) {
      ++position;
      continue;
    }
    // Inclined showers keep isolated stations aside; for more vertical ones,
    // and when the zenith angle is not a number, they are accidental.
    vu::StationList* destination = &fAccidentalStations;
    // Both limits are strict: 60 degrees still needs the axis test below, and 40 degrees goes to
    // the accidental list.
    if (zenith > kInclined) {
      destination = &fLonelyStations;
    } else if (zenith > kModeratelyInclined) {
      const double axis = std::sqrt(vu::SquaredAxisDistance(station.fX - fShowerParams.fXCore,
                                                            station.fY - fShowerParams.fYCore, fShowerParams.fU,
                                                            fShowerParams.fV));
      if (axisDistance > axis) destination = &fLonelyStations;
    }
    move.Move(fCandidateStations, position, *destination, [&](const TCalibStation&) {
      return vu::ExperimentalLonelyReason(*this, position, nearDistance, farDistance, axisDistance, zenith, kInclined,
                                          kModeratelyInclined);
    });
  }
}
