// Trigger-level removals and the T4 entry point.
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using vutest::Ids;
using vutest::MakeEvent;
using vutest::MakeStation;
using Ids_t = std::vector<unsigned>;

class Cleaning : public vutest::KVuStateTest {
protected:
  // Stations 101, 102, ... far apart on one row.
  static std::vector<TCalibStation> Row(std::size_t n) {
    std::vector<TCalibStation> stations;
    for (std::size_t i = 0; i < n; ++i)
      stations.push_back(MakeStation(static_cast<unsigned>(101 + i), 10000.0 * static_cast<double>(i), 0));
    return stations;
  }
};

TEST_F(Cleaning, OldTriggerFilterKeepsStationsWithBitsOfEitherMask) {
  auto stations = Row(5);
  const unsigned words[] = {0x400, 0x001, 0x100, 0x002, 0x200};
  for (std::size_t i = 0; i < 5; ++i) stations[i].fTriggerBits = words[i];
  stations.push_back(MakeStation(200, 0, 5000));
  stations.back().fTriggerBits = 0x800;

  TVuEvent event(MakeEvent(stations));
  event.UseNewTriggers(true);
  EXPECT_EQ(event.fCandidateStations.size(), 6u);
  event.UseNewTriggers(false);
  EXPECT_EQ(Ids(event.fCandidateStations), (Ids_t{102, 103, 104, 105}));
  EXPECT_EQ(Ids(event.fSecondaryStations), (Ids_t{101, 200}));
}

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

TEST_F(Cleaning, OneLightningStationMakesEveryCandidateAccidental) {
  auto stations = Row(20);
  stations[13].fLightning = true;
  stations.push_back(MakeStation(300, 0, 900));
  stations.back().fError = 2;
  stations.back().fTriggerTag = 1;
  TVuEvent event(MakeEvent(stations));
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

  kVu::BadStations = {105, 102, 103, 102};
  event.RemoveBadStations();
  EXPECT_EQ(Ids(event.fCandidateStations), (Ids_t{101, 104}));
  EXPECT_TRUE(event.fSecondaryStations.empty());
  EXPECT_EQ(Ids(event.fRejectedStations), (Ids_t{102, 103, 105})) << "candidates first, then secondaries";
}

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
  return {MakeStation(101, 0, 0), MakeStation(102, 1500, 0), MakeStation(103, 750, 1299)};
}

TEST_F(Cleaning, IsT4RemovesInOrderThenSearches) {
  auto stations = Triangle();
  stations.push_back(MakeStation(104, 2250, 1299));
  stations.back().fTriggerBits = 16;  // external trigger: no bit of either old mask
  stations.push_back(MakeStation(105, 0, 2598));
  stations.back().fAltitude = 500;
  kVu::BadStations = {102};

  kVu::UseNewTriggers(0);
  TVuEvent event(MakeEvent(stations));
  EXPECT_EQ(event.IsT4(), 0u) << "the bad station breaks the triangle";
  EXPECT_EQ(Ids(event.fSecondaryStations), (Ids_t{104})) << "the old-trigger filter runs before the external one";
  EXPECT_EQ(Ids(event.fRejectedStations), (Ids_t{102, 105}));

  kVu::UseNewTriggers(1);
  kVu::BadStations.clear();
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

  event.fT4Flags = TVuEvent::kT4NotComputed;
  EXPECT_EQ(event.IsT4(), 0u);
  EXPECT_EQ(Ids(event.fRejectedStations), (Ids_t{101}));
}

}  // namespace
