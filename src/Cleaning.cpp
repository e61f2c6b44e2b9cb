// Trigger-level removals and the T4 entry point.
#include "StationList.h"
#include "TVuEvent.h"
#include "VersionCheck.h"
#include "kVu.h"

#include <algorithm>

using vu::MoveAllStations;
using vu::MoveStationsIf;

namespace {
constexpr unsigned kTriggerMaskA = 0x101;
constexpr unsigned kTriggerMaskB = 0x202;
constexpr unsigned kExternalTrigger = 16;
constexpr double kLowestAltitude = 1000;  // metres

bool IsBad(const TCalibStation* station) {
  const auto id = static_cast<unsigned>(station->id());
  return std::find(kVu::BadStations.begin(), kVu::BadStations.end(), id) != kVu::BadStations.end();
}

bool IsBelowLowestAltitude(const TCalibStation* station) {
  return kLowestAltitude > station->fAltitude;
}
}  // namespace

void TVuEvent::UseNewTriggers(bool use) {
  if (use) return;
  MoveStationsIf(fCandidateStations, fSecondaryStations, [](const TCalibStation* station) {
    return (station->fTriggerBits & kTriggerMaskA) == 0 && (station->fTriggerBits & kTriggerMaskB) == 0;
  });
}

void TVuEvent::RemoveExternalTriggers() {
  MoveStationsIf(fCandidateStations, fAccidentalStations,
                 [](const TCalibStation* station) { return station->fTriggerBits == kExternalTrigger; });
}

void TVuEvent::RemoveLightning() {
  const bool lightning = std::any_of(fCandidateStations.begin(), fCandidateStations.end(),
                                     [](const TCalibStation* station) { return station->IsLightningEvent(); });
  if (lightning) MoveAllStations(fCandidateStations, fAccidentalStations);
}

void TVuEvent::RemoveBadStations() {
  if (kVu::BadStations.empty()) return;
  MoveStationsIf(fCandidateStations, fRejectedStations, IsBad);
  MoveStationsIf(fSecondaryStations, fRejectedStations, IsBad);
}

void TVuEvent::RemoveBadAltitude() {
  MoveStationsIf(fCandidateStations, fRejectedStations, IsBelowLowestAltitude);
  MoveStationsIf(fSecondaryStations, fRejectedStations, IsBelowLowestAltitude);
}

// No position criterion exists yet: every station keeps its place.
void TVuEvent::RemoveBadPosition() {}

unsigned TVuEvent::IsT4() {
  if (fT4Flags != kT4NotComputed) return fT4Flags;
  UseNewTriggers(kVu::NewTriggersInUse);
  RemoveExternalTriggers();
  RemoveLightning();
  RemoveBadStations();
  RemoveBadAltitude();
  RemoveBadPosition();
  return T4Criteria();
}
