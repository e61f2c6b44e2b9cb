// Crown distance, pair tests, the T4 search, seeds and the experimental T4.
#include "StationGeometry.h"
#include "TSeed.h"
#include "TestSupport.h"
#include "kVu.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <initializer_list>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace {

using vutest::MakeEvent;
using vutest::MakeStation;

TEST(Crown, RingsOfBothGrids) {
  struct Case {
    double x, y;
    int crown;
  };
  // The limits fit rings that reach 300 m beyond a multiple of 1500 m: 1800 is still crown 1 and
  // 1801 is crown 2, just as 300 is crown 0 and 301 is crown 1.
  const Case cases[] = {
      {0, 0, 0},    {1500, 0, 1},    {750, 1300, 1}, {2250, 1300, 2}, {0, 2600, 2},
      {1800, 0, 1}, {1801, 0, 2},    {300, 0, 0},    {301, 0, 1},     {-1500, -1300, 2},
      {4500, 0, 3}, {3000, 2600, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "x " << c.x << " y " << c.y);
    EXPECT_EQ(kVu::Crown(0, c.x, 0, c.y, false), c.crown);
    EXPECT_EQ(kVu::Crown(c.x, 0, c.y, 0, false), c.crown) << "symmetric";
    // Halved distances must give the same crown on the infill grid, so 1800 m becomes 900 m and
    // stays in crown 1. The offsets 100 and -50 show that only coordinate differences count. The
    // arguments are ordered x, x, y, y.
    EXPECT_EQ(kVu::Crown(100, 100 + c.x / 2, -50, -50 + c.y / 2, true), c.crown) << "infill";
  }
}

TEST(Crown, NoNumberOrNoIntegerIsNeverANeighbour) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // INT_MAX can match no small crown number, so such a pair fails a test for crown 1 without a
  // separate check. Two infinite x values also end here, because their difference is not a number.
  EXPECT_EQ(kVu::Crown(nan, 0, 0, 0, false), INT_MAX);
  EXPECT_EQ(kVu::Crown(0, 0, 0, nan, true), INT_MAX);
  EXPECT_EQ(kVu::Crown(inf, inf, 0, 0, false), INT_MAX);
  EXPECT_EQ(kVu::Crown(0, inf, 0, 0, false), INT_MAX);
  // 1e13 / 1500 is about 6.7e9, too large for an int. The next case, 2147483640, is 7 below
  // INT_MAX and must come back unchanged.
  EXPECT_EQ(kVu::Crown(0, 1e13, 0, 0, false), INT_MAX);
  EXPECT_EQ(kVu::Crown(0, 1500.0 * 2147483640.0, 0, 0, false), 2147483640);
}

TEST(PairTests, LightTravelTimeIsTheLimit) {
  // About 5003.46 ns. The limit itself is still compatible, and the next larger double is not.
  const double limit = 1500 / vu::kSpeedOfLight;
  EXPECT_TRUE(vu::IsTimeCompatible(1500, limit));
  EXPECT_FALSE(vu::IsTimeCompatible(1500, std::nextafter(limit, 1e9)));
  // A distance that is not a number passes both pair tests, so they do not filter it out. Crown
  // does, by returning INT_MAX.
  EXPECT_TRUE(vu::IsTimeCompatible(std::numeric_limits<double>::quiet_NaN(), 1e9));
  EXPECT_TRUE(vu::IsSeparated(100));
  EXPECT_FALSE(vu::IsSeparated(99.999));
  EXPECT_TRUE(vu::IsSeparated(std::numeric_limits<double>::quiet_NaN()));
}

// A centre at the origin and its first crown, in the order of the six
// directions.
const double kCrownX[] = {1500, 750, -750, -1500, -750, 750};
// Entry i pairs with kCrownX[i] and lies i * 60 degrees around the centre: entry 1 is (750, 1299),
// at 1499.97 m, and entry 3 is (-1500, 0).
const double kCrownY[] = {0, 1299, 1299, 0, -1299, -1299};

// Every construction runs Init, which touches the process-wide configuration.
class T4Criteria : public vutest::KVuStateTest {};

// Runs the search on a newly built event, so no cached word can answer. The FD flag is set on the
// raw event before TVuEvent is built from it, and the infill mode afterwards but before the
// search.
unsigned T4Of(std::vector<TCalibStation> stations, bool infill = false, bool fd = false) {
  TRyEvent raw = MakeEvent(std::move(stations));
  raw.fT3.fFd = fd;
  TVuEvent event(raw);
  event.fInfillMode = infill;
  return event.T4Criteria();
}

TEST_F(T4Criteria, EmptyListGivesZeroAndCachesIt) {
  TVuEvent event;
  EXPECT_EQ(event.T4Criteria(), 0u);
  EXPECT_EQ(event.fT4Flags, 0u);

  TVuEvent triangle(MakeEvent({MakeStation(101, 0, 0), MakeStation(102, 1500, 0), MakeStation(103, 750, 1299)}));
  // The candidates are pointers to stations owned by triangle, which must therefore outlive their
  // use here.
  event.fCandidateStations = triangle.fCandidateStations;
  EXPECT_EQ(event.T4Criteria(), 0u) << "computed words are returned without searching";
  // Resetting the word to kT4NotComputed is what makes the search run again. A changed candidate
  // list alone does not.
  event.fT4Flags = TVuEvent::kT4NotComputed;
  EXPECT_EQ(event.T4Criteria(), TVuEvent::kT4ThreeStations);
}

TEST_F(T4Criteria, ThreeInARowAroundTheMiddleStation) {
  // Station 102 has both others in its first crown. The outer two are 3000 m apart, which does not
  // matter, since only the distances to the centre are crown-tested.
  EXPECT_EQ(T4Of({MakeStation(101, 0, 0), MakeStation(102, 1500, 0), MakeStation(103, 3000, 0)}),
            TVuEvent::kT4ThreeStations);
  EXPECT_EQ(T4Of({MakeStation(101, 0, 0), MakeStation(102, 3000, 0), MakeStation(103, 6000, 0)}), 0u)
      << "no station has the other two in its first crown";
}

TEST_F(T4Criteria, FourLowTypeStationsGiveOnlyTheFourStationBit) {
  std::vector<TCalibStation> stations{MakeStation(100, 0, 0, 0, 2)};
  for (int i = 0; i < 3; ++i) stations.push_back(MakeStation(101 + i, kCrownX[i], kCrownY[i], 0, 2));
  // The four-station bit accepts trigger type 2, while the three-station bit needs three stations
  // of type 3, as the next step shows by raising the first three.
  EXPECT_EQ(T4Of(stations), TVuEvent::kT4FourStations);
  stations[0].fTriggerType = stations[1].fTriggerType = stations[2].fTriggerType = 3;
  EXPECT_EQ(T4Of(stations), TVuEvent::kT4ThreeStations | TVuEvent::kT4FourStations);
  stations.pop_back();
  EXPECT_EQ(T4Of(stations), TVuEvent::kT4ThreeStations);
}

TEST_F(T4Criteria, DoubletsAndCloseStationsNeverFormAPair) {
  EXPECT_EQ(T4Of({MakeStation(101, 0, 0), MakeStation(102, 0, 0), MakeStation(103, 1500, 0)}), 0u);
  EXPECT_EQ(T4Of({MakeStation(101, 0, 0), MakeStation(102, 99, 0), MakeStation(103, 1500, 0)}), 0u);
  // 100 m is just enough separation. Station 103 is the centre here, with the others in its first
  // crown at 1500 and 1400 m. At 0 or 99 m the same triple fails on its close pair.
  EXPECT_EQ(T4Of({MakeStation(101, 0, 0), MakeStation(102, 100, 0), MakeStation(103, 1500, 0)}),
            TVuEvent::kT4ThreeStations);
}

TEST_F(T4Criteria, TimesMustFitAFrontAtTheSpeedOfLight) {
  // 1500 m takes light 5003.46 ns; the middle station is the centre.
  EXPECT_EQ(T4Of({MakeStation(101, 0, 0, 0), MakeStation(102, 1500, 0, 5003), MakeStation(103, 3000, 0, 5003)}),
            TVuEvent::kT4ThreeStations);
  EXPECT_EQ(T4Of({MakeStation(101, 0, 0, 0), MakeStation(102, 1500, 0, 5004), MakeStation(103, 3000, 0, 5004)}),
            0u);
  // The outer pair is time-tested too, though it is not crown-tested.
  EXPECT_EQ(T4Of({MakeStation(101, 0, 0, -5000), MakeStation(102, 1500, 0, 0), MakeStation(103, 3000, 0, 5000)}),
            TVuEvent::kT4ThreeStations);
  // The outer stations are simultaneous here, while above they are 10000 ns apart over 3000 m,
  // just under the limit of about 10007 ns. Both pass.
  EXPECT_EQ(T4Of({MakeStation(101, 0, 0, -5000), MakeStation(102, 1500, 0, 0), MakeStation(103, 3000, 0, -5000)}),
            TVuEvent::kT4ThreeStations);
  EXPECT_EQ(T4Of({MakeStation(101, 750, 1299, -5000), MakeStation(102, 1500, 0, 0), MakeStation(103, 0, 0, 5000)}),
            0u) << "the pair 101-103 is 1500 m apart but 10000 ns";
}

TEST_F(T4Criteria, UnusualTriggerTagsCountOnlyForFdEvents) {
  std::vector<TCalibStation> stations{MakeStation(101, 0, 0), MakeStation(102, 1500, 0), MakeStation(103, 750, 1299),
                                      MakeStation(104, 2250, 1299)};
  // Tag 20 is accepted without an FD trigger and tag 7 is not, so the two assignments tell the
  // usual tags from the unusual ones.
  stations[1].fTriggerTag = 20;
  EXPECT_EQ(T4Of(stations), TVuEvent::kT4ThreeStations | TVuEvent::kT4FourStations);
  stations[2].fTriggerTag = 7;
  // Without 103 the centre is 102, which has 101 and 104 each 1500 m away.
  EXPECT_EQ(T4Of(stations), TVuEvent::kT4ThreeStations) << "three stations are left, no four";
  EXPECT_EQ(T4Of(stations, false, true), TVuEvent::kT4Fd | TVuEvent::kT4ThreeStations | TVuEvent::kT4FourStations);
  stations.pop_back();
  EXPECT_EQ(T4Of(stations, false, true), TVuEvent::kT4Fd | TVuEvent::kT4ThreeStations);
  // A single station fits no configuration, so the word stays zero although the event has an FD
  // trigger.
  EXPECT_EQ(T4Of({MakeStation(101, 0, 0)}, false, true), 0u) << "the FD bit never stands alone";
}

TEST_F(T4Criteria, InfillModeUsesTheDenseGrid) {
  const std::vector<TCalibStation> dense{MakeStation(101, 0, 0), MakeStation(102, 750, 0), MakeStation(103, 375, 650)};
  const std::vector<TCalibStation> regular{MakeStation(101, 0, 0), MakeStation(102, 1500, 0),
                                           MakeStation(103, 750, 1299)};
  EXPECT_EQ(T4Of(dense, true), TVuEvent::kT4ThreeStations);
  // On the 750 m grid, 1500 m is crown 2, so the regular triangle has no first-crown pairs.
  EXPECT_EQ(T4Of(regular, true), 0u);
  EXPECT_EQ(T4Of(regular, false), TVuEvent::kT4ThreeStations);
}

TEST_F(T4Criteria, FullCrownWithOneLateStation) {
  // Six neighbours of a centre: five on a vertical front, one far too late.
  std::vector<TCalibStation> stations{MakeStation(100, 0, 0)};
  // Station 104 at 20000 ns is incompatible with the centre, but the other five leave enough for a
  // quadruplet. The neighbours have type 2, which keeps the three-station bit clear.
  for (int i = 0; i < 6; ++i) stations.push_back(MakeStation(101 + i, kCrownX[i], kCrownY[i], i == 3 ? 20000 : 0, 2));
  EXPECT_EQ(T4Of(stations), TVuEvent::kT4FourStations);
}

}  // namespace

namespace {

using vutest::Ids;

constexpr double kDegree = 3.14159265358979323846 / 180;  // radians

// Station ids from 200 up: no special station set uses them.
TCalibStation SeedStation(unsigned id, double x, double y, int timeNs, float vem, int triggerType = 3) {
  TCalibStation station = MakeStation(id, x, y, timeNs, triggerType);
  // The square root of the signal is the station's weight in the core and in the ranking, so the
  // tests mostly use squares such as 4, 9 and 16.
  station.fSignal = vem;
  return station;
}

// The indices count within the event's candidate list. The seed keeps a pointer to the event, so
// the event must outlive it. Fewer than three indices leave the seed incomplete, which some tests
// want.
TSeed SeedOf(const TVuEvent& event, std::initializer_list<unsigned> indices) {
  TSeed seed(event);
  for (const unsigned index : indices) seed.AddStat(index);
  return seed;
}

std::vector<unsigned> SeedIds(const TVuEvent& event) {
  // Ids come in the order of the event's stations, not in the order in which a seed was built.
  std::vector<unsigned> ids;
  for (const TCalibStation& station : event.fCalibStations)
    if (station.fInSeed == 1) ids.push_back(station.fId);
  return ids;
}

// An elementary triangle hit by a front from the positive x side.
TEST(TSeed, SameStationsInAnyOrderMakeTheSameSeed) {
  const TVuEvent event(MakeEvent({SeedStation(201, 0, 0, 2500, 4), SeedStation(202, 1500, 0, 0, 9),
                                  SeedStation(203, 750, 1299, 1250, 16, 2)}));
  const TSeed reference = SeedOf(event, {0, 1, 2});
  ASSERT_EQ(reference.fSeedStations, event.fCandidateStations);
  // The weights are 2 + 3 + 4 = 9. They put the core at X = 7500 / 9 = 833.3 and Y = 5196 / 9 =
  // 577.3.
  EXPECT_EQ(reference.fSqrtSignalSum, 9.0);
  EXPECT_DOUBLE_EQ(reference.fXCore, (3 * 1500.0 + 4 * 750.0) / 9);
  EXPECT_DOUBLE_EQ(reference.fYCore, 4 * 1299.0 / 9);
  // The front reaches x = 1500 first and x = 0 2500 ns later, so u is positive, about 0.49965.
  // Station 203 lies halfway in x and in time, which leaves v at zero.
  EXPECT_DOUBLE_EQ(reference.fU, vu::kSpeedOfLight * 2500 / 1500);
  EXPECT_EQ(reference.fV, 0.0);
  EXPECT_TRUE(reference.fDirectionOk);
  EXPECT_FALSE(reference.fAllHighType);
  EXPECT_EQ(reference.fScore, 0);
  // A plane through three stations fits them exactly, so their own residuals vanish up to
  // rounding.
  for (unsigned index = 0; index < 3; ++index) EXPECT_NEAR(reference.DeltaTime(index), 0, 1e-9);

  const std::initializer_list<unsigned> orders[] = {{0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
  for (const auto& order : orders) {
    const TSeed seed = SeedOf(event, order);
    // The comparisons below are exact on purpose: floating-point sums can depend on the order of
    // their terms, and the seed must not pass on the order in which stations were added.
    EXPECT_TRUE(seed == reference);
    EXPECT_EQ(seed.fSqrtSignalSum, reference.fSqrtSignalSum);
    EXPECT_EQ(seed.fXCore, reference.fXCore);
    EXPECT_EQ(seed.fYCore, reference.fYCore);
    EXPECT_EQ(seed.fU, reference.fU);
    EXPECT_EQ(seed.fV, reference.fV);
    EXPECT_EQ(seed.fAllHighType, reference.fAllHighType);
  }
  EXPECT_FALSE(SeedOf(event, {0, 1}) == reference) << "an incomplete seed";
  const TSeed copy = reference;
  EXPECT_TRUE(copy == reference);
  EXPECT_EQ(copy.fEvent, &event);
}

TEST(TSeed, EqualTimesGiveAVerticalFront) {
  const TVuEvent event(MakeEvent({SeedStation(201, 0, 0, 0, 1), SeedStation(202, 1500, 0, 0, 1),
                                  SeedStation(203, 750, 1299, 0, 1), SeedStation(204, 2250, 1299, 0, 1),
                                  SeedStation(205, 3000, 0, 300, 1), SeedStation(206, -1500, 0, -200, 1)}));
  const TSeed seed = SeedOf(event, {0, 1, 2});
  EXPECT_EQ(seed.fU, 0.0);
  EXPECT_EQ(seed.fV, 0.0);
  EXPECT_TRUE(seed.fAllHighType);
  // The residual is the station's time minus the front's time at its position. The vertical front
  // arrives everywhere at 0 ns, so each residual here equals the station time.
  EXPECT_EQ(seed.DeltaTime(3), 0.0);
  EXPECT_DOUBLE_EQ(seed.DeltaTime(4), 300) << "late";
  EXPECT_DOUBLE_EQ(seed.DeltaTime(5), -200) << "early";
  // Not a number marks both an index past the list and a seed without a front, so callers must
  // allow for it.
  EXPECT_TRUE(std::isnan(seed.DeltaTime(6))) << "beyond the candidates";
  EXPECT_TRUE(std::isnan(SeedOf(event, {0, 1}).DeltaTime(3))) << "incomplete";

  TSeed tilted(event);
  // DeltaAng needs only the direction, so tilted has no stations. The result is the cosine of the
  // angle, not the angle: 1 for equal directions and about 0.983 at 10.5 degrees.
  tilted.fU = std::sin(10.5 * kDegree);
  EXPECT_DOUBLE_EQ(seed.DeltaAng(&seed), 1);
  EXPECT_NEAR(seed.DeltaAng(&tilted), std::cos(10.5 * kDegree), 1e-12);
}

TEST(TSeed, DirectionMustBePhysical) {
  struct Case {
    std::string what;
    std::vector<TCalibStation> stations;
    bool directionOk;
  };
  // The second case gives |u| = 0.2998 * 6000 / 1500 = 1.199, whose square 1.44 is rejected. The
  // third gives 1.019 with the square 1.039, which is still accepted. Stations in a line determine
  // no direction at all.
  const Case cases[] = {
      {"in a line", {SeedStation(201, 0, 0, 0, 1), SeedStation(202, 1500, 0, 100, 1), SeedStation(203, 3000, 0, 0, 1)},
       false},
      {"faster than light",
       {SeedStation(201, 0, 0, 0, 1), SeedStation(202, 1500, 0, 6000, 1), SeedStation(203, 750, 1299, 3000, 1)},
       false},
      {"just beyond the horizon, within tolerance",
       {SeedStation(201, 0, 0, 0, 1), SeedStation(202, 1500, 0, 5100, 1), SeedStation(203, 750, 1299, 2550, 1)},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const TVuEvent event(MakeEvent(c.stations));
    EXPECT_EQ(SeedOf(event, {0, 1, 2}).fDirectionOk, c.directionOk);
  }
}

TEST(TSeed, DistInCrownRoundsEachTermAndIsCapped) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double x, y;
    int crown;
  };
  // From the nearest of the seed stations (0, 0), (1500, 0), (750, 1299).
  const Case cases[] = {
      {0, 0, 0},         {1500, 0, 0},  {750, 1299, 0}, {0, -650, 1}, {0, -649, 0},   {2250, -1299, 1},
      {6000, 0, 3},      {7500, 0, 4},  {8625, 0, 5},   {0, 1e7, 1000}, {1e300, 0, 1000}, {nan, 0, 1000},
      {0, -1299000, 999}, {0, -1300650, 1000},
  };
  // The three seed stations come first, so case n is candidate 3 + n in the loop below.
  std::vector<TCalibStation> stations{SeedStation(201, 0, 0, 0, 1), SeedStation(202, 1500, 0, 0, 1),
                                      SeedStation(203, 750, 1299, 0, 1)};
  unsigned id = 300;
  for (const Case& c : cases) stations.push_back(SeedStation(id++, c.x, c.y, 0, 1));
  const TVuEvent event(MakeEvent(stations));
  const TSeed seed = SeedOf(event, {0, 1, 2});
  for (unsigned n = 0; n < std::size(cases); ++n) {
    SCOPED_TRACE(testing::Message() << "x " << cases[n].x << " y " << cases[n].y);
    // The results fit rows 1300 m apart: 650 m is half a row and rounds up to 1, 649 m gives 0,
    // and 1299000 / 1300 = 999.2 gives 999, the last value under the cap of 1000. Along x, 8625 is
    // 7125 m from (1500, 0), which is 4.75 steps and rounds to 5.
    EXPECT_EQ(seed.DistInCrown(3 + n), cases[n].crown);
  }
  // An index past the list gives the same 1000 as the cap, so it reads as very far away, not as an
  // error.
  EXPECT_EQ(seed.DistInCrown(3 + static_cast<unsigned>(std::size(cases))), 1000) << "beyond the candidates";
}

TEST(TSeed, IsPhysicsNeedsHighTypesOrFourStationsWithinFourCrowns) {
  struct Case {
    std::string what;
    int triggerType;
    std::vector<double> othersX;  // further candidates on the x axis
    bool physics;
  };
  // The distance counts from the nearest seed station, (1500, 0): x = 7500 is 6000 m or four
  // crowns away, x = 9000 is five.
  const Case cases[] = {
      {"three high-type stations", 3, {}, true},
      {"three low-type stations", 2, {}, false},
      {"and one four crowns away", 2, {7500}, true},
      {"and one five crowns away", 2, {9000}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<TCalibStation> stations{SeedStation(201, 0, 0, 0, 1, c.triggerType),
                                        SeedStation(202, 1500, 0, 0, 1, c.triggerType),
                                        SeedStation(203, 750, 1299, 0, 1, c.triggerType)};
    for (const double x : c.othersX) stations.push_back(SeedStation(204, x, 0, 0, 1, 2));
    TVuEvent event(MakeEvent(stations));
    const TSeed seed = SeedOf(event, {0, 1, 2});
    EXPECT_EQ(seed.IsPhysics(), c.physics);
    // The seed reads the event's current candidates at each call. Three high-type stations need no
    // fourth, so only the low-type seeds depend on this list.
    event.fCandidateStations.clear();
    EXPECT_EQ(seed.IsPhysics(), c.triggerType > 2) << "no candidate left";
  }
}

TEST(TSeed, RankingByScoreThenTriggerTypesThenSignal) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Keys {
    int score;
    bool allHigh;
    double sum;
  };
  struct Case {
    Keys a, b;
    bool aLess, bLess;
  };
  // A higher score wins first, then high trigger types throughout, then the larger sum. A sum that
  // is not a number ranks below every number and ties with another of its kind, which keeps the
  // order consistent for sorting.
  const Case cases[] = {
      {{1, false, 1}, {0, true, 9}, false, true},   {{-1, true, 9}, {0, false, 1}, true, false},
      {{0, false, 9}, {0, true, 1}, true, false},   {{0, true, 1}, {0, true, 2}, true, false},
      {{0, true, 2}, {0, true, 2}, false, false},   {{0, false, nan}, {0, false, 0}, true, false},
      {{0, false, nan}, {0, false, nan}, false, false}, {{0, true, nan}, {0, false, 5}, false, true},
  };
  const TVuEvent event;
  // The keys are set directly on an empty seed, so each one can be varied alone without finding
  // stations that produce it.
  const auto seedWith = [&event](const Keys& keys) {
    TSeed seed(event);
    seed.fScore = keys.score;
    seed.fAllHighType = keys.allHigh;
    seed.fSqrtSignalSum = keys.sum;
    return seed;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.a.score << " " << c.a.allHigh << " " << c.a.sum << " against "
                                    << c.b.score << " " << c.b.allHigh << " " << c.b.sum);
    // Both directions are checked, because two equivalent seeds must each be not less than the
    // other.
    EXPECT_EQ(seedWith(c.a) < seedWith(c.b), c.aLess);
    EXPECT_EQ(seedWith(c.b) < seedWith(c.a), c.bLess);
  }
}

TEST(TSeed, SelectMarksTheThreeStations) {
  TVuEvent event(MakeEvent({SeedStation(201, 0, 0, 0, 1), SeedStation(202, 1500, 0, 0, 1),
                            SeedStation(203, 750, 1299, 0, 1), SeedStation(204, 2250, 1299, 0, 1)}));
  // The stations are added out of order, and candidate 0 is left out and must stay unmarked.
  SeedOf(event, {3, 1, 2}).Select();
  EXPECT_EQ(SeedIds(event), (std::vector<unsigned>{202, 203, 204}));
}

TEST(ExperimentalT4, ElementaryTriangle) {
  struct Case {
    std::string what;
    int lastTriggerType;
    bool infill;
    int result;
    std::size_t seeds;
  };
  // The second case still builds a seed, but one low type and no fourth station make it
  // unphysical, so the result is 0. In the third case no seed is built at all.
  const Case cases[] = {
      {"three high-type stations", 3, false, 1, 1},
      {"one low-type station", 2, false, 0, 1},
      {"infill grid: 1500 m is too far for a seed", 3, true, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TVuEvent event(MakeEvent({SeedStation(201, 0, 0, 0, 4), SeedStation(202, 1500, 0, 0, 4),
                              SeedStation(203, 750, 1299, 0, 4, c.lastTriggerType)}));
    event.fInfillMode = c.infill;
    event.fT4Flags = TVuEvent::kT4ThreeStations;  // not looked at
    EXPECT_EQ(event.ExperimentalT4(), c.result);
    EXPECT_EQ(event.fT4Flags, static_cast<unsigned>(c.result));
    EXPECT_EQ(event.IsT4(), static_cast<unsigned>(c.result)) << "the word is cached";
    // Each of the three stations serves as centre with two orders of the others, which makes 3 * 2
    // = 6 finds of one seed.
    ASSERT_EQ(event.fSeeds.size(), c.seeds) << "found six times, kept once";
    if (c.seeds == 1) {
      // The score counts other seeds with a similar direction, and here there are none.
      EXPECT_EQ(event.fSeeds[0].fScore, 0);
    }
    const std::vector<unsigned> all{201, 202, 203};
    if (c.result == 1) {
      EXPECT_EQ(Ids(event.fCandidateStations), all);
      EXPECT_TRUE(event.fAccidentalStations.empty());
      EXPECT_EQ(SeedIds(event), all);
      EXPECT_EQ(event.fShowerParams.fU, 0.0);
      EXPECT_EQ(event.fShowerParams.fV, 0.0);
      EXPECT_DOUBLE_EQ(event.fShowerParams.fXCore, 750);
      EXPECT_DOUBLE_EQ(event.fShowerParams.fYCore, 433);
    } else {
      // Without a T4 no candidate may remain, so all three move to the accidental list.
      EXPECT_TRUE(event.fCandidateStations.empty());
      EXPECT_EQ(Ids(event.fAccidentalStations), all);
    }
  }
}

TEST(ExperimentalT4, TriggerLevelCleaningComesFirst) {
  TCalibStation external = SeedStation(204, 2250, 1299, 0, 4);
  // Both extra stations lie on grid positions in time with the front and would form further seeds.
  // The single seed at the end shows that they were removed before the search.
  external.fTriggerBits = 16;
  TCalibStation low = SeedStation(205, -750, 1299, 0, 4);
  low.fAltitude = 999;
  TVuEvent event(MakeEvent({SeedStation(201, 0, 0, 0, 4), SeedStation(202, 1500, 0, 0, 4),
                            SeedStation(203, 750, 1299, 0, 4), external, low}));
  EXPECT_EQ(event.ExperimentalT4(), 1);
  EXPECT_EQ(Ids(event.fCandidateStations), (std::vector<unsigned>{201, 202, 203}));
  EXPECT_EQ(Ids(event.fAccidentalStations), (std::vector<unsigned>{204}));
  EXPECT_EQ(Ids(event.fRejectedStations), (std::vector<unsigned>{205}));
  EXPECT_EQ(event.fSeeds.size(), 1u);
}

TEST(ExperimentalT4, TimeWindowOfTheBestSeedIsOpen) {
  // Station 204 is too far from the others to join a seed, but near enough
  // to station 203 not to be lonely.  With the front at 2 ns the residuals
  // of 2000 and -1000 ns come out exact.
  struct Case {
    int residualNs;
    bool stays;
  };
  const Case cases[] = {{1999, true}, {2000, false}, {-999, true}, {-1000, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.residualNs << " ns");
    TVuEvent event(MakeEvent({SeedStation(201, 0, 0, 2, 4), SeedStation(202, 1500, 0, 2, 4),
                              SeedStation(203, 750, 1299, 2, 4), SeedStation(204, 750, 2999, 2 + c.residualNs, 4)}));
    // The residual is worked out beforehand to confirm that the station sits where the case says.
    // At the bound the comparison is exact, because the smallest rounding error would change the
    // outcome.
    const double residual = SeedOf(event, {0, 1, 2}).DeltaTime(3);
    if (c.stays) {
      ASSERT_DOUBLE_EQ(residual, c.residualNs);
    } else {
      ASSERT_EQ(residual, c.residualNs) << "exactly at the bound";
    }
    EXPECT_EQ(event.ExperimentalT4(), 1);
    EXPECT_EQ(event.fSeeds.size(), 1u);
    if (c.stays) {
      EXPECT_EQ(Ids(event.fCandidateStations), (std::vector<unsigned>{201, 202, 203, 204}));
      // Station 204 is 1700 m from 203, and the other two are within 5000 m, so only the time
      // window can remove it.
      EXPECT_TRUE(event.fAccidentalStations.empty());
    } else {
      EXPECT_EQ(Ids(event.fCandidateStations), (std::vector<unsigned>{201, 202, 203}));
      EXPECT_EQ(Ids(event.fAccidentalStations), (std::vector<unsigned>{204}));
    }
  }
}

TEST(ExperimentalT4, SecondCallKeepsTheSeedsAndRaisesTheirScores) {
  // A rhombus on a vertical front: four seeds, each within 10 degrees of the
  // three others, tied on every key.  The last one built is the best.
  TVuEvent event(MakeEvent({SeedStation(201, 0, 0, 0, 4), SeedStation(202, 1500, 0, 0, 4),
                            SeedStation(203, 750, 1299, 0, 4), SeedStation(204, 2250, 1299, 0, 4)}));
  const auto scores = [&event] {
    std::vector<int> result;
    for (const TSeed& seed : event.fSeeds) result.push_back(seed.fScore);
    return result;
  };
  EXPECT_EQ(event.ExperimentalT4(), 1);
  ASSERT_EQ(event.fSeeds.size(), 4u);
  // Each seed gains one point for every other seed within 10 degrees, which is three here.
  EXPECT_EQ(scores(), (std::vector<int>{3, 3, 3, 3}));
  // The seeds are sorted in ascending order and ties keep the building order, so the last one is
  // taken. Its equal weights put the core at (3000 / 3, 2598 / 3) = (1000, 866).
  EXPECT_EQ(SeedIds(event), (std::vector<unsigned>{201, 203, 204}));
  EXPECT_DOUBLE_EQ(event.fShowerParams.fXCore, 1000);
  EXPECT_DOUBLE_EQ(event.fShowerParams.fYCore, 866);
  EXPECT_EQ(Ids(event.fCandidateStations), (std::vector<unsigned>{201, 202, 203, 204}));

  EXPECT_EQ(event.ExperimentalT4(), 1);
  EXPECT_EQ(event.fSeeds.size(), 4u);
  // The seed list is not emptied between calls. Seeds found again are dropped as duplicates, but
  // the scoring adds another three points to each one kept.
  EXPECT_EQ(scores(), (std::vector<int>{6, 6, 6, 6}));
  EXPECT_EQ(SeedIds(event), (std::vector<unsigned>{201, 203, 204}));
}

TEST(ExperimentalT4, BudgetCountsTheTripletsOfTheSeedLoops) {
  // The rhombus again: 201 and 204 are 2598 m apart, beyond the centre's
  // reach, so the centres have 2, 3, 3 and 2 members, 2 + 6 + 6 + 2 = 16
  // triplets.  The four seeds first occur at triplets 1, 4, 6 and 10.
  struct Case {
    unsigned long long budget;
    std::vector<std::vector<unsigned>> seeds;  // in building order
    bool truncated;
  };
  // Centre 201 uses triplets 1 and 2, centre 202 triplets 3 to 8, and centre 203 starts at 9. So
  // s2 first appears at 4 as (202, 201, 204), s3 at 6 as (202, 203, 204) and s4 at 10 as (203,
  // 201, 204).
  const std::vector<unsigned> s1{201, 202, 203}, s2{201, 202, 204}, s3{202, 203, 204}, s4{201, 203, 204};
  // Budget 15 already finds all four seeds but is still truncated, because one triplet was not
  // tried. Budget 16 covers the whole search exactly.
  const Case cases[] = {
      {1, {s1}, true},
      {3, {s1}, true},
      {4, {s1, s2}, true},
      {6, {s1, s2, s3}, true},
      {9, {s1, s2, s3}, true},
      {10, {s1, s2, s3, s4}, true},
      {15, {s1, s2, s3, s4}, true},
      {16, {s1, s2, s3, s4}, false},
      {0, {s1, s2, s3, s4}, false},  // no budget
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "budget " << c.budget);
    TVuEvent event(MakeEvent({SeedStation(201, 0, 0, 0, 4), SeedStation(202, 1500, 0, 0, 4),
                              SeedStation(203, 750, 1299, 0, 4), SeedStation(204, 2250, 1299, 0, 4)}));
    // The flag starts at the opposite of the expected value, so the search must write it in both
    // outcomes.
    event.fSearchTruncated = !c.truncated;
    kVu::UseSearchBudget(c.budget);
    const int result = event.ExperimentalT4();
    // The budget is not tied to an event, so it is lifted before any assertion can end the test
    // and leave it set for others.
    kVu::UseSearchBudget(0);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(event.fSearchTruncated, c.truncated);
    // All seeds tie on every key but the score: the stable sort keeps the
    // building order.
    std::vector<std::vector<unsigned>> seeds;
    for (const TSeed& seed : event.fSeeds) {
      std::vector<unsigned> ids;
      for (const TCalibStation* station : seed.fSeedStations) ids.push_back(station->fId);
      seeds.push_back(ids);
      // All the seeds share the vertical direction, so each scores one point for every other seed
      // built.
      EXPECT_EQ(seed.fScore, static_cast<int>(c.seeds.size()) - 1);
    }
    EXPECT_EQ(seeds, c.seeds);
  }
}

TEST(ExperimentalT4, LonelyRemovalCanUndoThePhysicsDecision) {
  // Low-type stations: the fourth candidate, four crowns away, makes the
  // seed physical until the lonely-station removal takes it away.
  TVuEvent event(MakeEvent({SeedStation(201, 0, 0, 0, 4, 2), SeedStation(202, 1500, 0, 0, 4, 2),
                            SeedStation(203, 750, 1299, 0, 4, 2), SeedStation(204, 7500, 0, 0, 4, 2)}));
  // The value 123 cannot come from this front, so finding 750 later proves that the parameters
  // were replaced although the result is 0.
  event.fShowerParams.fXCore = 123;
  EXPECT_EQ(event.ExperimentalT4(), 0);
  EXPECT_EQ(event.fT4Flags, 0u);
  EXPECT_TRUE(event.fCandidateStations.empty());
  // Station 204 goes first, since its nearest neighbour is 6000 m away. The three left are
  // low-type and no longer physical, so they follow in candidate order.
  EXPECT_EQ(Ids(event.fAccidentalStations), (std::vector<unsigned>{204, 201, 202, 203}));
  EXPECT_DOUBLE_EQ(event.fShowerParams.fXCore, 750) << "the front was taken from the seed";
}

TEST(ExperimentalRemoveLonelyStations, InclinedShowersSetIsolatedStationsAside) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double zenithDeg;  // front along x
    double y;          // station at (0, y): its distance from the axis
    bool lonely;
  };
  // A single station has no neighbours and is removed in every case. What varies is the list it
  // goes to: at 50 degrees the axis distance must be strictly below 4000 m to count as lonely,
  // while at 70 degrees even 9000 m does.
  const Case cases[] = {
      {50, 3000, true}, {50, 3999, true}, {50, 4000, false}, {70, 9000, true}, {30, 100, false}, {nan, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "zenith " << c.zenithDeg << " y " << c.y);
    TVuEvent event(MakeEvent({SeedStation(201, 0, c.y, 0, 4)}));
    // u = 2 lies outside the unit circle and has no real zenith angle. Such a front must not count
    // as inclined, so the station becomes accidental.
    event.fShowerParams.fU = std::isnan(c.zenithDeg) ? 2 : std::sin(c.zenithDeg * kDegree);
    event.ExperimentalRemoveLonelyStations(1800, 5000, 4000);
    EXPECT_TRUE(event.fCandidateStations.empty());
    EXPECT_EQ(event.fLonelyStations.size(), c.lonely ? 1u : 0u);
    EXPECT_EQ(event.fAccidentalStations.size(), c.lonely ? 0u : 1u);
  }
}

TEST(ExperimentalRemoveLonelyStations, NeedsOneNearAndTwoFarNeighboursStrictly) {
  TVuEvent kept(MakeEvent({SeedStation(201, 0, 0, 0, 4), SeedStation(202, 1500, 0, 0, 4),
                           SeedStation(203, 3000, 0, 0, 4)}));
  // Every station has a neighbour at 1500 m and both others within 5000 m, so none is removed.
  kept.ExperimentalRemoveLonelyStations(1800, 5000, 4000);
  EXPECT_EQ(Ids(kept.fCandidateStations), (std::vector<unsigned>{201, 202, 203}));

  // 201 has no neighbour nearer than 1800 m; without it 202 and 203 have
  // one station within 5000 m each.
  TVuEvent removed(MakeEvent({SeedStation(201, 0, 0, 0, 4), SeedStation(202, 1800, 0, 0, 4),
                              SeedStation(203, 3000, 0, 0, 4)}));
  // 202 and 203 are 1200 m apart and would pass the near test. They fail the far test because
  // removing 201 takes effect before they are examined.
  removed.ExperimentalRemoveLonelyStations(1800, 5000, 4000);
  EXPECT_TRUE(removed.fCandidateStations.empty());
  EXPECT_EQ(Ids(removed.fAccidentalStations), (std::vector<unsigned>{201, 202, 203}));
}

}  // namespace
