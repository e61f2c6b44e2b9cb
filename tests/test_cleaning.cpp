// Trigger-level removals and the T4 entry point.
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace {

using vutest::Ids;
using vutest::MakeEvent;
using vutest::MakeStation;
using Ids_t = std::vector<unsigned>;

// Several tests here set globals such as kVu::BadStations and the trigger choice, so a test that
// depends on one of them sets it itself before the call it checks.
class Cleaning : public vutest::KVuStateTest {
protected:
  // Stations 101, 102, ... far apart on one row.
  static std::vector<TCalibStation> Row(std::size_t n) {
    // Index i holds id 101 + i at x = 10000 * i, so stations[13] is station 114. The expected id
    // lists below rely on this mapping.
    std::vector<TCalibStation> stations;
    for (std::size_t i = 0; i < n; ++i)
      stations.push_back(MakeStation(static_cast<unsigned>(101 + i), 10000.0 * static_cast<double>(i), 0));
    return stations;
  }
};

// One bit out of 0x001, 0x002, 0x100 and 0x200 is enough to stay a candidate. Stations 101 (0x400)
// and 200 (0x800) carry none of them and become secondaries, not rejected stations.
TEST_F(Cleaning, OldTriggerFilterKeepsStationsWithBitsOfEitherMask) {
  auto stations = Row(5);
  const unsigned words[] = {0x400, 0x001, 0x100, 0x002, 0x200};
  for (std::size_t i = 0; i < 5; ++i) stations[i].fTriggerBits = words[i];
  stations.push_back(MakeStation(200, 0, 5000));
  stations.back().fTriggerBits = 0x800;

  TVuEvent event(MakeEvent(stations));
  // The call with true comes first because it must move nothing: the call with false then still
  // starts from all six candidates.
  event.UseNewTriggers(true);
  EXPECT_EQ(event.fCandidateStations.size(), 6u);
  event.UseNewTriggers(false);
  EXPECT_EQ(Ids(event.fCandidateStations), (Ids_t{102, 103, 104, 105}));
  EXPECT_EQ(Ids(event.fSecondaryStations), (Ids_t{101, 200}));
}

// The word is compared as a whole, not tested for a bit: 17 (16 + 1) and 48 (32 + 16) both contain
// bit 16, yet their stations stay candidates.
TEST_F(Cleaning, ExternalTriggerIsTheWholeWord16) {
  auto stations = Row(4);
  stations[0].fTriggerBits = 16;
  stations[1].fTriggerBits = 16;
  stations[2].fTriggerBits = 17;
  stations[3].fTriggerBits = 48;
  TVuEvent event(MakeEvent(stations));
  event.RemoveExternalTriggers();
  EXPECT_EQ(Ids(event.fAccidentalStations), (Ids_t{101, 102}));
  EXPECT_EQ(Ids(event.fCandidateStations), (Ids_t{103, 104}));
}

// Station 114 alone is flagged, but the whole candidate list moves to the accidental one in its
// order. The secondary station 300 stays where it is.
TEST_F(Cleaning, OneLightningStationMakesEveryCandidateAccidental) {
  auto stations = Row(20);
  stations[13].fLightning = true;
  stations.push_back(MakeStation(300, 0, 900));
  // Error 2 together with a trigger tag makes the event file the station as a secondary when it is
  // built. Later tests use the same two fields for that purpose.
  stations.back().fError = 2;
  stations.back().fTriggerTag = 1;
  TVuEvent event(MakeEvent(stations));
  // The ids are copied before the call, since RemoveLightning empties the list they come from.
  const Ids_t candidates = Ids(event.fCandidateStations);

  event.RemoveLightning();
  EXPECT_TRUE(event.fCandidateStations.empty());
  EXPECT_EQ(Ids(event.fAccidentalStations), candidates);
  EXPECT_EQ(Ids(event.fSecondaryStations), (Ids_t{300}));

  TVuEvent calm(MakeEvent(Row(20)));
  calm.RemoveLightning();
  EXPECT_EQ(calm.fCandidateStations.size(), 20u);
  EXPECT_TRUE(calm.fAccidentalStations.empty());
}

TEST_F(Cleaning, BadStationsAreLookedForInCandidatesAndSecondaries) {
  auto stations = Row(5);
  stations[4].fError = 2;
  stations[4].fTriggerTag = 3;
  TVuEvent event(MakeEvent(stations));

  kVu::BadStations.clear();
  event.RemoveBadStations();
  EXPECT_EQ(event.fCandidateStations.size(), 4u);

  // The list is unsorted and names 102 twice on purpose. The order of rejection follows the
  // event's own lists, not this one, and the repeated id must not reject a station twice.
  kVu::BadStations = {105, 102, 103, 102};
  event.RemoveBadStations();
  EXPECT_EQ(Ids(event.fCandidateStations), (Ids_t{101, 104}));
  EXPECT_TRUE(event.fSecondaryStations.empty());
  EXPECT_EQ(Ids(event.fRejectedStations), (Ids_t{102, 103, 105})) << "candidates first, then secondaries";
}

// The limit is strict: the largest double below 1000 is rejected and 1000 itself stays. A NaN
// altitude also stays, because a comparison with NaN is false. Station 104 shows that secondaries
// are checked too, after the candidates.
TEST_F(Cleaning, AltitudeBelow1000MetresIsRejected) {
  auto stations = Row(4);
  stations[0].fAltitude = std::nextafter(1000.0, 0.0);
  stations[1].fAltitude = 1000;
  stations[2].fAltitude = std::numeric_limits<double>::quiet_NaN();
  stations[3].fAltitude = -5;
  stations[3].fError = 2;
  stations[3].fTriggerTag = 1;
  TVuEvent event(MakeEvent(stations));
  event.RemoveBadAltitude();
  EXPECT_EQ(Ids(event.fCandidateStations), (Ids_t{102, 103}));
  EXPECT_EQ(Ids(event.fRejectedStations), (Ids_t{101, 104}));
}

TEST_F(Cleaning, BadPositionMovesNothing) {
  TVuEvent event(MakeEvent(Row(3)));
  event.RemoveBadPosition();
  EXPECT_EQ(event.fCandidateStations.size(), 3u);
}

// An elementary triangle of the grid with equal times: a three-station T4.
std::vector<TCalibStation> Triangle() {
  // The sides are 1500 m and twice sqrt(750² + 1299²), about 1499.97 m, so the triangle is
  // equilateral to within a few centimetres.
  return {MakeStation(101, 0, 0), MakeStation(102, 1500, 0), MakeStation(103, 750, 1299)};
}

// Each added station is caught by a different step, so the list it ends in tells which step took
// it. Stations 104 and 105 both lie one grid step from station 103, so position alone does not set
// them apart.
TEST_F(Cleaning, IsT4RemovesInOrderThenSearches) {
  auto stations = Triangle();
  stations.push_back(MakeStation(104, 2250, 1299));
  stations.back().fTriggerBits = 16;  // external trigger: no bit of either old mask
  stations.push_back(MakeStation(105, 0, 2598));
  stations.back().fAltitude = 500;
  kVu::BadStations = {102};

  // With the old triggers, station 104 is already a secondary when the external-trigger step runs,
  // so that step no longer finds it among the candidates. The rejected order 102, 105 shows the
  // bad-station step running before the altitude step. Only 101 and 103 remain, too few for a T4.
  kVu::UseNewTriggers(0);
  TVuEvent event(MakeEvent(stations));
  EXPECT_EQ(event.IsT4(), 0u) << "the bad station breaks the triangle";
  EXPECT_EQ(Ids(event.fSecondaryStations), (Ids_t{104})) << "the old-trigger filter runs before the external one";
  EXPECT_EQ(Ids(event.fRejectedStations), (Ids_t{102, 105}));

  kVu::UseNewTriggers(1);
  kVu::BadStations.clear();
  // Init is needed between the two calls: it brings station 102 back among the candidates and
  // makes IsT4 compute again instead of returning its stored 0. With the new triggers, 104 now
  // reaches the external-trigger step and becomes accidental.
  event.Init();
  EXPECT_EQ(event.IsT4(), TVuEvent::kT4ThreeStations);
  EXPECT_EQ(Ids(event.fAccidentalStations), (Ids_t{104}));
  EXPECT_EQ(Ids(event.fCandidateStations), (Ids_t{101, 102, 103}));
}

TEST_F(Cleaning, IsT4RunsOncePerInit) {
  TVuEvent event(MakeEvent(Triangle()));
  EXPECT_EQ(event.IsT4(), TVuEvent::kT4ThreeStations);

  kVu::BadStations = {101};
  EXPECT_EQ(event.IsT4(), TVuEvent::kT4ThreeStations) << "the cached word is returned without cleaning";
  EXPECT_EQ(event.fCandidateStations.size(), 3u);

  // Resetting the word alone makes IsT4 clean and search again, without Init. It works on the
  // lists as they stand, so 101 is now rejected and the two stations left give 0.
  event.fT4Flags = TVuEvent::kT4NotComputed;
  EXPECT_EQ(event.IsT4(), 0u);
  EXPECT_EQ(Ids(event.fRejectedStations), (Ids_t{101}));
}

// T2 activity checks.
TEST_F(Cleaning, T2CheckRejectsInactiveStationsOfEveryWorkingList) {
  auto stations = Row(8);
  // Both words start at 1 for each station, so only the zeros set below can cause a removal.
  for (TCalibStation& station : stations) station.fT2Life = station.fT2LifeCommsCrisis = 1;
  // Neighbours in the list matter: a loop that erases an entry and then steps on would skip the
  // second one.
  stations[1].fT2Life = stations[2].fT2Life = 0;  // two candidates in a row
  stations[4].fError = 2;
  stations[4].fTriggerTag = 1;
  stations[4].fT2Life = 0;
  stations[5].fT2Life = 0;  // moved to the lonely list below
  stations[6].fT2Life = 0;  // moved to the accidental list below
  // Error 1 puts station 108 on the rejected list when the event is built, which is why it stands
  // first in the expected order.
  stations[7].fError = 1;
  stations[7].fT2Life = 0;  // rejected already, stays once
  TVuEvent event(MakeEvent(stations));
  // The candidates are now 101, 102, 103, 104, 106 and 107, since 105 is a secondary and 108 is
  // rejected. Indices 4 and 5 are therefore 106 and 107, and they must be copied to the other
  // lists before the erase drops them.
  event.fLonelyStations.push_back(event.fCandidateStations[4]);
  event.fAccidentalStations.push_back(event.fCandidateStations[5]);
  event.fCandidateStations.erase(event.fCandidateStations.begin() + 4, event.fCandidateStations.begin() + 6);

  event.CheckT2CommsCrisis();
  EXPECT_FALSE(event.fRemovedByT2) << "the crisis word of every station is set";
  event.CheckT2();
  EXPECT_TRUE(event.fRemovedByT2);
  EXPECT_EQ(Ids(event.fCandidateStations), (Ids_t{101, 104}));
  EXPECT_TRUE(event.fSecondaryStations.empty() && event.fLonelyStations.empty() && event.fAccidentalStations.empty());
  EXPECT_EQ(Ids(event.fRejectedStations), (Ids_t{108, 102, 103, 105, 106, 107}))
      << "candidates, secondaries, lonely, accidental";
}

// The value 4 shows that any nonzero crisis word tried here keeps a station. Station 101 stays
// although its ordinary T2 word is 0, and 102 goes although its ordinary word is 1.
TEST_F(Cleaning, CommsCrisisCheckLooksOnlyAtTheCrisisWord) {
  auto stations = Row(3);
  stations[0].fT2Life = 0;
  stations[0].fT2LifeCommsCrisis = 4;
  stations[1].fT2Life = 1;
  stations[1].fT2LifeCommsCrisis = 0;
  stations[2].fT2LifeCommsCrisis = 1;
  TVuEvent event(MakeEvent(stations));
  event.CheckT2CommsCrisis();
  EXPECT_TRUE(event.fRemovedByT2);
  EXPECT_EQ(Ids(event.fCandidateStations), (Ids_t{101, 103}));
  EXPECT_EQ(Ids(event.fRejectedStations), (Ids_t{102}));
}

TEST_F(Cleaning, BeforeTheYear2006RejectedStationsWithT2LifeOneReturnAsSecondaries) {
  // Each row after the first changes one condition or widens it: the second must be below
  // 820108800, the id at least 100 and the T2 word exactly 1. The last row passes with a much
  // earlier second and a large id.
  const struct {
    unsigned second, id;
    unsigned short t2Life;
    bool returned;
  } cases[] = {
      {820108799, 100, 1, true},  {820108800, 100, 1, false}, {820108799, 99, 1, false},
      {820108799, 100, 2, false}, {1000, 1600, 1, true},
  };
  for (const auto& c : cases) {
    std::vector<TCalibStation> stations = {MakeStation(c.id, 0, 0), MakeStation(300, 5000, 0)};
    // Error 1 starts this station on the rejected list. The other one is a candidate with a T2
    // word of 0, so it is rejected in each case, behind the first if that one stays there.
    stations[0].fError = 1;
    stations[0].fT2Life = c.t2Life;
    stations[1].fT2Life = 0;
    TVuEvent event(MakeEvent(stations, c.second));
    event.CheckT2();
    EXPECT_EQ(Ids(event.fSecondaryStations), c.returned ? Ids_t{c.id} : Ids_t{}) << c.second << " " << c.id;
    EXPECT_EQ(Ids(event.fRejectedStations), c.returned ? Ids_t{300} : (Ids_t{c.id, 300})) << c.second << " " << c.id;
  }
}

// PMT quality cuts.
class QualityCuts : public Cleaning {
protected:
  // flaggedPmt is an index from 0 to 2, or -1 for no flag. The id must be at least 100: the
  // subtraction is unsigned, and a smaller id would wrap round to a huge x.
  static TCalibStation Station(unsigned id, short good, short good2, int flaggedPmt = -1) {
    TCalibStation station = MakeStation(id, 10000.0 * (id - 100), 0);
    vutest::SetGoodPmts(station);
    station.fPmtQuality->fPmtGoodMask = good;
    station.fPmtQuality->fPmtGoodMask2 = good2;
    if (flaggedPmt >= 0) station.fPmt[flaggedPmt].fPmtFlag = 1;
    return station;
  }

  static Ids_t InUse(const TCalibStation& station) {
    const unsigned short* flags = station.fPmtCalib->fPmtInUse;
    return {flags[0], flags[1], flags[2]};
  }
};

TEST_F(QualityCuts, MasksSwitchOffPmtsAndRejectStationsWithoutAny) {
  // Bit k of a mask stands for the PMT at index k, and a zero bit switches it off: 6 (binary 110)
  // turns off PMT 1, 5 (101) turns off PMT 2. Rows with exactly three zero bits over the low three
  // bits of both masks change nothing. The two rows that print the error line have more, six for
  // {0, 0} and four for {8, 6}. The second mask counts only if some PMT is flagged.
  const struct {
    short good, good2;
    int flaggedPmt;
    Ids_t inUse;
    int count;
    bool rejected, errorLine;
  } cases[] = {
      {7, 7, 0, {1, 1, 1}, 0, false, false},
      {0, 7, 0, {1, 1, 1}, 0, false, false},   // three zero bits: untouched
      {7, 0, -1, {1, 1, 1}, 0, false, false},
      {3, 4, 1, {1, 1, 1}, 0, false, false},   // 1 + 2 zero bits
      {6, 6, 1, {0, 1, 1}, 1, false, false},   // the second pass finds PMT 1 off already
      {6, 5, 1, {0, 0, 1}, 2, false, false},
      {6, 5, -1, {0, 1, 1}, 1, false, false},  // no flag: no second pass
      {0, 0, 2, {0, 0, 0}, 3, true, true},
      {8, 6, 0, {0, 1, 1}, 1, false, true},    // 8 > 6 skips the first pass
      {-1, 1, 0, {1, 0, 0}, 2, false, false},  // -1 has every bit
  };
  for (const auto& c : cases) {
    // Station 102 has full masks and no flag. It must stay a candidate in each row, also when 101
    // is rejected.
    TRyEvent raw = MakeEvent({Station(101, c.good, c.good2, c.flaggedPmt), Station(102, 7, 7)});
    // The value needs more than 32 bits, so a narrower type on the way to the output would change
    // the printed number.
    raw.fErrorMask = 12345678901234ull;
    TVuEvent event(raw);
    testing::internal::CaptureStdout();
    event.QualityCuts();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.errorLine ? "error mask 12345678901234\n" : "")
        << c.good << " " << c.good2;
    const TCalibStation& station = event.fCalibStations[0];
    EXPECT_EQ(InUse(station), c.inUse) << c.good << " " << c.good2;
    EXPECT_EQ(event.fQualityCutCount, c.count) << c.good << " " << c.good2;
    EXPECT_EQ(event.fQualityCutRemoved, c.rejected) << c.good << " " << c.good2;
    EXPECT_EQ(Ids(event.fCandidateStations), c.rejected ? Ids_t{102} : (Ids_t{101, 102})) << c.good << " " << c.good2;
    // A PMT that was switched off loses its signal trace, and one still in use keeps it.
    for (int k = 0; k < 3; ++k) EXPECT_EQ(station.fPmt[k].fSignalTrace.empty(), c.inUse[k] == 0);
    // Rejected stations are left out here: with no PMT in use there is nothing to recompute a
    // signal from.
    if (c.count > 0 && !c.rejected) {
      EXPECT_TRUE(station.fSignalTrace.empty()) << "the signal is recomputed";
      EXPECT_NE(station.fSignal, 20.0f);
    }
  }
}

TEST_F(QualityCuts, MasksRunOnlyWhileNothingWasCut) {
  TVuEvent event(MakeEvent({Station(101, 0, 0), Station(102, 7, 7)}));
  event.fCalibStations[1].fPmtCalib->fPmtInUse[0] = 0;
  event.fCalibStations[1].fPmtCalib->fPmtInUse[1] = 0;
  event.fCalibStations[1].fPmtCalib->fPmtInUse[2] = 0;
  // A count of 1 from an earlier cut makes the call do nothing at all: the zero masks of 101 are
  // ignored, and even 102, which has no PMT in use, stays a candidate.
  event.fQualityCutCount = 1;
  event.QualityCuts();
  EXPECT_EQ(event.fCandidateStations.size(), 2u);
  EXPECT_EQ(event.fQualityCutCount, 1);

  event.fQualityCutCount = 0;
  // The masks of 101 are both 0, a case that can print the error line. The capture keeps such
  // output out of the test log, and its text is not checked.
  testing::internal::CaptureStdout();
  event.QualityCuts();
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(Ids(event.fRejectedStations), (Ids_t{101, 102})) << "two rejections in a row; z = 0 still settles";
}

// The kept ranges are C from 20 to 90, B from 25 to 40, and A up to 12, with -100 still accepted.
// The nextafter values are the first floats beyond a limit. Three NaNs cut nothing, since no
// comparison with them is true.
TEST_F(QualityCuts, CalibrationRangesWithInclusiveLimits) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const struct {
    float c, b, a;
    bool off;
  } cases[] = {
      {20, 25, 12, false}, {90, 40, -100, false}, {nan, nan, nan, false},
      {std::nextafter(20.0f, 0.0f), 30, 5, true}, {std::nextafter(90.0f, 100.0f), 30, 5, true},
      {50, std::nextafter(25.0f, 0.0f), 5, true}, {50, std::nextafter(40.0f, 100.0f), 5, true},
      {50, 30, std::nextafter(12.0f, 100.0f), true},
  };
  for (const auto& c : cases) {
    TCalibStation station = Station(101, 7, 7, 2);  // the flag on PMT 3 enables the cuts of every PMT
    station.fPmt[0].fPmtParamC = c.c;
    station.fPmtCalib->fPmtParamB[0] = c.b;
    station.fPmtCalib->fPmtParamA[0] = c.a;
    TVuEvent event(MakeEvent({station}));
    event.MoreQualityCuts();
    EXPECT_EQ(InUse(event.fCalibStations[0]), c.off ? (Ids_t{0, 1, 1}) : (Ids_t{1, 1, 1})) << c.c << " " << c.b << " " << c.a;
    // A range cut adds 100 to the count, where a mask cut in QualityCuts adds 1, so the two kinds
    // can be told apart in the total.
    EXPECT_EQ(event.fQualityCutCount, c.off ? 100 : 0);
  }

  TCalibStation unflagged = Station(101, 7, 7);
  // A C of 0 is far below the lower limit of 20, so this PMT would be cut if the station had a
  // flag.
  unflagged.fPmt[0].fPmtParamC = 0;
  TVuEvent event(MakeEvent({unflagged}));
  event.MoreQualityCuts();
  EXPECT_EQ(InUse(event.fCalibStations[0]), (Ids_t{1, 1, 1})) << "without a flag nothing is cut";
}

// Starting at 100, the three PMTs with C = 0 raise the count to 200, 300 and 400. It passes 100
// after the first, so the limit must not be tested again between the PMTs of a station. Starting
// at 101, no range cut runs, but the station without PMTs is still rejected.
TEST_F(QualityCuts, RangeCutsRunUpToACountOf100) {
  for (int count : {100, 101}) {
    TCalibStation station = Station(101, 7, 7, 0);
    for (int k = 0; k < 3; ++k) station.fPmt[k].fPmtParamC = 0;
    TCalibStation empty = Station(102, 7, 7);
    for (unsigned short& flag : empty.fPmtCalib->fPmtInUse) flag = 0;
    TVuEvent event(MakeEvent({station, empty}));
    event.fQualityCutCount = count;
    event.MoreQualityCuts();
    if (count == 100) {
      EXPECT_EQ(event.fQualityCutCount, 400);
      EXPECT_EQ(Ids(event.fRejectedStations), (Ids_t{101, 102}));
    } else {
      EXPECT_EQ(event.fQualityCutCount, 101);
      EXPECT_EQ(InUse(event.fCalibStations[0]), (Ids_t{1, 1, 1}));
      EXPECT_EQ(Ids(event.fRejectedStations), (Ids_t{102})) << "a station without PMTs is still rejected";
    }
    EXPECT_TRUE(event.fQualityCutRemoved);
  }
}

// PMT 1 starts switched off in each row. A mask up to 6 replaces the flags outright: -1 turns PMT
// 1 back on, 3 (binary 011) leaves only PMT 3 off, and 0 leaves none and rejects the station. At 7
// the flags stay as they were, PMT 1 still off.
TEST_F(QualityCuts, NonRainingMaskDecidesEveryPmt) {
  const struct {
    short nonRaining;
    Ids_t inUse;
    bool recomputed, rejected;
  } cases[] = {
      {-1, {1, 1, 1}, false, false},  // also turns the PMT off by the cuts back on
      {7, {0, 1, 1}, false, false},   // above 6: untouched
      {3, {1, 1, 0}, true, false},
      {0, {0, 0, 0}, false, true},
  };
  for (const auto& c : cases) {
    TCalibStation station = Station(101, 7, 7);
    station.fPmtCalib->fPmtInUse[0] = 0;
    station.fPmtQuality->fPmtNonRainingMask = c.nonRaining;
    TVuEvent event(MakeEvent({station}));
    event.UseNonRainingOnly();
    const TCalibStation& result = event.fCalibStations[0];
    EXPECT_EQ(InUse(result), c.inUse) << c.nonRaining;
    EXPECT_EQ(result.fSignalTrace.empty(), c.recomputed) << c.nonRaining;
    if (c.recomputed) {
      EXPECT_EQ(result.fSignal, 15.0f) << "the mean of PMTs 1 and 2";
    }
    EXPECT_EQ(event.fRejectedStations.size(), c.rejected ? 1u : 0u) << c.nonRaining;
    // Unlike QualityCuts, this selection leaves the cut flag and the count alone, even in the row
    // that rejects the station.
    EXPECT_FALSE(event.fQualityCutRemoved);
    EXPECT_EQ(event.fQualityCutCount, 0);
  }
}

// Duplicate and radio-module stations.
TEST_F(Cleaning, DuplicatesKeepTheFirstRecordOfEachId) {
  TVuEvent event(MakeEvent(Row(4)));
  const unsigned ids[] = {5, 7, 5, 5};
  // The ids are changed after the event is built, because building it already drops duplicates,
  // and the call below would find none.
  for (std::size_t i = 0; i < 4; ++i) event.fCalibStations[i].fId = ids[i];
  // The pointer is kept because the three records of id 5 look the same by id: only the address
  // shows that the first one survived.
  TCalibStation* const first = event.fCandidateStations[0];
  event.RemoveDuplicatedStations();
  EXPECT_EQ(Ids(event.fCandidateStations), (Ids_t{5, 7}));
  EXPECT_EQ(event.fCandidateStations[0], first);
  EXPECT_TRUE(event.fRejectedStations.empty()) << "duplicate candidates are dropped, not rejected";
}

TEST_F(Cleaning, DuplicatedSecondariesAreRejectedOrDropped) {
  auto stations = Row(7);
  for (std::size_t i = 2; i < 7; ++i) {
    stations[i].fError = 2;
    stations[i].fTriggerTag = 1;
  }
  TVuEvent event(MakeEvent(stations));
  // Candidates 101, 102; secondaries 101, 9, 9, 102', 8; accidental 8, and a
  // candidate's id among the accidentals.
  const unsigned ids[] = {101, 102, 101, 9, 9, 102, 8};
  // A secondary is rejected if a candidate or an accidental station has its id, as with 101, 102
  // and 8. A repeat among the secondaries themselves, the second 9, is dropped without reaching
  // the rejected list.
  for (std::size_t i = 0; i < 7; ++i) event.fCalibStations[i].fId = ids[i];
  event.fAccidentalStations = {event.fSecondaryStations[4]};
  // Taking off the last entry and adding record 6 again leaves the list as it was, so this record
  // is in both the secondary and the accidental list. The lines below do the same with candidate
  // 102, which must survive being in both.
  event.fSecondaryStations.pop_back();
  event.fSecondaryStations.push_back(&event.fCalibStations[6]);
  event.fAccidentalStations.push_back(event.fCandidateStations[1]);
  event.fCandidateStations.pop_back();
  event.fCandidateStations.push_back(&event.fCalibStations[1]);

  event.RemoveDuplicatedStations();
  EXPECT_EQ(Ids(event.fCandidateStations), (Ids_t{101, 102}));
  EXPECT_EQ(Ids(event.fSecondaryStations), (Ids_t{9}));
  EXPECT_EQ(event.fSecondaryStations[0], &event.fCalibStations[3]);
  EXPECT_EQ(Ids(event.fRejectedStations), (Ids_t{101, 102, 8})) << "secondaries that match a candidate, then an accidental";
  EXPECT_EQ(Ids(event.fAccidentalStations), (Ids_t{8, 102})) << "accidental stations stay";
}

// Records of one id at different positions: the first in list order stays,
// whatever its position; secondaries go to the rejected list in the order of
// the candidates whose ids they carry, each candidate's in list order.
TEST_F(Cleaning, DuplicatesAtOneIdWithDifferentPositions) {
  const struct {
    unsigned id;
    double x;
    bool secondary;
  } records[] = {{5, 0, false},   {7, 10, false},  {7, 20, true}, {5, 3000, false}, {9, 40, true}, {5, -1, true},
                 {5, -1, false},  {9, 50, true},   {7, 60, true}, {8, 70, true},    {5, 80, true}};
  std::vector<TCalibStation> stations;
  for (const auto& r : records) {
    stations.push_back(MakeStation(r.id, r.x, 0));
    if (r.secondary) {
      stations.back().fError = 2;
      stations.back().fTriggerTag = 1;
    }
  }
  // RemoveDuplicatedStations is not called here: the lists are checked just as building the event
  // leaves them. Candidates at 3 and 6 and the secondary at 7 appear in no list.
  TVuEvent event(MakeEvent(stations));
  const auto at = [&event](std::size_t i) { return &event.fCalibStations[i]; };
  EXPECT_EQ(event.fCandidateStations, (std::vector<TCalibStation*>{at(0), at(1)}));
  EXPECT_EQ(event.fSecondaryStations, (std::vector<TCalibStation*>{at(4), at(9)}));
  EXPECT_EQ(event.fRejectedStations, (std::vector<TCalibStation*>{at(5), at(10), at(2), at(8)}))
      << "the secondaries of id 5 (the first candidate), then of id 7";
}

// Many records of few ids, over the candidates and the secondaries.
TEST_F(Cleaning, ManyDuplicatesLeaveOneRecordOfEachId) {
  std::vector<TCalibStation> stations;
  for (std::size_t i = 0; i < 6000; ++i) {
    // Even i give the candidate ids 1, 3, 2 in turn (i = 0, 2, 4), which is the order expected
    // below. Odd i become secondaries, all with id 4.
    stations.push_back(MakeStation(static_cast<unsigned>(1 + i % 3), static_cast<double>(i), 0));
    if (i % 2 == 1) {
      stations.back().fId = 4;
      stations.back().fError = 2;
      stations.back().fTriggerTag = 1;
    }
  }
  // Index 4001 is odd, hence a secondary. Its id matches a candidate, so it is rejected, while the
  // other repeats of id 4 are dropped.
  stations[4001].fId = 2;  // a secondary with a candidate's id
  TVuEvent event(MakeEvent(stations));
  EXPECT_EQ(Ids(event.fCandidateStations), (Ids_t{1, 3, 2}));
  EXPECT_EQ(event.fCandidateStations[0], &event.fCalibStations[0]);
  EXPECT_EQ(event.fSecondaryStations, (std::vector<TCalibStation*>{&event.fCalibStations[1]}));
  EXPECT_EQ(event.fRejectedStations, (std::vector<TCalibStation*>{&event.fCalibStations[4001]}));
}

// Many records of radio-module ids among others, in two lists: those within
// their window go, candidates first, each list in its order; the rest keep
// their order.
TEST_F(Cleaning, RadioModuleRecordsAmongManyKeepTheOrder) {
  std::vector<TCalibStation> stations;
  for (unsigned i = 0; i < 3000; ++i) {
    const unsigned id = i % 3 == 0 ? 1570 : i % 3 == 1 ? 1826 : 2000 + i;  // 1826 outside its window
    stations.push_back(MakeStation(id, static_cast<double>(i), 0));
  }
  // The lists are filled by hand below because building the event would keep only one record each
  // of 1570 and 1826. The early second 1000 is replaced just before the call.
  TVuEvent event(MakeEvent(stations, 1000));
  std::vector<TCalibStation*> candidates, secondaries, keptCandidates, keptSecondaries, rejected;
  for (TCalibStation& station : event.fCalibStations) {
    const bool secondary = station.fX >= 2000;
    (secondary ? secondaries : candidates).push_back(&station);
    if (station.fId != 1570) (secondary ? keptSecondaries : keptCandidates).push_back(&station);
  }
  // Two loops, not one over the stations, since the expected order has the rejected candidates
  // ahead of the rejected secondaries.
  for (TCalibStation* station : candidates)
    if (station->fId == 1570) rejected.push_back(station);
  for (TCalibStation* station : secondaries)
    if (station->fId == 1570) rejected.push_back(station);
  event.fCandidateStations = candidates;
  event.fSecondaryStations = secondaries;
  event.fRejectedStations.clear();
  event.fT3.fSecond = 926640001;
  event.RemoveXbee();
  EXPECT_EQ(event.fRejectedStations, rejected);
  EXPECT_EQ(event.fCandidateStations, keptCandidates);
  EXPECT_EQ(event.fSecondaryStations, keptSecondaries);
}

// Both ends of a window are outside it: for 1570, seconds 926640001 to 961977599 reject and the
// seconds 926640000 and 961977600 do not. Groups of ids have windows of their own, so 1622 is free
// again from 960249600, while 1764 is still rejected at 961977599.
TEST_F(Cleaning, RadioModulesAreRejectedWithinTheirWindows) {
  const struct {
    unsigned id, second;
    bool rejected;
  } cases[] = {
      {1570, 926640000, false}, {1570, 926640001, true},  {1570, 961977599, true}, {1570, 961977600, false},
      {1764, 961977599, true},  {1622, 960249599, true},  {1622, 960249600, false}, {1773, 926640001, true},
      {1826, 976579200, false}, {1826, 990575999, true},  {1827, 990576000, false}, {1810, 960508801, true},
      {1813, 960508800, false}, {1816, 990575999, true},  {1811, 961891201, true},  {1812, 961891200, false},
      {1625, 950000000, false},
  };
  for (const auto& c : cases) {
    auto stations = Row(3);
    stations.push_back(MakeStation(200, 0, 5000));
    stations[1].fError = 2;
    stations[1].fTriggerTag = 1;
    TVuEvent event(MakeEvent(stations, 1000));
    // The ids are set after building, or the duplicates would be gone already. Record 0 is a
    // candidate, record 1 a secondary, and record 2, the second candidate, is moved to the
    // accidental list below.
    for (std::size_t i = 0; i < 3; ++i) event.fCalibStations[i].fId = c.id;  // one per list
    event.fAccidentalStations = {event.fCandidateStations[1]};
    event.fCandidateStations.erase(event.fCandidateStations.begin() + 1);
    event.fT3.fSecond = c.second;
    event.RemoveXbee();
    EXPECT_EQ(Ids(event.fRejectedStations), c.rejected ? (Ids_t{c.id, c.id}) : Ids_t{}) << c.id << " " << c.second;
    EXPECT_EQ(Ids(event.fAccidentalStations), Ids_t{c.id}) << "accidental stations are not looked at";
    // Station 200 has no window here and stays in each case, next to record 0 when that one is not
    // rejected.
    EXPECT_EQ(event.fCandidateStations.size(), c.rejected ? 1u : 2u);
  }
}

}  // namespace
