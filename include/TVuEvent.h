// The selection event: a calibrated event with the station lists, cached
// trigger results and shower parameters of the selection.
#ifndef VU_TVUEVENT_H
#define VU_TVUEVENT_H

#include "TRyEvent.h"

#include <vector>

class TVuEvent : public TRyEvent {
public:
  // Values of the T4 word fT4Flags.
  static constexpr unsigned kT4NotComputed = 0xFFFFFFFFu;
  static constexpr unsigned kT4Fd = 1;             // with 2 or 4: the T3 is an FD trigger
  static constexpr unsigned kT4ThreeStations = 2;  // three stations of trigger type 3 or more
  static constexpr unsigned kT4FourStations = 4;   // four stations of any trigger type

  explicit TVuEvent(const TRyEvent& event);
  explicit TVuEvent(const ObriEvent& event);
  TVuEvent();
  explicit TVuEvent(unsigned long long eventId);
  explicit TVuEvent(int eventId);
  // The lists point into the event's own stations: a member-wise copy would
  // point into the source.
  TVuEvent(const TVuEvent&) = delete;
  TVuEvent& operator=(const TVuEvent&) = delete;
  virtual ~TVuEvent();

  // Starts the selection afresh: sorts every station by its status code into
  // the candidate, secondary or rejected list and marks T4 not computed.
  void Init();

  // Trigger-level removals.
  void UseNewTriggers(bool use);
  void RemoveExternalTriggers();
  void RemoveLightning();
  void RemoveBadStations();
  void RemoveBadAltitude();
  void RemoveBadPosition();

  // T4 word, computed once after each Init: the trigger-level removals, then
  // T4Criteria().
  unsigned IsT4();
  // T4 search on the candidates; returns the cached word when computed.
  unsigned T4Criteria();

  unsigned fT4Flags = 0;
  bool fCoreInTriangle = false;
  bool fT5FullCrown = false;
  bool fInfillMode = false;          // set by the caller: 750 m infill grid
  unsigned fHottestStationId = 0;
  bool fCommsCrisis = false;         // set by the caller
  bool fQualityCutRemoved = false;
  int fQualityCutCount = 0;
  bool fRemovedByT2 = false;
  std::vector<TCalibStation*> fAccidentalStations;
  std::vector<TCalibStation*> fLonelyStations;
  std::vector<TCalibStation*> fCandidateStations;
  std::vector<TCalibStation*> fSecondaryStations;
  std::vector<TCalibStation*> fRejectedStations;
  TShowerParams fShowerParams;
  std::vector<unsigned> fSignalOrder;
  std::vector<unsigned> fRecoveryBounds;
  int fAligned = 0;

private:
  void ResetSelection();
  void SortStationsByStatus();
};

#endif
