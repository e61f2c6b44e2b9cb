// Construction and initialisation of the selection event.
#include "TVuEvent.h"

#include "T2Life.h"
#include "VersionCheck.h"
#include "kVu.h"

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

TVuEvent::~TVuEvent() = default;

void TVuEvent::Init() {
  if (!kVu::IsInit) ApplyStationConfiguration();
  ResetSelection();
  MarkStationsFromT2Life();
  SortStationsByStatus();
  RunT2Check();
  RunQualityCuts();
  RemoveDuplicatedStations();
  RemoveXbee();
  kVu::IsInit = true;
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

// Status 0: candidate; 2 with a trigger tag: secondary; anything else: rejected.
void TVuEvent::SortStationsByStatus() {
  for (TCalibStation& station : fCalibStations) {
    if (station.fError == 0)
      fCandidateStations.push_back(&station);
    else if (station.fError == 2 && station.fTriggerTag != 0)
      fSecondaryStations.push_back(&station);
    else
      fRejectedStations.push_back(&station);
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
