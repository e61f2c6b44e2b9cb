// The experimental, seed-based T4 and its lonely-station removal.
#include "CandidateTable.h"
#include "MoveReasons.h"
#include "StationGeometry.h"
#include "StationList.h"
#include "TSeed.h"
#include "TVuEvent.h"
#include "VersionCheck.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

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

}  // namespace

int TVuEvent::ExperimentalT4() {
  RemoveExternalTriggers();
  RemoveLightning();
  RemoveBadStations();
  RemoveBadAltitude();

  // Seeds of an earlier call stay, and their scores grow again below.
  fSeeds.reserve(kReservedSeeds);
  const SeedLimits& limits = fInfillMode ? kInfillSeedLimits : kRegularSeedLimits;

  const vu::CandidateTable pairs(fCandidateStations, fT3.IsFd());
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

    vu::Mover offFront(*this, TVuStep::kOffSeedFront);
    std::size_t position = 0;
    while (position < fCandidateStations.size()) {
      const double residual = best.DeltaTime(static_cast<unsigned>(position));
      if (kResidualLow < residual && residual < kResidualHigh)
        ++position;
      else
        offFront.Move(fCandidateStations, position, fAccidentalStations, [&](const TCalibStation&) {
          return vu::OffSeedFrontReason(residual, kResidualLow, kResidualHigh);
        });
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
    move.Move(fCandidateStations, position, *destination, [&](const TCalibStation&) {
      return vu::ExperimentalLonelyReason(*this, position, nearDistance, farDistance, axisDistance, zenith, kInclined,
                                          kModeratelyInclined);
    });
  }
}
