// The selection event: construction, station time and the sorting of Init.
#include "StationGeometry.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using vutest::Ids;
using vutest::MakeEvent;
using vutest::MakeStation;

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
  station.fGps->fSecond = station.fRefSecond + 2;
  station.fGps->fNanosecond = 500;
  station.fTimeOffset = -100;
  EXPECT_DOUBLE_EQ(vu::StationTimeNs(station), 2e9 + 400);
  EXPECT_EQ(vu::StationTimeSeconds(station), 400 * 1e-9 + 2.0);
}

TEST(TVuEvent, EveryConstructorLeavesT4NotComputedAndModesCleared) {
  ObriEvent raw;
  raw.fStations.resize(2);
  raw.fStations[0].fId = 101;
  raw.fStations[1].fId = 102;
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
  EXPECT_STREQ(events[0].IsA()->GetName(), "ObriEvent");
}

TEST(TVuEvent, EmptyEventHasFiveEmptyLists) {
  const TVuEvent event;
  EXPECT_TRUE(event.fCandidateStations.empty());
  EXPECT_TRUE(event.fSecondaryStations.empty());
  EXPECT_TRUE(event.fRejectedStations.empty());
  EXPECT_TRUE(event.fAccidentalStations.empty());
  EXPECT_TRUE(event.fLonelyStations.empty());
}

TEST(TVuEvent, InitSortsByStatusCodeInStationOrder) {
  struct Case {
    unsigned error, tag;
    char list;  // c, s or r
  };
  const Case cases[] = {
      {0, 0, 'c'}, {2, 5, 's'}, {2, 0, 'r'}, {7, 5, 'r'}, {0, 9, 'c'}, {1, 0, 'r'}, {2, 20, 's'}, {777, 0, 'r'},
  };
  std::vector<TCalibStation> stations;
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

TEST(TVuEvent, InitStartsTheSelectionAfresh) {
  TVuEvent event(MakeEvent({MakeStation(101, 0, 0), MakeStation(102, 1500, 0), MakeStation(103, 750, 1300)}, 12345));
  EXPECT_EQ(event.fShowerParams.fGpsSecond, 12345u);

  event.fAccidentalStations.push_back(event.fCandidateStations[0]);
  event.fCandidateStations.erase(event.fCandidateStations.begin());
  event.fLonelyStations.push_back(event.fCandidateStations[0]);
  event.fCandidateStations.erase(event.fCandidateStations.begin());
  event.fShowerParams.fU = 0.5;
  event.fShowerParams.fCoreTime = 7;
  event.fT4Flags = 2;
  event.fQualityCutRemoved = event.fRemovedByT2 = true;
  event.fQualityCutCount = 3;
  event.fCalibStations[2].fError = 1;

  event.Init();
  EXPECT_EQ(Ids(event.fCandidateStations), (std::vector<unsigned>{101, 102}));
  EXPECT_EQ(Ids(event.fRejectedStations), (std::vector<unsigned>{103}));
  EXPECT_TRUE(event.fAccidentalStations.empty());
  EXPECT_EQ(Ids(event.fLonelyStations), (std::vector<unsigned>{102})) << "Init keeps the lonely stations";
  EXPECT_EQ(event.fShowerParams.fU, 0.0);
  EXPECT_EQ(event.fShowerParams.fCoreTime, 0.0);
  EXPECT_EQ(event.fShowerParams.fGpsSecond, 12345u);
  EXPECT_EQ(event.fT4Flags, TVuEvent::kT4NotComputed);
  EXPECT_FALSE(event.fQualityCutRemoved);
  EXPECT_FALSE(event.fRemovedByT2);
  EXPECT_EQ(event.fQualityCutCount, 3) << "the cut count guards the station records across Init";
}

}  // namespace
