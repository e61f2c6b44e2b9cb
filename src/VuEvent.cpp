// Construction and initialisation of the selection event.
#include "TVuEvent.h"

#include "MoveReasons.h"
#include "StationList.h"
#include "T2Life.h"
#include "VersionCheck.h"
#include "kVu.h"

#include <cstddef>
#include <functional>
#include <iostream>

TVuEvent::TVuEvent(const TRyEvent& event) : TRyEvent(event) {
  Init();
}

TVuEvent::TVuEvent(const ObriEvent& event) : TRyEvent(event) {
  Init();
}

TVuEvent::TVuEvent() {
  Init();
}

TVuEvent::TVuEvent(unsigned long long eventId) : TRyEvent(eventId) {
  Init();
}

TVuEvent::TVuEvent(int eventId) : TRyEvent(eventId) {
  Init();
}

TVuEvent::TVuEvent(const TRyEvent& event, TVuMoveObserver* observer) : TRyEvent(event), fMoveObserver(observer) {
  Init();
}

TVuEvent::TVuEvent(const ObriEvent& event, TVuMoveObserver* observer) : TRyEvent(event), fMoveObserver(observer) {
  Init();
}

TVuEvent::~TVuEvent() = default;

void TVuEvent::Init() {
  if (fMoveObserver != nullptr) fMoveObserver->Restarted();
  if (!kVu::IsInit) ApplyStationConfiguration();
  ResetSelection();
  MarkStationsFromT2Life();
  SortStationsByStatus();
  RunT2Check();
  RunQualityCuts();
  RemoveDuplicatedStations();
  RemoveXbee();
  // Stored only the first time: later events read it, and events on other
  // threads may read it at the same time.
  if (!kVu::IsInit) kVu::IsInit = true;
  fT4Flags = kT4NotComputed;
}

// Once per process: the special station sets as the switches stand, and the
// test tanks as dated by this event.  The groups overlap; this order decides
// which of their shared ids end up bad.
void TVuEvent::ApplyStationConfiguration() {
  kVu::UseEA(kVu::EAInUse);
  kVu::UseRadio(kVu::RadioInUse);
  kVu::UseUpgrades(kVu::UpgradesInUse);
  kVu::UseInfillStations(kVu::InfillStationsInUse);
  kVu::UseDoublets(kVu::DoubletsInUse);
  kVu::UseMorva(kVu::MorvaInUse);
  UseTestTanks(0);
}

// Clears the shower parameters, the four rebuilt lists and the per-Init
// result flags.  fLonelyStations is kept.
void TVuEvent::ResetSelection() {
  fShowerParams = TShowerParams();
  fShowerParams.fGpsSecond = fT3.fSecond;

  fCandidateStations.clear();
  fAccidentalStations.clear();
  fSecondaryStations.clear();
  fRejectedStations.clear();
  fCandidateStations.reserve(fCalibStations.size());
  fSecondaryStations.reserve(fCalibStations.size());
  fRejectedStations.reserve(fCalibStations.size());

  fQualityCutRemoved = false;
  fRemovedByT2 = false;
}

// A usable station that was not alive in the event second becomes 1; a
// station held back as 7 becomes 2 when alive.  Without status information
// (an empty vector) nothing changes, and a station whose id lies beyond the
// vector keeps its code.
void TVuEvent::MarkStationsFromT2Life() {
  const std::vector<unsigned>& alive = StationsStatusFromT2Files(fT3.fSecond);
  if (alive.empty()) return;
  for (TCalibStation& station : fCalibStations) {
    if (station.fId >= alive.size()) continue;
    const unsigned status = alive[station.fId];
    if (station.fError == 0 && status == 0) station.fError = 1;
    if (station.fError == 7 && status != 0) station.fError = 2;
  }
}

// Status 0: candidate; 2 with a trigger tag: secondary; anything else:
// rejected.  Only the stations that are no candidates count as moved.
void TVuEvent::SortStationsByStatus() {
  vu::Mover move(*this, TVuStep::kStatus);
  for (TCalibStation& station : fCalibStations) {
    if (station.fError == 0)
      fCandidateStations.push_back(&station);
    else if (station.fError == 2 && station.fTriggerTag != 0)
      move.Place(station, fSecondaryStations, vu::StatusReason);
    else
      move.Place(station, fRejectedStations, vu::StatusReason);
  }
}

// At most one check: the crisis check for a crisis event, the ordinary one
// otherwise, each when its switch is on.
void TVuEvent::RunT2Check() {
  if (kVu::CheckT2CommsCrisisInUse && fCommsCrisis) CheckT2CommsCrisis();
  if (kVu::CheckT2InUse && !fCommsCrisis) CheckT2();
}

void TVuEvent::RunQualityCuts() {
  if (fQualityCutsFlag == 0 || !kVu::QualityCutsInUse) return;
  QualityCuts();
  MoreQualityCuts();
}

// Copy, assignment and pruning.

namespace {

// The copy's list for `source`: each station of the source's list is found
// by its position among the source's stations and replaced by the station at
// that position among the copy's.  An entry that is not one of the source's
// stations is dropped.
std::vector<TCalibStation*> TranslateList(const std::vector<TCalibStation*>& source,
                                          const std::vector<TCalibStation>& sourceStations,
                                          std::vector<TCalibStation>& copyStations) {
  std::vector<TCalibStation*> copy;
  copy.reserve(source.size());
  const TCalibStation* const begin = sourceStations.data();
  const TCalibStation* const end = begin + sourceStations.size();
  for (const TCalibStation* station : source) {
    if (std::less<const TCalibStation*>()(station, begin) || !std::less<const TCalibStation*>()(station, end))
      continue;
    copy.push_back(&copyStations[static_cast<std::size_t>(station - begin)]);
  }
  return copy;
}

}  // namespace

TVuEvent::TVuEvent(const TVuEvent& other)
    : TRyEvent(other),
      fInfillMode(other.fInfillMode),
      fHottestStationId(other.fHottestStationId),
      fCommsCrisis(other.fCommsCrisis),
      fQualityCutRemoved(other.fQualityCutRemoved),
      fQualityCutCount(other.fQualityCutCount),
      fRemovedByT2(other.fRemovedByT2),
      fAligned(other.fAligned),
      fSearchTruncated(other.fSearchTruncated) {
  fT4Flags = other.fT4Flags;
  fCandidateStations = TranslateList(other.fCandidateStations, other.fCalibStations, fCalibStations);
  fAccidentalStations = TranslateList(other.fAccidentalStations, other.fCalibStations, fCalibStations);
  fSecondaryStations = TranslateList(other.fSecondaryStations, other.fCalibStations, fCalibStations);
  fRejectedStations = TranslateList(other.fRejectedStations, other.fCalibStations, fCalibStations);
}

TVuEvent& TVuEvent::operator=(const TVuEvent& other) {
  std::cerr << " Cannot = event " << other.fEventId << std::endl;
  std::cerr << " = operator on TVuEvent not defined!!!! " << std::endl;
  std::cerr << " If you code it, please send the code to us :) " << std::endl;
  std::cerr << " Else use copy constructor " << std::endl;
  return *this;
}

// Candidates lose a calibration block that is saved elsewhere; secondary
// stations keep theirs.  A station in both lists is stored twice.
void TVuEvent::Prune() {
  fStations.clear();
  fStations.reserve(fCandidateStations.size() + fSecondaryStations.size());
  for (const TCalibStation* station : fCandidateStations) {
    fStations.push_back(static_cast<const ObriStation&>(*station));
    ObriStation& raw = fStations.back();
    if (raw.fCalib != nullptr && raw.CalibSaved()) raw.fCalib.reset();
  }
  for (const TCalibStation* station : fSecondaryStations) fStations.push_back(static_cast<const ObriStation&>(*station));
  if (fStations.size() != fCandidateStations.size() + fSecondaryStations.size())
    std::cerr << "Problem in Prune !! " << std::endl;
}
