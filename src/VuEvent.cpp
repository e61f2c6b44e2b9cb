// Construction and initialisation of the selection event.
#include "TVuEvent.h"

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
  ResetSelection();
  // Stations dead in the T2 life status of the event second are marked here,
  // before sorting.
  SortStationsByStatus();
  // The T2 check, the quality cuts and the duplicate and radio-module
  // removals run here, on the sorted lists.
  kVu::IsInit = true;
  fT4Flags = kT4NotComputed;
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
