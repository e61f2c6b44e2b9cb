// The selection event: a calibrated event with the station lists, cached
// trigger results and shower parameters of the selection.
//
// What the library promises: it throws no exception of its own, and no
// input makes it abort.  A station-status file that cannot be read, or
// fails or changes while read, gives no information (T2Life.h), never an
// exception.  The one exception that can leave a public function is
// std::bad_alloc (or its kin std::length_error), when memory runs out while
// an event, its copy or its lists are built: the caller decides what then
// happens (vu-select stops after the results of every complete line).
//
// Threads: events may be selected on several threads at once once the first
// event of the process has been constructed and while the configuration of
// kVu.h stays as it is, when each thread has a status reader of its own
// (T2Life::gfThreadT2Life).  The scratch state of T5 and the top-down timing
// mode are per thread; each evaluation sets them before it reads them.
#ifndef VU_TVUEVENT_H
#define VU_TVUEVENT_H

#include "TRyEvent.h"
#include "TSeed.h"
#include "TVuMoveObserver.h"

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
  // As above, with `observer` told of the moves from the first Init on.
  TVuEvent(const TRyEvent& event, TVuMoveObserver* observer);
  TVuEvent(const ObriEvent& event, TVuMoveObserver* observer);
  // Copies the calibrated stations and rebuilds the candidate, accidental,
  // secondary and rejected lists so that they point into the copy's own
  // stations, in the same order.  The copy takes the T4 word and the mode and
  // result flags; its lonely list and seeds are empty, its shower parameters
  // default, it has no move observer, and Init is not run.
  TVuEvent(const TVuEvent& other);
  // Does not assign: says so on the standard error stream and leaves the
  // event unchanged.  Use the copy constructor.
  TVuEvent& operator=(const TVuEvent& other);
  virtual ~TVuEvent();

  // Starts the selection afresh.  The first Init of the process applies the
  // special station sets with the current switches.  Stations that are dead
  // in the T2 life status of the event second are marked (0 becomes 1; 7
  // becomes 2 when alive); every station is sorted by its status code into
  // the candidate, secondary or rejected list; then run the T2 check chosen
  // by fCommsCrisis, the quality cuts (when both the switch and the event
  // allow them) and the duplicate and radio-module removals; T4 is marked
  // not computed.
  void Init();

  // Declares the test tanks bad (flag 0) or admits them again, only when the
  // event is dated after 2009-04-01 00:00:00 UTC; earlier events do nothing.
  void UseTestTanks(int flag);

  // Trigger-level removals.
  void UseNewTriggers(bool use);
  void RemoveExternalTriggers();
  void RemoveLightning();
  void RemoveBadStations();
  void RemoveBadAltitude();
  void RemoveBadPosition();

  // Station-record cleaning: T2 activity, PMT quality, duplicates, radio modules.
  void CheckT2();             // rejects fT2Life 0; before 2006 fT2Life 1 goes back to secondary
  void CheckT2CommsCrisis();  // rejects fT2LifeCommsCrisis 0
  void QualityCuts();         // PMT quality masks; only while fQualityCutCount is 0
  void MoreQualityCuts();     // PMT calibration ranges while fQualityCutCount <= 100; then
                              // only rejects candidates without a PMT in use
  void UseNonRainingOnly();   // keeps the PMTs that are not raining
  void RemoveDuplicatedStations();  // one record per id among candidates and secondaries
  void RemoveXbee();          // radio-module stations within their dates

  // T4 word, computed once after each Init: the trigger-level removals, then
  // T4Criteria().
  unsigned IsT4();
  // T4 search on the candidates; returns the cached word when computed.
  unsigned T4Criteria();

  // Official selection and T5 trigger.
  // Seeds the shower with the compact, time-compatible triplet of largest
  // summed signal and moves to fAccidentalStations every candidate that does
  // not fit its plane front: outside the time window, or (maxAxisDistance > 0)
  // at least maxAxisDistance from the axis; maxAxisDistance == 0 cuts none.
  // maxSecondaryAxisDistance > 0 moves secondary stations farther than it
  // from the axis to fRejectedStations.  Without a triplet every candidate is
  // accidental.
  void BottomUpSelection(double maxAxisDistance, double maxSecondaryAxisDistance);
  // Moves to fAccidentalStations, in list order, every candidate without
  // another candidate closer than nearDistance and two closer than
  // farDistance.
  void RemoveLonelyStations(double nearDistance, double farDistance);
  // Init, IsT4, BottomUpSelection(-1, -1), RemoveLonelyStations (1800, 5000;
  // 900, 2500 on the infill grid); true when the cleaned candidates still
  // satisfy the T4 criteria, whose word stays cached.
  bool OfficialSelection();
  // 0 with fewer than three candidates or no hottest candidate; the hottest
  // candidate's id when every grid position within `crowns` crowns of it
  // holds a working station (any list but fRejectedStations); 1 when at
  // least five do; 0 otherwise.
  int T5Criteria(unsigned crowns);
  // 0 without T4; else records in fT5FullCrown whether the first crown is
  // complete and returns T5Criteria(crowns).
  int IsT5(unsigned crowns);
  // IsT5(1), except in the dated windows in which events are refused or need
  // a four-station T4.
  bool IsICRC2005();

  // Experimental T4, posterior tests, neighbour count and pruning.
  // Seed-based T4: builds every time-compatible triplet of candidates into
  // fSeeds, ranks them, cleans the candidates with the best seed's front and
  // sets aside lonely stations.  Returns 1 and stores 1 in fT4Flags for a
  // physics event; otherwise every candidate becomes accidental and 0 is
  // returned and stored.  With kVu::SearchBudget set, the seeds are those
  // of the triplets within it.
  int ExperimentalT4();
  // Moves every candidate without another candidate closer than nearDistance
  // and two closer than farDistance: to fLonelyStations when the shower is
  // inclined by more than 60 degrees, or by more than 40 degrees and the
  // station lies closer than axisDistance to the axis; else to
  // fAccidentalStations.
  void ExperimentalRemoveLonelyStations(double nearDistance, double farDistance, double axisDistance);
  // Whether (x, y) lies in the triangle of the three working stations
  // nearest to it, all within 1700 m of it and of each other.
  bool OldIsICRC2005Posterior(double x, double y) const;
  // Whether (x, y) lies in a triangle of mutually neighbouring working
  // stations within one crown of it; records the answer in fCoreInTriangle.
  bool IsICRC2005Posterior(double x, double y);
  // How well (x, y) is enclosed: 1 by a triangle of neighbouring stations
  // two of which are next to the point, 2 when its third corner is one crown
  // further out, 3 by a wider triangle, 0 not at all.
  int IsPos(double x, double y) const;
  // For a T4 event: the number of working station records within one crown
  // of the hottest candidate, whose id goes to fHottestStationId.
  int GetNeighbours();
  // Rebuilds fStations from the candidate and secondary stations.
  void Prune();

  // Top-down selection: all candidates first, then the weakest ones taken
  // away until the rest forms one shower.  During the search a candidate is
  // excluded by setting its fError to kTopDownExcluded and put back with 0;
  // it stays in fCandidateStations meanwhile.  The tests below read the
  // stored fSignal and fPeak of the trace data, not SigInVEM().
  static constexpr unsigned kTopDownExcluded = 777;

  // fSignalOrder: the candidate positions in ascending fSignal, weakest first.
  void OrderStationsBySignals();
  // Core, core height and core time (ns) weighted by the cube root of the
  // signal over every candidate not marked kTopDownExcluded; not a number
  // when the weights sum to zero.
  void TopDownEstimateCore();
  // True when no unmarked candidate (fError 0) has a squared distance from
  // the shower axis above (N - 2) x (1300 m)^2, N counting every candidate,
  // marked or not.
  bool TopDownIsGoodSpaceConfig() const;
  // True when the unmarked candidates spread less than 300 m along, or else
  // less than 300 m across, their long axis (roots of sums of squares).
  bool TopDownIsAligned() const;
  // Time corrections, ns, of the candidate at `position` for its height
  // above the core, and for the height and the curvature of the front, with
  // the direction now in fShowerParams; not a number for a position outside
  // the list.
  double TopDownCorrectTimeAltitude(int position) const;
  double TopDownCorrectTimeAltitudeCurv(int position) const;
  // Least-squares plane front through the unmarked candidates, their times
  // corrected for the height (correction 1), for the height and curvature
  // (2) or not at all (any other value); writes fPlaneTime, fU and fV.
  // False, leaving them unchanged, for fewer than three unmarked stations
  // or a singular fit.  With three stations, whether the direction is
  // physical; otherwise true, unless the last top-down pattern check asked
  // for its residual limits and a residual or their root exceeds them.
  bool TopDownIsGoodTimeConfig(int correction);
  // Moves the marked candidates, in list order, to fAccidentalStations; they
  // keep the mark.
  void Remove777Stations();
  // Judges the first three unmarked candidates (false when there are
  // fewer): at least two time-over-threshold-like, a triangle neither too
  // small nor too large, a physical direction.
  bool Recover3Stations();
  // Whether the unmarked candidates form a good pattern; sets fAligned to 1
  // when that pattern is also aligned, 0 otherwise.
  bool PatternRecovering();
  // Marks, weakest first, every set of `count` positions of fSignalOrder
  // below the bound fRecoveryBounds[count - 1] in turn, and stops at the
  // first set that leaves a good pattern: true with its marks in place.
  // False, with every mark taken back, when none does, or when the bounds or
  // the order do not fit the candidate list.
  bool RecoverNStations(int count);
  // Init, the trigger-level, duplicate, lonely-station (1800 m, 5000 m) and
  // radio-module removals (useNewTriggers goes to UseNewTriggers), then the
  // pattern check, and if it fails the removal of one, two, ... up to nine
  // of the weakest candidates (never leaving fewer than three).  True when
  // a good pattern was found; the stations taken away are then accidental.
  // With kVu::SearchBudget set, a search that reaches it stops there.
  bool TopDownSelection(bool useNewTriggers);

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
  std::vector<TSeed> fSeeds;  // seeds of the experimental T4
  TShowerParams fShowerParams;
  std::vector<unsigned> fSignalOrder;
  std::vector<unsigned> fRecoveryBounds;
  int fAligned = 0;
  // Told of every move of a station between the lists, and of every T4 word
  // computed; not owned.  Null (the default): nothing of it is built.
  TVuMoveObserver* fMoveObserver = nullptr;
  // The last top-down selection or experimental T4 stopped at
  // kVu::SearchBudget: a false top-down answer says only that none of the
  // sets it tried was good; the experimental T4 decided on the seeds of the
  // triplets within the budget.  Also set (and left set) by a grid or
  // graded posterior test that took only the first 250 of the stations it
  // gathers under the budget.
  mutable bool fSearchTruncated = false;

private:
  void ApplyStationConfiguration();
  void ResetSelection();
  void MarkStationsFromT2Life();
  void SortStationsByStatus();
  void RunT2Check();
  void RunQualityCuts();
};

#endif
