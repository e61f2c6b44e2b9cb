// Crown distance, pair tests and the T4 search.
#include "StationGeometry.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>

namespace {

using vutest::MakeEvent;
using vutest::MakeStation;

TEST(Crown, RingsOfBothGrids) {
  struct Case {
    double x, y;
    int crown;
  };
  const Case cases[] = {
      {0, 0, 0},    {1500, 0, 1},    {750, 1300, 1}, {2250, 1300, 2}, {0, 2600, 2},
      {1800, 0, 1}, {1801, 0, 2},    {300, 0, 0},    {301, 0, 1},     {-1500, -1300, 2},
      {4500, 0, 3}, {3000, 2600, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "x " << c.x << " y " << c.y);
    EXPECT_EQ(kVu::Crown(0, c.x, 0, c.y, false), c.crown);
    EXPECT_EQ(kVu::Crown(c.x, 0, c.y, 0, false), c.crown) << "symmetric";
    EXPECT_EQ(kVu::Crown(100, 100 + c.x / 2, -50, -50 + c.y / 2, true), c.crown) << "infill";
  }
}

TEST(Crown, NoNumberOrNoIntegerIsNeverANeighbour) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(kVu::Crown(nan, 0, 0, 0, false), INT_MAX);
  EXPECT_EQ(kVu::Crown(0, 0, 0, nan, true), INT_MAX);
  EXPECT_EQ(kVu::Crown(inf, inf, 0, 0, false), INT_MAX);
  EXPECT_EQ(kVu::Crown(0, inf, 0, 0, false), INT_MAX);
  EXPECT_EQ(kVu::Crown(0, 1e13, 0, 0, false), INT_MAX);
  EXPECT_EQ(kVu::Crown(0, 1500.0 * 2147483640.0, 0, 0, false), 2147483640);
}

TEST(PairTests, LightTravelTimeIsTheLimit) {
  const double limit = 1500 / vu::kSpeedOfLight;
  EXPECT_TRUE(vu::IsTimeCompatible(1500, limit));
  EXPECT_FALSE(vu::IsTimeCompatible(1500, std::nextafter(limit, 1e9)));
  EXPECT_TRUE(vu::IsTimeCompatible(std::numeric_limits<double>::quiet_NaN(), 1e9));
  EXPECT_TRUE(vu::IsSeparated(100));
  EXPECT_FALSE(vu::IsSeparated(99.999));
  EXPECT_TRUE(vu::IsSeparated(std::numeric_limits<double>::quiet_NaN()));
}

// A centre at the origin and its first crown, in the order of the six
// directions.
const double kCrownX[] = {1500, 750, -750, -1500, -750, 750};
const double kCrownY[] = {0, 1299, 1299, 0, -1299, -1299};

// Every construction runs Init, which touches the process-wide configuration.
class T4Criteria : public vutest::KVuStateTest {};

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
  event.fCandidateStations = triangle.fCandidateStations;
  EXPECT_EQ(event.T4Criteria(), 0u) << "computed words are returned without searching";
  event.fT4Flags = TVuEvent::kT4NotComputed;
  EXPECT_EQ(event.T4Criteria(), TVuEvent::kT4ThreeStations);
}

TEST_F(T4Criteria, ThreeInARowAroundTheMiddleStation) {
  EXPECT_EQ(T4Of({MakeStation(101, 0, 0), MakeStation(102, 1500, 0), MakeStation(103, 3000, 0)}),
            TVuEvent::kT4ThreeStations);
  EXPECT_EQ(T4Of({MakeStation(101, 0, 0), MakeStation(102, 3000, 0), MakeStation(103, 6000, 0)}), 0u)
      << "no station has the other two in its first crown";
}

TEST_F(T4Criteria, FourLowTypeStationsGiveOnlyTheFourStationBit) {
  std::vector<TCalibStation> stations{MakeStation(100, 0, 0, 0, 2)};
  for (int i = 0; i < 3; ++i) stations.push_back(MakeStation(101 + i, kCrownX[i], kCrownY[i], 0, 2));
  EXPECT_EQ(T4Of(stations), TVuEvent::kT4FourStations);
  stations[0].fTriggerType = stations[1].fTriggerType = stations[2].fTriggerType = 3;
  EXPECT_EQ(T4Of(stations), TVuEvent::kT4ThreeStations | TVuEvent::kT4FourStations);
  stations.pop_back();
  EXPECT_EQ(T4Of(stations), TVuEvent::kT4ThreeStations);
}

TEST_F(T4Criteria, DoubletsAndCloseStationsNeverFormAPair) {
  EXPECT_EQ(T4Of({MakeStation(101, 0, 0), MakeStation(102, 0, 0), MakeStation(103, 1500, 0)}), 0u);
  EXPECT_EQ(T4Of({MakeStation(101, 0, 0), MakeStation(102, 99, 0), MakeStation(103, 1500, 0)}), 0u);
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
  EXPECT_EQ(T4Of({MakeStation(101, 0, 0, -5000), MakeStation(102, 1500, 0, 0), MakeStation(103, 3000, 0, -5000)}),
            TVuEvent::kT4ThreeStations);
  EXPECT_EQ(T4Of({MakeStation(101, 750, 1299, -5000), MakeStation(102, 1500, 0, 0), MakeStation(103, 0, 0, 5000)}),
            0u) << "the pair 101-103 is 1500 m apart but 10000 ns";
}

TEST_F(T4Criteria, UnusualTriggerTagsCountOnlyForFdEvents) {
  std::vector<TCalibStation> stations{MakeStation(101, 0, 0), MakeStation(102, 1500, 0), MakeStation(103, 750, 1299),
                                      MakeStation(104, 2250, 1299)};
  stations[1].fTriggerTag = 20;
  EXPECT_EQ(T4Of(stations), TVuEvent::kT4ThreeStations | TVuEvent::kT4FourStations);
  stations[2].fTriggerTag = 7;
  EXPECT_EQ(T4Of(stations), TVuEvent::kT4ThreeStations) << "three stations are left, no four";
  EXPECT_EQ(T4Of(stations, false, true), TVuEvent::kT4Fd | TVuEvent::kT4ThreeStations | TVuEvent::kT4FourStations);
  stations.pop_back();
  EXPECT_EQ(T4Of(stations, false, true), TVuEvent::kT4Fd | TVuEvent::kT4ThreeStations);
  EXPECT_EQ(T4Of({MakeStation(101, 0, 0)}, false, true), 0u) << "the FD bit never stands alone";
}

TEST_F(T4Criteria, InfillModeUsesTheDenseGrid) {
  const std::vector<TCalibStation> dense{MakeStation(101, 0, 0), MakeStation(102, 750, 0), MakeStation(103, 375, 650)};
  const std::vector<TCalibStation> regular{MakeStation(101, 0, 0), MakeStation(102, 1500, 0),
                                           MakeStation(103, 750, 1299)};
  EXPECT_EQ(T4Of(dense, true), TVuEvent::kT4ThreeStations);
  EXPECT_EQ(T4Of(regular, true), 0u);
  EXPECT_EQ(T4Of(regular, false), TVuEvent::kT4ThreeStations);
}

TEST_F(T4Criteria, FullCrownWithOneLateStation) {
  // Six neighbours of a centre: five on a vertical front, one far too late.
  std::vector<TCalibStation> stations{MakeStation(100, 0, 0)};
  for (int i = 0; i < 6; ++i) stations.push_back(MakeStation(101 + i, kCrownX[i], kCrownY[i], i == 3 ? 20000 : 0, 2));
  EXPECT_EQ(T4Of(stations), TVuEvent::kT4FourStations);
}

}  // namespace
