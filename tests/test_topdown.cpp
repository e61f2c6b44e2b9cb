// Top-down selection: ordering by signal, core estimate, space and
// alignment tests, the plane-front time test, the three-station rule, the
// search over the sets of stations to exclude and the whole selection.
#include "SignalOrder.h"
#include "StationGeometry.h"
#include "TestSupport.h"
#include "kVu.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace {

using vutest::Ids;
using vutest::MakeEvent;
using vutest::MakeStation;

constexpr unsigned kMark = TVuEvent::kTopDownExcluded;
constexpr double kRow = 1299;  // distance between the rows of the 1500 m grid

class TopDown : public vutest::KVuStateTest {};

// A station of the given signal at (x, y), 1400 m high.  Its signal-to-peak
// ratio is 1, so it counts as time-over-threshold-like only when `tot`.
TCalibStation Tank(unsigned id, double x, double y, int timeNs, float signal, bool tot = true) {
  TCalibStation station = MakeStation(id, x, y, timeNs);
  station.fSignal = signal;
  station.fPeak = signal;
  station.fTot = tot;
  return station;
}

// The three stations of an elementary triangle of the 1500 m grid, times 0.
std::vector<TCalibStation> GridTriangle() {
  return {Tank(201, 0, 0, 0, 30), Tank(202, 1500, 0, 0, 20), Tank(203, 750, kRow, 0, 10)};
}

// Four stations on the corners of a 1500 m square around (0, 0) with the
// given times (ns), in the order (+,+), (-,+), (-,-), (+,-).
std::vector<TCalibStation> Square(int t0, int t1, int t2, int t3) {
  return {Tank(211, 750, 750, t0, 10), Tank(212, -750, 750, t1, 10), Tank(213, -750, -750, t2, 10),
          Tank(214, 750, -750, t3, 10)};
}

// The process-wide timing mode as a pattern check leaves it: residual
// limits on after a good pattern of four stations, off after a three-station
// check.
void SetTimingMode(bool limits) {
  TVuEvent event(MakeEvent(limits ? Square(0, 0, 0, 0) : GridTriangle()));
  ASSERT_TRUE(event.PatternRecovering());
}

void SetCore(TVuEvent& event, double x, double y, double z, double t) {
  event.fShowerParams.fXCore = x;
  event.fShowerParams.fYCore = y;
  event.fShowerParams.fZCore = z;
  event.fShowerParams.fCoreTime = t;
}

void SetDirection(TVuEvent& event, double u, double v) {
  event.fShowerParams.fU = u;
  event.fShowerParams.fV = v;
}

void Mark(TVuEvent& event, const std::vector<unsigned>& ids) {
  for (TCalibStation* station : event.fCandidateStations)
    for (const unsigned id : ids)
      if (station->fId == id) station->fError = kMark;
}

// Whether the candidates without the given stations form a good pattern;
// every mark is taken back afterwards.
bool GoodWithout(TVuEvent& event, const std::vector<unsigned>& ids) {
  Mark(event, ids);
  const bool good = event.PatternRecovering();
  for (TCalibStation* station : event.fCandidateStations) station->fError = 0;
  return good;
}

std::vector<unsigned> MarkedIds(const TVuEvent& event) {
  std::vector<unsigned> ids;
  for (const TCalibStation& station : event.fCalibStations)
    if (station.fError == kMark) ids.push_back(station.fId);
  return ids;
}

// ---------------------------------------------------------------------------
// Ordering by signal, core estimate, space and alignment tests.

TEST_F(TopDown, SignalOrderListsWeakestFirstAndExchangesEqualSignals) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    std::vector<float> signals;
    std::vector<unsigned> order;
  };
  const Case cases[] = {
      {{}, {}},
      {{4}, {0}},
      {{3, 1, 2}, {1, 2, 0}},
      {{1, 2, 3}, {0, 1, 2}},
      {{5, 5, 5}, {2, 1, 0}},  // every equal pair is exchanged
      {{2, 1, nan}, {1, 0, 2}},  // a signal that is not a number stays where it is
  };
  for (const Case& c : cases) {
    std::vector<TCalibStation> stations;
    for (std::size_t i = 0; i < c.signals.size(); ++i)
      stations.push_back(Tank(static_cast<unsigned>(201 + i), 1500.0 * static_cast<double>(i), 0, 0, c.signals[i]));
    TVuEvent event(MakeEvent(stations));
    event.fSignalOrder = {9, 9, 9, 9, 9, 9};
    event.OrderStationsBySignals();
    EXPECT_EQ(event.fSignalOrder, c.order) << c.signals.size() << " stations";
  }
}

// The order computed without the passes is theirs, whatever the ties: few
// distinct values (0 and -0 equal), signals that are not a number as
// barriers, infinities; long runs of one value among larger ones.
TEST_F(TopDown, SignalOrderWithoutThePassesIsThePassesOrder) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const float alphabet[] = {nan, -nan, 0.0f, -0.0f, 1, 2, 3, inf, -inf, 7.5f};
  std::mt19937 random(20261221);
  for (int trial = 0; trial < 3000; ++trial) {
    const std::size_t n = trial < 2500 ? random() % 40 : 200 + random() % 800;
    const std::size_t letters = 1 + random() % 10;
    const bool withNan = random() % 3 == 0;
    std::vector<float> signals;
    for (std::size_t i = 0; i < n; ++i) {
      float s = alphabet[2 + random() % (letters < 8 ? letters : 8)];
      if (withNan && random() % 9 == 0) s = alphabet[random() % 2];
      if (random() % 13 == 0) s = static_cast<float>(random() % 1000) / 7;
      signals.push_back(s);
    }
    ASSERT_EQ(vu::SignalOrderFast(signals), vu::SignalOrderLiteral(signals)) << "trial " << trial << ", " << n;
  }
}

TEST_F(TopDown, CoreIsWeightedByCubeRootAndSkipsOnlyMarkedStations) {
  TCalibStation a = Tank(201, 0, 0, 0, 8);       // weight 2
  TCalibStation b = Tank(202, 3000, 0, 300, 1);  // weight 1, status 5: still counts
  b.fZ = 1700;
  TCalibStation marked = Tank(203, 0, 3000, 5000, 27);
  TCalibStation silent = Tank(204, 9000, 9000, 9000, 0);  // weight 0
  TVuEvent event(MakeEvent({a, b, marked, silent}));
  event.fCandidateStations[1]->fError = 5;
  event.fCandidateStations[2]->fError = kMark;

  event.TopDownEstimateCore();
  EXPECT_NEAR(event.fShowerParams.fXCore, 1000, 1e-4);
  EXPECT_NEAR(event.fShowerParams.fYCore, 0, 1e-4);
  EXPECT_NEAR(event.fShowerParams.fZCore, 1500, 1e-4);
  EXPECT_NEAR(event.fShowerParams.fCoreTime, 100, 1e-4);

  // Nothing left to weigh: the core is not a number.
  event.fCandidateStations[0]->fError = kMark;
  event.fCandidateStations[1]->fError = kMark;
  event.TopDownEstimateCore();
  EXPECT_TRUE(std::isnan(event.fShowerParams.fXCore));
  EXPECT_TRUE(std::isnan(event.fShowerParams.fCoreTime));
}

TEST_F(TopDown, SpaceLimitGrowsWithEveryCandidateMarkedOrNot) {
  struct Case {
    std::string what;
    double x;           // of the far station; core at (0, 0)
    double u;
    unsigned status;    // of the far station
    unsigned extra;     // marked candidates added at the core
    bool good;
  };
  const Case cases[] = {
      {"exactly (1300 m)^2 with three candidates", 1300, 0, 0, 0, true},
      {"just beyond", 1300.01, 0, 0, 0, false},
      {"beyond, but marked", 5000, 0, kMark, 0, true},
      {"beyond, with another status", 5000, 0, 5, 0, true},
      {"beyond, vertically; close to an inclined axis", 2000, 0.8, 0, 0, true},
      {"beyond, vertically", 2000, 0, 0, 0, false},
      {"exactly 4 x (1300 m)^2 with six candidates", 2600, 0, 0, 3, true},
      {"just beyond it", 2600.01, 0, 0, 3, false},
  };
  for (const Case& c : cases) {
    std::vector<TCalibStation> stations = {Tank(201, 0, 0, 0, 10), Tank(202, 0, 100, 0, 10),
                                           Tank(203, c.x, 0, 0, 10)};
    for (unsigned k = 0; k < c.extra; ++k) stations.push_back(Tank(210 + k, 0, 0, 0, 10));
    TVuEvent event(MakeEvent(stations));
    event.fCandidateStations[2]->fError = c.status;
    for (unsigned k = 0; k < c.extra; ++k) event.fCandidateStations[3 + k]->fError = kMark;
    SetCore(event, 0, 0, 1400, 0);
    SetDirection(event, c.u, 0);
    EXPECT_EQ(event.TopDownIsGoodSpaceConfig(), c.good) << c.what;
  }
  TVuEvent empty(MakeEvent({}));
  EXPECT_TRUE(empty.TopDownIsGoodSpaceConfig());
}

TEST_F(TopDown, AlignmentLooksAtTheSpreadAlongAndAcrossTheLongAxis) {
  struct Case {
    std::string what;
    std::vector<TCalibStation> stations;
    std::vector<std::size_t> marked;
    bool aligned;
  };
  const Case cases[] = {
      {"no candidate", {}, {}, true},
      {"one station", {Tank(201, 500, 700, 0, 1)}, {}, true},
      {"three at one point", {Tank(201, 5, 5, 0, 1), Tank(202, 5, 5, 0, 1), Tank(203, 5, 5, 0, 1)}, {}, true},
      {"elementary triangle of the 1500 m grid", GridTriangle(), {}, false},
      {"the triangle with one station marked", GridTriangle(), {2}, true},
      {"every station marked", GridTriangle(), {0, 1, 2}, true},
      {"cluster within 100 m", {Tank(201, 0, 0, 0, 1), Tank(202, 100, 0, 0, 1), Tank(203, 0, 100, 0, 1)}, {}, true},
      {"band along a row",
       {Tank(201, 0, 0, 0, 1), Tank(202, 1500, 100, 0, 1), Tank(203, 3000, -100, 0, 1), Tank(204, 4500, 0, 0, 1)},
       {},
       true},
      {"diagonal band",
       {Tank(201, 0, 0, 0, 1), Tank(202, 750, kRow, 0, 1), Tank(203, 1500, 2 * kRow + 150, 0, 1)},
       {},
       true},
  };
  for (const Case& c : cases) {
    TVuEvent event(MakeEvent(c.stations));
    for (const std::size_t position : c.marked) event.fCandidateStations[position]->fError = kMark;
    EXPECT_EQ(event.TopDownIsAligned(), c.aligned) << c.what;
  }
}

// ---------------------------------------------------------------------------
// Time corrections and the time test.  The tests place the core themselves.

TEST_F(TopDown, CorrectionsUseTheHeightAboveTheCoreAndTheCurrentDirection) {
  TCalibStation high = Tank(201, 1000, 0, 0, 10);
  high.fZ = 1400 + 299.792458;  // 1000 ns of light travel above the core
  TVuEvent event(MakeEvent({high}));
  SetCore(event, 0, 0, 1400, 0);

  SetDirection(event, 0, 0);
  EXPECT_NEAR(event.TopDownCorrectTimeAltitude(0), 1000, 1e-9);
  SetDirection(event, 0.6, 0);  // cos(zenith) 0.8; axis distance^2 = 1000^2 - 600^2
  EXPECT_NEAR(event.TopDownCorrectTimeAltitude(0), 800, 1e-9);
  EXPECT_NEAR(event.TopDownCorrectTimeAltitudeCurv(0), 800 - 0.5 * 0.00014 * 0.8 * 640000 / 0.299792458, 1e-9);

  // No physical direction: cos(zenith) counts as 0.
  for (const auto& [u, v] : {std::pair{1.0, 0.0}, std::pair{0.8, 0.6}, std::pair{2.0, 0.0}}) {
    SetDirection(event, u, v);
    EXPECT_EQ(event.TopDownCorrectTimeAltitude(0), 0) << u << " " << v;
    EXPECT_EQ(event.TopDownCorrectTimeAltitudeCurv(0), 0) << u << " " << v;
  }
  EXPECT_TRUE(std::isnan(event.TopDownCorrectTimeAltitude(1)));
  EXPECT_TRUE(std::isnan(event.TopDownCorrectTimeAltitudeCurv(-1)));
}

TEST_F(TopDown, SingularFitIsRejectedAndLeavesTheShowerParameters) {
  SetTimingMode(false);  // a non-singular fit would pass
  struct Case {
    std::string what;
    std::vector<TCalibStation> stations;
  };
  const Case cases[] = {
      // Rounding leaves the determinant of these two at -0.003 instead of 0.
      {"two stations", {Tank(201, 1500.3, 0.7, 0, 10), Tank(202, 750.1, 1299.9, 500, 10)}},
      {"two stations and a marked one",
       {Tank(201, 1500.3, 0.7, 0, 10), Tank(202, 750.1, 1299.9, 500, 10), Tank(203, 0, 1500, 0, 10)}},
      {"four stations on a line through the core",
       {Tank(201, 0, 0, 0, 10), Tank(202, 1500, 0, 100, 10), Tank(203, 3000, 0, 0, 10), Tank(204, 4500, 0, 0, 10)}},
      {"no station", {}},
  };
  for (const Case& c : cases) {
    TVuEvent event(MakeEvent(c.stations));
    if (event.fCandidateStations.size() == 3) event.fCandidateStations[2]->fError = kMark;
    SetCore(event, 0, 0, 1400, 0);
    SetDirection(event, 0.25, -0.125);
    event.fShowerParams.fPlaneTime = 77;
    EXPECT_FALSE(event.TopDownIsGoodTimeConfig(0)) << c.what;
    EXPECT_EQ(event.fShowerParams.fU, 0.25) << c.what;
    EXPECT_EQ(event.fShowerParams.fV, -0.125) << c.what;
    EXPECT_EQ(event.fShowerParams.fPlaneTime, 77) << c.what;
  }
}

TEST_F(TopDown, ThreeStationsOnlyAskForAPhysicalDirection) {
  const double c = vu::kSpeedOfLight;
  for (const bool limits : {false, true}) {
    SetTimingMode(limits);
    // Times of a front with u = 0.3, v = -0.2; the plane passes through all.
    std::vector<TCalibStation> stations = GridTriangle();
    for (TCalibStation& station : stations)
      station.fTimeOffset = static_cast<int>(std::lround(-(0.3 * station.fX - 0.2 * station.fY) / c));
    TVuEvent event(MakeEvent(stations));
    SetCore(event, 0, 0, 1400, 0);
    EXPECT_TRUE(event.TopDownIsGoodTimeConfig(0));
    EXPECT_NEAR(event.fShowerParams.fU, 0.3, 1e-3);
    EXPECT_NEAR(event.fShowerParams.fV, -0.2, 1e-3);

    // 10 us across 1500 m: faster than light.  The fit is stored anyway.
    event.fCandidateStations[1]->fTimeOffset = -10000;
    EXPECT_FALSE(event.TopDownIsGoodTimeConfig(0));
    EXPECT_GT(event.fShowerParams.fU, 1);
  }
}

TEST_F(TopDown, ResidualLimitsApplyOnlyAfterAPatternCheckAskedForThem) {
  // A saddle of +-5 us on the corners of a square fits no plane.
  for (const bool limits : {false, true}) {
    SetTimingMode(limits);
    TVuEvent event(MakeEvent(Square(5000, -5000, 5000, -5000)));
    SetCore(event, 0, 0, 1400, 0);
    EXPECT_EQ(event.TopDownIsGoodTimeConfig(0), !limits);
  }
}

TEST_F(TopDown, ResidualAndRootLimitsIncludeTheirBounds) {
  SetTimingMode(true);
  // Times 3 ns above the residual wanted, and the core time at 3 ns: these
  // station times are exact in double.  Every fit below is the plane T = 0,
  // vertical, so the tolerance factor is 1.
  auto at = [](int residual) { return residual + 3; };
  struct Case {
    std::string what;
    std::vector<TCalibStation> stations;
    bool good;
  };
  const Case cases[] = {
      // Four stations: root sqrt(4 x 200^2) = 400 = 2 x 200 ns.
      {"root at its limit", Square(at(200), at(-200), at(200), at(-200)), true},
      {"root above it", Square(at(201), at(-201), at(201), at(-201)), false},
      // Six stations, one 1000 ns late: limit 4 x 250 ns; root 632 ns < 800 ns.
      {"residual at its limit",
       {Tank(201, 0, 0, at(1000), 10), Tank(202, 1500, 0, at(-200), 10), Tank(203, -750, kRow, at(-200), 10),
        Tank(204, -750, -kRow, at(-200), 10), Tank(205, 750, 0, at(-200), 10), Tank(206, -750, 0, at(-200), 10)},
       true},
      {"residual above it",
       {Tank(201, 0, 0, at(1001), 10), Tank(202, 1500, 0, at(-200), 10), Tank(203, -750, kRow, at(-200), 10),
        Tank(204, -750, -kRow, at(-200), 10), Tank(205, 750, 0, at(-200), 10), Tank(206, -750, 0, at(-200), 10)},
       false},
  };
  for (const Case& c : cases) {
    TVuEvent event(MakeEvent(c.stations));
    for (const TCalibStation* station : event.fCandidateStations)
      ASSERT_EQ(vu::StationTimeNs(*station), station->fTimeOffset) << c.what;
    SetCore(event, 0, 0, 1400, 3);
    EXPECT_EQ(event.TopDownIsGoodTimeConfig(0), c.good) << c.what;
  }
}

TEST_F(TopDown, InclinedFrontsNarrowTheLimitsDownToAFloor) {
  SetTimingMode(true);
  // Front times -(u X) / c with u = k c / 750, so that the corners at
  // X = +-750 m are k ns early or late; a saddle of +-s on top.  Four
  // stations: the root is 2 s, its limit 400 ns x max(w, 0.2).
  struct Case {
    std::string what;
    int k;
    int s;
    bool good;
  };
  const Case cases[] = {
      {"w = 0.85, root 200 ns", 1300, 100, true},  // limit 342 ns
      {"w = 0.85, root 360 ns", 1300, 180, false},
      {"w = 0.15, floor 0.2, root 70 ns", 2475, 35, true},  // limit 80 ns, not 58 ns
      {"w = 0.15, floor 0.2, root 90 ns", 2475, 45, false},
      {"u > 1, floor 0.2, root 70 ns", 2600, 35, true},
  };
  for (const Case& c : cases) {
    TVuEvent event(MakeEvent(Square(-c.k + c.s, c.k - c.s, c.k + c.s, -c.k - c.s)));
    SetCore(event, 0, 0, 1400, 0);
    EXPECT_EQ(event.TopDownIsGoodTimeConfig(0), c.good) << c.what;
    EXPECT_NEAR(event.fShowerParams.fU, c.k * vu::kSpeedOfLight / 750, 1e-9) << c.what;
  }
}

TEST_F(TopDown, HeightCorrectionEntersTheFitButNotTheResiduals) {
  SetTimingMode(true);
  // A vertical front; one corner 180 m above the core is reached 600 ns
  // earlier.  Its correction (600.4 ns) makes the fit a flat plane, but the
  // residuals are taken from the uncorrected times: -600 ns, beyond the
  // 500 ns limit.  Uncorrected, the fit spreads the 600 ns over the four
  // corners (residuals of 150 ns, root 300 ns) and passes.
  std::vector<TCalibStation> stations = Square(-600, 0, 0, 0);
  stations[0].fZ = 1580;
  for (const int correction : {0, 1}) {
    TVuEvent event(MakeEvent(stations));
    SetCore(event, 0, 0, 1400, 0);
    SetDirection(event, 0, 0);
    EXPECT_EQ(event.TopDownIsGoodTimeConfig(correction), correction == 0) << correction;
    EXPECT_NEAR(event.fShowerParams.fU, correction == 0 ? 0.06 : 0, 1e-4) << correction;
  }
}

// ---------------------------------------------------------------------------
// Three-station rule and pattern check.

TEST_F(TopDown, ThreeStationRuleNeedsTwoTotLikeStationsAndATriangleOfFairSize) {
  struct Case {
    std::string what;
    std::vector<TCalibStation> stations;
    bool good;
  };
  auto ratio = [](TCalibStation station, float signal, float peak) {
    station.fTot = false;
    station.fSignal = signal;
    station.fPeak = peak;
    return station;
  };
  const TCalibStation q = Tank(201, 0, 0, 0, 10);
  const Case cases[] = {
      {"elementary triangle of the 1500 m grid", GridTriangle(), true},
      {"elementary triangle of the 750 m grid",
       {Tank(201, 0, 0, 0, 10), Tank(202, 750, 0, 0, 10), Tank(203, 375, 649.5, 0, 10)},
       true},
      {"three in a row", {Tank(201, 0, 0, 0, 10), Tank(202, 1500, 0, 0, 10), Tank(203, 3000, 0, 0, 10)}, false},
      {"area exactly 1.2e6 m^2", {q, Tank(202, 2000, 0, 0, 10), Tank(203, 0, 1200, 0, 10)}, true},
      {"area above", {q, Tank(202, 2000, 0, 0, 10), Tank(203, 0, 1200.5, 0, 10)}, false},
      {"area exactly 2e5 m^2", {q, Tank(202, 1000, 0, 0, 10), Tank(203, 0, 400, 0, 10)}, true},
      {"area below", {q, Tank(202, 1000, 0, 0, 10), Tank(203, 0, 399.5, 0, 10)}, false},
      {"longest side exactly 3100 m", {q, Tank(202, 3100, 0, 0, 10), Tank(203, 1550, 400, 0, 10)}, true},
      {"longest side above", {q, Tank(202, 3100.5, 0, 0, 10), Tank(203, 1550, 400, 0, 10)}, false},
      {"one time-over-threshold station",
       {Tank(201, 0, 0, 0, 10), Tank(202, 1500, 0, 0, 10, false), Tank(203, 750, kRow, 0, 10, false)},
       false},
      {"second by a signal twice its peak",
       {q, ratio(Tank(202, 1500, 0, 0, 10), 20, 10), Tank(203, 750, kRow, 0, 10, false)},
       true},
      {"second by a ratio of 1.6 in single precision, above 1.6",
       {q, ratio(Tank(202, 1500, 0, 0, 10), 1.6f, 1), Tank(203, 750, kRow, 0, 10, false)},
       true},
      {"ratio 1.5 is not enough",
       {q, ratio(Tank(202, 1500, 0, 0, 10), 15, 10), Tank(203, 750, kRow, 0, 10, false)},
       false},
      {"faster than light",
       {Tank(201, 0, 0, 0, 10), Tank(202, 1500, 0, 9000, 10), Tank(203, 750, kRow, 0, 10)},
       false},
  };
  for (const Case& c : cases) {
    TVuEvent event(MakeEvent(c.stations));
    event.fAligned = 5;
    EXPECT_EQ(event.PatternRecovering(), c.good) << c.what;
    EXPECT_EQ(event.fAligned, 0) << c.what;
  }
}

TEST_F(TopDown, ThreeStationRuleTakesTheFirstThreeUnmarkedStations) {
  // The front of u = 0.4 through the triangle; a fourth station, faster
  // than light against the others, is marked and left out.
  const double c = vu::kSpeedOfLight;
  std::vector<TCalibStation> stations = {Tank(204, 1500, 2 * kRow, -20000, 10)};
  for (TCalibStation station : GridTriangle()) {
    station.fTimeOffset = static_cast<int>(std::lround(-0.4 * station.fX / c));
    stations.push_back(station);
  }
  TVuEvent event(MakeEvent(stations));
  EXPECT_FALSE(event.Recover3Stations());  // the first three include 204
  event.fCandidateStations[0]->fError = kMark;
  EXPECT_TRUE(event.Recover3Stations());
  EXPECT_NEAR(event.fShowerParams.fU, 0.4, 1e-3);
  EXPECT_NEAR(event.fShowerParams.fV, 0, 1e-3);
  TVuEvent triangle(MakeEvent(GridTriangle()));
  triangle.TopDownEstimateCore();  // the marked station has no weight
  EXPECT_EQ(event.fShowerParams.fXCore, triangle.fShowerParams.fXCore);
  EXPECT_EQ(event.fShowerParams.fYCore, triangle.fShowerParams.fYCore);
}

TEST_F(TopDown, PatternCheckAcceptsAlignedPatternsAndFlagsThem) {
  struct Case {
    std::string what;
    std::vector<TCalibStation> stations;
    bool good;
    int aligned;
  };
  const Case cases[] = {
      {"square", Square(0, 0, 0, 0), true, 0},
      {"band along a row of the 750 m grid",
       {Tank(201, 0, 0, 0, 10), Tank(202, 750, 60, 0, 10), Tank(203, 1500, -60, 0, 10), Tank(204, 2250, 0, 0, 10)},
       true,
       1},
      // Limit 2 x (1300 m)^2; the far station lies about 3 km from the core.
      {"one station too far from the axis",
       {Tank(201, 0, 0, 0, 10), Tank(202, 1500, 0, 0, 10), Tank(203, 750, kRow, 0, 10), Tank(204, 4500, 0, 0, 10)},
       false,
       0},
      {"one station 2 us late", Square(2000, 0, 0, 0), false, 0},
  };
  for (const Case& c : cases) {
    TVuEvent event(MakeEvent(c.stations));
    event.fAligned = 5;
    EXPECT_EQ(event.PatternRecovering(), c.good) << c.what;
    EXPECT_EQ(event.fAligned, c.aligned) << c.what;
  }
}

TEST_F(TopDown, PatternCheckStoppedBeforeTheCorrectedFitLeavesLimitsOff) {
  TVuEvent far(MakeEvent(
      {Tank(201, 0, 0, 0, 10), Tank(202, 1500, 0, 0, 10), Tank(203, 750, kRow, 0, 10), Tank(204, 4500, 0, 0, 10)}));
  TVuEvent saddle(MakeEvent(Square(5000, -5000, 5000, -5000)));
  SetTimingMode(true);
  ASSERT_FALSE(far.PatternRecovering());
  SetCore(saddle, 0, 0, 1400, 0);
  EXPECT_TRUE(saddle.TopDownIsGoodTimeConfig(0));
}

// ---------------------------------------------------------------------------
// Exclusion search.

// Five stations of the 1500 m grid
//
//          P4 (1500, 2598)
//     P2 (750, 1299)   P3 (2250, 1299)
//   P0 (0, 0)     P1 (1500, 0)
//
// with times P0, P1, P2 at 0, P3 2 us late and P4 2 us early, so that no
// four of them fit a plane; P1 and P4 are not time-over-threshold-like.
// By signal the order is P3, P0, P1, P4, P2 (positions 0 to 4); the list
// order is P2, P4, P0, P3, P1.  Three stations are left after two are
// taken away; in search order:
//   {0, 1}: P1, P4, P2   two stations not time-over-threshold-like: fails
//   {0, 2}: P0, P4, P2   in a row: fails
//   {1, 2}: P3, P4, P2   elementary triangle, physical direction: good
//   {0, 3}: P0, P1, P2   also good, but comes later
std::vector<TCalibStation> FiveStations() {
  return {Tank(202, 750, kRow, 0, 25), Tank(204, 1500, 2 * kRow, -2000, 20, false), Tank(200, 0, 0, 0, 10),
          Tank(203, 2250, kRow, 2000, 5), Tank(201, 1500, 0, 0, 15, false)};
}

TEST_F(TopDown, SearchStopsAtTheFirstGoodSetInItsOrder) {
  TVuEvent event(MakeEvent(FiveStations()));
  event.OrderStationsBySignals();
  ASSERT_EQ(event.fSignalOrder, (std::vector<unsigned>{3, 2, 4, 1, 0}));
  ASSERT_FALSE(event.PatternRecovering());
  ASSERT_TRUE(GoodWithout(event, {203, 204}));  // {0, 3}

  event.fRecoveryBounds = {0, 5};
  EXPECT_FALSE(event.RecoverNStations(1));  // uses only fRecoveryBounds[0]: nothing to try
  event.fRecoveryBounds = {5};
  EXPECT_FALSE(event.RecoverNStations(1));  // no single station
  EXPECT_TRUE(MarkedIds(event).empty());

  event.fRecoveryBounds = {0, 5};
  EXPECT_TRUE(event.RecoverNStations(2));
  EXPECT_EQ(MarkedIds(event), (std::vector<unsigned>{200, 201}));  // positions 1 and 2
  EXPECT_EQ(event.fRecoveryBounds, (std::vector<unsigned>{2, 5}));
}

TEST_F(TopDown, SearchRefusesBoundsOrOrderThatDoNotFitTheLists) {
  TVuEvent event(MakeEvent(FiveStations()));
  event.OrderStationsBySignals();
  struct Case {
    std::string what;
    std::vector<unsigned> bounds;
    std::vector<unsigned> order;
    int count;
  };
  const Case cases[] = {
      {"no bounds", {}, event.fSignalOrder, 1},
      {"fewer bounds than stations to exclude", {0, 5}, event.fSignalOrder, 3},
      {"a bound beyond the order", {6}, event.fSignalOrder, 1},
      {"an order beyond the candidates", {0, 5}, {3, 2, 4, 1, 5}, 2},
  };
  for (const Case& c : cases) {
    event.fRecoveryBounds = c.bounds;
    event.fSignalOrder = c.order;
    EXPECT_FALSE(event.RecoverNStations(c.count)) << c.what;
    EXPECT_TRUE(MarkedIds(event).empty()) << c.what;
  }
}

// ---------------------------------------------------------------------------
// The whole selection.

TEST_F(TopDown, SelectionCleansTheListsFirst) {
  kVu::BadStations.push_back(250);
  TCalibStation external = Tank(205, 750, 750, 0, 10);
  external.fTriggerBits = 16;
  TCalibStation low = Tank(206, 750, 750, 0, 10);
  low.fAltitude = 900;
  TCalibStation oldTrigger = Tank(207, 750, 750, 0, 10);
  oldTrigger.fTriggerBits = 0x400;
  std::vector<TCalibStation> stations = Square(0, 0, 0, 0);
  for (TCalibStation& station : stations) {
    station.fX += 750;
    station.fY += 750;
  }
  stations.insert(stations.end(), {external, low, Tank(250, 0, 750, 0, 10), oldTrigger, Tank(208, 20000, 0, 0, 10)});

  for (const bool newTriggers : {false, true}) {
    TVuEvent event(MakeEvent(stations));
    EXPECT_TRUE(event.TopDownSelection(newTriggers));
    EXPECT_EQ(Ids(event.fCandidateStations), newTriggers ? (std::vector<unsigned>{211, 212, 213, 214, 207})
                                                         : (std::vector<unsigned>{211, 212, 213, 214}));
    // Without the new triggers the external trigger, which has none of their
    // bits, is set aside before it can be found accidental.
    using List = std::vector<unsigned>;
    EXPECT_EQ(Ids(event.fSecondaryStations), newTriggers ? List() : List({205, 207}));
    EXPECT_EQ(Ids(event.fAccidentalStations), newTriggers ? List({205, 208}) : List({208}));
    EXPECT_EQ(Ids(event.fRejectedStations), (std::vector<unsigned>{250, 206}));
  }
}

TEST_F(TopDown, TwoCandidatesAfterCleaningFailBeforeAnyPatternCheck) {
  TCalibStation low = Tank(203, 750, kRow, 0, 10);
  low.fAltitude = 900;
  TVuEvent event(MakeEvent({Tank(201, 0, 0, 0, 10), Tank(202, 1500, 0, 0, 10), low}));
  event.fAligned = 42;
  EXPECT_FALSE(event.TopDownSelection(true));
  EXPECT_EQ(event.fAligned, 42);
  EXPECT_TRUE(event.fCandidateStations.empty());  // two stations are always lonely
  EXPECT_EQ(Ids(event.fAccidentalStations), (std::vector<unsigned>{201, 202}));
}

TEST_F(TopDown, ThreeCandidatesAreJudgedOnlyByTheThreeStationRule) {
  for (const bool tot : {true, false}) {
    std::vector<TCalibStation> stations = GridTriangle();
    stations[1].fTot = tot;
    stations[2].fTot = false;
    TVuEvent event(MakeEvent(stations));
    EXPECT_EQ(event.TopDownSelection(true), tot);
    EXPECT_EQ(Ids(event.fCandidateStations), (std::vector<unsigned>{201, 202, 203}));
    EXPECT_TRUE(event.fAccidentalStations.empty());
  }
}

TEST_F(TopDown, FourCandidatesTryEachStationWeakestFirst) {
  // An elementary triangle P0, P1, P2 at times 0 and P3 = (2250, 1299)
  // 3 us late; P0 and P3 are not time-over-threshold-like.  Weakest first:
  // without P1 two such stations remain (fails), without P3 the triangle
  // remains (good).  Without P0, tried later, P1, P2, P3 would be good too.
  TVuEvent event(MakeEvent({Tank(200, 0, 0, 0, 10, false), Tank(201, 1500, 0, 0, 3), Tank(202, 750, kRow, 0, 20),
                            Tank(203, 2250, kRow, 3000, 5, false)}));
  ASSERT_TRUE(GoodWithout(event, {200}));
  ASSERT_FALSE(GoodWithout(event, {201}));
  EXPECT_TRUE(event.TopDownSelection(true));
  EXPECT_EQ(Ids(event.fCandidateStations), (std::vector<unsigned>{200, 201, 202}));
  EXPECT_EQ(Ids(event.fAccidentalStations), (std::vector<unsigned>{203}));
  EXPECT_EQ(MarkedIds(event), (std::vector<unsigned>{203}));
}

TEST_F(TopDown, TwoStationsAreTakenAwayInSearchOrderNotBySmallestSignal) {
  TVuEvent event(MakeEvent(FiveStations()));
  EXPECT_TRUE(event.TopDownSelection(true));
  EXPECT_EQ(Ids(event.fCandidateStations), (std::vector<unsigned>{202, 204, 203}));
  EXPECT_EQ(Ids(event.fAccidentalStations), (std::vector<unsigned>{200, 201}));
  EXPECT_EQ(MarkedIds(event), (std::vector<unsigned>{200, 201}));
}

// The budget of pattern checks, set for one test.
class SearchBudget {
public:
  explicit SearchBudget(unsigned long long checks) { kVu::UseSearchBudget(checks); }
  ~SearchBudget() { kVu::UseSearchBudget(0); }
  SearchBudget(const SearchBudget&) = delete;
  SearchBudget& operator=(const SearchBudget&) = delete;
};

TEST_F(TopDown, BudgetStopsTheSelectionBeforeTheCheckItRefuses) {
  // FiveStations: the check of all five, the five sets of one, then {0, 1},
  // {0, 2} and the good {1, 2}: nine checks.
  struct Case {
    unsigned long long budget;
    bool selected;
    bool truncated;
    std::vector<unsigned> bounds;  // fRecoveryBounds afterwards
  };
  const Case cases[] = {
      {0, true, false, {2, 5}},  // no limit
      {9, true, false, {2, 5}},
      {8, false, true, {2, 5}},  // stops before {1, 2}: the bounds hold its positions
      {6, false, true, {1, 5}},  // every set of one tried; stops before {0, 1}
      {2, false, true, {5}},     // one set of one tried
      {1, false, true, {5}},     // only the first check
  };
  for (const Case& c : cases) {
    const SearchBudget budget(c.budget);
    TVuEvent event(MakeEvent(FiveStations()));
    EXPECT_EQ(event.TopDownSelection(true), c.selected) << c.budget;
    EXPECT_EQ(event.fSearchTruncated, c.truncated) << c.budget;
    EXPECT_EQ(event.fRecoveryBounds, c.bounds) << c.budget;
    EXPECT_EQ(MarkedIds(event), c.selected ? (std::vector<unsigned>{200, 201}) : std::vector<unsigned>())
        << c.budget;
    EXPECT_EQ(event.fCandidateStations.size(), c.selected ? 3u : 5u) << c.budget;
    if (!c.truncated) continue;
    // A later selection without a limit starts afresh.
    kVu::UseSearchBudget(0);
    EXPECT_TRUE(event.TopDownSelection(true)) << c.budget;
    EXPECT_FALSE(event.fSearchTruncated) << c.budget;
  }
}

TEST_F(TopDown, BudgetThatEveryCheckFitsTruncatesNothing) {
  // Four stations of which no three are good: the first check and the four
  // sets of one, five checks in all, and nothing more to try.
  std::vector<TCalibStation> stations = Square(0, 5000, -5000, 9000);
  for (TCalibStation& station : stations) station.fTot = false;
  for (const unsigned long long checks : {5ull, 4ull}) {
    const SearchBudget budget(checks);
    TVuEvent event(MakeEvent(stations));
    EXPECT_FALSE(event.TopDownSelection(true)) << checks;
    EXPECT_EQ(event.fSearchTruncated, checks == 4) << checks;
  }
}

// A good triangle of strong stations with `accidentals` weak stations
// around it whose times are tens of microseconds off; none of them is
// time-over-threshold-like.  Only the triangle forms a good pattern.
std::vector<TCalibStation> TriangleAmongAccidentals(unsigned accidentals) {
  const double spots[][2] = {{3000, 0},        {2250, kRow},      {-750, kRow},  {-1500, 0},
                             {-750, -kRow},    {750, -kRow},      {2250, -kRow}, {1500, 2 * kRow},
                             {0, 2 * kRow},    {3750, kRow}};
  const int times[] = {31000, -27000, 45000, -39000, 22000, -51000, 36000, -24000, 58000, -33000};
  std::vector<TCalibStation> stations = {Tank(201, 0, 0, 0, 100), Tank(202, 1500, 0, 0, 90),
                                         Tank(203, 750, kRow, 0, 80)};
  for (unsigned k = 0; k < accidentals; ++k)
    stations.push_back(Tank(300 + k, spots[k][0], spots[k][1], times[k], static_cast<float>(k + 1), false));
  return stations;
}

TEST_F(TopDown, AtMostNineStationsAreTakenAway) {
  TVuEvent nine(MakeEvent(TriangleAmongAccidentals(9)));
  EXPECT_TRUE(nine.TopDownSelection(true));
  EXPECT_EQ(Ids(nine.fCandidateStations), (std::vector<unsigned>{201, 202, 203}));
  EXPECT_EQ(nine.fAccidentalStations.size(), 9u);

  TVuEvent ten(MakeEvent(TriangleAmongAccidentals(10)));
  EXPECT_FALSE(ten.TopDownSelection(true));
  EXPECT_EQ(ten.fCandidateStations.size(), 13u);  // as the cleaning left them
  EXPECT_TRUE(ten.fAccidentalStations.empty());
  EXPECT_TRUE(MarkedIds(ten).empty());
}

// A shower on the 1500 m grid, zenith 30 degrees towards +x (u = 0.5,
// v = 0), core near (1300, 300), with two accidental stations.
//
//            404 (40)      405 (25)      408* (3.5)
//       401 (12)     402 (85)      403 (3.0)
//            406 (18)      407* (1.2)
//
// Signals in VEM; heights 1380 m to 1421 m.  Shower stations have the
// front's times 10000 ns - (0.5 x + 0.866 (z - 1400)) / c, rounded to the
// ns; 407 is 6 us late and 408 4 us early.
//
// By hand:
// - Cleaning keeps all eight: each has a neighbour at 1500 m and more
//   within 5 km.
// - Signal order: 407, 403, 408, 401, 406, 405, 404, 402.
// - A pattern that still holds 407 or 408 fails the time test: the fit is
//   pulled off the front and a residual exceeds (n - 2) x 250 ns x cos of
//   the fitted zenith angle.  All eight fail (407 is 3457 ns late, limit
//   1056 ns); without 407 alone, 408 is 1791 ns early (limit 890 ns);
//   without 408 alone, 407 is 3147 ns late (limit 1111 ns); every other set
//   of one keeps both.  The first set of two, {407, 403}, keeps 408, which
//   is 1032 ns early (limit 585 ns).
// - The second set of two, {407, 408}, leaves the six shower stations: the
//   fitted direction is (0.5, 0), every station lies within 1650 m of the
//   axis (limit (6 x 1690000 m^2)^0.5 = 3184 m), and the fit corrected for
//   height leaves residuals of the height effect and the rounding only, at
//   most 66 ns (limit 866 ns).  407 and 408 become accidental.
std::vector<TCalibStation> ShowerWithTwoAccidentals() {
  struct Spot {
    unsigned id;
    double x, y, z;
    int time;
    float vem;
  };
  const Spot spots[] = {
      {401, 0, 0, 1412, 9965, 12},         {402, 1500, 0, 1398, 7504, 85},     {403, 3000, 0, 1380, 5054, 3.0f},
      {404, 750, kRow, 1421, 8688, 40},    {405, 2250, kRow, 1405, 6233, 25},  {406, 750, -kRow, 1390, 8778, 18},
      {407, 2250, -kRow, 1402, 12242, 1.2f}, {408, 3750, kRow, 1384, -208, 3.5f},
  };
  std::vector<TCalibStation> stations;
  for (const Spot& spot : spots) {
    TCalibStation station = Tank(spot.id, spot.x, spot.y, spot.time, spot.vem, spot.vem > 10);
    station.fZ = spot.z;
    stations.push_back(station);
  }
  return stations;
}

TEST_F(TopDown, ShowerOnTheGridLosesItsTwoAccidentalStations) {
  for (const bool infill : {false, true}) {  // the lonely-station distances ignore the infill mode
    TVuEvent event(MakeEvent(ShowerWithTwoAccidentals()));
    event.fInfillMode = infill;
    EXPECT_TRUE(event.TopDownSelection(true)) << infill;
    EXPECT_EQ(event.fSignalOrder, (std::vector<unsigned>{6, 2, 7, 0, 5, 4, 3, 1})) << infill;
    EXPECT_EQ(Ids(event.fCandidateStations), (std::vector<unsigned>{401, 402, 403, 404, 405, 406})) << infill;
    EXPECT_EQ(Ids(event.fAccidentalStations), (std::vector<unsigned>{407, 408})) << infill;
    EXPECT_EQ(MarkedIds(event), (std::vector<unsigned>{407, 408})) << infill;
    EXPECT_NEAR(event.fShowerParams.fU, 0.5, 2e-3) << infill;
    EXPECT_NEAR(event.fShowerParams.fV, 0, 2e-3) << infill;
    EXPECT_EQ(event.fAligned, 0) << infill;

    // A second run finds the marks on the station records: Init rejects
    // the two, and the six are good at once.
    EXPECT_TRUE(event.TopDownSelection(true)) << infill;
    EXPECT_EQ(Ids(event.fCandidateStations), (std::vector<unsigned>{401, 402, 403, 404, 405, 406})) << infill;
    EXPECT_TRUE(event.fAccidentalStations.empty()) << infill;
    EXPECT_EQ(Ids(event.fRejectedStations), (std::vector<unsigned>{407, 408})) << infill;
  }
}

}  // namespace
