// Bottom-up selection, lonely-station removal and the official selection.
#include "StationGeometry.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace {

using vutest::Ids;
using vutest::MakeEvent;
using vutest::MakeStation;

// Station ids from 200 up: no special station set uses them.
TCalibStation Station(unsigned id, double x, double y, int timeNs, float vem, int triggerType = 3) {
  TCalibStation station = MakeStation(id, x, y, timeNs, triggerType);
  station.fSignal = vem;
  return station;
}

TCalibStation Secondary(unsigned id, double x, double y) {
  TCalibStation station = MakeStation(id, x, y);
  station.fError = 2;
  station.fTriggerTag = 1;
  return station;
}

std::vector<unsigned> SeedIds(const TVuEvent& event) {
  std::vector<unsigned> ids;
  for (const TCalibStation& station : event.fCalibStations)
    if (station.fInSeed == 1) ids.push_back(station.fId);
  return ids;
}

// Shower parameters that no test front produces.
void MarkShowerParams(TVuEvent& event) {
  event.fShowerParams.fU = 0.25;
  event.fShowerParams.fV = -0.125;
  event.fShowerParams.fXCore = 123;
  event.fShowerParams.fYCore = -456;
}

void ExpectShowerParamsMarked(const TVuEvent& event) {
  EXPECT_EQ(event.fShowerParams.fU, 0.25);
  EXPECT_EQ(event.fShowerParams.fV, -0.125);
  EXPECT_EQ(event.fShowerParams.fXCore, 123);
  EXPECT_EQ(event.fShowerParams.fYCore, -456);
}

TEST(BottomUpSelection, EmptyCandidateListStillComputesT4) {
  TCalibStation dead = Station(201, 0, 0, 0, 10);
  dead.fError = 1;
  TVuEvent event(MakeEvent({dead, Secondary(202, 1500, 0)}));
  MarkShowerParams(event);
  ASSERT_EQ(event.fT4Flags, TVuEvent::kT4NotComputed);

  event.BottomUpSelection(500, 1);
  EXPECT_EQ(event.fT4Flags, 0u);
  EXPECT_TRUE(event.fAccidentalStations.empty());
  EXPECT_EQ(Ids(event.fSecondaryStations), (std::vector<unsigned>{202}));
  EXPECT_EQ(Ids(event.fRejectedStations), (std::vector<unsigned>{201}));
  EXPECT_TRUE(SeedIds(event).empty());
  ExpectShowerParamsMarked(event);
}

TEST(BottomUpSelection, WithoutQualifyingTripletEveryCandidateIsAccidental) {
  struct Case {
    std::string what;
    std::vector<TCalibStation> stations;
  };
  Case cases[] = {
      {"one station", {Station(201, 0, 0, 0, 10)}},
      {"two stations", {Station(201, 0, 0, 0, 10), Station(202, 1500, 0, 0, 10)}},
      {"all signals zero", {Station(201, 0, 0, 0, 0), Station(202, 1500, 0, 0, 0), Station(203, 750, 1299, 0, 0)}},
      {"a pair 99 m apart",
       {Station(201, 0, 0, 0, 10), Station(202, 1500, 0, 0, 10), Station(203, 59.4, 79.2, 0, 10)}},
      {"a pair beyond light travel time",
       {Station(201, 0, 0, 0, 10), Station(202, 1500, 0, 5004, 10), Station(203, 750, 1299, 0, 10)}},
      {"three in a row of the grid",
       {Station(201, 0, 0, 0, 10), Station(202, 1500, 0, 0, 10), Station(203, 3000, 0, 0, 10)}},
      {"three collinear stations within the limits",
       {Station(201, 0, 0, 0, 10), Station(202, 1000, 0, 0, 10), Station(203, -1000, 0, 0, 10)}},
      {"trigger type 2 without T4",
       {Station(201, 0, 0, 0, 10, 2), Station(202, 1500, 0, 0, 10, 2), Station(203, 750, 1299, 0, 10, 2)}},
  };
  // A station with an unusual trigger tag takes part only with an FD trigger.
  std::vector<TCalibStation> tagged = {Station(201, 0, 0, 0, 10), Station(202, 1500, 0, 0, 10),
                                       Station(203, 750, 1299, 0, 10)};
  tagged[1].fTriggerTag = 5;

  auto check = [](const std::string& what, std::vector<TCalibStation> stations) {
    SCOPED_TRACE(what);
    std::vector<unsigned> ids;
    for (const TCalibStation& station : stations) ids.push_back(station.fId);
    TVuEvent event(MakeEvent(std::move(stations)));
    MarkShowerParams(event);
    event.BottomUpSelection(-1, 1);
    EXPECT_TRUE(event.fCandidateStations.empty());
    EXPECT_EQ(Ids(event.fAccidentalStations), ids);
    EXPECT_TRUE(SeedIds(event).empty());
    ExpectShowerParamsMarked(event);
  };
  for (Case& c : cases) check(c.what, std::move(c.stations));
  check("a station with an unusual trigger tag", tagged);

  TRyEvent fd = MakeEvent(tagged);
  fd.fT3.fFd = true;
  TVuEvent event(fd);
  event.BottomUpSelection(-1, -1);
  EXPECT_EQ(SeedIds(event), (std::vector<unsigned>{201, 202, 203})) << "an FD trigger admits every tag";
}

TEST(BottomUpSelection, SingularTripletIsSkippedForTheNextBest) {
  // The collinear three have the largest sum; the seed is the best triple
  // that spans a plane.
  TVuEvent event(MakeEvent({Station(201, 0, 0, 0, 50), Station(202, 1000, 0, 0, 50), Station(203, -1000, 0, 0, 50),
                            Station(204, 500, 1000, 0, 1)}));
  event.BottomUpSelection(-1, -1);
  EXPECT_EQ(SeedIds(event), (std::vector<unsigned>{201, 202, 204}));
  EXPECT_EQ(event.fShowerParams.fU, 0);
  EXPECT_EQ(event.fShowerParams.fV, 0);
  EXPECT_EQ(Ids(event.fCandidateStations), (std::vector<unsigned>{201, 202, 203, 204}));
}

TEST(BottomUpSelection, BestSumIsKeptInSinglePrecision) {
  // Ties: the first triple found of two with the same sum stays.
  TVuEvent tie(MakeEvent({Station(201, 0, 0, 0, 10), Station(202, 1500, 0, 0, 10), Station(203, 750, 1299, 0, 5),
                          Station(204, 750, -1299, 0, 5)}));
  tie.BottomUpSelection(-1, -1);
  EXPECT_EQ(SeedIds(tie), (std::vector<unsigned>{201, 202, 203}));

  // 2 + 2^-24 is stored as 2.0f, so 2 + 2^-25 replaces it although smaller,
  // and every later triple above 2 replaces the best again: the last one,
  // apex 204, wins.  A best kept in double precision would keep 201 202 203.
  const float tiny24 = std::ldexp(1.0f, -24);
  const float tiny25 = std::ldexp(1.0f, -25);
  TVuEvent event(MakeEvent({Station(201, 0, 0, 0, 1), Station(202, 1500, 0, 0, 1), Station(203, 750, 1299, 0, tiny24),
                            Station(204, 750, -1299, 0, tiny25)}));
  event.BottomUpSelection(-1, -1);
  EXPECT_EQ(SeedIds(event), (std::vector<unsigned>{201, 202, 204}));
  const double total = (1.0 + 1.0) + static_cast<double>(tiny25);
  EXPECT_EQ(event.fShowerParams.fXCore, ((1.0 * 0 + 1.0 * 1500) + tiny25 * 750.0) / total) << "core of the last triple";
}

TEST(BottomUpSelection, LowTriggerTypeSeedsOnlyAsQuadrupletMember) {
  // X (trigger type 2, largest signal) belongs to the quadruplet X Q1 Q2 Q3,
  // which gives the event its four-station T4; Y and Z are too late for the
  // Q stations, so X Y Z share no quadruplet, yet X may seed with them.
  auto stations = [](bool withQuadruplet) {
    std::vector<TCalibStation> list = {Station(201, 0, 0, 0, 100, 2), Station(202, 1500, 0, 5000, 50),
                                       Station(203, 750, 1299, 5000, 50), Station(204, -200, 0, -600, 1, 2)};
    if (withQuadruplet) {
      list.push_back(Station(205, -100, 173, -600, 1, 2));
      list.push_back(Station(206, -100, -173, -600, 1, 2));
    }
    return list;
  };
  TVuEvent event(MakeEvent(stations(true)));
  event.BottomUpSelection(-1, -1);
  EXPECT_EQ(event.fT4Flags, TVuEvent::kT4FourStations);
  EXPECT_EQ(SeedIds(event), (std::vector<unsigned>{201, 202, 203}));

  TVuEvent noQuadruplet(MakeEvent(stations(false)));
  noQuadruplet.BottomUpSelection(-1, -1);
  EXPECT_EQ(noQuadruplet.fT4Flags, 0u);
  EXPECT_TRUE(SeedIds(noQuadruplet).empty());
  EXPECT_EQ(Ids(noQuadruplet.fAccidentalStations), (std::vector<unsigned>{201, 202, 203, 204}));
}

TEST(BottomUpSelection, InadmissibleStationStaysSubjectToTheCut) {
  // 204 has the largest signal but an unusual tag: it is no seed member, and
  // is judged by its residual like every other candidate.
  std::vector<TCalibStation> stations = {Station(201, 0, 0, 0, 10), Station(202, 1500, 0, 0, 10),
                                         Station(203, 750, 1299, 0, 10), Station(204, 750, -1299, 0, 100),
                                         Station(205, 750, -1299, 3000, 100)};
  stations[3].fTriggerTag = 7;
  stations[4].fTriggerTag = 7;
  TVuEvent event(MakeEvent(stations));
  event.BottomUpSelection(-1, -1);
  EXPECT_EQ(SeedIds(event), (std::vector<unsigned>{201, 202, 203}));
  EXPECT_EQ(Ids(event.fCandidateStations), (std::vector<unsigned>{201, 202, 203, 204}));
  EXPECT_EQ(Ids(event.fAccidentalStations), (std::vector<unsigned>{205}));
}

// A flat front through a triangle of equal signals: u = v = 0, the core at
// (750, 433), and each residual is the probe's time minus 5200 ns, the seed
// time at which all these differences are exact.
constexpr int kSeedTime = 5200;

std::vector<TCalibStation> FlatSeed(double scale) {
  return {Station(201, 0, 0, kSeedTime, 10), Station(202, 1500 * scale, 0, kSeedTime, 10),
          Station(203, 750 * scale, 1299 * scale, kSeedTime, 10)};
}

TEST(BottomUpSelection, TimeWindowBoundsRemove) {
  struct Probe {
    int residual;
    bool keptRegular;
    bool keptInfill;
  };
  const Probe probes[] = {{-701, false, false}, {-700, false, false}, {-699, true, false}, {-500, true, false},
                          {-499, true, true},   {1399, true, true},   {1400, true, false}, {2599, true, false},
                          {2600, false, false}, {2601, false, false}};
  for (const bool infill : {false, true}) {
    SCOPED_TRACE(infill ? "infill" : "regular");
    std::vector<TCalibStation> stations = FlatSeed(infill ? 0.5 : 1);
    std::vector<unsigned> kept = {201, 202, 203};
    std::vector<unsigned> removed;
    unsigned id = 210;
    for (const Probe& probe : probes) {
      stations.push_back(Station(id, -1500, 0, kSeedTime + probe.residual, 1, 2));
      const bool atBound = probe.residual == -700 || probe.residual == -500 || probe.residual == 1400 ||
                           probe.residual == 2600;
      if (atBound) {
        ASSERT_EQ(vu::StationTimeNs(stations.back()) - vu::StationTimeNs(stations[0]), probe.residual);
      }
      ((infill ? probe.keptInfill : probe.keptRegular) ? kept : removed).push_back(id);
      ++id;
    }
    TVuEvent event(MakeEvent(stations));
    event.fInfillMode = infill;
    event.BottomUpSelection(-1, -1);
    EXPECT_EQ(event.fShowerParams.fU, 0);
    EXPECT_EQ(event.fShowerParams.fV, 0);
    EXPECT_EQ(Ids(event.fCandidateStations), kept);
    EXPECT_EQ(Ids(event.fAccidentalStations), removed);
  }
}

TEST(BottomUpSelection, AxisDistanceCuts) {
  // Probes 1000 m from the axis: candidate 204 in time, 205 far out of the
  // window; secondary 206.
  std::vector<TCalibStation> stations = FlatSeed(1);
  stations.push_back(Station(204, 750, 1433, kSeedTime, 1, 2));
  stations.push_back(Station(205, 750, 1433, kSeedTime + 9000, 1, 2));
  stations.push_back(Secondary(206, 750, 1433));
  struct Case {
    double maxAxis;
    double maxSecondary;
    std::vector<unsigned> candidates;
    std::vector<unsigned> secondaries;
  };
  const Case cases[] = {
      {1000, 1000, {201, 202, 203}, {206}},          // at the limit: candidate out, secondary stays
      {1000.5, 999.5, {201, 202, 203, 204}, {}},     // just inside, just outside
      {-1, -1, {201, 202, 203, 204}, {206}},         // time window only
      {0, 0, {201, 202, 203, 204, 205}, {206}},      // no cut at all
      {100, 2000, {}, {206}},                        // the seed stations themselves go
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "maxAxis " << c.maxAxis << " maxSecondary " << c.maxSecondary);
    TVuEvent event(MakeEvent(stations));
    event.BottomUpSelection(c.maxAxis, c.maxSecondary);
    EXPECT_EQ(event.fShowerParams.fXCore, 750);
    EXPECT_EQ(event.fShowerParams.fYCore, 433);
    EXPECT_EQ(Ids(event.fCandidateStations), c.candidates);
    EXPECT_EQ(Ids(event.fSecondaryStations), c.secondaries);
    EXPECT_EQ(event.fRejectedStations.size(), c.secondaries.empty() ? 1u : 0u);
    EXPECT_EQ(SeedIds(event), (std::vector<unsigned>{201, 202, 203}));
  }
}

TEST(BottomUpSelection, AxisDistanceThatIsNotANumber) {
  // Pairs at nearly the light travel time give u ~ 1.0, v ~ 0.5: the axis
  // distance of the apex and of (2250, 1299) has a negative radicand.  Every
  // candidate lies on the front, so only the axis test can fail.
  std::vector<TCalibStation> stations = {Station(201, 0, 0, 0, 30), Station(202, 1500, 0, -5000, 20),
                                         Station(203, 750, 1299, -4666, 10), Station(204, 2250, 1299, -9666, 1, 2),
                                         Station(205, 3000, 0, -10000, 1, 2), Secondary(206, 2250, 1299),
                                         Secondary(207, 3000, 0)};
  TVuEvent event(MakeEvent(stations));
  event.BottomUpSelection(1e6, 1);
  EXPECT_GT(event.fShowerParams.fU * event.fShowerParams.fU + event.fShowerParams.fV * event.fShowerParams.fV, 1);
  EXPECT_EQ(Ids(event.fAccidentalStations), (std::vector<unsigned>{201, 204}));
  EXPECT_EQ(Ids(event.fCandidateStations), (std::vector<unsigned>{202, 203, 205}));
  EXPECT_EQ(Ids(event.fSecondaryStations), (std::vector<unsigned>{206})) << "not a number does not exceed the limit";
  EXPECT_EQ(Ids(event.fRejectedStations), (std::vector<unsigned>{207}));

  TVuEvent windowOnly(MakeEvent(stations));
  windowOnly.BottomUpSelection(std::numeric_limits<double>::quiet_NaN(), -1);
  EXPECT_TRUE(windowOnly.fAccidentalStations.empty()) << "a limit that is not a number is not positive";
}

TEST(RemoveLonelyStations, NeedsOneNearAndTwoFarOthers) {
  struct Case {
    std::string what;
    std::vector<TCalibStation> stations;
    std::vector<unsigned> lonely;
  };
  const Case cases[] = {
      {"single", {Station(201, 0, 0, 0, 1)}, {201}},
      {"two close stations", {Station(201, 0, 0, 0, 1), Station(202, 100, 0, 0, 1)}, {201, 202}},
      {"exactly the near distance",
       {Station(201, 0, 0, 0, 1), Station(202, 1800, 0, 0, 1), Station(203, 1800, 1000, 0, 1),
        Station(204, 2800, 500, 0, 1)},
       {201}},
      {"just inside the near distance",
       {Station(201, 0, 0, 0, 1), Station(202, 1799.9, 0, 0, 1), Station(203, 1800, 1000, 0, 1),
        Station(204, 2800, 500, 0, 1)},
       {}},
      // 201 has only 202 within 5000 m; without 201, 202 has nothing near.
      {"removal takes effect at once",
       {Station(201, 0, 0, 0, 1), Station(202, 1000, 0, 0, 1), Station(203, 5500, 0, 0, 1)},
       {201, 202, 203}},
      // 201 is kept with 202 near and 203 far; 202 and 203 then go, and 201
      // is not looked at again.
      {"a kept station is not re-examined",
       {Station(201, 0, 0, 0, 1), Station(202, 1000, 0, 0, 1), Station(203, -4500, 0, 0, 1)},
       {202, 203}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TVuEvent event(MakeEvent(c.stations));
    event.fT4Flags = 6;
    event.RemoveLonelyStations(1800, 5000);
    EXPECT_EQ(Ids(event.fAccidentalStations), c.lonely);
    EXPECT_EQ(event.fCandidateStations.size() + c.lonely.size(), c.stations.size());
    EXPECT_EQ(event.fT4Flags, 6u);
  }
}

// A shower on the 1500 m grid from zenith 30 degrees, azimuth 0 (u = 0.5,
// v = 0): the front reaches x = 0 at 10000 ns and larger x earlier, by
// 1.668 ns per metre.  Outer stations lag the plane by 30 to 60 ns.
//
//   id   position         time   VEM  type
//   201  (1500, 0)        7498   120  3    hottest, apex of the seed
//   202  (750, 1299)      8749    60  3    seed
//   203  (2250, 1299)     6247    35  3
//   204  (750, -1299)     8749    40  3    seed
//   205  (2250, -1299)    6277    25  3
//   206  (0, 0)          10060    15  3
//   207  (3000, 0)        5057    12  2
//   208  (3750, 1299)    11746     4  2    accidental, 8000 ns late
//   209  (-6000, 5196)   20407     3  2    accidental, on the front but 7.9 km from all
//   210  (-750, 1299)    10251     4  2    accidental, 1000 ns early
//
// By hand: the largest sum, 120 + 60 + 40 = 220, is the compact triple 201
// 202 204 (202-204 is 2598 m <= 2800 m), found first as (201, 202, 204)
// after (201, 202, 203) with 215.  Its front: D = 2 * 750 * 1299, u = c *
// 2 * 1299 * 1251 / D = 0.50005, v = 0; core X = 255000 / 220 = 1159.09,
// Y = 20 * 1299 / 220 = 118.09.  Residuals (t - 7498) + 1.668 (x - 1500):
// 203 0, 205 30, 206 60, 207 61, 209 399 (inside -700..2600), 208 +8001 and
// 210 -1000 (outside, accidental).  Lonely removal: 209 has no candidate
// within 5000 m; every other has grid neighbours at 1500 m.  The seven
// left form both T4 configurations (word 6), and the hottest station 201
// has all six first-crown positions occupied: T5 answers 201.
std::vector<TCalibStation> RealisticShower() {
  return {Station(201, 1500, 0, 7498, 120),      Station(202, 750, 1299, 8749, 60),
          Station(203, 2250, 1299, 6247, 35),    Station(204, 750, -1299, 8749, 40),
          Station(205, 2250, -1299, 6277, 25),   Station(206, 0, 0, 10060, 15),
          Station(207, 3000, 0, 5057, 12, 2),    Station(208, 3750, 1299, 11746, 4, 2),
          Station(209, -6000, 5196, 20407, 3, 2), Station(210, -750, 1299, 10251, 4, 2)};
}

TEST(OfficialSelection, RealisticShowerEndToEnd) {
  TVuEvent event(MakeEvent(RealisticShower()));
  event.fInfillMode = false;
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass == 0 ? "first" : "again, from rebuilt lists");
    EXPECT_TRUE(event.OfficialSelection());
    EXPECT_EQ(Ids(event.fCandidateStations), (std::vector<unsigned>{201, 202, 203, 204, 205, 206, 207}));
    EXPECT_EQ(Ids(event.fAccidentalStations), (std::vector<unsigned>{208, 210, 209}));
    EXPECT_EQ(SeedIds(event), (std::vector<unsigned>{201, 202, 204}));
    EXPECT_EQ(event.fT4Flags, TVuEvent::kT4ThreeStations | TVuEvent::kT4FourStations);
    EXPECT_NEAR(event.fShowerParams.fU, 0.50005, 1e-5);
    EXPECT_EQ(event.fShowerParams.fV, 0);
    EXPECT_NEAR(event.fShowerParams.fXCore, 1159.0909, 1e-4);
    EXPECT_NEAR(event.fShowerParams.fYCore, 118.0909, 1e-4);
  }
  EXPECT_TRUE(event.IsICRC2005());
  EXPECT_TRUE(event.fT5FullCrown);
  EXPECT_EQ(event.IsT5(1), 201);
}

TEST(OfficialSelection, InfillModeHalvesTheLonelyDistances) {
  // A shower on the 750 m grid and 205, 1000 m from its nearest station.
  const std::vector<TCalibStation> stations = {Station(201, 0, 0, 0, 40), Station(202, 750, 0, 0, 30),
                                               Station(203, 375, 650, 0, 20), Station(204, 375, -650, 0, 10),
                                               Station(205, -1000, 0, 0, 5, 2)};
  TVuEvent regular(MakeEvent(stations));
  regular.fInfillMode = false;
  EXPECT_TRUE(regular.OfficialSelection());
  EXPECT_TRUE(regular.fAccidentalStations.empty());

  TVuEvent infill(MakeEvent(stations));
  infill.fInfillMode = true;
  EXPECT_TRUE(infill.OfficialSelection());
  EXPECT_EQ(Ids(infill.fAccidentalStations), (std::vector<unsigned>{205}));
}

TEST(OfficialSelection, FalseWhenCleaningBreaksTheT4) {
  // A triangle of 1800 m sides is a T4 (1800 m is still crown 1), but no
  // station has another strictly within 1800 m: all are lonely.
  TVuEvent event(MakeEvent({Station(201, 0, 0, 0, 10), Station(202, 1800, 0, 0, 10), Station(203, 900, 1559, 0, 10)}));
  event.fInfillMode = false;
  EXPECT_EQ(event.IsT4(), TVuEvent::kT4ThreeStations);
  EXPECT_FALSE(event.OfficialSelection());
  EXPECT_EQ(event.fT4Flags, 0u);
  EXPECT_EQ(Ids(event.fAccidentalStations), (std::vector<unsigned>{201, 202, 203}));
  EXPECT_EQ(SeedIds(event), (std::vector<unsigned>{201, 202, 203}));
}

}  // namespace
