// The selection event: construction, station time, the sorting of Init,
// copy, assignment and pruning.
#include "StationGeometry.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using vutest::Ids;
using vutest::MakeEvent;
using vutest::MakeStation;
using Ids_t = std::vector<unsigned>;

// Every construction runs Init, which applies the process-wide station
// configuration and reads the T2 life status.
class Event : public vutest::KVuStateTest {};

// The two checks fix the slope: bin 0 gives -19200 ns and bin 768 gives 0, so the fixed offset
// equals 768 bins of 25 ns each. The time offset is zeroed so that only the start bin contributes.
TEST(StationTime, StartBinAndFixedOffsetCancel) {
  TCalibStation station = MakeStation(101, 0, 0);
  station.fTimeOffset = 0;
  station.fStartBin = 0;
  EXPECT_DOUBLE_EQ(vu::StationTimeNs(station), -19200.0);
  station.fStartBin = 768;
  EXPECT_EQ(vu::StationTimeNs(station), 0.0);
}

TEST(StationTime, SecondsAndNanosecondsAdd) {
  TCalibStation station = MakeStation(101, 0, 0, 0);
  // The second counts relative to the station's own reference second, so being 2 s ahead gives 2e9
  // ns. The 500 ns from the GPS record and the -100 ns offset then leave 400 on top.
  station.fGps->fSecond = station.fRefSecond + 2;
  station.fGps->fNanosecond = 500;
  station.fTimeOffset = -100;
  EXPECT_DOUBLE_EQ(vu::StationTimeNs(station), 2e9 + 400);
  // This comparison is exact, with no tolerance, so the expected value is written as nanoseconds
  // scaled first and whole seconds added afterwards. Regrouping the sum could change the last bit
  // and fail the test.
  EXPECT_EQ(vu::StationTimeSeconds(station), 400 * 1e-9 + 2.0);
}

TEST_F(Event, EveryConstructorLeavesT4NotComputedAndModesCleared) {
  // Only the ids are set on these raw stations. Both must still arrive in the candidate list,
  // which shows that a plain ObriEvent is turned into calibrated stations and sorted during
  // construction.
  ObriEvent raw;
  raw.fStations.resize(2);
  raw.fStations[0].fId = 101;
  raw.fStations[1].fId = 102;
  // The literals 6ull and 8 have different integer types on purpose, so that overload resolution
  // is exercised for both; either value must end up as the event id.
  TVuEvent events[] = {TVuEvent(TRyEvent(5)), TVuEvent(raw), TVuEvent(), TVuEvent(6ull), TVuEvent(8)};
  for (const TVuEvent& event : events) {
    EXPECT_EQ(event.fT4Flags, TVuEvent::kT4NotComputed);
    EXPECT_FALSE(event.fInfillMode);
    EXPECT_FALSE(event.fCommsCrisis);
    EXPECT_FALSE(event.fCoreInTriangle);
    EXPECT_FALSE(event.fT5FullCrown);
    EXPECT_EQ(event.fHottestStationId, 0u);
    EXPECT_EQ(event.fAligned, 0);
    EXPECT_EQ(event.fQualityCutCount, 0);
    EXPECT_TRUE(event.fAccidentalStations.empty() && event.fLonelyStations.empty());
  }
  EXPECT_EQ(events[1].fCandidateStations.size(), 2u);
  EXPECT_EQ(events[3].fEventId, 6u);
  EXPECT_EQ(events[4].fEventId, 8u);
  // The class name reported at run time is that of the base class, even though the object is a
  // TVuEvent.
  EXPECT_STREQ(events[0].IsA()->GetName(), "ObriEvent");
}

TEST_F(Event, EmptyEventHasFiveEmptyLists) {
  const TVuEvent event;
  EXPECT_TRUE(event.fCandidateStations.empty());
  EXPECT_TRUE(event.fSecondaryStations.empty());
  EXPECT_TRUE(event.fRejectedStations.empty());
  EXPECT_TRUE(event.fAccidentalStations.empty());
  EXPECT_TRUE(event.fLonelyStations.empty());
}

// Code 0 makes a candidate whatever the trigger tag is, as {0, 9} shows. Code 2 makes a secondary
// station only with a nonzero tag: {2, 5} is kept while {2, 0} is rejected. Every other
// combination in the table is rejected, including {7, 5}, where the tag does not help.
TEST_F(Event, InitSortsByStatusCodeInStationOrder) {
  struct Case {
    unsigned error, tag;
    char list;  // c, s or r
  };
  const Case cases[] = {
      {0, 0, 'c'}, {2, 5, 's'}, {2, 0, 'r'}, {7, 5, 'r'}, {0, 9, 'c'}, {1, 0, 'r'}, {2, 20, 's'}, {777, 0, 'r'},
  };
  std::vector<TCalibStation> stations;
  // The expected lists are filled in the same loop that builds the stations, so they hold ids in
  // station order, and comparing whole vectors checks the order as well as the membership.
  std::vector<unsigned> candidates, secondaries, rejected;
  unsigned id = 101;
  for (const Case& c : cases) {
    TCalibStation station = MakeStation(id, 0, 0);
    station.fError = c.error;
    station.fTriggerTag = c.tag;
    stations.push_back(station);
    (c.list == 'c' ? candidates : c.list == 's' ? secondaries : rejected).push_back(id++);
  }
  const TVuEvent event(MakeEvent(stations));
  EXPECT_EQ(Ids(event.fCandidateStations), candidates);
  EXPECT_EQ(Ids(event.fSecondaryStations), secondaries);
  EXPECT_EQ(Ids(event.fRejectedStations), rejected);
  EXPECT_EQ(event.fCandidateStations[0], &event.fCalibStations[0]) << "lists point into the event's own stations";
}

TEST_F(Event, InitStartsTheSelectionAfresh) {
  TVuEvent event(MakeEvent({MakeStation(101, 0, 0), MakeStation(102, 1500, 0), MakeStation(103, 750, 1300)}, 12345));
  EXPECT_EQ(event.fShowerParams.fGpsSecond, 12345u);

  // Each push is followed by an erase at the front, so index 0 names station 101 here and 102 two
  // lines later. Afterwards 101 is accidental, 102 is lonely and only 103 is still a candidate.
  event.fAccidentalStations.push_back(event.fCandidateStations[0]);
  event.fCandidateStations.erase(event.fCandidateStations.begin());
  event.fLonelyStations.push_back(event.fCandidateStations[0]);
  event.fCandidateStations.erase(event.fCandidateStations.begin());
  event.fShowerParams.fU = 0.5;
  event.fShowerParams.fCoreTime = 7;
  event.fT4Flags = 2;
  event.fQualityCutRemoved = event.fRemovedByT2 = true;
  event.fQualityCutCount = 3;
  // The code is changed on the event's own calibrated station, not on the input event. Init has to
  // sort from these records again, which moves 103 from candidate to rejected.
  event.fCalibStations[2].fError = 1;

  event.Init();
  EXPECT_EQ(Ids(event.fCandidateStations), (std::vector<unsigned>{101, 102}));
  EXPECT_EQ(Ids(event.fRejectedStations), (std::vector<unsigned>{103}));
  EXPECT_TRUE(event.fAccidentalStations.empty());
  // Station 102 is now in two lists at once: Init made it a candidate again without removing its
  // lonely entry. Code that walks both lists after a second Init will meet it twice.
  EXPECT_EQ(Ids(event.fLonelyStations), (std::vector<unsigned>{102})) << "Init keeps the lonely stations";
  EXPECT_EQ(event.fShowerParams.fU, 0.0);
  EXPECT_EQ(event.fShowerParams.fCoreTime, 0.0);
  EXPECT_EQ(event.fShowerParams.fGpsSecond, 12345u);
  EXPECT_EQ(event.fT4Flags, TVuEvent::kT4NotComputed);
  EXPECT_FALSE(event.fQualityCutRemoved);
  EXPECT_FALSE(event.fRemovedByT2);
  EXPECT_EQ(event.fQualityCutCount, 3) << "the cut count guards the station records across Init";
}

// The full initialisation sequence.
class InitSequence : public vutest::KVuStateTest {
protected:
  // Builds a station that passes both T2 checks and the quality cuts, so a test can spoil one
  // property and know which check reacted. Stations lie 10 km apart per id step.
  static TCalibStation Station(unsigned id, unsigned error, unsigned tag = 0) {
    TCalibStation station = MakeStation(id, 10000.0 * id, 0);
    station.fError = error;
    station.fTriggerTag = tag;
    station.fT2Life = station.fT2LifeCommsCrisis = 1;
    vutest::SetGoodPmts(station);
    return station;
  }

  // Init without T2 life status: the reader finds no file.
  void WithoutT2Life() {
    fNoFile = std::make_unique<T2Life>((fDir.Path() / "none.txt").string());
    // The global is a plain pointer and does not own the reader. The fixture member keeps the
    // object alive while the test body constructs events and calls Init.
    T2Life::gfT2Life = fNoFile.get();
  }

  // Lists the codes in the order of fCalibStations, not in that of the sorted lists, so position i
  // belongs to the i-th station the test passed in, wherever Init has put it.
  static Ids_t Errors(const TVuEvent& event) {
    Ids_t errors;
    for (const TCalibStation& station : event.fCalibStations) errors.push_back(station.fError);
    return errors;
  }

  vutest::ScratchDir fDir;
  std::unique_ptr<T2Life> fNoFile;
};

TEST_F(InitSequence, T2LifeStatusMarksDeadAndHeldBackStations) {
  // The first range lists 101 and 105 as dead, the second lists nobody. A dead station with code 0
  // gets 1 (101), and a live one with code 7 gets 2 (103, 104). A dead one keeps its 7 (105).
  // Whether a released station becomes secondary then depends on its tag: 103 has one, 104 does
  // not.
  UseT2LifeFile(vutest::T2LifeLine(999999000, 1000001000, {101, 105}) + vutest::T2LifeLine(1000001000, 1000002000));
  TVuEvent event(MakeEvent({Station(101, 0), Station(102, 0), Station(103, 7, 5), Station(104, 7), Station(105, 7, 5),
                            Station(1700, 0), Station(1601, 7, 5)}));
  EXPECT_EQ(Errors(event), (Ids_t{1, 0, 2, 2, 7, 0, 7})) << "ids beyond the status vector keep their code";
  EXPECT_EQ(Ids(event.fCandidateStations), (Ids_t{102, 1700}));
  EXPECT_EQ(Ids(event.fSecondaryStations), (Ids_t{103}));
  EXPECT_EQ(Ids(event.fRejectedStations), (Ids_t{101, 104, 105, 1601}));

  event.fT3.fSecond = 1000001500;  // every station alive now
  // Only 105 changes: alive in this range, it goes from 7 to 2 and its tag makes it secondary.
  // Station 101 is alive too, but its 1 is not turned back into 0.
  event.Init();
  EXPECT_EQ(Errors(event), (Ids_t{1, 0, 2, 2, 2, 0, 7})) << "a code set by an earlier Init stays";
  EXPECT_EQ(Ids(event.fRejectedStations), (Ids_t{101, 104, 1601}));
  EXPECT_EQ(Ids(event.fSecondaryStations), (Ids_t{103, 105}));

  event.fT3.fSecond = 5;  // no range covers it: nobody is alive
  event.Init();
  // Of the codes, only that of 102 moves, from 0 to 1. The 2s are left alone although those
  // stations now count as dead, and 1700 and 1601 lie outside the status vector.
  EXPECT_EQ(Errors(event), (Ids_t{1, 1, 2, 2, 2, 0, 7}));
}

TEST_F(InitSequence, WithoutStatusInformationNoStationChanges) {
  // A missing file differs from a file without a matching range: here code 0 stays 0 and code 7
  // stays 7, whereas an uncovered second marks stations as dead.
  WithoutT2Life();
  const TVuEvent event(MakeEvent({Station(101, 0), Station(102, 7, 5)}));
  EXPECT_EQ(Errors(event), (Ids_t{0, 7}));
  EXPECT_EQ(Ids(event.fCandidateStations), (Ids_t{101}));
  EXPECT_EQ(Ids(event.fRejectedStations), (Ids_t{102}));
}

// Station 101 fails only the normal check and 102 only the crisis check, so the rejected id tells
// which one ran. The event's flag picks the check and that check's switch must be on. With the
// flag set and only the normal switch on, nothing is rejected: there is no fallback to the other
// check.
TEST_F(InitSequence, AtMostOneT2CheckChosenByTheCommsCrisisFlag) {
  WithoutT2Life();
  const struct {
    bool checkT2, checkCrisis, crisis;
    Ids_t rejected;
  } cases[] = {
      {true, true, false, {101}}, {true, true, true, {102}}, {false, true, true, {102}}, {true, false, true, {}},
      {false, true, false, {}},   {false, false, false, {}},
  };
  for (const auto& c : cases) {
    std::vector<TCalibStation> stations = {Station(101, 0), Station(102, 0), Station(103, 0)};
    stations[0].fT2Life = 0;
    stations[1].fT2LifeCommsCrisis = 0;
    // Both switches are off during construction because the constructor already runs Init, and the
    // crisis flag can only be set on the finished event. The explicit Init below is the one under
    // test, free of switches left by the previous case.
    kVu::UseCheckT2(0);
    kVu::UseCheckT2CommsCrisis(0);
    TVuEvent event(MakeEvent(stations));
    kVu::UseCheckT2(c.checkT2);
    kVu::UseCheckT2CommsCrisis(c.checkCrisis);
    event.fCommsCrisis = c.crisis;
    event.Init();
    EXPECT_EQ(Ids(event.fRejectedStations), c.rejected) << c.checkT2 << c.checkCrisis << c.crisis;
    EXPECT_EQ(event.fRemovedByT2, !c.rejected.empty()) << c.checkT2 << c.checkCrisis << c.crisis;
  }
}

TEST_F(InitSequence, QualityCutsNeedTheSwitchAndTheEventFlag) {
  WithoutT2Life();
  // Runs all four combinations of event flag and process-wide switch. Station 101 has both
  // good-PMT masks at zero and would fail the cuts, so it remains a candidate unless both are on.
  for (const bool flag : {false, true}) {
    for (const bool inUse : {false, true}) {
      kVu::UseQualityCuts(inUse);
      TCalibStation bad = Station(101, 0);
      bad.fPmtQuality->fPmtGoodMask = 0;
      bad.fPmtQuality->fPmtGoodMask2 = 0;
      TRyEvent raw = MakeEvent({bad, Station(102, 0)});
      raw.fQualityCutsFlag = flag;
      // The cuts may print to standard output while the event is constructed. The text is captured
      // only to keep it out of the test log, and is discarded.
      testing::internal::CaptureStdout();
      const TVuEvent event(raw);
      testing::internal::GetCapturedStdout();
      EXPECT_EQ(Ids(event.fRejectedStations), flag && inUse ? Ids_t{101} : Ids_t{}) << flag << inUse;
      EXPECT_EQ(event.fQualityCutRemoved, flag && inUse);
    }
  }
}

// A station that the cuts left without PMTs must not come back at a later
// Init, whichever cut switched its PMTs off.
TEST_F(InitSequence, StationsCutBeforeStayRejectedAtTheNextInit) {
  WithoutT2Life();
  kVu::UseQualityCuts(1);
  // Stations 101 and 102 fail for different reasons, 101 through its PMT parameters and 102
  // through its empty masks, while 103 stays good as a control.
  TCalibStation ranges = Station(101, 0);
  ranges.fPmt[1].fPmtFlag = 1;
  for (int k = 0; k < 3; ++k) ranges.fPmt[k].fPmtParamC = 95;
  TCalibStation masks = Station(102, 0);
  masks.fPmtQuality->fPmtGoodMask = 0;
  masks.fPmtQuality->fPmtGoodMask2 = 0;
  TRyEvent raw = MakeEvent({ranges, masks, Station(103, 0)});
  raw.fQualityCutsFlag = 1;

  testing::internal::CaptureStdout();
  TVuEvent event(raw);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "error mask 0\n");
  EXPECT_EQ(event.fQualityCutCount, 303);
  // The order is that of the cuts, not of the stations: 102 falls to the mask cut before 101 falls
  // to the parameter cut. At later Inits both are rejected in station order, hence the reversed
  // expectation in the loop below.
  EXPECT_EQ(Ids(event.fRejectedStations), (Ids_t{102, 101}));

  // Two more rounds show that the result is stable. The mask message does not appear again, the
  // count does not grow, and fQualityCutRemoved is set anew each time even though Init clears it
  // first.
  for (int again = 0; again < 2; ++again) {
    testing::internal::CaptureStdout();
    event.Init();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(Ids(event.fCandidateStations), (Ids_t{103}));
    EXPECT_EQ(Ids(event.fRejectedStations), (Ids_t{101, 102}));
    EXPECT_TRUE(event.fQualityCutRemoved);
    EXPECT_EQ(event.fQualityCutCount, 303) << "nothing more is switched off";
    const unsigned short* inUse = event.fCalibStations[2].fPmtCalib->fPmtInUse;
    EXPECT_TRUE(inUse[0] == 1 && inUse[1] == 1 && inUse[2] == 1);
  }
}

TEST_F(InitSequence, DuplicatesAndRadioModulesGoWhateverTheSwitches) {
  WithoutT2Life();
  const TVuEvent event(MakeEvent({Station(1570, 0), Station(101, 0), Station(101, 0), Station(1811, 2, 1)}, 926640001));
  EXPECT_EQ(Ids(event.fCandidateStations), (Ids_t{101}));
  // Of the two stations numbered 101 the first one, at index 1, survives. The second appears in
  // none of the three lists checked here, so it is dropped rather than rejected.
  EXPECT_EQ(event.fCandidateStations[0], &event.fCalibStations[1]);
  EXPECT_EQ(Ids(event.fSecondaryStations), (Ids_t{1811})) << "1811 is outside its window";
  EXPECT_EQ(Ids(event.fRejectedStations), (Ids_t{1570}));
  EXPECT_EQ(event.fT4Flags, TVuEvent::kT4NotComputed);
  EXPECT_TRUE(kVu::IsInit);
}

}  // namespace

namespace {

// Station ids from 200 up: no special station set uses them.
TCalibStation WithStatus(TCalibStation station, unsigned error, unsigned tag = 0) {
  station.fError = error;
  station.fTriggerTag = tag;
  return station;
}

// The station is taken by value, so the caller's object is not changed. The saved flag is what
// later decides whether Prune releases the calibration block of a candidate.
TCalibStation WithCalib(TCalibStation station, bool saved) {
  station.fCalib = std::make_unique<ObriCalib>();
  station.fCalibSaved = saved;
  return station;
}

// Whether every entry of `list` is one of the event's own stations.
bool PointsInto(const TVuEvent& event, const std::vector<TCalibStation*>& list) {
  // Compares addresses, not ids, because a copied station has the same id as its source and an id
  // check would miss a pointer into the wrong event. An empty list passes.
  for (const TCalibStation* station : list) {
    bool own = false;
    for (const TCalibStation& candidate : event.fCalibStations) own = own || station == &candidate;
    if (!own) return false;
  }
  return true;
}

TEST(TVuEventCopy, ListsPointIntoTheCopyInTheSourceOrder) {
  const TVuEvent foreign(MakeEvent({MakeStation(299, 0, 0)}));
  auto source = std::make_unique<TVuEvent>(MakeEvent({MakeStation(201, 0, 0), MakeStation(202, 1500, 0),
                                                      WithStatus(MakeStation(203, 750, 1299), 2, 1),
                                                      WithStatus(MakeStation(204, 2250, 1299), 1),
                                                      MakeStation(205, 3000, 0)}));
  TVuEvent& s = *source;
  // A cleaning step moved 201 out and the order of the others changed.
  s.fAccidentalStations = {s.fCandidateStations[0]};
  // Init gave 201, 202, 205. After this line the list reads 205, 202, an order that sorting the
  // stations again could not produce, so the copy has to translate the lists entry by entry.
  s.fCandidateStations = {s.fCandidateStations[2], s.fCandidateStations[1]};
  s.fLonelyStations = {s.fCandidateStations[1]};
  s.fRejectedStations.push_back(foreign.fCandidateStations[0]);
  s.fSeeds.emplace_back(s);
  s.fShowerParams.fU = 0.5;
  s.fT4Flags = TVuEvent::kT4ThreeStations;
  s.fCoreInTriangle = s.fT5FullCrown = true;
  s.fInfillMode = s.fCommsCrisis = s.fQualityCutRemoved = s.fRemovedByT2 = true;
  s.fHottestStationId = 205;
  s.fQualityCutCount = 4;
  s.fAligned = 1;

  const TVuEvent copy(s);
  // Destroying the source turns any pointer still aimed at its stations into a dangling one, so
  // the checks below work only if the lists were redirected to the copy's own stations.
  source.reset();  // the copy must not depend on the source's stations

  EXPECT_EQ(Ids(copy.fCandidateStations), (std::vector<unsigned>{205, 202}));
  EXPECT_EQ(Ids(copy.fAccidentalStations), (std::vector<unsigned>{201}));
  EXPECT_EQ(Ids(copy.fSecondaryStations), (std::vector<unsigned>{203}));
  EXPECT_EQ(Ids(copy.fRejectedStations), (std::vector<unsigned>{204})) << "the foreign station is dropped";
  for (const auto* list : {&copy.fCandidateStations, &copy.fAccidentalStations, &copy.fSecondaryStations,
                           &copy.fRejectedStations})
    EXPECT_TRUE(PointsInto(copy, *list));
  EXPECT_EQ(copy.fCandidateStations[0], &copy.fCalibStations[4]);
  EXPECT_TRUE(copy.fLonelyStations.empty());
  EXPECT_TRUE(copy.fSeeds.empty());
  // The copy is deliberately partial. Shower parameters, seeds, lonely stations, fCoreInTriangle
  // and fT5FullCrown start fresh, while the T4 word, the mode and removal flags, the hottest
  // station and the cut count are carried over.
  EXPECT_EQ(copy.fShowerParams.fU, 0.0);
  EXPECT_EQ(copy.fShowerParams.fGpsSecond, 0u) << "Init is not run";
  EXPECT_EQ(copy.fT4Flags, TVuEvent::kT4ThreeStations);
  EXPECT_FALSE(copy.fCoreInTriangle);
  EXPECT_FALSE(copy.fT5FullCrown);
  EXPECT_TRUE(copy.fInfillMode && copy.fCommsCrisis && copy.fQualityCutRemoved && copy.fRemovedByT2);
  EXPECT_EQ(copy.fHottestStationId, 205u);
  EXPECT_EQ(copy.fQualityCutCount, 4);
  EXPECT_EQ(copy.fAligned, 1);
  EXPECT_EQ(copy.fEventId, 7u);
}

TEST(TVuEventCopy, CopyAnswersT4FromTheCopiedWord) {
  TVuEvent empty;
  const TVuEvent notComputed(empty);
  EXPECT_EQ(notComputed.fT4Flags, TVuEvent::kT4NotComputed);
  EXPECT_TRUE(notComputed.fCandidateStations.empty() && notComputed.fSecondaryStations.empty() &&
              notComputed.fRejectedStations.empty() && notComputed.fAccidentalStations.empty());

  TVuEvent source(MakeEvent({MakeStation(201, 0, 0), MakeStation(202, 1500, 0), MakeStation(203, 750, 1299)}));
  // This call is needed before copying: it computes the answer and stores it in the T4 word, which
  // is what the copy receives.
  ASSERT_EQ(source.IsT4(), TVuEvent::kT4ThreeStations);
  TVuEvent copy(source);
  // Without candidates a new computation could not find three stations, so the unchanged answer
  // must come from the stored word. It also means that editing the lists does not invalidate a T4
  // result.
  copy.fCandidateStations.clear();
  EXPECT_EQ(copy.IsT4(), TVuEvent::kT4ThreeStations) << "cached";
}

TEST(TVuEventAssignment, RefusesAndSaysSo) {
  TVuEvent source(MakeEvent({MakeStation(201, 0, 0)}));
  // The id is larger than 2147483647, the limit of a signed 32-bit integer, so the expected
  // message also checks that it is printed as an unsigned number.
  source.fEventId = 3000000000u;
  source.fT4Flags = 0;
  TVuEvent target(MakeEvent({MakeStation(211, 0, 0), MakeStation(212, 1500, 0)}));
  target.fAccidentalStations.push_back(target.fCandidateStations.back());
  target.fCandidateStations.pop_back();
  target.fInfillMode = true;

  testing::internal::CaptureStderr();
  // Assignment compiles and returns the target, but changes none of the members checked below;
  // only the text on standard error tells the caller. The lists keep pointing at the target's own
  // stations.
  const TVuEvent* result = &(target = source);
  const std::string diagnostics = testing::internal::GetCapturedStderr();
  EXPECT_EQ(result, &target);
  EXPECT_EQ(diagnostics,
            " Cannot = event 3000000000\n"
            " = operator on TVuEvent not defined!!!! \n"
            " If you code it, please send the code to us :) \n"
            " Else use copy constructor \n");
  EXPECT_EQ(target.fEventId, 7u);
  EXPECT_EQ(Ids(target.fCandidateStations), (std::vector<unsigned>{211}));
  EXPECT_EQ(Ids(target.fAccidentalStations), (std::vector<unsigned>{212}));
  EXPECT_EQ(target.fCandidateStations[0], &target.fCalibStations[0]);
  EXPECT_EQ(target.fT4Flags, TVuEvent::kT4NotComputed);
  EXPECT_TRUE(target.fInfillMode);
}

// Reads the raw stations in fStations, which Prune rewrites, not the calibrated ones that the
// selection lists point to.
std::vector<unsigned> RawIds(const TVuEvent& event) {
  std::vector<unsigned> ids;
  for (const ObriStation& station : event.fStations) ids.push_back(station.fId);
  return ids;
}

TEST(Prune, KeepsTheCandidateAndSecondaryStations) {
  TVuEvent event(MakeEvent({WithCalib(MakeStation(201, 0, 0), true), WithCalib(MakeStation(202, 1500, 0), false),
                            MakeStation(203, 750, 1299), WithCalib(WithStatus(MakeStation(204, 0, 0), 2, 1), true),
                            MakeStation(205, 3000, 0), WithStatus(MakeStation(206, 0, 0), 1)}));
  event.fStations.resize(3);  // raw stations from before: all replaced
  // Station 203 is marked as saved but has no calibration block, so Prune must cope with releasing
  // one that is already null.
  event.fCalibStations[2].fCalibSaved = true;
  event.fAccidentalStations.push_back(event.fCandidateStations.back());
  event.fCandidateStations.pop_back();
  // Prune does not remove duplicates. It writes the candidates first and the secondaries after
  // them, giving 201, 202, 203 and then 204, 202. The accidental 205 and the rejected 206 get no
  // raw station.
  event.fSecondaryStations.push_back(event.fCandidateStations[1]);  // 202 in both kept lists
  const std::vector<TCalibStation*> candidates = event.fCandidateStations;

  testing::internal::CaptureStderr();
  event.Prune();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

  ASSERT_EQ(RawIds(event), (std::vector<unsigned>{201, 202, 203, 204, 202}));
  EXPECT_EQ(event.fStations[0].fCalib, nullptr) << "saved block released";
  EXPECT_NE(event.fStations[1].fCalib, nullptr) << "block not saved";
  EXPECT_EQ(event.fStations[2].fCalib, nullptr);
  EXPECT_NE(event.fStations[3].fCalib, nullptr) << "secondary stations keep their block";
  EXPECT_NE(event.fStations[4].fCalib, nullptr);
  // The pointers differ, so each raw station has a calibration block of its own, and releasing one
  // cannot affect the calibrated station it was made from.
  EXPECT_NE(event.fStations[1].fCalib, event.fCalibStations[1].fCalib) << "independent copies";
  EXPECT_NE(event.fCalibStations[0].fCalib, nullptr) << "the calibrated stations are untouched";
  // Compares the pointers themselves with the list saved before the call: Prune must neither
  // reorder the candidates nor move the calibrated stations in memory.
  EXPECT_EQ(event.fCandidateStations, candidates);
  EXPECT_EQ(Ids(event.fAccidentalStations), (std::vector<unsigned>{205}));
}

TEST(Prune, NothingKeptLeavesNoRawStation) {
  // The only station has code 1 and is rejected, so both kept lists are empty. The two raw
  // stations added next must disappear rather than survive because there is nothing to replace
  // them.
  TVuEvent event(MakeEvent({WithStatus(MakeStation(201, 0, 0), 1)}));
  event.fStations.resize(2);
  testing::internal::CaptureStderr();
  event.Prune();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(event.fStations.empty());
}

}  // namespace
