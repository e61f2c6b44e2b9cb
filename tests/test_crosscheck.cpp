// The literal and the fast searches leave the same state on every event:
// simulated events of every shape, built hostile events and edge values.
#include "CrossCheck.h"

#include "BenchEvents.h"
#include "CellIndex.h"
#include "PairGraph.h"
#include "Posterior.h"
#include "ReaderState.h"
#include "SelectionSteps.h"
#include "StationGeometry.h"
#include "T2Life.h"
#include "TSeed.h"
#include "TestSupport.h"
#include "TopDownBounds.h"
#include "TopDownSearch.h"
#include "TopDownState.h"
#include "kRy.h"
#include "kVu.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <iterator>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

#ifndef VU_CROSSCHECK_EVENTS
#define VU_CROSSCHECK_EVENTS 3000
#endif
constexpr std::size_t kMixedEvents = VU_CROSSCHECK_EVENTS;

// Asks `compare(i)` for the difference of the strategies on each of the
// events 0 to count - 1 and reports the first few that differ.
template <class Compare>
void ExpectNoneDiffer(std::size_t count, const std::string& what, Compare compare) {
  std::size_t differing = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const std::string difference = compare(i);
    if (difference.empty()) continue;
    if (++differing <= 3) ADD_FAILURE() << what << " event " << i << ": " << difference;
  }
  EXPECT_EQ(differing, 0u) << what << ": " << differing << " of " << count << " events differ";
}

// Checks every event.  Every second event runs with a move observer, which
// must be told the same moves.
void ExpectSameState(const std::vector<vuio::InputEvent>& events, const char* what) {
  ExpectNoneDiffer(events.size(), what, [&](std::size_t i) {
    return vucheck::CompareAllOperations(events[i], vucheck::TopDownAffordable(events[i]), i % 2 == 1);
  });
}

TEST(CrossCheck, DescriptionShowsEveryDifference) {
  const vuio::InputEvent input = vubench::ParseEventLine(vubench::CandidatesAndSecondariesLine(12));
  TVuEvent a(input.fEvent);
  TVuEvent b(input.fEvent);
  EXPECT_EQ(vucheck::DescribeEvent(a), vucheck::DescribeEvent(b));
  b.fShowerParams.fU = -0.0;  // the sign bit alone
  EXPECT_NE(vucheck::DescribeEvent(a), vucheck::DescribeEvent(b));
  TVuEvent c(input.fEvent);
  std::swap(c.fCandidateStations[0], c.fCandidateStations[1]);
  EXPECT_NE(vucheck::DescribeEvent(a), vucheck::DescribeEvent(c));
}

// Eight shards of mixed events, each from its own seed, so that CTest runs
// them side by side.
class MixedEvents : public ::testing::TestWithParam<int> {};

TEST_P(MixedEvents, StrategiesAgree) {
  ExpectSameState(vucheck::MixedEvents(20261221 + static_cast<std::uint64_t>(GetParam()), kMixedEvents), "mixed");
}

INSTANTIATE_TEST_SUITE_P(CrossCheck, MixedEvents, ::testing::Range(0, 8));

// Posterior tests: points at stations, on edges, at 1700 m, not a number;
// many stations about the point, so that the angular index of the fast
// search decides; edge values of rounding (stations on lines through the
// point, on one line, at one position, far from the origin).

using vu::posterior::Point;

constexpr double kPi = 3.14159265358979323846;

// Stations at `positions`, spread over the five lists: every seventh also
// accidental (a record in two lists), and some secondary, accidental,
// lonely or rejected.
std::unique_ptr<TVuEvent> PosteriorEvent(const std::vector<Point>& positions, bool infill, std::uint64_t seed) {
  std::vector<TCalibStation> stations;
  for (std::size_t i = 0; i < positions.size(); ++i)
    stations.push_back(vutest::MakeStation(200 + static_cast<unsigned>(i), positions[i].x, positions[i].y));
  auto event = std::make_unique<TVuEvent>(vutest::MakeEvent(stations));
  event->fInfillMode = infill;
  vucheck::Random random(seed);
  std::vector<TCalibStation*> all;
  all.swap(event->fCandidateStations);
  for (TCalibStation* station : all) {
    switch (random.Below(10)) {
      case 0: event->fSecondaryStations.push_back(station); break;
      case 1: event->fAccidentalStations.push_back(station); break;
      case 2: event->fLonelyStations.push_back(station); break;
      case 3: event->fRejectedStations.push_back(station); break;
      case 4:
        event->fCandidateStations.push_back(station);
        event->fAccidentalStations.push_back(station);
        break;
      default: event->fCandidateStations.push_back(station); break;
    }
  }
  return event;
}

// The points worth asking about: the centre, the stations, the middles and
// other points of edges, points at and about 1700 m from a station, and
// points that are not numbers.
std::vector<Point> PosteriorPointsOf(const std::vector<Point>& positions, const Point& centre,
                                     vucheck::Random& random, int rounds = 6) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  std::vector<Point> points = {centre, {nan, centre.y}, {centre.x, nan}};
  for (int k = 0; k < rounds && !positions.empty(); ++k) {
    const Point& a = positions[random.Below(positions.size())];
    const Point& b = positions[random.Below(positions.size())];
    const double t = random.Uniform();
    const double angle = random.Uniform(0, 2 * kPi);
    const double distance = k % 3 == 0 ? 1700 : k % 3 == 1 ? std::nextafter(1700.0, 0.0) : 1700.000001;
    points.push_back(a);
    points.push_back({(a.x + b.x) / 2, (a.y + b.y) / 2});
    points.push_back({a.x + t * (b.x - a.x), a.y + t * (b.y - a.y)});
    points.push_back({a.x + distance * std::cos(angle), a.y + distance * std::sin(angle)});
    points.push_back({a.x + distance, a.y});
  }
  return points;
}

// A shape of `n` positions about `centre`.
std::vector<Point> PosteriorShape(vucheck::Random& random, std::size_t n, const Point& centre, int shape) {
  std::vector<Point> positions;
  const double spacing = random.Below(2) == 0 ? 1500 : 750;
  switch (shape) {
    case 0: {  // a dense cluster
      const double radius = random.Uniform(200, 2500);
      for (std::size_t i = 0; i < n; ++i) {
        const double angle = random.Uniform(0, 2 * kPi);
        const double distance = radius * std::sqrt(random.Uniform());
        positions.push_back({centre.x + distance * std::cos(angle), centre.y + distance * std::sin(angle)});
      }
      break;
    }
    case 1:  // grid positions, with repeats
      for (std::size_t i = 0; i < n; ++i) {
        const int row = static_cast<int>(random.Below(7)) - 3;
        const int column = static_cast<int>(random.Below(7)) - 3;
        positions.push_back({centre.x + spacing * column + (row % 2 != 0 ? spacing / 2 : 0),
                             centre.y + spacing * 0.866 * row});
      }
      break;
    case 2: {  // a ring
      const double radius = random.Uniform(600, 1800);
      for (std::size_t i = 0; i < n; ++i) {
        const double angle = random.Uniform(0, 2 * kPi);
        positions.push_back({centre.x + radius * std::cos(angle), centre.y + radius * std::sin(angle)});
      }
      break;
    }
    case 3:  // three clusters two crowns apart
      for (std::size_t i = 0; i < n; ++i) {
        const double angle = static_cast<double>(i % 3) * 2 * kPi / 3 + 0.4;
        positions.push_back({centre.x + 1700 * std::cos(angle) + random.Uniform(-150, 150),
                             centre.y + 1700 * std::sin(angle) + random.Uniform(-150, 150)});
      }
      break;
    case 4: {  // on a few lines through the centre
      std::vector<double> directions;
      for (int k = 0, lines = 2 + static_cast<int>(random.Below(3)); k < lines; ++k)
        directions.push_back(random.Uniform(0, kPi));
      for (std::size_t i = 0; i < n; ++i) {
        const double angle = directions[random.Below(directions.size())];
        const double along = random.Uniform(-1700, 1700);
        positions.push_back({centre.x + along * std::cos(angle), centre.y + along * std::sin(angle)});
      }
      break;
    }
    default: {  // on one line, the centre on it
      const double angle = random.Uniform(0, kPi);
      for (std::size_t i = 0; i < n; ++i) {
        const double along = random.Uniform(-1500, 1500);
        positions.push_back({centre.x + along * std::cos(angle), centre.y + along * std::sin(angle)});
      }
      break;
    }
  }
  return positions;
}

std::string AskPosteriorAt(TVuEvent& event, const std::vector<Point>& points) {
  std::ostringstream out;
  for (const Point& p : points)
    out << ' ' << event.OldIsICRC2005Posterior(p.x, p.y) << event.IsICRC2005Posterior(p.x, p.y) << event.fCoreInTriangle
        << event.IsPos(p.x, p.y);
  return out.str();
}

// A point of the posterior tests: near the map coordinates of the array
// (about 4.5e5, 6.1e6, where positions round differently) when `far`,
// otherwise within 3 km of the origin.
Point PosteriorPoint(vucheck::Random& random, bool far) {
  return far ? Point{4.5e5 + random.Uniform(-10, 10), 6.1e6 + random.Uniform(-10, 10)}
             : Point{random.Uniform(-3000, 3000), random.Uniform(-3000, 3000)};
}

// What the literal and the fast strategy answer differently at `points` on
// the events that `make` builds ("" when nothing).
template <class Make>
std::string PosteriorDifference(Make make, const std::vector<Point>& points) {
  return vucheck::CompareStrategies(make, [&](TVuEvent& event) { return AskPosteriorAt(event, points); });
}

// Events of `smallest` to `largest` stations of every shape, about the
// origin or far from it (positions of the size of map coordinates round
// differently).
void ExpectSamePosteriorAnswers(std::size_t smallest, std::size_t largest, std::size_t events, int rounds,
                                std::uint64_t seed) {
  vucheck::Random random(seed);
  std::size_t differing = 0;
  for (std::size_t e = 0; e < events; ++e) {
    const Point centre = random.Below(3) == 0 ? Point{4.5e5 + random.Uniform(-1e4, 1e4), 6.1e6 + random.Uniform(-1e4, 1e4)}
                                              : Point{random.Uniform(-5000, 5000), random.Uniform(-5000, 5000)};
    const int shape = static_cast<int>(random.Below(6));
    const std::size_t n = smallest + random.Below(largest - smallest + 1);
    const std::vector<Point> positions = PosteriorShape(random, n, centre, shape);
    const std::vector<Point> points = PosteriorPointsOf(positions, centre, random, rounds);
    const bool infill = random.Below(4) == 0;
    const std::uint64_t listSeed = random.Next();
    const auto make = [&] { return PosteriorEvent(positions, infill, listSeed); };
    const std::string difference = PosteriorDifference(make, points);
    if (difference.empty()) continue;
    if (++differing <= 3) ADD_FAILURE() << "event " << e << " (shape " << shape << ", " << n << " stations): " << difference;
  }
  EXPECT_EQ(differing, 0u);
}

TEST(CrossCheckPosterior, FewStationsAtEdgesCornersAndTheDistanceLimit) {
  ExpectSamePosteriorAnswers(1, 30, kMixedEvents, 6, 5201);
}

TEST(CrossCheckPosterior, ManyStationsAboutThePoint) {
  ExpectSamePosteriorAnswers(65, 110, kMixedEvents / 100, 3, 5202);
}

// Whether the direct enumeration and the angular index give the grid and
// the graded test the same answers at p.
bool DirectAndIndexedAgree(const Point& p, const std::vector<Point>& positions, bool infill) {
  using vu::posterior::TriangleSearch;
  std::vector<int> crownOfPoint;
  for (const Point& q : positions) crownOfPoint.push_back(kVu::Crown(p.x, q.x, p.y, q.y, infill) <= 1 ? 1 : 2);
  const auto grid = [&](TriangleSearch search) {
    return vu::posterior::GridTriangle(p, positions.data(), positions.size(), infill, search);
  };
  const auto graded = [&](TriangleSearch search) {
    return vu::posterior::GradedTriangle(p, positions.data(), crownOfPoint.data(), positions.size(), infill, search);
  };
  return grid(TriangleSearch::kDirect) == grid(TriangleSearch::kIndexed) &&
         graded(TriangleSearch::kDirect) == graded(TriangleSearch::kIndexed);
}

// The two searches of the fast strategy on the same gathered positions:
// the angular index, which serves many stations, against the direct
// enumeration on small sets, where every rounding case is cheap to reach.
TEST(CrossCheckPosterior, AngularIndexAgreesWithTheDirectSearch) {
  vucheck::Random random(5203);
  std::size_t differing = 0;
  for (std::size_t trial = 0; trial < 5 * kMixedEvents; ++trial) {
    const Point centre{random.Uniform(-3000, 3000), random.Uniform(-3000, 3000)};
    const std::vector<Point> positions =
        PosteriorShape(random, 3 + random.Below(20), centre, static_cast<int>(random.Below(6)));
    vucheck::Random pointRandom(random.Next());
    const std::vector<Point> points = PosteriorPointsOf(positions, centre, pointRandom);
    const Point& p = points[random.Below(points.size())];
    const bool infill = random.Below(4) == 0;
    if (!DirectAndIndexedAgree(p, positions, infill))
      if (++differing <= 3) ADD_FAILURE() << "trial " << trial;
  }
  EXPECT_EQ(differing, 0u);
}

// Positions nearly on a straight line beside p, exactly as computed: on an
// arc of radius 10^8 to 10^17 m or in a band 10^-14 to 10^-4 m wide, with
// gaps of up to 200 m and some of a few micrometres (short sides), so that
// many triangles are thin and some are degenerate in rounding.
std::vector<Point> NearlyStraightLine(vucheck::Random& random, std::size_t n, const Point& p) {
  const double turn = random.Uniform(0, kPi);
  const Point along{std::cos(turn), std::sin(turn)};
  const Point across{-along.y, along.x};
  const double beside = random.Uniform(-300, 300);
  const bool arc = random.Below(2) == 0;
  const double bend = arc ? std::pow(10.0, random.Uniform(8, 17)) : std::pow(10.0, random.Uniform(-14, -4));
  double t = random.Uniform(-1500, 0);
  std::vector<Point> positions;
  for (std::size_t i = 0; i < n; ++i) {
    t += random.Below(5) == 0 ? std::pow(10.0, random.Uniform(-6, -2)) : random.Uniform(0, 200);
    const double off = beside + (arc ? t * t / (2 * bend) : bend * random.Uniform(-1, 1));
    positions.push_back({p.x + t * along.x + off * across.x, p.y + t * along.y + off * across.y});
  }
  return positions;
}

// The thin triangles of nearly straight lines, looked for from one corner
// with windows that depend on the lengths of its sides: against the direct
// enumeration, on sets where some answer and some do not.
TEST(CrossCheckPosterior, AngularIndexOnNearlyStraightLines) {
  vucheck::Random random(5205);
  std::size_t differing = 0, answering = 0;
  const std::size_t trials = kMixedEvents;
  for (std::size_t trial = 0; trial < trials; ++trial) {
    const Point p = PosteriorPoint(random, random.Below(4) == 0);
    const std::vector<Point> positions = NearlyStraightLine(random, 20 + random.Below(random.Below(2) == 0 ? 45 : 150), p);
    const bool infill = random.Below(4) == 0;
    if (vu::posterior::GridTriangle(p, positions.data(), positions.size(), infill,
                                    vu::posterior::TriangleSearch::kDirect))
      ++answering;
    if (!DirectAndIndexedAgree(p, positions, infill))
      if (++differing <= 3) ADD_FAILURE() << "trial " << trial;
  }
  EXPECT_EQ(differing, 0u);
  EXPECT_GT(answering, trials / 10);
  EXPECT_LT(answering, trials - trials / 10);
}

// The directions of the thin-triangle search, several at a time (as the
// machine allows: four, then one) and one at a time, from corners and
// to positions with the values that stress them: both zeros, differences
// below the smallest normal and beyond the largest double, infinities, not
// a number, points on the axes and the diagonals, the corner itself.
TEST(CrossCheckPosterior, DirectionsSeveralAtATimeAsOneAtATime) {
  vucheck::Random random(5204);
  const double odd[] = {0.0, -0.0, 1.0, -1.0, 5e-324, -5e-324, 2.2250738585072014e-308, 1.7976931348623157e308,
                        -1.7976931348623157e308, HUGE_VAL, -HUGE_VAL, std::nan(""), 1500.0, 1e-300};
  const auto value = [&](double centre) {
    switch (random.Below(4)) {
      case 0: return odd[random.Below(std::size(odd))];
      case 1: return centre + odd[random.Below(std::size(odd))];
      case 2: return centre;
      default: return centre + random.Uniform(-3000, 3000);
    }
  };
  const auto same = [](double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; };
  std::size_t differing = 0;
  for (int trial = 0; trial < 20000; ++trial) {
    const Point from{random.Below(3) == 0 ? odd[random.Below(std::size(odd))] : random.Uniform(-3000, 3000),
                     random.Below(3) == 0 ? odd[random.Below(std::size(odd))] : random.Uniform(-3000, 3000)};
    const std::size_t n = std::array<std::size_t, 4>{64, 7, 3, 1}[random.Below(4)];
    std::vector<double> xs(n), ys(n);
    for (std::size_t r = 0; r < n; ++r) {
      xs[r] = value(from.x);
      ys[r] = value(from.y);
    }
    for (const bool lines : {false, true}) {
      std::vector<double> angles(n);
      std::vector<std::uint32_t> keys(n);
      const std::uint64_t inRange = vu::posterior::DirectionKeys(from, xs.data(), ys.data(), n, lines, angles.data(), keys.data());
      for (std::size_t r = 0; r < n; ++r) {
        double angle = 0;
        std::uint32_t key = 0;
        const std::uint64_t one = vu::posterior::DirectionKeys(from, &xs[r], &ys[r], 1, lines, &angle, &key);
        if (!same(angle, angles[r]) || key != keys[r] || one != ((inRange >> r) & 1))
          if (++differing <= 3)
            ADD_FAILURE() << "trial " << trial << " from (" << from.x << ", " << from.y << ") to (" << xs[r] << ", "
                          << ys[r] << "), lines " << lines << ": " << angles[r] << " key " << keys[r] << " against "
                          << angle << " key " << key;
      }
    }
  }
  EXPECT_EQ(differing, 0u);
}

// Status-file look-up: a literal and an indexed reader on the same file,
// asked the same seconds, must leave the same vector, range, read position,
// stream state and diagnostic lines after every request.

using vucheck::AskReader;
using vucheck::ReaderState;

// A status file of up to 12 lines: ranges in order with gaps, ranges
// anywhere (overlapping, out of order), reversed ranges, lines that do not
// start with two unsigned integers, CR LF ends, a last line without an
// end; and the seconds worth asking: each bound and its neighbours.
std::string StatusFile(vucheck::Random& random, std::vector<unsigned>& seconds) {
  static const char* const kBadLines[] = {"", "x y", "12", "-1 5 1", "abc 1000 2000", "  \r", "1000 2000x 1", "\x01\xff"};
  std::string content;
  unsigned next = 1000;
  seconds = {0, 1, 999, 4294967295u};
  const auto range = [&](unsigned start, unsigned end) {
    content += std::to_string(start) + ' ' + std::to_string(end);
    for (unsigned s : {start, end}) seconds.insert(seconds.end(), {s - 1, s, s + 1});
  };
  for (std::size_t line = 0, lines = random.Below(13); line < lines; ++line) {
    switch (random.Below(8)) {
      case 0: content += kBadLines[random.Below(8)]; break;
      case 1: {
        const unsigned start = next + static_cast<unsigned>(random.Below(3000));
        range(start + static_cast<unsigned>(random.Below(2000)), start);
        break;
      }
      case 2: {
        const unsigned start = 500 + static_cast<unsigned>(random.Below(8000));
        range(start, start + static_cast<unsigned>(random.Below(3000)));
        break;
      }
      default: {
        const unsigned start = next + static_cast<unsigned>(random.Below(2) * random.Below(500));
        next = start + 1 + static_cast<unsigned>(random.Below(1500));
        range(start, next);
        break;
      }
    }
    for (std::size_t k = random.Below(6); k > 0; --k) content += random.Below(2) == 0 ? " 1" : " 0";
    if (line + 1 < lines || random.Below(2) == 0) content += random.Below(5) == 0 ? "\r\n" : "\n";
  }
  return content;
}

// Debugging on, so that every diagnostic line is compared; the switch and
// the debug level are put back afterwards.
class CrossCheckStatusFile : public ::testing::Test {
protected:
  void SetUp() override { kRy::gDebug = 1; }
  void TearDown() override {
    kRy::gDebug = fDebug;
    kVu::LiteralSearchInUse = fLiteral;
  }

  vutest::ScratchDir dir;

private:
  int fDebug = kRy::gDebug;
  bool fLiteral = kVu::LiteralSearchInUse;
};

TEST_F(CrossCheckStatusFile, IndexedReaderLeavesWhatTheLiteralScanLeaves) {
  vucheck::Random random(5301);
  std::size_t differing = 0;
  for (std::size_t file = 0; file < kMixedEvents; ++file) {
    std::vector<unsigned> seconds;
    const std::string path = dir.Write("status.txt", StatusFile(random, seconds));
    T2Life literal(path);
    T2Life indexed(path);
    for (int request = 0; request < 40; ++request) {
      // Mostly the bounds, also any second; repeated and decreasing ones come
      // by chance.
      const unsigned second = random.Below(3) != 0 ? seconds[random.Below(seconds.size())]
                                                  : 500 + static_cast<unsigned>(random.Below(12000));
      const ReaderState expected = AskReader(literal, second, true);
      const ReaderState actual = AskReader(indexed, second, false);
      if (expected == actual) continue;
      if (++differing <= 3)
        ADD_FAILURE() << "file " << file << ", request " << request << " for " << second << ":\nliteral:\n"
                      << expected << "\nindexed:\n" << actual;
      break;
    }
  }
  EXPECT_EQ(differing, 0u);
}

// The two strategies may take turns on one reader: the index catches up
// with what the literal scan has read.
TEST_F(CrossCheckStatusFile, StrategiesTakingTurnsOnOneReader) {
  vucheck::Random random(5302);
  std::size_t differing = 0;
  for (std::size_t file = 0; file < kMixedEvents / 4; ++file) {
    std::vector<unsigned> seconds;
    const std::string path = dir.Write("status.txt", StatusFile(random, seconds));
    T2Life reference(path);
    T2Life mixed(path);
    for (int request = 0; request < 30; ++request) {
      const unsigned second = seconds[random.Below(seconds.size())];
      const ReaderState expected = AskReader(reference, second, true);
      if (!(expected == AskReader(mixed, second, random.Below(2) == 0))) {
        if (++differing <= 3) ADD_FAILURE() << "file " << file << ", request " << request;
        break;
      }
    }
  }
  EXPECT_EQ(differing, 0u);
}

}  // namespace

// The seed, T4 and lonely-station searches: built events that stress what
// their fast strategies skip and where they look.  Dense clusters up to 40
// stations, clumps of stations too close to pair, grid patches, stations at
// exactly the seed distances, the separation, the first-crown edge and the
// light travel time, collinear stations, ties and single-precision
// roundings of summed signals, positions and signals that are not numbers,
// FD triggers and unusual trigger tags.
namespace {

using vucheck::Random;

constexpr std::size_t kSearchStressEvents = kMixedEvents / 5;

struct BuiltEvent {
  std::vector<TCalibStation> stations;
  bool infill = false;
  bool fd = false;
};

// Ids from 2001 up belong to no special station set.
TCalibStation StressStation(std::size_t index, double x, double y, int timeNs, float vem, int triggerType) {
  TCalibStation station = vutest::MakeStation(2001 + static_cast<unsigned>(index), x, y, timeNs, triggerType);
  station.fSignal = vem;
  return station;
}

// Signals drawn so that sums tie, or round in single precision, often.
float StressSignal(Random& random, int kind) {
  switch (kind) {
    case 0:
      return static_cast<float>(random.Uniform(1, 100));
    case 1:
      return 10;
    case 2:
      return 10.3f;  // three of them sum to a double that is no float
    default: {
      const float pool[] = {1, 1, 0x1p-24f, 0x1p-25f, 7.7f, 20};
      return pool[random.Below(6)];
    }
  }
}

// Positions of one shape; `scale` is 1 on the regular grid, 1/2 on the infill.
std::vector<std::pair<double, double>> StressPositions(Random& random, std::size_t n, double scale) {
  std::vector<std::pair<double, double>> positions;
  switch (random.Below(5)) {
    case 0: {  // a dense cluster, pairs closer than 100 m allowed
      const double radius = scale * (random.Below(2) == 0 ? 400 : 950);
      while (positions.size() < n) {
        const double x = random.Uniform(-radius, radius);
        const double y = random.Uniform(-radius, radius);
        if (x * x + y * y <= radius * radius) positions.emplace_back(x, y);
      }
      break;
    }
    case 1: {  // clumps closer than 100 m inside, 1000 or 1500 m apart
      const std::size_t clumps = 2 + random.Below(3);
      const double side = scale * (random.Below(2) == 0 ? 1000 : 1500);
      for (std::size_t i = 0; i < n; ++i) {
        const double angle = 6.283185307179586 * static_cast<double>(i % clumps) / static_cast<double>(clumps);
        positions.emplace_back(side * std::cos(angle) + random.Uniform(-30, 30),
                               side * std::sin(angle) + random.Uniform(-30, 30));
      }
      break;
    }
    case 2: {  // a patch of the grid, exact or with small offsets
      const double jitter = random.Below(2) == 0 ? 0 : 40;
      for (std::size_t i = 0; i < n; ++i) {
        const int row = static_cast<int>(random.Below(7)) - 3;
        const int column = static_cast<int>(random.Below(7)) - 3;
        positions.emplace_back(scale * (1500 * column + 750 * (row & 1)) + random.Uniform(-jitter, jitter),
                               scale * 1299 * row + random.Uniform(-jitter, jitter));
      }
      break;
    }
    case 3: {  // around one station, at exactly the distances of the cuts
      const double offsets[][2] = {{2000, 0},    {0, -2000},     {1200, 1600},  {-1600, 1200}, {2800, 0},
                                   {1680, 2240}, {100, 0},       {60, -80},     {99.99, 0},    {1800, 0},
                                   {1801, 0},    {750, 1299},    {-1500, 0},    {2000.0001, 0}, {0, 1560},
                                   {0, 1561},    {-1000, -1000}, {1400, 0},     {0, 1000},     {0, 0}};
      positions.emplace_back(0, 0);
      while (positions.size() < n) {
        const double* offset = offsets[random.Below(sizeof offsets / sizeof offsets[0])];
        const auto& from = positions[random.Below(positions.size())];
        positions.emplace_back(from.first + scale * offset[0], from.second + scale * offset[1]);
      }
      break;
    }
    default: {  // on a few lines through the origin
      const double slopes[] = {0, 1, -0.5};
      for (std::size_t i = 0; i < n; ++i) {
        const double t = scale * 250 * (static_cast<double>(random.Below(17)) - 8);
        const double slope = slopes[random.Below(3)];
        positions.emplace_back(t, slope * t);
      }
      break;
    }
  }
  return positions;
}

BuiltEvent SearchStressEvent(Random& random) {
  BuiltEvent built;
  built.infill = random.Below(3) == 0;
  built.fd = random.Below(5) == 0;
  const double scale = built.infill ? 0.5 : 1;
  const std::size_t n = 3 + random.Below(38);
  const auto positions = StressPositions(random, n, scale);
  // A plane front, often vertical, with jitter from none to beyond the
  // light travel time between neighbours.
  const double u = random.Below(2) == 0 ? 0 : random.Uniform(-0.7, 0.7);
  const double v = random.Below(2) == 0 ? 0 : random.Uniform(-0.7, 0.7);
  const double jitters[] = {0, 20, 700, 6000};
  const double jitter = jitters[random.Below(4)];
  const int signals = static_cast<int>(random.Below(4));
  const double highTypes = random.Uniform();
  for (std::size_t i = 0; i < n; ++i) {
    const double x = positions[i].first;
    const double y = positions[i].second;
    const double t = 50000 - (u * x + v * y) / vu::kSpeedOfLight + random.Uniform(-jitter, jitter);
    TCalibStation station =
        StressStation(i, x, y, static_cast<int>(std::lround(t)), StressSignal(random, signals),
                      random.Uniform() < highTypes ? 3 + static_cast<int>(random.Below(2))
                                                   : 1 + static_cast<int>(random.Below(2)));
    const unsigned tags[] = {0, 0, 0, 0, 20, 5};
    station.fTriggerTag = tags[random.Below(6)];
    built.stations.push_back(station);
  }
  return built;
}

// Makes pairs of stations exactly as far apart in time as light travels
// between them, so that they are just compatible: the second station of a
// pair is moved along x to the smallest distance at which its time
// difference passes.
void PutAtLightTravelTime(BuiltEvent& built, Random& random) {
  std::vector<TCalibStation>& stations = built.stations;
  if (stations.size() < 2) return;
  for (std::size_t pairs = 1 + random.Below(3); pairs > 0; --pairs) {
    const TCalibStation& a = stations[random.Below(stations.size())];
    TCalibStation& b = stations[random.Below(stations.size())];
    if (&a == &b || !std::isfinite(a.fX) || !std::isfinite(a.fY)) continue;
    b.fY = a.fY;
    b.fTimeOffset = a.fTimeOffset + 500 + static_cast<int>(random.Below(6000));
    const double dt = vu::TimeDifferenceNs(vu::StationTimeSeconds(a), vu::StationTimeSeconds(b));
    double dx = dt * vu::kSpeedOfLight;
    while (!vu::IsTimeCompatible(dx, dt)) dx = std::nextafter(dx, 1e9);
    while (vu::IsTimeCompatible(std::nextafter(dx, 0.0), dt)) dx = std::nextafter(dx, 0.0);
    // From an x of 0 the distance is dx itself.
    b.fX = a.fX == 0 ? dx : a.fX + dx;
  }
}

// Positions and signals that are not numbers, infinite or negative
// signals, and doublets at one position.
void PutOddValues(BuiltEvent& built, Random& random) {
  std::vector<TCalibStation>& stations = built.stations;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (std::size_t changes = random.Below(4); changes > 0; --changes) {
    TCalibStation& a = stations[random.Below(stations.size())];
    const TCalibStation& b = stations[random.Below(stations.size())];
    switch (random.Below(6)) {
      case 0:
        (random.Below(2) == 0 ? a.fX : a.fY) = nan;
        break;
      case 1:
        a.fSignal = std::numeric_limits<float>::quiet_NaN();
        break;
      case 2:
        a.fSignal = random.Below(2) == 0 ? std::numeric_limits<float>::infinity() : -a.fSignal;
        break;
      case 3:
        a.fX = b.fX;
        a.fY = b.fY;
        break;
      case 4:
        a.fY += 1e6;  // far from the others: most cells between them are empty
        break;
      default:
        a.fX = 1e13 + a.fX;  // far beyond any grid, still finite
        break;
    }
  }
}

// The selection event of a built event, as the cross-check builds it.
vucheck::EventMaker MakerOf(const BuiltEvent& built) {
  return [&built] {
    TRyEvent raw(7);
    raw.fT3.fSecond = vutest::kEventSecond;
    raw.fT3.fFd = built.fd;
    raw.fCalibStations = built.stations;
    auto event = std::make_unique<TVuEvent>(raw);
    event->fInfillMode = built.infill;
    return event;
  };
}

// The operations whose searches are stressed, and the others where the
// literal strategy stays cheap.
std::string CompareSearchOperations(const BuiltEvent& built) {
  const vucheck::EventMaker make = MakerOf(built);
  const std::size_t n = built.stations.size();
  for (const vucheck::NamedOperation& operation : vucheck::Operations()) {
    const bool topDown = operation.fName.rfind("topdown", 0) == 0;
    if ((topDown && n > 12) || (operation.fName == "experimental" && n > 15)) continue;
    const std::string difference = vucheck::CompareStrategies(make, operation.fOperation);
    if (!difference.empty()) return operation.fName + ": " + difference;
  }
  // Lonely-station distances of any value a caller may pass.
  const double inf = std::numeric_limits<double>::infinity();
  const double distances[][2] = {{1800, 5000}, {5000, 1800}, {0, 3000}, {-1, -1}, {inf, inf}, {2e9, 3e9},
                                 {std::numeric_limits<double>::quiet_NaN(), 5000}};
  for (const auto& d : distances) {
    const std::string difference = vucheck::CompareStrategies(make, [&d](TVuEvent& e) {
      e.RemoveLonelyStations(d[0], d[1]);
      return std::string();
    });
    if (!difference.empty()) return "lonely " + std::to_string(d[0]) + " " + std::to_string(d[1]) + ": " + difference;
  }
  return "";
}

TEST(CrossCheck, SearchesAgreeWhereTheFastOnesSkip) {
  Random random(20261222);
  ExpectNoneDiffer(kSearchStressEvents, "stress", [&](std::size_t) {
    BuiltEvent built = SearchStressEvent(random);
    if (random.Below(2) == 0) PutAtLightTravelTime(built, random);
    if (random.Below(3) == 0) PutOddValues(built, random);
    return CompareSearchOperations(built);
  });
}

// Two triplets of one sum whose single-precision rounding decides: the
// literal search keeps the first of equal sums that a float holds, and the
// last of those it does not.
TEST(CrossCheck, SearchesAgreeOnSumsRoundedInSinglePrecision) {
  const float signals[][4] = {{10, 10, 10, 10}, {10.3f, 10.3f, 10.3f, 10.3f}, {1, 1, 0x1p-24f, 0x1p-25f},
                              {1, 1, 0x1p-25f, 0x1p-24f}, {5, 7.7f, 7.7f, 5}};
  for (const auto& s : signals) {
    BuiltEvent built;
    const double x[] = {0, 1500, 750, 750};
    const double y[] = {0, 0, 1299, -1299};
    for (std::size_t i = 0; i < 4; ++i) built.stations.push_back(StressStation(i, x[i], y[i], 0, s[i], 3));
    EXPECT_EQ(CompareSearchOperations(built), "") << s[0] << ' ' << s[1] << ' ' << s[2] << ' ' << s[3];
  }
}

// The pair graph gives the answers of its pair test, whether it remembers
// them (up to 4096 positions) or tests every pair it is asked about.
TEST(CrossCheck, PairGraphAnswersAsItsTest) {
  Random random(7);
  for (int round = 0; round < 60; ++round) {
    const std::size_t n = random.Below(140);
    const double density = random.Uniform();
    std::vector<std::vector<bool>> fits(n, std::vector<bool>(n, false));
    for (std::size_t a = 0; a < n; ++a)
      for (std::size_t b = a + 1; b < n; ++b) fits[a][b] = fits[b][a] = random.Uniform() < density;
    const auto test = [&fits](std::size_t a, std::size_t b) { return static_cast<bool>(fits[a][b]); };
    vu::PairGraph<decltype(test)> remembered(n, test);
    vu::PairGraph<decltype(test)> tested(n, test, 0);
    for (int query = 0; query < 20; ++query) {
      vu::PositionSet set(n);
      std::vector<std::size_t> members;
      const double share = random.Uniform();
      for (std::size_t p = 0; p < n; ++p)
        if (random.Uniform() < share) {
          set.Insert(p);
          members.push_back(p);
        }
      bool pair = false;
      bool triangle = false;
      for (const std::size_t a : members)
        for (const std::size_t b : members)
          if (a < b && fits[a][b]) {
            pair = true;
            for (const std::size_t c : members) triangle = triangle || (b < c && fits[a][c] && fits[b][c]);
          }
      for (vu::PairGraph<decltype(test)>* graph : {&remembered, &tested}) {
        SCOPED_TRACE(graph == &tested ? "tested" : "remembered");
        std::size_t c = n;
        std::size_t d = n;
        ASSERT_EQ(graph->FittingPair(set, c, d), pair);
        if (pair) {
          EXPECT_TRUE(set.Contains(c) && set.Contains(d) && c != d && fits[c][d]);
        }
        EXPECT_EQ(graph->HasTriangle(set), triangle);
        if (members.empty()) continue;
        const std::size_t b = members[random.Below(members.size())];
        vu::PositionSet row(n);
        graph->Row(b, set, row);
        bool through = false;
        for (const std::size_t p : members) {
          EXPECT_EQ(row.Contains(p), p != b && fits[b][p]);
          for (const std::size_t q : members) through = through || (p != b && q != b && fits[b][p] && fits[b][q] && fits[p][q]);
        }
        if (graph->TriangleThrough(b, set, c, d)) {
          EXPECT_TRUE(through);
          EXPECT_TRUE(fits[b][c] && fits[b][d] && fits[c][d] && set.Contains(c) && set.Contains(d));
        } else {
          EXPECT_FALSE(through);
        }
      }
    }
  }
}

}  // namespace

// Experimental T4: events and seed sets that stress what the fast seed
// search skips: seeds at the 10 degree limit and of equal directions,
// directions that are not numbers, collinear and far-away stations,
// distances that are not numbers, repeated calls and seeds that a caller
// put in fSeeds.
namespace {

using vutest::MakeStation;

constexpr double kTenDegrees = 10 * kPi / 180;
constexpr double kLightSpeed = 0.299792458;  // m/ns

#ifndef VU_CROSSCHECK_EXPERIMENTAL_EVENTS
#define VU_CROSSCHECK_EXPERIMENTAL_EVENTS 300
#endif
constexpr std::size_t kExperimentalEvents = VU_CROSSCHECK_EXPERIMENTAL_EVENTS;

struct Front {
  double u;
  double v;
};

// n stations at random within `radius` of the origin, each on one of the
// fronts (times rounded to whole ns as the records hold them), with random
// signals and trigger types; some edge values put in.
std::vector<TCalibStation> FrontStations(vucheck::Random& random, std::size_t n, double radius,
                                         const std::vector<Front>& fronts) {
  std::vector<TCalibStation> stations;
  for (std::size_t i = 0; i < n; ++i) {
    double x = 0;
    double y = 0;
    do {
      x = random.Uniform(-radius, radius);
      y = random.Uniform(-radius, radius);
    } while (x * x + y * y > radius * radius);
    const Front& front = fronts[random.Below(fronts.size())];
    const double time = 50000 - (front.u * x + front.v * y) / kLightSpeed;
    TCalibStation station =
        MakeStation(200 + static_cast<unsigned>(i), x, y, static_cast<int>(std::lround(time)),
                    random.Below(4) == 0 ? 2 : 3);
    station.fSignal = static_cast<float>(random.Below(3) == 0 ? 10 : random.Uniform(1, 100));
    stations.push_back(station);
  }
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::size_t edges = random.Below(3);
  for (std::size_t e = 0; e < edges && !stations.empty(); ++e) {
    TCalibStation& a = stations[random.Below(stations.size())];
    const TCalibStation& b = stations[random.Below(stations.size())];
    switch (random.Below(8)) {
      case 0:  // a signal that is not a number, or negative
        a.fSignal = random.Below(2) == 0 ? std::numeric_limits<float>::quiet_NaN() : -a.fSignal;
        break;
      case 1:  // a position that is not a number: within every seed distance
        (random.Below(2) == 0 ? a.fX : a.fY) = nan;
        break;
      case 2: {  // on the line through two others
        TCalibStation& c = stations[random.Below(stations.size())];
        const double t = random.Uniform(-1, 2);
        c.fX = a.fX + t * (b.fX - a.fX);
        c.fY = a.fY + t * (b.fY - a.fY);
        break;
      }
      case 3:  // at the position of another
        a.fX = b.fX;
        a.fY = b.fY;
        break;
      case 4:  // infinitely far: near only another station infinitely far
        a.fX = std::numeric_limits<double>::infinity();
        break;
      case 5:  // beyond the cells, with two neighbours there
        for (std::size_t k = 0; k < 3 && k < stations.size(); ++k) {
          stations[k].fX = 3e9 + 700.0 * static_cast<double>(k);
          stations[k].fY = -2e9 + 400.0 * static_cast<double>(k * k);
        }
        break;
      case 6:  // the same time as another
        a.fTimeOffset = b.fTimeOffset;
        break;
      default:  // all at one time: every seed vertical
        for (TCalibStation& s : stations) s.fTimeOffset = 50000;
        break;
    }
  }
  return stations;
}

Front Tilted(double zenith, double azimuth) {
  return {std::sin(zenith) * std::cos(azimuth), std::sin(zenith) * std::sin(azimuth)};
}

std::string ExperimentalTwice(TVuEvent& event) {
  const int first = event.ExperimentalT4();
  return std::to_string(first) + ' ' + std::to_string(event.ExperimentalT4());
}

// The candidates put back after a first call, so that the second builds
// every seed again beside the first call's.
std::string ExperimentalWithCandidatesBack(TVuEvent& event) {
  const std::vector<TCalibStation*> candidates = event.fCandidateStations;
  const int first = event.ExperimentalT4();
  event.fCandidateStations = candidates;
  event.fAccidentalStations.clear();
  event.fLonelyStations.clear();
  return std::to_string(first) + ' ' + std::to_string(event.ExperimentalT4());
}

// A caller's edits: a station listed twice among the candidates, and seeds
// of its own in fSeeds (incomplete, unsorted, of four stations).
std::string ExperimentalAfterEdits(TVuEvent& event) {
  std::vector<TCalibStation*>& candidates = event.fCandidateStations;
  if (candidates.size() >= 4) {
    TSeed incomplete(event);
    incomplete.AddStat(0);
    event.fSeeds.push_back(incomplete);
    TSeed unsorted(event);
    unsorted.fSeedStations = {candidates[2], candidates[0], candidates[1]};
    event.fSeeds.push_back(unsorted);
    TSeed four(event);
    for (unsigned k = 0; k < 4; ++k) four.AddStat(k);
    event.fSeeds.push_back(four);
    candidates.push_back(candidates[1]);
  }
  return ExperimentalTwice(event);
}

// The experimental T4 called twice, in the three ways above.
const std::pair<const char*, vucheck::Operation> kRepeatedCalls[] = {
    {"twice", ExperimentalTwice},
    {"candidates back", ExperimentalWithCandidatesBack},
    {"caller's edits", ExperimentalAfterEdits},
};

std::string CompareOnStations(const std::vector<TCalibStation>& stations, bool infill,
                              const vucheck::Operation& operation) {
  const vucheck::EventMaker make = [&stations, infill] {
    auto event = std::make_unique<TVuEvent>(vutest::MakeEvent(stations));
    event->fInfillMode = infill;
    return event;
  };
  return vucheck::CompareStrategies(make, operation);
}

TEST(CrossCheckExperimental, FrontsTenDegreesApart) {
  // Seeds of one front against seeds of the other lie within a few
  // hundredths of a degree of the limit, on both sides of it.
  vucheck::Random random(20261224);
  std::size_t differing = 0;
  for (std::size_t e = 0; e < kExperimentalEvents; ++e) {
    const double azimuth = random.Uniform(0, 2 * kPi);
    const double base = random.Below(2) == 0 ? 0 : random.Uniform(0, 0.5);
    std::vector<Front> fronts{Tilted(base, azimuth), Tilted(base + kTenDegrees, azimuth)};
    if (random.Below(3) == 0) fronts.push_back(Tilted(base + 2 * kTenDegrees, azimuth));
    if (random.Below(4) == 0) fronts.push_back(Tilted(1.4, azimuth));  // beyond the horizon within tolerance
    const bool infill = random.Below(3) == 0;
    const std::size_t n = 3 + random.Below(e % 10 == 0 ? 28 : 16);
    const std::vector<TCalibStation> stations = FrontStations(random, n, infill ? 600 : 1200, fronts);
    const auto& [name, operation] = kRepeatedCalls[e % std::size(kRepeatedCalls)];
    const std::string difference = CompareOnStations(stations, infill, operation);
    if (!difference.empty() && ++differing <= 3)
      ADD_FAILURE() << "event " << e << " (" << n << " stations, " << name << "): " << difference;
  }
  EXPECT_EQ(differing, 0u);
}

TEST(CrossCheckExperimental, DenseClusters) {
  // Every triplet a seed: up to C(30, 3) seeds, scored twice.
  for (const unsigned n : {5u, 12u, 20u, 30u}) {
    const vuio::InputEvent input = vubench::ParseEventLine(vubench::DenseClusterEventLine(n, 77 + n));
    const vucheck::EventMaker make = [&input] { return std::make_unique<TVuEvent>(input.fEvent); };
    EXPECT_EQ(vucheck::CompareStrategies(make, ExperimentalTwice), "") << n << " stations";
  }
}

// A seed of no stations with the direction (u, v), the given keys and a
// score to start from.
TSeed DirectionSeed(const TVuEvent& event, double u, double v, vucheck::Random& random) {
  TSeed seed(event);
  seed.fU = u;
  seed.fV = v;
  seed.fScore = static_cast<int>(random.Below(3));
  seed.fAllHighType = random.Below(2) == 0;
  seed.fSqrtSignalSum = static_cast<double>(random.Below(4));
  return seed;
}

// The zenith angle, from `from` along the azimuth `azimuth`, at which the
// seeds' DeltaAng crosses the limit: the last double on the passing side.
double ZenithAtTheLimit(double zenith, double azimuth, const TVuEvent& event) {
  TSeed reference(event);
  reference.fU = std::sin(zenith) * std::cos(azimuth);
  reference.fV = std::sin(zenith) * std::sin(azimuth);
  double inside = zenith;
  double outside = zenith + 2 * kTenDegrees;
  TSeed probe(event);
  for (int step = 0; step < 200; ++step) {
    const double middle = inside + (outside - inside) / 2;
    if (middle == inside || middle == outside) break;
    probe.fU = std::sin(middle) * std::cos(azimuth);
    probe.fV = std::sin(middle) * std::sin(azimuth);
    (reference.DeltaAng(&probe) > 0.984807753012208 ? inside : outside) = middle;
  }
  return inside;
}

TEST(CrossCheckExperimental, ScoresOfSeedsAtTheLimit) {
  // Seeds put in fSeeds by hand (no candidates): clumps of directions a few
  // ulps wide whose distance is the limit, equal directions, zeros of both
  // signs, directions beyond the horizon and not numbers; scores and keys
  // tied so that the stable order shows.
  vucheck::Random random(20261223);
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  for (int trial = 0; trial < 40; ++trial) {
    const std::uint64_t seed = random.Next();
    const vucheck::EventMaker make = [seed] {
      auto event = std::make_unique<TVuEvent>();
      vucheck::Random r(seed);
      const std::size_t clump = 1 + r.Below(r.Below(4) == 0 ? 300 : 40);
      const double azimuth = r.Uniform(0, 2 * kPi);
      const double zenith = r.Below(3) == 0 ? 0 : r.Uniform(0, 1.3);
      const double limit = ZenithAtTheLimit(zenith, azimuth, *event);
      for (const double centre : {zenith, limit, std::nextafter(limit, 10.0), limit + kTenDegrees}) {
        for (std::size_t k = 0; k < clump; ++k) {
          const double z = r.Below(4) == 0 ? centre : centre + 1e-15 * r.Uniform(-8, 8);
          const double a = azimuth + (r.Below(4) == 0 ? 0 : 1e-15 * r.Uniform(-8, 8));
          event->fSeeds.push_back(DirectionSeed(*event, std::sin(z) * std::cos(a), std::sin(z) * std::sin(a), r));
        }
      }
      event->fSeeds.push_back(DirectionSeed(*event, 0.0, -0.0, r));
      event->fSeeds.push_back(DirectionSeed(*event, -0.0, 0.0, r));
      event->fSeeds.push_back(DirectionSeed(*event, 0.8, 0.62, r));  // beyond the horizon: W() not a number
      event->fSeeds.push_back(DirectionSeed(*event, nan, 0.1, r));
      event->fSeeds.push_back(DirectionSeed(*event, 1.0, 0.0, r));  // on the horizon
      for (std::size_t k = 0; k < 2 * clump; ++k) {
        const double z = r.Uniform(0, kPi / 2);
        const double a = r.Uniform(0, 2 * kPi);
        event->fSeeds.push_back(DirectionSeed(*event, std::sin(z) * std::cos(a), std::sin(z) * std::sin(a), r));
      }
      return event;
    };
    EXPECT_EQ(vucheck::CompareStrategies(make, ExperimentalTwice), "") << "trial " << trial;
  }
}

TEST(CrossCheckExperimental, ScoresDecidedInSinglePrecisionAndNearIt) {
  // A clump of equal directions and, about the zenith where their DeltaAng
  // reaches the limit, directions spread over a few 1e-6 of cosine: the
  // single-precision products decide some of these pairs and leave the
  // others, the nearest ones, to the double test; whole boxes decide
  // none of them.  Some seeds are built from stations as well.
  vucheck::Random random(20261225);
  for (int trial = 0; trial < 30; ++trial) {
    const std::uint64_t seed = random.Next();
    const vucheck::EventMaker make = [seed] {
      vucheck::Random r(seed);
      const std::vector<TCalibStation> stations =
          FrontStations(r, 3 + r.Below(12), 1200, {Tilted(0, 0), Tilted(kTenDegrees, r.Uniform(0, 2 * kPi))});
      auto event = std::make_unique<TVuEvent>(vutest::MakeEvent(stations));
      const double azimuth = r.Uniform(0, 2 * kPi);
      const double zenith = r.Below(3) == 0 ? 0 : r.Uniform(0, 1.2);
      const double limit = ZenithAtTheLimit(zenith, azimuth, *event);
      const std::size_t clump = 1 + r.Below(60);
      for (std::size_t k = 0; k < clump; ++k)
        event->fSeeds.push_back(DirectionSeed(*event, std::sin(zenith) * std::cos(azimuth),
                                              std::sin(zenith) * std::sin(azimuth), r));
      const double spread = r.Below(2) == 0 ? 4e-6 : 4e-5;  // zenith, radians
      for (std::size_t k = 0; k < 40 + r.Below(200); ++k) {
        const double z = limit + r.Uniform(-spread, spread);
        const double a = azimuth + r.Uniform(-spread, spread);
        event->fSeeds.push_back(DirectionSeed(*event, std::sin(z) * std::cos(a), std::sin(z) * std::sin(a), r));
      }
      return event;
    };
    EXPECT_EQ(vucheck::CompareStrategies(make, ExperimentalTwice), "") << "trial " << trial;
  }
}

}  // namespace

// Experimental T4 under a work budget: both strategies stop the seed loops
// at the same triplet, on events whose centres have members that are in no
// seed (positions that are not finite, stations at one position) and on
// dense clusters cut in the middle of a centre.
namespace {

// Runs `operation` under kVu::SearchBudget = budget, for both strategies.
std::string CompareWithBudget(const vucheck::EventMaker& make, const vucheck::Operation& operation,
                              unsigned long long budget) {
  kVu::UseSearchBudget(budget);
  const std::string difference = vucheck::CompareStrategies(make, operation);
  kVu::UseSearchBudget(0);
  return difference;
}

// The fast strategy's state after one call under `budget`, and whether the
// call was truncated.
std::pair<std::string, bool> FastStateWithBudget(const vucheck::EventMaker& make, unsigned long long budget) {
  kVu::UseSearchBudget(budget);
  auto event = make();
  event->ExperimentalT4();
  kVu::UseSearchBudget(0);
  return {vucheck::DescribeEvent(*event), event->fSearchTruncated};
}

// The fewest triplets that leave the call untruncated.
unsigned long long TripletsOf(const vucheck::EventMaker& make) {
  unsigned long long low = 1;
  unsigned long long high = 1;
  while (FastStateWithBudget(make, high).second) {
    low = high + 1;
    high *= 2;
  }
  while (low < high) {
    const unsigned long long middle = low + (high - low) / 2;
    if (FastStateWithBudget(make, middle).second)
      low = middle + 1;
    else
      high = middle;
  }
  return high;
}

TEST(CrossCheckExperimental, BudgetsOnEventsWithEdgeValues) {
  vucheck::Random random(20261226);
  const unsigned long long budgets[] = {1, 2, 5, 17, 100, 1000};
  std::size_t differing = 0;
  for (std::size_t e = 0; e < kExperimentalEvents; ++e) {
    const std::vector<Front> fronts{Tilted(random.Uniform(0, 0.6), random.Uniform(0, 2 * kPi)),
                                    Tilted(random.Uniform(0, 0.6), random.Uniform(0, 2 * kPi))};
    const bool infill = random.Below(3) == 0;
    const std::size_t n = 3 + random.Below(e % 10 == 0 ? 28 : 14);
    std::vector<TCalibStation> stations = FrontStations(random, n, infill ? 600 : 1200, fronts);
    // A few stations at the position of another, some with a coordinate
    // that is not finite.
    for (std::size_t k = random.Below(4); k > 0; --k) {
      TCalibStation& a = stations[random.Below(stations.size())];
      const TCalibStation& b = stations[random.Below(stations.size())];
      a.fX = b.fX;
      a.fY = b.fY;
    }
    if (random.Below(4) == 0)
      stations[random.Below(stations.size())].fY =
          random.Below(2) == 0 ? std::numeric_limits<double>::quiet_NaN() : -std::numeric_limits<double>::infinity();
    const unsigned long long budget =
        random.Below(3) == 0 ? 1 + random.Below(n * n * n) : budgets[random.Below(std::size(budgets))];
    const auto& [name, operation] = kRepeatedCalls[e % std::size(kRepeatedCalls)];
    const vucheck::EventMaker make = [&stations, infill] {
      auto event = std::make_unique<TVuEvent>(vutest::MakeEvent(stations));
      event->fInfillMode = infill;
      return event;
    };
    const std::string difference = CompareWithBudget(make, operation, budget);
    if (!difference.empty() && ++differing <= 3)
      ADD_FAILURE() << "event " << e << " (" << n << " stations, " << name << ", budget " << budget
                    << "): " << difference;
  }
  EXPECT_EQ(differing, 0u);
}

TEST(CrossCheckExperimental, StationsSharingFewPositions) {
  // Two stations at one position are in no seed: with one to four
  // positions, most or all of the triplets hold such a pair; stations that
  // share one coordinate with them are in seeds.
  vucheck::Random random(20261228);
  for (int trial = 0; trial < 60; ++trial) {
    const std::size_t positions = 1 + random.Below(4);
    std::vector<std::pair<double, double>> at;
    for (std::size_t p = 0; p < positions; ++p) at.emplace_back(random.Uniform(-700, 700), random.Uniform(-700, 700));
    std::vector<TCalibStation> stations;
    const std::size_t n = 3 + random.Below(25);
    for (std::size_t i = 0; i < n; ++i) {
      auto [x, y] = at[random.Below(positions)];
      // Some share only x, or only y, with the others of their position.
      if (random.Below(5) == 0) (random.Below(2) == 0 ? x : y) = random.Uniform(-700, 700);
      stations.push_back(MakeStation(200 + static_cast<unsigned>(i), x, y,
                                     50000 + static_cast<int>(random.Below(3)) * 200, 3));
    }
    const vucheck::EventMaker make = [&stations] { return std::make_unique<TVuEvent>(vutest::MakeEvent(stations)); };
    const unsigned long long budget = random.Below(2) == 0 ? 0 : 1 + random.Below(n * n * n);
    EXPECT_EQ(CompareWithBudget(make, ExperimentalTwice, budget), "")
        << "trial " << trial << ", " << positions << " positions, budget " << budget;
  }
}

TEST(CrossCheckExperimental, BudgetsOnDenseClusters) {
  // Every centre has every other station as a member: a budget ends the
  // loops inside a centre.  At the number of triplets the call is that of
  // no budget; one fewer truncates it.
  vucheck::Random random(20261227);
  for (const unsigned n : {4u, 7u, 12u, 20u}) {
    SCOPED_TRACE(testing::Message() << n << " stations");
    const vuio::InputEvent input = vubench::ParseEventLine(vubench::DenseClusterEventLine(n, 91 + n));
    const vucheck::EventMaker make = [&input] { return std::make_unique<TVuEvent>(input.fEvent); };
    const unsigned long long triplets = TripletsOf(make);
    EXPECT_EQ(FastStateWithBudget(make, triplets), FastStateWithBudget(make, 0));
    EXPECT_TRUE(FastStateWithBudget(make, triplets - 1).second);
    std::vector<unsigned long long> budgets{1, triplets - 1, triplets, triplets + 1};
    if (n <= 7) {
      for (unsigned long long b = 2; b < triplets - 1; ++b) budgets.push_back(b);
    } else {
      for (int k = 0; k < 20; ++k) budgets.push_back(1 + random.Below(triplets));
    }
    for (const unsigned long long budget : budgets)
      EXPECT_EQ(CompareWithBudget(make, ExperimentalTwice, budget), "") << "budget " << budget;
  }
}

}  // namespace

// The top-down exclusion search: events whose searches run long, the shapes
// its bounds treat apart, and the state a search that finds nothing leaves
// (the last checks that wrote each field).  Longer searches run under a
// budget of checks, which both strategies must honour alike.
namespace {

using vucheck::Random;

constexpr std::size_t kTopDownEvents = kMixedEvents / 6;

// The n positions of the grid (spacing 1500 m, or 750 m) nearest to the
// origin.
std::vector<std::pair<double, double>> GridPatch(std::size_t n, double spacing) {
  std::vector<std::pair<double, double>> positions;
  const int reach = static_cast<int>(std::sqrt(static_cast<double>(n))) + 3;
  for (int row = -reach; row <= reach; ++row)
    for (int column = -reach; column <= reach; ++column)
      positions.emplace_back(spacing * (column + 0.5 * row), spacing * 0.8660254037844386 * row);
  std::stable_sort(positions.begin(), positions.end(), [](const auto& a, const auto& b) {
    return a.first * a.first + a.second * a.second < b.first * b.first + b.second * b.second;
  });
  positions.resize(n);
  return positions;
}

// The station with the weakest signal: the last set of a level keeps it.
TCalibStation& Weakest(std::vector<TCalibStation>& stations) {
  return *std::min_element(stations.begin(), stations.end(),
                           [](const TCalibStation& a, const TCalibStation& b) { return a.fSignal < b.fSignal; });
}

// Values the bounds of the search treat apart, put into a built event.
void PutTopDownEdgeValues(BuiltEvent& built, Random& random) {
  std::vector<TCalibStation>& stations = built.stations;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (std::size_t changes = 1 + random.Below(2); changes > 0; --changes) {
    TCalibStation& a = random.Below(2) == 0 ? Weakest(stations) : stations[random.Below(stations.size())];
    const TCalibStation& b = stations[random.Below(stations.size())];
    switch (random.Below(11)) {
      case 0:  // a height that is not a number: its time test passes
        a.fZ = nan;
        break;
      case 1:
        a.fZ = random.Below(2) == 0 ? std::numeric_limits<double>::infinity() : 1e9;
        break;
      case 2:  // a position that is not a number: every fit through it is singular
        (random.Below(2) == 0 ? a.fX : a.fY) = nan;
        break;
      case 3:  // a core weight that is not a number, or zero
        a.fSignal = random.Below(3) == 0 ? 0.0f : (random.Below(2) == 0 ? -a.fSignal : std::nanf(""));
        break;
      case 4:  // the time of another station
        a.fTimeOffset = b.fTimeOffset;
        a.fGps->fNanosecond = b.fGps->fNanosecond;
        break;
      case 5:  // every station on one row
        for (TCalibStation& s : stations) s.fY = 0;
        break;
      case 6:  // at the position of another station
        a.fX = b.fX;
        a.fY = b.fY;
        break;
      case 7:  // far beyond any array
        a.fX += 1e8;
        break;
      case 8:  // a second later
        a.fGps->fSecond += 1;
        break;
      case 9:  // every time the same
        for (TCalibStation& s : stations) s.fTimeOffset = a.fTimeOffset;
        break;
      default:  // a few stations on one line through two others
        for (std::size_t k = random.Below(4); k > 0; --k) {
          TCalibStation& c = stations[random.Below(stations.size())];
          const double t = random.Uniform(-1, 2);
          c.fX = a.fX + t * (b.fX - a.fX);
          c.fY = a.fY + t * (b.fY - a.fY);
        }
        break;
    }
  }
}

// A shower on the grid, vertical or inclined, some of whose stations are
// accidental: their times lie microseconds off the front.
BuiltEvent TopDownEvent(Random& random, std::size_t n) {
  BuiltEvent built;
  built.infill = random.Below(3) == 0;
  const auto positions = GridPatch(n, built.infill ? 750 : 1500);
  const double u = random.Below(3) == 0 ? 0 : random.Uniform(-0.6, 0.6);
  const double v = random.Below(3) == 0 ? 0 : random.Uniform(-0.6, 0.6);
  const double accidentals = random.Uniform(0, 0.5);
  const double offsets[] = {800, 3000, 20000, 100000};
  const double offset = offsets[random.Below(4)];
  const double tot = random.Uniform();
  for (std::size_t i = 0; i < n; ++i) {
    const double x = positions[i].first + random.Uniform(-20, 20);
    const double y = positions[i].second + random.Uniform(-20, 20);
    double t = 50000 - (u * x + v * y) / vu::kSpeedOfLight + random.Uniform(-30, 30);
    if (random.Uniform() < accidentals) t += random.Uniform(-offset, offset);
    TCalibStation station = StressStation(i, x, y, static_cast<int>(std::lround(t)),
                                          static_cast<float>(std::exp(random.Uniform(1, 5))), 2);
    station.fZ = 1400 + random.Uniform(-30, 30);
    station.fTot = random.Uniform() < tot;
    station.fPeak = station.fSignal * static_cast<float>(random.Below(4) == 0 ? 0.5 : 1);
    built.stations.push_back(station);
  }
  return built;
}


// Both top-down operations with a budget of checks (0: none).
std::string CompareTopDown(const vucheck::EventMaker& make, unsigned long long budget) {
  kVu::UseSearchBudget(budget);
  std::string difference;
  for (const vucheck::NamedOperation& operation : vucheck::Operations()) {
    if (operation.fName.rfind("topdown", 0) != 0) continue;
    difference = vucheck::CompareStrategies(make, operation.fOperation);
    if (!difference.empty()) {
      difference = operation.fName + ": " + difference;
      break;
    }
  }
  kVu::UseSearchBudget(0);
  return difference;
}

// Small events unlimited; larger ones under budgets from one check up.
unsigned long long BudgetFor(std::size_t n, Random& random) {
  if (n <= 14 && random.Below(4) != 0) return 0;
  const unsigned long long budgets[] = {1, 2, 7, 60, 700, 3000};
  return budgets[random.Below(6)];
}

TEST(CrossCheckTopDown, ShowersWithAccidentalsAndEdgeValues) {
  Random random(20261223);
  ExpectNoneDiffer(kTopDownEvents, "top-down", [&](std::size_t) -> std::string {
    const std::size_t n = 4 + random.Below(random.Below(4) == 0 ? 30 : 14);
    BuiltEvent built = TopDownEvent(random, n);
    if (random.Below(2) == 0) PutTopDownEdgeValues(built, random);
    const std::string difference = CompareTopDown(MakerOf(built), BudgetFor(n, random));
    return difference.empty() ? difference : std::to_string(n) + " stations: " + difference;
  });
}

// The stations of no set of three or more fit a front: every level fails
// and the state is that of the last checks that wrote.
TEST(CrossCheckTopDown, NoAcceptablePattern) {
  Random random(20261224);
  for (unsigned n = 8; n <= 22; ++n) {
    for (int trial = 0; trial < 2; ++trial) {
      const vuio::InputEvent input = vubench::ParseEventLine(vubench::NoPatternEventLine(n, random.Next()));
      const vucheck::EventMaker make = [&input] {
        auto event = std::make_unique<TVuEvent>(input.fEvent);
        vuio::ApplyModes(*event, input, false);
        return event;
      };
      EXPECT_EQ(CompareTopDown(make, n <= 15 ? 0 : 20000 * static_cast<unsigned long long>(trial + 1) / 2), "")
          << n << " stations, trial " << trial;
    }
  }
}

// Simulated runs with many accidental stations, on both grids.
TEST(CrossCheckTopDown, SimulatedAccidentals) {
  Random random(20261225);
  std::size_t differing = 0;
  std::size_t compared = 0;
  const struct {
    bool infill;
    double accidentals;
    double radius;
  } shapes[] = {{false, 6, 10000}, {true, 4, 10000}, {false, 12, 6000}, {true, 20, 4000}};
  for (const auto& shape : shapes) {
    vusim::Options options;
    options.fEvents = kTopDownEvents / 4;
    options.fSeed = random.Next() >> 1;
    options.fInfill = shape.infill;
    options.fAccidentals = shape.accidentals;
    options.fAccidentalRadius = shape.radius;
    for (const vuio::InputEvent& input : vubench::ParseEventLines(vubench::SimulateEventLines(options))) {
      const vucheck::EventMaker make = [&input] {
        auto event = std::make_unique<TVuEvent>(input.fEvent);
        vuio::ApplyModes(*event, input, false);
        return event;
      };
      const std::size_t n = make()->fCandidateStations.size();
      ++compared;
      const std::string difference = CompareTopDown(make, n <= 16 ? 0 : 3000);
      if (!difference.empty() && ++differing <= 3) ADD_FAILURE() << "event of " << n << " candidates: " << difference;
    }
  }
  EXPECT_EQ(differing, 0u) << differing << " of " << compared << " events differ";
}

// Compact patches of the 750 m grid with hilly heights, an inclined front
// and accidental times a few microseconds off: levels whose bounds are weak,
// so that the ordered walk hands over to the literal loop.
TEST(CrossCheckTopDown, LevelsWhereTheBoundsAreWeak) {
  Random random(20261227);
  for (int trial = 0; trial < 12; ++trial) {
    const std::size_t n = 20 + random.Below(12);
    BuiltEvent built;
    built.infill = true;
    const auto positions = GridPatch(n, 750);
    const double u = random.Uniform(0.3, 0.6);
    const double v = -random.Uniform(0.3, 0.6);
    for (std::size_t i = 0; i < n; ++i) {
      const double x = positions[i].first + random.Uniform(-30, 30);
      const double y = positions[i].second + random.Uniform(-30, 30);
      double t = 50000 - (u * x + v * y) / vu::kSpeedOfLight + random.Uniform(-300, 300);
      if (random.Below(4) == 0) t += random.Uniform(-10000, 10000);
      TCalibStation station = StressStation(i, x, y, static_cast<int>(std::lround(t)),
                                            static_cast<float>(std::exp(random.Uniform(0, 4))), 2);
      station.fZ = 1400 + random.Uniform(-200, 200);
      station.fTot = random.Below(2) == 0;
      built.stations.push_back(station);
    }
    EXPECT_EQ(CompareTopDown(MakerOf(built), trial % 2 == 0 ? 2000 : 8000), "") << "trial " << trial;
  }
}

// Hilly or sloping ground under a patch of the 750 m grid, the times with
// the earlier arrival at higher stations that the check corrects for: the
// height correction's bound follows the ground's plane, so stations up to
// 2 km above or below their neighbours and slopes of up to 15 % must not
// make it force out a station that a good set keeps.
TEST(CrossCheckTopDown, HillyAndSlopingGround) {
  Random random(20261229);
  for (int trial = 0; trial < 40; ++trial) {
    const std::size_t n = 10 + random.Below(14);
    BuiltEvent built;
    built.infill = true;
    const auto positions = GridPatch(n, 750);
    const double u = random.Uniform(-0.6, 0.6);
    const double v = random.Uniform(-0.6, 0.6);
    const double slopeX = random.Below(2) == 0 ? 0 : random.Uniform(-0.15, 0.15);
    const double slopeY = random.Below(2) == 0 ? 0 : random.Uniform(-0.15, 0.15);
    const double hills = random.Uniform(0, 2000);
    const double spread = random.Uniform(30, 600);
    const double offset = random.Uniform(1000, 20000);
    for (std::size_t i = 0; i < n; ++i) {
      const double x = positions[i].first + random.Uniform(-30, 30);
      const double y = positions[i].second + random.Uniform(-30, 30);
      const double z = 1400 + slopeX * x + slopeY * y + random.Uniform(-hills, hills);
      // A higher station sees the front earlier; the check corrects for it.
      const double cosine = std::sqrt(1 - u * u - v * v);
      double t = 50000 - (u * x + v * y + (z - 1400) * cosine) / vu::kSpeedOfLight + random.Uniform(-spread, spread);
      if (random.Below(3) == 0) t += random.Uniform(-offset, offset);
      TCalibStation station = StressStation(i, x, y, static_cast<int>(std::lround(t)),
                                            static_cast<float>(std::exp(random.Uniform(0, 4))), 2);
      station.fZ = z;
      station.fTot = random.Below(2) == 0;
      built.stations.push_back(station);
    }
    EXPECT_EQ(CompareTopDown(MakerOf(built), n <= 15 ? 0 : 20000), "") << "trial " << trial << ", " << n << " stations";
  }
}

// Stations that all carry the same values (one position, one time, one
// signal, one height; not-a-number ones included): every set of a level is
// checked alike, so that one check decides the level.  One station made a
// little different, or a budget that stops a level, must change nothing
// either.
TEST(CrossCheckTopDown, StationsAtOnePosition) {
  Random random(20261230);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (int trial = 0; trial < 48; ++trial) {
    const std::size_t n = 6 + random.Below(trial % 4 == 0 ? 30 : 9);
    BuiltEvent built;
    built.infill = random.Below(2) == 0;
    const double x = random.Below(4) == 0 ? 0 : random.Uniform(-3000, 3000);
    const double y = random.Below(4) == 0 ? 0 : random.Uniform(-3000, 3000);
    const int time = static_cast<int>(random.Below(50000));
    const float signal = random.Below(3) == 0 ? 10.3f : static_cast<float>(random.Uniform(1, 50));
    const double z = random.Below(5) == 0 ? nan : 1400 + random.Uniform(-100, 100);
    for (std::size_t i = 0; i < n; ++i) {
      TCalibStation station = StressStation(i, x, y, time, signal, 2);
      station.fZ = z;
      station.fTot = true;
      built.stations.push_back(station);
    }
    switch (trial % 6) {
      case 1:  // every position not a number
        for (TCalibStation& s : built.stations) s.fX = nan;
        break;
      case 2:  // one station elsewhere in time
        built.stations[random.Below(n)].fTimeOffset += 1 + static_cast<int>(random.Below(5000));
        break;
      case 3:  // one station a little apart
        built.stations[random.Below(n)].fY += random.Uniform(0.1, 500);
        break;
      default:
        break;
    }
    const unsigned long long budgets[] = {0, 0, 150, 400, 3000};
    const unsigned long long budget = n > 15 ? 400 + random.Below(5000) : budgets[random.Below(5)];
    EXPECT_EQ(CompareTopDown(MakerOf(built), budget), "") << "trial " << trial << ", " << n << " stations";
  }
}

// Inclined fronts over hills of a few hundred metres on the 750 m grid, the
// times with or without the earlier arrival at higher stations, some
// stations microseconds off: the height correction's sign and the range of
// the zenith cosine decide which stations the bounds force out.
TEST(CrossCheckTopDown, InclinedFrontsOverHills) {
  Random random(20261232);
  for (int trial = 0; trial < 40; ++trial) {
    const std::size_t n = 12 + random.Below(20);
    BuiltEvent built;
    built.infill = true;
    const auto positions = GridPatch(n, 750);
    const double zenith = random.Uniform(0.45, 1.05);
    const double azimuth = random.Uniform(0, 6.283);
    const double u = std::sin(zenith) * std::cos(azimuth);
    const double v = std::sin(zenith) * std::sin(azimuth);
    const double hills = random.Uniform(100, 600);
    const bool corrected = random.Below(3) == 0;
    const double accidentals = random.Uniform(0.1, 0.35);
    const double offset = random.Uniform(1000, 10000);
    for (std::size_t i = 0; i < n; ++i) {
      const double x = positions[i].first + random.Uniform(-30, 30);
      const double y = positions[i].second + random.Uniform(-30, 30);
      const double z = 1400 + random.Uniform(-hills, hills);
      const double height = corrected ? (z - 1400) * std::cos(zenith) : 0;
      double t = 50000 - (u * x + v * y + height) / vu::kSpeedOfLight + random.Uniform(-300, 300);
      if (random.Uniform() < accidentals) t += random.Uniform(-offset, offset);
      TCalibStation station = StressStation(i, x, y, static_cast<int>(std::lround(t)),
                                            static_cast<float>(std::exp(random.Uniform(0, 4))), 2);
      station.fZ = z;
      station.fTot = random.Below(2) == 0;
      built.stations.push_back(station);
    }
    EXPECT_EQ(CompareTopDown(MakerOf(built), n <= 15 ? 0 : 2000 + random.Below(20000)), "")
        << "trial " << trial << ", " << n << " stations";
  }
}

// Showers whose stations are each sent several times, a few metres and up
// to a microsecond apart, among accidental stations spread over the array
// at random times: the duplicate removal keeps one of each, and the search
// runs on many candidates near the limits of its bounds.
TEST(CrossCheckTopDown, ShowersSentSeveralTimes) {
  Random random(20261231);
  for (int trial = 0; trial < 16; ++trial) {
    const std::size_t n = 12 + random.Below(40);
    const auto positions = GridPatch(n, 1500);
    BuiltEvent built;
    for (std::size_t copy = 0; copy < 1 + random.Below(4); ++copy)
      for (std::size_t i = 0; i < n; ++i) {
        const bool shower = i < n / 3;
        const double px = positions[i].first + (copy > 0 ? random.Uniform(-100, 100) : 0);
        const double py = positions[i].second + (copy > 0 ? random.Uniform(-100, 100) : 0);
        double t = shower ? 500000 - 0.4 * px / vu::kSpeedOfLight + random.Uniform(-50, 50) : random.Uniform(0, 999000);
        if (copy > 0) t += random.Uniform(-1000, 1000);
        TCalibStation station =
            StressStation(i, px, py, static_cast<int>(std::lround(t)), shower ? 100.0f / (1 + i) + 3 : 3.0f, 3);
        station.fTot = true;
        built.stations.push_back(station);
      }
    EXPECT_EQ(CompareTopDown(MakerOf(built), n <= 14 ? 0 : 300 + random.Below(4000)), "") << "trial " << trial;
  }
}

// The bounds themselves, against every set of small subtrees: a refuted
// subtree holds no good set, and every good set of a subtree that is not
// refuted takes away every station forced out in a case that is not ruled
// out.  The subtrees: random decisions of the positions from the top down,
// over inclined showers on hills and showers with accidental stations.
TEST(CrossCheckTopDown, BoundsHoldOnEverySetOfASubtree) {
  Random random(20261233);
  std::size_t refuted = 0;
  std::size_t forced = 0;
  std::size_t forcing = 0;
  for (int trial = 0; trial < 1500; ++trial) {
    BuiltEvent built = trial % 2 == 0 ? TopDownEvent(random, 8 + random.Below(6)) : BuiltEvent{};
    if (trial % 2 != 0) {
      const std::size_t n = 8 + random.Below(6);
      built.infill = true;
      const auto positions = GridPatch(n, 750);
      const double zenith = random.Uniform(0.2, 1.2);
      const double azimuth = random.Uniform(0, 6.283);
      const double hills = random.Uniform(0, 800);
      const double share = random.Uniform(0, 1);
      const double accidentals = random.Uniform(0, 0.4);
      const double offset = random.Uniform(500, 5000);
      for (std::size_t i = 0; i < n; ++i) {
        const double x = positions[i].first + random.Uniform(-30, 30);
        const double y = positions[i].second + random.Uniform(-30, 30);
        const double z = 1400 + random.Uniform(-hills, hills);
        const double along = std::sin(zenith) * (std::cos(azimuth) * x + std::sin(azimuth) * y);
        double t = 50000 - (along + share * (z - 1400) * std::cos(zenith)) / vu::kSpeedOfLight +
                   random.Uniform(-200, 200);
        if (random.Uniform() < accidentals) t += random.Uniform(-offset, offset);
        TCalibStation station = StressStation(i, x, y, static_cast<int>(std::lround(t)),
                                              static_cast<float>(std::exp(random.Uniform(0, 4))), 2);
        station.fZ = z;
        station.fTot = true;
        built.stations.push_back(station);
      }
    }
    const std::unique_ptr<TVuEvent> event = MakerOf(built)();
    event->Init();
    event->UseNewTriggers(false);
    event->RemoveExternalTriggers();
    event->RemoveLightning();
    event->RemoveBadStations();
    event->RemoveBadAltitude();
    event->RemoveDuplicatedStations();
    event->RemoveLonelyStations(1800, 5000);
    event->RemoveXbee();
    event->OrderStationsBySignals();
    std::vector<TCalibStation*>& candidates = event->fCandidateStations;
    const auto top = static_cast<unsigned>(candidates.size());
    if (top < 6) continue;
    const std::vector<vu::PatternStation> stations = vu::PatternStations(*event);
    vu::TopDownBounds bounds(*event, stations);
    if (!bounds.StationsUsable()) continue;
    const unsigned levels = 1 + static_cast<unsigned>(random.Below(std::min<std::size_t>(top - 5, 5)));
    bounds.SetLevel(levels, top);
    const std::vector<unsigned>& at = bounds.AtPositions();
    // Decide the positions from the top down at random, some way.
    unsigned p = top;
    unsigned j = levels;
    std::vector<unsigned> removed;
    for (unsigned steps = static_cast<unsigned>(random.Below(top - levels)); steps > 0 && j > 0 && p > j; --steps) {
      --p;
      if (random.Below(3) == 0) {
        removed.push_back(at[p]);
        --j;
      } else {
        bounds.Keep(at[p]);
      }
    }
    if (j == 0 || j == p) continue;
    std::vector<unsigned> open(at.begin(), at.begin() + p);
    const bool isRefuted = bounds.Refuted(open.data(), open.size(), j);
    refuted += isRefuted;
    forcing += bounds.ForcingKnown() && (bounds.ForcedOut(true).size() + bounds.ForcedOut(false).size() > 0);
    // Every set of the subtree: j of the open stations taken away too.
    std::vector<unsigned> choice(j);
    for (unsigned k = 0; k < j; ++k) choice[k] = k;
    for (;;) {
      for (const unsigned c : removed) candidates[c]->fError = TVuEvent::kTopDownExcluded;
      for (const unsigned k : choice) candidates[open[k]]->fError = TVuEvent::kTopDownExcluded;
      unsigned writes = 0;
      const bool good = vu::CheckPattern(*event, stations, writes);
      for (TCalibStation* station : candidates) station->fError = 0;
      if (good) {
        ASSERT_FALSE(isRefuted) << "trial " << trial << ": a refuted subtree holds a good set";
        if (bounds.ForcingKnown()) {
          bool consistent = false;
          for (const bool caseA : {true, false}) {
            if (bounds.CaseImpossible(caseA)) continue;
            bool all = true;
            for (const unsigned c : bounds.ForcedOut(caseA)) {
              bool taken = false;
              for (const unsigned k : choice) taken = taken || open[k] == c;
              all = all && taken;
            }
            consistent = consistent || all;
          }
          forced += 1;
          ASSERT_TRUE(consistent) << "trial " << trial << ": a good set keeps a station forced out";
        }
      }
      // The next choice of j of the open positions.
      unsigned k = 0;
      while (k < j && choice[k] + 1 == (k + 1 < j ? choice[k + 1] : p)) ++k;
      if (k == j) break;
      ++choice[k];
      for (unsigned i = 0; i < k; ++i) choice[i] = i;
    }
  }
  // The audit reached refuted subtrees, good sets and forced stations.
  EXPECT_GT(refuted, 50u);
  EXPECT_GT(forced, 1000u);
  EXPECT_GT(forcing, 50u);
}

// The fast search's pattern check reads each candidate's position, core
// weight and time from a table made once per search: on any marks, edge
// values included, it answers, writes and leaves exactly what the check
// making its table at each call does.
TEST(CrossCheckTopDown, TabledCheckLeavesTheSameState) {
  Random random(20261228);
  for (std::size_t i = 0; i < kTopDownEvents / 4; ++i) {
    BuiltEvent built = TopDownEvent(random, 3 + random.Below(random.Below(4) == 0 ? 40 : 12));
    if (random.Below(2) == 0) PutTopDownEdgeValues(built, random);
    const vucheck::EventMaker make = MakerOf(built);
    const std::unique_ptr<TVuEvent> live = make();
    const std::unique_ptr<TVuEvent> tabled = make();
    const std::vector<vu::PatternStation> table = vu::PatternStations(*tabled);
    for (int trial = 0; trial < 6; ++trial) {
      const std::uint64_t seed = random.Next();
      const bool timing = random.Below(2) == 0;
      std::string answers[2];
      for (TVuEvent* event : {live.get(), tabled.get()}) {
        Random marks(seed);
        for (TCalibStation* station : event->fCandidateStations)
          station->fError = marks.Below(3) == 0 ? (marks.Below(5) == 0 ? 5u : TVuEvent::kTopDownExcluded) : 0u;
        vu::gLastTimingIteration = timing;
        unsigned writes = 0;
        const bool good = event == live.get() ? vu::CheckPattern(*event, writes)
                                              : vu::CheckPattern(*event, table, writes);
        answers[event == live.get() ? 0 : 1] = std::to_string(good) + " " + std::to_string(writes) + " " +
                                               vucheck::DescribeProcessState() + vucheck::DescribeEvent(*event);
      }
      ASSERT_EQ(answers[0], answers[1]) << "event " << i << ", trial " << trial;
    }
  }
}

// Mixed events on which a NaN from the data (a signal not a number) meets
// one the arithmetic makes (a zero weight times an infinite coordinate, or
// zero weights in all): the sign of the NaN the core estimate leaves must be
// the same for both strategies.
TEST(CrossCheckTopDown, NotANumberOfEitherSign) {
  const struct {
    std::uint64_t seed;
    std::size_t event;
  } cases[] = {{1001, 10227}, {1000, 15339}, {1000, 92288}, {1002, 88847}, {1001, 265973}};
  for (const auto& c : cases) {
    const std::vector<vuio::InputEvent> chunk = vucheck::MixedEvents(c.seed * 1000003 + c.event / 1000, 1000);
    const vuio::InputEvent& input = chunk[c.event % 1000];
    EXPECT_EQ(vucheck::CompareAllOperations(input, vucheck::TopDownAffordable(input)), "")
        << "seed " << c.seed << ", event " << c.event;
  }
}

// RecoverNStations called directly: a top bound below the list length (the
// stations above it stay in every set), bounds the lists do not fit,
// stations marked or of another status before the search, and a signal
// order that names a station twice.
TEST(CrossCheckTopDown, DirectCallsOfTheSearch) {
  Random random(20261226);
  for (std::size_t trial = 0; trial < kTopDownEvents / 4; ++trial) {
    const BuiltEvent built = TopDownEvent(random, 6 + random.Below(9));
    const unsigned levels = 1 + static_cast<unsigned>(random.Below(6));
    const unsigned kind = static_cast<unsigned>(random.Below(5));
    const std::uint64_t seed = random.Next();
    const auto search = [levels, kind, seed](TVuEvent& e) {
      Random r(seed);
      e.OrderStationsBySignals();
      const auto n = static_cast<unsigned>(e.fCandidateStations.size());
      e.fRecoveryBounds.assign(levels + r.Below(2), 0);
      e.fRecoveryBounds[levels - 1] = kind == 0 ? n - static_cast<unsigned>(r.Below(4)) : n;
      if (kind == 1 && n > 0) e.fCandidateStations[r.Below(n)]->fError = r.Below(2) == 0 ? 777 : 5;
      if (kind == 2 && n > 1) e.fSignalOrder[0] = e.fSignalOrder[1];
      if (kind == 3) e.fRecoveryBounds[levels - 1] = n + 1;
      e.fShowerParams.fPlaneTime = 123;  // what no check writes stays
      return std::to_string(e.RecoverNStations(static_cast<int>(levels)));
    };
    EXPECT_EQ(vucheck::CompareStrategies(MakerOf(built), search), "")
        << "trial " << trial << ", " << levels << " levels, kind " << kind;
  }
}

// Duplicate and radio-module removal: few ids among many records, so that
// ids repeat within and across the lists; radio-module ids at the bounds of
// their windows; records standing in two lists.  Through construction
// (candidates and secondaries sorted by status) and called on lists laid
// out by hand (accidental stations, lists in any order), with and without
// a move observer.

// A station of id `id` at a position of its own, secondary when `secondary`.
TCalibStation DuplicateStation(unsigned id, std::size_t index, bool secondary) {
  TCalibStation station =
      vutest::MakeStation(id, 37.0 * static_cast<double>(index), -11.0 * static_cast<double>(index % 5));
  if (secondary) {
    station.fError = 2;
    station.fTriggerTag = 1;
  }
  return station;
}

unsigned DuplicateId(Random& random, unsigned pool) {
  static const unsigned kRadioIds[] = {1570, 1764, 1574, 1622, 1773, 1810, 1811, 1812, 1813, 1816, 1826, 1827};
  if (random.Below(4) == 0) return kRadioIds[random.Below(std::size(kRadioIds))];
  return 1 + static_cast<unsigned>(random.Below(pool));
}

// GPS seconds at and beside the bounds of the radio-module windows.
unsigned RadioSecond(Random& random) {
  static const unsigned kBounds[] = {926640001, 961977599, 960249599, 960508801, 990575999, 961891201, 976579201};
  const unsigned bound = kBounds[random.Below(std::size(kBounds))];
  return bound - 1 + static_cast<unsigned>(random.Below(3));
}

TEST(CrossCheckDuplicates, ConstructionAndCallsOnAnyLists) {
  Random random(20261227);
  for (int trial = 0; trial < 400; ++trial) {
    const std::size_t n = random.Below(trial % 10 == 0 ? 2000 : 120);
    const unsigned pool = 1 + static_cast<unsigned>(random.Below(trial % 3 == 0 ? 4 : 60));
    std::vector<TCalibStation> stations;
    for (std::size_t i = 0; i < n; ++i)
      stations.push_back(DuplicateStation(DuplicateId(random, pool), i, random.Below(3) == 0));
    const unsigned second = RadioSecond(random);
    const std::uint64_t layout = random.Next();
    const bool byHand = trial % 2 == 1;
    const vucheck::EventMaker make = [&stations, second, layout, byHand] {
      auto event = std::make_unique<TVuEvent>(vutest::MakeEvent(stations, second));
      if (!byHand) return event;
      Random r(layout);
      std::vector<TCalibStation*> lists[5];
      for (TCalibStation& station : event->fCalibStations) {
        const std::size_t list = r.Below(5);
        lists[list].push_back(&station);
        if (r.Below(8) == 0) lists[(list + 1 + r.Below(4)) % 5].push_back(&station);
      }
      event->fCandidateStations = lists[0];
      event->fSecondaryStations = lists[1];
      event->fRejectedStations = lists[2];
      event->fAccidentalStations = lists[3];
      event->fLonelyStations = lists[4];
      return event;
    };
    const auto removals = [](TVuEvent& e) {
      e.RemoveDuplicatedStations();
      e.RemoveXbee();
      e.RemoveDuplicatedStations();
      return std::string();
    };
    EXPECT_EQ(vucheck::CompareStrategies(make, removals, trial % 4 < 2), "")
        << "trial " << trial << ", " << n << " records, " << pool << " ids";
  }
}

// Posterior tests on many stations (65 to 160, beyond the direct search):
// hostile shapes for the nearest-station subset, the coinciding positions
// and the angular index.  Records repeated at one position before and after
// others (the literal meets a base in the order of its records), a ring and
// a far cluster that enclose nothing, stations on a line through the point
// or on one line to within rounding, and a dense cloud about the point.
std::vector<Point> HostilePosteriorShape(Random& random, std::size_t n, const Point& p, int shape) {
  std::vector<Point> positions;
  const auto polar = [&p](double r, double a) { return Point{p.x + r * std::cos(a), p.y + r * std::sin(a)}; };
  for (std::size_t i = 0; i < n; ++i) {
    switch (shape) {
      case 0:  // a few positions, each repeated in any order
        positions.push_back(polar(random.Uniform(100, 1700), static_cast<double>(random.Below(7)) * 0.9));
        break;
      case 1:  // a ring
        positions.push_back(polar(random.Uniform(1150, 1250), random.Uniform(0, 2 * kPi)));
        break;
      case 2:  // a cluster beside the point
        positions.push_back(polar(random.Uniform(0, 400), random.Uniform(0, 2 * kPi)));
        positions.back().x += 1300;
        break;
      case 3:  // on a line through the point, some exactly at its height
        positions.push_back(random.Below(3) == 0 ? Point{p.x + random.Uniform(-1700, 1700), p.y}
                                                 : polar(random.Uniform(-1700, 1700), 0.7));
        break;
      case 4: {  // on one line to within rounding, beside the point
        const double x = random.Uniform(-1500, 1500);
        positions.push_back({p.x + x, p.y - 100 + x * x / 2e16});
        break;
      }
      default:  // a dense cloud about the point, with repeats
        positions.push_back(random.Below(5) == 0 && !positions.empty() ? positions[random.Below(positions.size())]
                                                                       : polar(random.Uniform(0, 900), random.Uniform(0, 2 * kPi)));
        break;
    }
  }
  return positions;
}

TEST(CrossCheckPosteriorLimits, HostileShapesOfManyStations) {
  Random random(20261228);
  std::size_t differing = 0;
  for (int trial = 0; trial < 60; ++trial) {
    const Point p = PosteriorPoint(random, trial % 3 == 0);
    const int shape = trial % 6;
    const std::vector<Point> positions = HostilePosteriorShape(random, 65 + random.Below(96), p, shape);
    const bool infill = random.Below(4) == 0;
    const std::uint64_t listSeed = random.Next();
    const std::vector<Point> points = {p, {p.x + 1, p.y}, positions[random.Below(positions.size())]};
    const auto make = [&] { return PosteriorEvent(positions, infill, listSeed); };
    const std::string difference = PosteriorDifference(make, points);
    if (difference.empty()) continue;
    if (++differing <= 3) ADD_FAILURE() << "trial " << trial << " (shape " << shape << "): " << difference;
  }
  EXPECT_EQ(differing, 0u);
}

}  // namespace

namespace {

// Posterior tests on rings and clusters beside the point (65 to 185
// stations): the graded test skips a base whose opposite arc holds no
// station one crown from one end and exactly two from the other.  Rings of
// every radius about the point, with stations further out (stretched
// triangles), two rings, three small clusters about the point at any
// distances (every grade), and clusters that enclose nothing.
std::vector<Point> RingOrClusterShape(Random& random, std::size_t n, const Point& p, int shape) {
  std::vector<Point> positions;
  const auto polar = [&p](double r, double a) { return Point{p.x + r * std::cos(a), p.y + r * std::sin(a)}; };
  const double inner = random.Uniform(300, 1900);
  const double outer = random.Uniform(1400, 2800);
  const double away = random.Uniform(600, 2200);
  const double spread = random.Uniform(50, 600);
  const double towards = random.Uniform(0, 2 * kPi);
  // Two next to the point, the third anywhere within two crowns.
  const double radii[3] = {random.Uniform(400, 1000), random.Uniform(400, 1000), random.Uniform(1000, 2800)};
  const double turns[3] = {0, random.Uniform(1.2, 3), random.Uniform(3.3, 5)};
  for (std::size_t i = 0; i < n; ++i) {
    switch (shape) {
      case 0:  // a ring, a tenth of the stations further out
        positions.push_back(polar(random.Below(10) == 0 ? outer : inner, random.Uniform(0, 2 * kPi)));
        break;
      case 1:  // two rings
        positions.push_back(polar(i % 2 == 0 ? inner : outer, random.Uniform(0, 2 * kPi)));
        break;
      case 2: {  // three small clusters about the point
        const Point centre = polar(radii[i % 3], towards + turns[i % 3]);
        positions.push_back({centre.x + random.Uniform(-spread, spread) / 8, centre.y + random.Uniform(-spread, spread) / 8});
        break;
      }
      default: {  // a cluster beside the point
        const Point centre = polar(away, towards);
        const double r = spread * std::sqrt(random.Uniform());
        const double a = random.Uniform(0, 2 * kPi);
        positions.push_back({centre.x + r * std::cos(a), centre.y + r * std::sin(a)});
        break;
      }
    }
  }
  return positions;
}

// Every station a candidate, once: two records at one position would make
// every triangle through them enclose the point.
std::unique_ptr<TVuEvent> SingleRecordEvent(const std::vector<Point>& positions, bool infill) {
  std::vector<TCalibStation> stations;
  for (std::size_t i = 0; i < positions.size(); ++i)
    stations.push_back(vutest::MakeStation(200 + static_cast<unsigned>(i), positions[i].x, positions[i].y));
  auto event = std::make_unique<TVuEvent>(vutest::MakeEvent(stations));
  event->fInfillMode = infill;
  return event;
}

TEST(CrossCheckPosteriorArcs, RingsAndClustersBesideThePoint) {
  Random random(20261301);
  std::size_t differing = 0;
  std::size_t graded[4] = {};
  for (int trial = 0; trial < 120; ++trial) {
    const Point p = PosteriorPoint(random, trial % 5 == 0);
    const int shape = trial % 4;
    const std::vector<Point> positions = RingOrClusterShape(random, 65 + random.Below(121), p, shape);
    const bool infill = random.Below(4) == 0;
    const std::uint64_t listSeed = random.Next();
    const std::vector<Point> points = {p, {p.x + random.Uniform(-300, 300), p.y + random.Uniform(-300, 300)}};
    const bool once = trial / 4 % 2 == 1;
    const auto make = [&] { return once ? SingleRecordEvent(positions, infill) : PosteriorEvent(positions, infill, listSeed); };
    const std::string difference = PosteriorDifference(make, points);
    ++graded[make()->IsPos(p.x, p.y)];
    if (difference.empty()) continue;
    if (++differing <= 3) ADD_FAILURE() << "trial " << trial << " (shape " << shape << "): " << difference;
  }
  EXPECT_EQ(differing, 0u);
  // The shapes reach every answer of the graded test.
  for (std::size_t answer : graded) EXPECT_GT(answer, 0u) << graded[0] << " " << graded[1] << " " << graded[2] << " " << graded[3];
}

}  // namespace

// Official selection and the T4 and T5 steps on dense events: many records
// at one position or in clumps smaller than 100 m (cells that the searches
// skip whole), clumps that straddle the close cells, and dense shapes with
// equal or spread signals (apexes left out by the bound of the largest
// signal).
namespace {

constexpr double kTwoPi = 6.283185307179586;

// Positions of one dense shape with `clumped` records piled up.
std::vector<std::pair<double, double>> DenseShape(Random& random, int shape, std::size_t clumped, std::size_t spread) {
  std::vector<std::pair<double, double>> positions;
  const double edges[] = {0, 35, -35, 70, 1e-9, 34.999999};
  const double cx = edges[random.Below(6)] + 35 * static_cast<double>(random.Below(3));
  const double cy = edges[random.Below(6)];
  for (std::size_t i = 0; i < clumped; ++i) {
    switch (shape) {
      case 0:  // one position
        positions.emplace_back(cx, cy);
        break;
      case 1:  // a few positions close to a close-cell corner
        positions.emplace_back(cx + static_cast<double>(random.Below(3)) * 1e-9, cy - static_cast<double>(random.Below(3)) * 1e-9);
        break;
      case 2:  // a clump of 30 m
        positions.emplace_back(cx + random.Uniform(-15, 15), cy + random.Uniform(-15, 15));
        break;
      default:  // two clumps, 99 to 101 m apart
        positions.emplace_back(i % 2 == 0 ? cx : cx + random.Uniform(99, 101), cy);
        break;
    }
  }
  // One kind for all spread stations (one line of them: every triplet
  // collinear), or a kind for each.
  const int oneKind = random.Below(2) == 0 ? -1 : static_cast<int>(random.Below(5));
  for (std::size_t i = 0; i < spread; ++i) {
    switch (oneKind >= 0 ? oneKind : static_cast<int>(random.Below(5))) {
      case 0: {  // within 900 m
        const double r = 900 * std::sqrt(random.Uniform());
        const double a = random.Uniform(0, kTwoPi);
        positions.emplace_back(cx + r * std::cos(a), cy + r * std::sin(a));
        break;
      }
      case 1: {  // a ring of 1200 m
        const double a = random.Uniform(0, kTwoPi);
        positions.emplace_back(cx + 1200 * std::cos(a), cy + 1200 * std::sin(a));
        break;
      }
      case 2:  // a line along x through the clump
        positions.emplace_back(cx + random.Uniform(-1700, 1700), cy);
        break;
      case 3:  // a line along y, at positions 100 m apart
        positions.emplace_back(cx, cy + 100 * (static_cast<double>(random.Below(30)) - 15));
        break;
      default:  // beside the clump, at the separation or just below
        positions.emplace_back(cx + (random.Below(2) == 0 ? 100 : std::nextafter(100.0, 0.0)), cy);
        break;
    }
  }
  return positions;
}

BuiltEvent DenseEvent(Random& random) {
  BuiltEvent built;
  built.infill = random.Below(4) == 0;
  built.fd = random.Below(6) == 0;
  const int shape = static_cast<int>(random.Below(4));
  // The literal quadruplet search costs the fourth power of the stations
  // that fit each other: the clump (whose records fit none of each other)
  // may be large, the spread stations not.
  const std::size_t clumped = 33 + random.Below(90);
  const std::size_t spread = random.Below(3) == 0 ? 0 : 3 + random.Below(14);
  const auto positions = DenseShape(random, shape, clumped, spread);
  const bool equalTimes = random.Below(2) == 0;
  const int signals = static_cast<int>(random.Below(4));
  for (std::size_t i = 0; i < positions.size(); ++i) {
    const int t = equalTimes ? 1000 : 1000 + static_cast<int>(random.Below(4000));
    TCalibStation station = StressStation(i, positions[i].first, positions[i].second, t, StressSignal(random, signals),
                                          random.Below(3) == 0 ? 2 : 3);
    if (random.Below(10) == 0) station.fTriggerTag = 5;
    built.stations.push_back(station);
  }
  // Shuffle, so that the clump is not one run of the list.
  for (std::size_t i = built.stations.size(); i > 1; --i) std::swap(built.stations[i - 1], built.stations[random.Below(i)]);
  return built;
}

// The steps of this section, and the official selection with the T5
// questions after it (the posterior tests have their own sections).
std::string CompareDenseOperations(const BuiltEvent& built) {
  const vucheck::EventMaker make = MakerOf(built);
  for (const vucheck::NamedOperation& operation : vucheck::Operations()) {
    if (operation.fName != "IsT4" && operation.fName != "bottom-up cuts" && operation.fName != "T5") continue;
    const std::string difference = vucheck::CompareStrategies(make, operation.fOperation);
    if (!difference.empty()) return operation.fName + ": " + difference;
  }
  const std::string difference = vucheck::CompareStrategies(make, [](TVuEvent& e) {
    std::ostringstream out;
    out << e.OfficialSelection() << ' ' << e.IsT5(1) << ' ' << e.IsICRC2005() << ' ' << e.GetNeighbours();
    return out.str();
  });
  return difference.empty() ? "" : "official: " + difference;
}

TEST(CrossCheckOfficial, DenseShapesAndRecordsAtOnePosition) {
  Random random(20261229);
  ExpectNoneDiffer(std::max<std::size_t>(kMixedEvents / 10, 40), "dense", [&](std::size_t) {
    BuiltEvent built = DenseEvent(random);
    if (random.Below(4) == 0) PutOddValues(built, random);
    return CompareDenseOperations(built);
  });
}

// AnyApart leaves out only points closer than 100 m: it visits every point
// that AnyNear visits and that is separated from the query point, whether
// the cells are tabled or sorted, large or small.
TEST(CrossCheckOfficial, CellIndexLeavesOutOnlyPointsTooClose) {
  Random random(20261230);
  for (int round = 0; round < 40; ++round) {
    std::vector<vu::Point> points;
    const std::size_t n = 40 + random.Below(300);
    const double far = round % 4 == 0 ? 1e7 : 0;  // a sparse box: sorted cells
    for (std::size_t i = 0; i < n; ++i) {
      const double base = 35 * static_cast<double>(random.Below(6)) - 70;
      switch (random.Below(4)) {
        case 0:
          points.push_back({base, -base});
          break;
        case 1:
          points.push_back({std::nextafter(base, -1e9), base + random.Uniform(-1, 1)});
          break;
        case 2:
          points.push_back({random.Uniform(-300, 300), random.Uniform(-300, 300)});
          break;
        default:
          points.push_back({random.Uniform(-far, far) + random.Uniform(-2000, 2000), random.Uniform(-2000, 2000)});
          break;
      }
    }
    const double reach = round % 2 == 0 ? 2000 : 1800;
    const vu::CellIndex index(points, reach);
    for (std::size_t p = 0; p < n; ++p) {
      std::vector<bool> apart(n, false);
      std::size_t visited = 0;
      index.AnyApart(p, [&](std::size_t q) {
        apart[q] = true;
        ++visited;
        return false;
      });
      std::size_t near = 0;
      index.AnyNear(p, [&](std::size_t q) {
        ++near;
        const double d = vu::HorizontalDistance(points[p].x, points[p].y, points[q].x, points[q].y);
        EXPECT_TRUE(apart[q] || !vu::IsSeparated(d)) << "round " << round << ": " << p << " " << q << " at " << d;
        return false;
      });
      EXPECT_LE(visited, near);
    }
  }
}

// Twins and exact lines: records sent several times with the same values
// (position, time, signal, trigger), at few positions: two or three piles
// apart, or spread on a line whose every difference from a station is
// exactly parallel (slopes 4/3, -3/4, 1/2 and the axes), sometimes with one
// record beside the line, a copy with another time or signal, or positions
// at 0 of either sign.  The fast searches look at one twin of each kind and
// skip apexes whose neighbours lie on one exact line through them.
BuiltEvent TwinEvent(Random& random) {
  BuiltEvent built;
  built.infill = random.Below(4) == 0;
  built.fd = random.Below(6) == 0;
  const double scale = built.infill ? 0.5 : 1;
  std::vector<std::pair<double, double>> positions;
  const std::size_t shape = random.Below(3);
  if (shape == 0) {  // piles 150 m apart, in a line or a triangle
    const std::size_t piles = 2 + random.Below(2);
    for (std::size_t p = 0; p < piles; ++p) positions.emplace_back(p == 2 ? 75 : 150.0 * static_cast<double>(p), p == 2 ? 130 : 0);
  } else {  // a line through the origin, steps of 100 m or more
    const double directions[][2] = {{60, 80}, {-300, 400}, {100, 50}, {100, 0}, {0, 100}, {75, 100}};
    const auto& direction = directions[random.Below(6)];
    const double step = static_cast<double>(1 + random.Below(shape == 1 ? 2 : 6));
    const std::size_t count = 3 + random.Below(8);
    for (std::size_t k = 0; k < count; ++k) {
      const double along = step * (static_cast<double>(k) - static_cast<double>(random.Below(2) * count / 2));
      positions.emplace_back(direction[0] * along * scale, direction[1] * along * scale);
    }
    if (random.Below(3) == 0) positions.emplace_back(random.Below(2) == 0 ? -0.0 : 0.0, random.Below(2) == 0 ? -0.0 : 0.0);
    if (random.Below(3) == 0) positions.emplace_back(random.Uniform(-900, 900) * scale, random.Uniform(-900, 900) * scale);
  }
  const bool equalTimes = random.Below(3) != 0;
  const int signals = static_cast<int>(random.Below(4));
  const std::size_t records = 6 + random.Below(18);
  for (std::size_t i = 0; i < records; ++i) {
    const auto& position = positions[random.Below(positions.size())];
    const int t = equalTimes ? 1000 : 1000 + 100 * static_cast<int>(random.Below(5));
    TCalibStation station = StressStation(i, position.first, position.second, t, StressSignal(random, signals),
                                          random.Below(4) == 0 ? 2 : 3);
    // Copies of it: twins, or records that differ in one value.
    const std::size_t copies = random.Below(4);
    built.stations.push_back(station);
    for (std::size_t c = 0; c < copies; ++c) {
      TCalibStation copy = station;
      copy.fId = 3001 + static_cast<unsigned>(built.stations.size());
      switch (random.Below(6)) {
        case 0: copy.fSignal = StressSignal(random, signals); break;
        case 1: copy.fTimeOffset += 1; break;
        case 2: copy.fTriggerTag = 5; break;
        default: break;
      }
      built.stations.push_back(copy);
    }
  }
  for (std::size_t i = built.stations.size(); i > 1; --i) std::swap(built.stations[i - 1], built.stations[random.Below(i)]);
  return built;
}

TEST(CrossCheckTwins, PilesLinesAndCopiesOfRecords) {
  Random random(20261231);
  ExpectNoneDiffer(std::max<std::size_t>(kMixedEvents / 20, 40), "twin",
                   [&](std::size_t) { return CompareDenseOperations(TwinEvent(random)); });
}

}  // namespace

namespace {

// Posterior tests whose arcs begin or end exactly at a station (65 to 160
// stations): the arcs look at the ends of a base only from the first whose
// arc may hold a third corner, found by comparing angles.  Stations on the
// axes and diagonals through the point (directions exactly opposite each
// other), at radii on a few steps so that crowns sit at their thresholds,
// with some stations anywhere within two crowns.
std::vector<Point> ArcEdgeShape(Random& random, std::size_t n, const Point& p, int shape) {
  std::vector<Point> positions;
  const double step = shape == 0 ? 750 : shape == 1 ? 1300 : random.Uniform(200, 1600);
  for (std::size_t i = 0; i < n; ++i) {
    if (random.Below(8) == 0) {
      positions.push_back({p.x + random.Uniform(-3000, 3000), p.y + random.Uniform(-2600, 2600)});
      continue;
    }
    const int direction = static_cast<int>(random.Below(shape == 3 ? 4 : 8));
    const double r = step * static_cast<double>(1 + random.Below(3)) / 2;
    const double dx = direction % 4 == 0 ? 0 : direction < 4 ? 1 : -1;
    const double dy = direction % 4 == 2 ? 0 : (direction + 1) % 8 < 4 ? 1 : -1;
    positions.push_back({p.x + r * dx, p.y + r * dy});
  }
  return positions;
}

TEST(CrossCheckPosteriorArcEnds, StationsOnTheAxesAndDiagonals) {
  Random random(20261302);
  std::size_t differing = 0;
  for (int trial = 0; trial < 100; ++trial) {
    const Point p{random.Uniform(-3000, 3000), random.Uniform(-3000, 3000)};
    const int shape = trial % 4;
    const std::vector<Point> positions = ArcEdgeShape(random, 65 + random.Below(96), p, shape);
    const bool infill = random.Below(4) == 0;
    const std::uint64_t listSeed = random.Next();
    const std::vector<Point> points = {p, {p.x + 1, p.y}, {p.x, p.y - 375}};
    const bool once = trial / 4 % 2 == 1;
    const auto make = [&] { return once ? SingleRecordEvent(positions, infill) : PosteriorEvent(positions, infill, listSeed); };
    const std::string difference = PosteriorDifference(make, points);
    if (difference.empty()) continue;
    if (++differing <= 3) ADD_FAILURE() << "trial " << trial << " (shape " << shape << "): " << difference;
  }
  EXPECT_EQ(differing, 0u);
}

// ---------------------------------------------------------------------------
// Top-down search on events of thousands of candidates: the bounds' rounding
// slacks grow with the count of candidates instead of switching the bounds
// off.

// A plane front over the n grid positions nearest to the origin; the
// stations of `off` (by index) lie `offset` ns late.
BuiltEvent LargeFront(Random& random, std::size_t n, const std::vector<std::size_t>& off, double offset) {
  BuiltEvent built;
  const auto positions = GridPatch(n, 1500);
  const double u = random.Uniform(-0.5, 0.5);
  const double v = random.Uniform(-0.5, 0.5);
  for (std::size_t i = 0; i < n; ++i) {
    const double x = positions[i].first;
    const double y = positions[i].second;
    double t = 2e8 - (u * x + v * y) / vu::kSpeedOfLight + random.Uniform(0, 30);
    if (std::find(off.begin(), off.end(), i) != off.end()) t += offset;
    TCalibStation station = StressStation(i, x, y, static_cast<int>(std::lround(t)),
                                          static_cast<float>(random.Uniform(3, 50)), 2);
    station.fZ = 1400 + random.Uniform(-50, 50);
    station.fTot = true;
    built.stations.push_back(station);
  }
  return built;
}

std::vector<std::size_t> SomeOf(Random& random, std::size_t n, std::size_t count) {
  std::vector<std::size_t> chosen;
  while (chosen.size() < count) {
    const std::size_t i = random.Below(n);
    if (std::find(chosen.begin(), chosen.end(), i) == chosen.end()) chosen.push_back(i);
  }
  return chosen;
}

// More stations 0.1 s off than the selection may take away (every level
// fails: the literal search is cut by the budget, past the first level for
// some), nine of them (a good set deep in the last level), and one or two
// of the weakest (found early); and a whole column off.
TEST(CrossCheckTopDownLarge, FrontsOverThousandsOfCandidates) {
  Random random(20261260);
  const struct {
    std::size_t n;
    std::size_t off;
    unsigned long long budget;
  } cases[] = {{4100, 12, 4100 + 300}, {6000, 30, 250}, {4300, 9, 400}, {4100, 1, 0}, {4100, 2, 0}};
  for (const auto& c : cases) {
    std::vector<std::size_t> off = SomeOf(random, c.n, c.off);
    BuiltEvent built = LargeFront(random, c.n, off, 1e8);
    if (c.budget == 0) {
      // The weakest stations are the ones off: the first sets checked.
      for (std::size_t k = 0; k < off.size(); ++k) built.stations[off[k]].fSignal = 1 + 0.1f * static_cast<float>(k);
    }
    EXPECT_EQ(CompareTopDown(MakerOf(built), c.budget), "") << c.n << " candidates, " << c.off << " off";
  }
  // The stations of one column, about 35 of them.
  Random columns(20261261);
  std::vector<std::size_t> column;
  const auto positions = GridPatch(4500, 1500);
  for (std::size_t i = 0; i < positions.size(); ++i)
    if (std::fabs(positions[i].first) < 1) column.push_back(i);
  EXPECT_EQ(CompareTopDown(MakerOf(LargeFront(columns, 4500, column, 1e8)), 300), "");
}

// The bounds hold on every set of subtrees of large events whose stations
// lie around the residual limit, (n - 2) 250 ns: few positions open, the
// rest kept; with the slacks sized for this count and for a far smaller one.
TEST(CrossCheckTopDownLarge, BoundsHoldOnSubtreesOfLargeEvents) {
  Random random(20261262);
  std::size_t refuted = 0;
  for (int trial = 0; trial < 24; ++trial) {
    const std::size_t n = 4001 + random.Below(3000);
    const double limit = (n - 2) * 250.0;
    const std::vector<std::size_t> off = SomeOf(random, n, 6 + random.Below(8));
    BuiltEvent built = LargeFront(random, n, {}, 0);
    for (const std::size_t i : off)
      built.stations[i].fGps->fNanosecond += static_cast<int>(random.Uniform(0.5, 1.5) * limit * (trial % 2 ? 1 : 0.2));
    // The stations off have the weakest signals: they are the open ones.
    for (std::size_t k = 0; k < off.size(); ++k) built.stations[off[k]].fSignal = 1 + 0.1f * static_cast<float>(k);
    const std::unique_ptr<TVuEvent> event = MakerOf(built)();
    event->Init();
    event->UseNewTriggers(false);
    event->RemoveLonelyStations(1800, 5000);
    event->OrderStationsBySignals();
    std::vector<TCalibStation*>& candidates = event->fCandidateStations;
    const std::vector<vu::PatternStation> stations = vu::PatternStations(*event);
    vu::TopDownBounds bounds(*event, stations, trial % 3 == 0 ? 50.0 : 4000.0);
    ASSERT_TRUE(bounds.StationsUsable());
    const unsigned levels = 1 + static_cast<unsigned>(random.Below(2));
    const auto top = static_cast<unsigned>(candidates.size());
    bounds.SetLevel(levels, top);
    const std::vector<unsigned>& at = bounds.AtPositions();
    const unsigned p = static_cast<unsigned>(off.size()) + 2;
    for (unsigned q = top; q-- > p;) bounds.Keep(at[q]);
    std::vector<unsigned> open(at.begin(), at.begin() + p);
    const bool isRefuted = bounds.Refuted(open.data(), open.size(), levels);
    refuted += isRefuted;
    for (unsigned a = 0; a < p; ++a)
      for (unsigned b = levels == 2 ? a + 1 : p; b <= p; ++b) {
        if (levels == 2 && b == p) break;
        candidates[open[a]]->fError = TVuEvent::kTopDownExcluded;
        if (levels == 2) candidates[open[b]]->fError = TVuEvent::kTopDownExcluded;
        unsigned writes = 0;
        const bool good = vu::CheckPattern(*event, stations, writes);
        for (TCalibStation* station : candidates) station->fError = 0;
        ASSERT_FALSE(good && isRefuted) << "trial " << trial << ": a refuted subtree holds a good set";
      }
  }
  EXPECT_GT(refuted, 3u);
}

// ---------------------------------------------------------------------------
// Top-down search under a budget on shapes its bounds cannot decide: lines,
// lines with a few stations beside them, stations at one position; the
// budget stops inside a level, after the walks of the level have spent the
// nodes it allows them.  And ties of signals, which the signal order puts
// in the order of its passes.

// n stations `spacing` m apart on a line, a front running along it; the
// stations of `late` lie `offset` ns late, those of `beside` 200 m off the
// line; signals from `signals` values only when it is not 0.
BuiltEvent LineEvent(Random& random, std::size_t n, double spacing, const std::vector<std::size_t>& late,
                     double offset, const std::vector<std::size_t>& beside, unsigned signals) {
  BuiltEvent built;
  const double along = random.Uniform(0, 3.14159);
  for (std::size_t i = 0; i < n; ++i) {
    const double s = (static_cast<double>(i) - static_cast<double>(n) / 2) * spacing;
    double x = s * std::cos(along);
    double y = s * std::sin(along);
    if (std::find(beside.begin(), beside.end(), i) != beside.end()) {
      x -= 200 * std::sin(along);
      y += 200 * std::cos(along);
    }
    double t = 2e8 - s * 0.3 / vu::kSpeedOfLight + random.Uniform(-20, 20);
    if (std::find(late.begin(), late.end(), i) != late.end()) t += offset;
    const float signal = signals == 0 ? static_cast<float>(random.Uniform(3, 300))
                                      : static_cast<float>(3 + random.Below(signals));
    TCalibStation station = StressStation(i, std::round(x * 10) / 10, std::round(y * 10) / 10,
                                          static_cast<int>(std::lround(t)), signal, 2);
    station.fZ = 1400;
    station.fTot = true;
    built.stations.push_back(station);
  }
  return built;
}

TEST(CrossCheckTopDownBudget, LinesAndNearLinesStoppedInsideALevel) {
  Random random(20261270);
  const struct {
    std::size_t n;
    std::size_t late, beside;
    unsigned signals;
    unsigned long long budget;
  } cases[] = {
      {40, 3, 0, 0, 500},      {40, 12, 0, 4, 2000},   {120, 2, 0, 0, 300},   {120, 3, 2, 0, 900},
      {300, 3, 0, 3, 1000},    {300, 12, 0, 0, 4000},  {300, 0, 3, 0, 5000},     {700, 3, 0, 0, 700},
      {700, 1, 4, 2, 2500},    {1500, 3, 0, 0, 600},   {1500, 12, 0, 1, 1700}, {1500, 0, 0, 2, 3000},
  };
  for (const auto& c : cases) {
    const std::vector<std::size_t> late = SomeOf(random, c.n, c.late);
    const std::vector<std::size_t> beside = SomeOf(random, c.n, c.beside);
    // Late beyond what the residual limit, (n - 2) 250 ns, lets through.
    const double offset = (static_cast<double>(c.n) * 300 + 20000) * (random.Below(2) == 0 ? 1 : -1);
    BuiltEvent built = LineEvent(random, c.n, random.Below(2) == 0 ? 21 : 1143, late, offset, beside, c.signals);
    EXPECT_EQ(CompareTopDown(MakerOf(built), c.budget), "")
        << c.n << " stations, " << c.late << " late, " << c.beside << " beside, budget " << c.budget;
  }
}

// Every station at one position with its own time and signal, and large
// fronts whose levels all fail, under budgets that end inside the first or
// the second level.
TEST(CrossCheckTopDownBudget, OnePositionAndLargeFrontsUnderSmallBudgets) {
  Random random(20261271);
  for (const std::size_t n : {40, 120}) {
    BuiltEvent built;
    for (std::size_t i = 0; i < n; ++i) {
      TCalibStation station = StressStation(i, 100, 50, static_cast<int>(2e8 + random.Uniform(-1000, 1000)),
                                            static_cast<float>(random.Uniform(3, 50)), 2);
      station.fZ = 1400;
      built.stations.push_back(station);
    }
    for (const unsigned long long budget : {250ull, 1300ull})
      EXPECT_EQ(CompareTopDown(MakerOf(built), budget), "") << n << " stations at one position, budget " << budget;
  }
  for (const std::size_t n : {1000, 2500}) {
    const std::vector<std::size_t> off = SomeOf(random, n, 12);
    const BuiltEvent built = LargeFront(random, n, off, 1e8);
    for (const unsigned long long budget : {n / 2, n + 700})
      EXPECT_EQ(CompareTopDown(MakerOf(built), budget), "") << n << " candidates, budget " << budget;
  }
}

}  // namespace

// Posterior tests on hundreds of stations: the crown rows decided word by
// word (pairs at exactly one and two crowns and their neighbours in
// rounding), and the thin triangles found through shared buckets of
// pseudo-angle: collinear triples whose directions lie on the bounds of
// buckets (whole or half keys) or beside them, straddling the turn of the
// circle, triples one unit in the last place off their line, stations at
// one position or within a micrometre to a millimetre of one place (short
// sides), inside a ring or a cluster that encloses nothing.
namespace {

// `count` collinear triples a, a + d, a + 2d (all sums exact: multiples of
// 2^-12 m) whose direction from a has the pseudo-angle j 2^-19 (or j
// 2^-19 + 2^-19 / 3 with `between`), for a j on a bucket bound of the
// first grid (even) or of the second (odd); with `nudge` the far corner is
// moved by one unit in the last place.
void AddCollinearTriples(Random& random, const Point& p, std::size_t count, bool between, bool nudge,
                         std::vector<Point>& positions) {
  constexpr double kUnit = 0x1p-12;
  for (std::size_t t = 0; t < count; ++t) {
    const std::int64_t j = static_cast<std::int64_t>(random.Below(1u << 19));
    const std::int64_t offset = between ? 1 : 0;  // in thirds of a key
    // dy / (dx + dy) = n / 2^19 with dx + dy = 2^19 (first quadrant); the
    // triple turned by a quarter, a half or three quarters takes the other
    // quadrants, and j near 0 or 2^19 straddles a turn.
    const double n = static_cast<double>(3 * j + offset) / 3;
    const double dx0 = (0x1p19 - std::floor(n)) * kUnit;
    const double dy0 = std::floor(n) * kUnit;
    const int quarter = static_cast<int>(random.Below(4));
    const double dx = quarter == 0 ? dx0 : quarter == 1 ? -dy0 : quarter == 2 ? -dx0 : dy0;
    const double dy = quarter == 0 ? dy0 : quarter == 1 ? dx0 : quarter == 2 ? -dy0 : -dx0;
    const Point a{p.x + std::round(random.Uniform(-900, 900) / kUnit) * kUnit,
                  p.y + std::round(random.Uniform(-900, 900) / kUnit) * kUnit};
    positions.push_back(a);
    positions.push_back({a.x + dx, a.y + dy});
    Point far{a.x + 2 * dx, a.y + 2 * dy};
    if (nudge) far.y = std::nextafter(far.y, random.Below(2) == 0 ? HUGE_VAL : -HUGE_VAL);
    positions.push_back(far);
  }
}

// Positions on a lattice whose spacings put many pairs exactly at one or
// two crowns (1800 m and 3300 m across, 1560 m and 2860 m along y), or one
// unit in the last place beside.
std::vector<Point> CrownLattice(Random& random, std::size_t n, const Point& p, bool infill) {
  const double scale = infill ? 0.5 : 1;
  const double xs[] = {900 * scale, 1650 * scale, 600 * scale};
  const double ys[] = {780 * scale, 1430 * scale, 520 * scale};
  const std::size_t kind = random.Below(3);
  std::vector<Point> positions;
  for (std::size_t i = 0; i < n; ++i) {
    Point q{p.x + xs[kind] * static_cast<double>(static_cast<int>(random.Below(5)) - 2),
            p.y + ys[kind] * static_cast<double>(static_cast<int>(random.Below(5)) - 2)};
    if (random.Below(3) == 0) q.x = std::nextafter(q.x, random.Below(2) == 0 ? HUGE_VAL : -HUGE_VAL);
    if (random.Below(3) == 0) q.y = std::nextafter(q.y, random.Below(2) == 0 ? HUGE_VAL : -HUGE_VAL);
    positions.push_back(q);
  }
  return positions;
}

TEST(CrossCheckPosteriorHundreds, ThinTrianglesAtBucketBoundsAndCrownsAtTheirLimits) {
  Random random(20261401);
  std::size_t differing = 0;
  std::size_t enclosing = 0;
  for (int trial = 0; trial < 45; ++trial) {
    const Point p = PosteriorPoint(random, trial % 4 == 0);
    const bool infill = random.Below(4) == 0;
    const int shape = trial % 5;
    const std::size_t n = 100 + random.Below(250);
    std::vector<Point> positions =
        shape == 3 ? CrownLattice(random, n, p, infill) : RingOrClusterShape(random, n, p, shape == 0 ? 0 : 3);
    if (shape == 4) {
      // Half of them within a micrometre to a millimetre of one place: short
      // sides, seen from the others in one direction.
      const Point at{p.x + random.Uniform(-900, 900), p.y + random.Uniform(-900, 900)};
      const double size = std::pow(10.0, -3 - static_cast<double>(random.Below(4)));
      for (std::size_t i = 0; i < n / 2; ++i) positions[i] = {at.x + size * random.Uniform(), at.y + size * random.Uniform()};
    }
    if (shape != 3) AddCollinearTriples(random, p, 1 + random.Below(4), trial % 3 == 1, trial % 3 == 2, positions);
    if (trial % 5 == 0) positions.push_back(positions[random.Below(positions.size())]);  // one position twice
    const bool once = trial % 2 == 1;
    const std::uint64_t listSeed = random.Next();
    const auto make = [&] { return once ? SingleRecordEvent(positions, infill) : PosteriorEvent(positions, infill, listSeed); };
    const std::vector<Point> points = {p, positions[random.Below(positions.size())],
                                       {p.x + random.Uniform(-500, 500), p.y + random.Uniform(-500, 500)}};
    const std::string difference = PosteriorDifference(make, points);
    enclosing += make()->IsICRC2005Posterior(p.x, p.y);
    if (difference.empty()) continue;
    if (++differing <= 3) ADD_FAILURE() << "trial " << trial << " (shape " << shape << ", " << positions.size()
                                        << " stations): " << difference;
  }
  EXPECT_EQ(differing, 0u);
  EXPECT_GT(enclosing, 0u);  // some collinear triple encloses the point in rounding
}

// The searches of the fast strategy on positions whose differences leave
// the range of doubles (directions that are not numbers) or that coincide,
// and on collinear triples at the bucket bounds: the angular index against
// the direct enumeration.
TEST(CrossCheckPosteriorHundreds, IndexAgreesOnDirectionsThatAreNotNumbers) {
  Random random(20261402);
  std::size_t differing = 0;
  for (int trial = 0; trial < 400; ++trial) {
    const Point p{random.Uniform(-3000, 3000), random.Uniform(-3000, 3000)};
    std::vector<Point> positions;
    AddCollinearTriples(random, p, 1 + random.Below(5), trial % 3 == 1, trial % 3 == 2, positions);
    for (std::size_t k = random.Below(12); k > 0; --k) {
      const double far = random.Below(2) == 0 ? 1.7e308 : -1.7e308;
      switch (random.Below(4)) {
        case 0: positions.push_back({far, p.y + random.Uniform(-900, 900)}); break;
        case 1: positions.push_back({p.x + random.Uniform(-900, 900), far}); break;
        case 2: positions.push_back({far, -far}); break;
        default: positions.push_back(positions[random.Below(positions.size())]); break;
      }
    }
    const bool infill = random.Below(4) == 0;
    if (!DirectAndIndexedAgree(p, positions, infill))
      if (++differing <= 3) ADD_FAILURE() << "trial " << trial << ", " << positions.size() << " positions";
  }
  EXPECT_EQ(differing, 0u);
}

// Thousands of stations, beyond the reach of the literal search, where the
// answers are known: a cluster beside the point or a ring about it encloses
// nothing in either grade better than "any" (the ring) or at all (the
// cluster), and one collinear triple next to the point, whose edge tests
// all compute an exact zero, is a full triangle.
TEST(CrossCheckPosteriorHundreds, ThousandsOfStationsWithKnownAnswers) {
  using vu::posterior::TriangleSearch;
  Random random(20261403);
  for (int trial = 0; trial < 8; ++trial) {
    const Point p{random.Uniform(-3000, 3000), random.Uniform(-3000, 3000)};
    const bool ring = trial % 2 == 0;
    const std::size_t n = 1000 + random.Below(2000);
    std::vector<Point> positions;
    for (std::size_t i = 0; i < n; ++i) {
      const double a = random.Uniform(0, 2 * kPi);
      const double r = ring ? 1200 : 400 * std::sqrt(random.Uniform());
      positions.push_back({p.x + (ring ? 0 : 1300) + r * std::cos(a), p.y + r * std::sin(a)});
    }
    const bool withTriple = trial % 4 >= 2;
    if (withTriple) {
      const Point a{p.x + std::round(random.Uniform(-300, 300)) , p.y + std::round(random.Uniform(-300, 300))};
      const Point d{std::round(random.Uniform(-60, 60)), std::round(random.Uniform(-60, 60)) + 61};
      const std::size_t at = random.Below(positions.size());
      positions.insert(positions.begin() + static_cast<std::ptrdiff_t>(at),
                       {a, {a.x + d.x, a.y + d.y}, {a.x + 2 * d.x, a.y + 2 * d.y}});
    }
    std::vector<int> crownOfPoint;
    for (const Point& q : positions) crownOfPoint.push_back(kVu::Crown(p.x, q.x, p.y, q.y, false) <= 1 ? 1 : 2);
    std::vector<Point> gridPositions;  // those the grid test gathers
    for (std::size_t i = 0; i < positions.size(); ++i)
      if (crownOfPoint[i] == 1) gridPositions.push_back(positions[i]);
    const bool grid = vu::posterior::GridTriangle(p, gridPositions.data(), gridPositions.size(), false,
                                                  TriangleSearch::kIndexed);
    const int graded = vu::posterior::GradedTriangle(p, positions.data(), crownOfPoint.data(), positions.size(),
                                                     false, TriangleSearch::kIndexed);
    EXPECT_EQ(grid, withTriple) << "trial " << trial;
    EXPECT_EQ(graded, withTriple ? 1 : ring ? 3 : 0) << "trial " << trial;
  }
}

}  // namespace

// Posterior tests on arcs of rings about the point whose stations come with
// their mirror through it (arcs that end exactly at a station or one
// rounding beside it, on both sides of the turn of the circle), on radii
// that put the pairs of a block of 64 ranks at, beside and on both sides of
// one and two crowns, on tight clumps at those crowns from each other, with
// collinear triples along the axes (directions at the turn of the circle,
// in the first bucket and the last).
namespace {

std::vector<Point> MirroredArcs(Random& random, std::size_t n, const Point& p, bool infill) {
  const double scale = infill ? 0.5 : 1;
  const double radii[] = {600, 900, 1200, 1650, 1800};
  const double from = random.Uniform(0, 2 * kPi);
  const double width = random.Below(3) == 0 ? 2 * kPi : random.Uniform(0.3, 3.5);
  std::vector<Point> positions;
  while (positions.size() < n) {
    const double near = random.Below(4) == 0 ? random.Uniform(-1e-3, 1e-3) : 0;
    const double r = scale * radii[random.Below(5)] * (1 + near);
    const double a = from + random.Uniform(0, width);
    const Point q{p.x + r * std::cos(a), p.y + r * std::sin(a)};
    positions.push_back(q);
    if (random.Below(3) != 0) positions.push_back({2 * p.x - q.x, 2 * p.y - q.y});
  }
  return positions;
}

void AddTriplesAlongTheAxes(Random& random, const Point& p, std::size_t count, std::vector<Point>& positions) {
  for (std::size_t t = 0; t < count; ++t) {
    const Point a{p.x + std::round(random.Uniform(-900, 900)), p.y + std::round(random.Uniform(-900, 900))};
    const double d = std::round(random.Uniform(1, 300)) * (random.Below(2) == 0 ? 1 : -1);
    const bool alongX = random.Below(2) == 0;
    Point far = alongX ? Point{a.x + 2 * d, a.y} : Point{a.x, a.y + 2 * d};
    double& off = alongX ? far.y : far.x;
    if (random.Below(2) == 0) off = std::nextafter(off, random.Below(2) == 0 ? HUGE_VAL : -HUGE_VAL);
    positions.push_back(a);
    positions.push_back(alongX ? Point{a.x + d, a.y} : Point{a.x, a.y + d});
    positions.push_back(far);
  }
}

// Tight clumps of stations (blocks of ranks with small boxes) on a lattice
// whose spacings put the clumps at one or two crowns from each other (as
// CrownLattice), each clump from a micrometre to 20 m wide.
std::vector<Point> CrownClumps(Random& random, std::size_t n, const Point& p, bool infill) {
  const double scale = infill ? 0.5 : 1;
  const double spread[] = {1e-6, 0.01, 1, 20};
  const double width = spread[random.Below(4)];
  std::vector<Point> positions;
  while (positions.size() < n) {
    const Point centre{p.x + 900 * scale * static_cast<double>(static_cast<int>(random.Below(5)) - 2),
                       p.y + 780 * scale * static_cast<double>(static_cast<int>(random.Below(5)) - 2)};
    for (std::size_t k = 40 + random.Below(40); k > 0 && positions.size() < n; --k)
      positions.push_back({centre.x + width * random.Uniform(-1, 1), centre.y + width * random.Uniform(-1, 1)});
  }
  return positions;
}

TEST(CrossCheckPosteriorArcRows, MirroredArcsAndCrownBlocks) {
  Random random(20261501);
  std::size_t differing = 0;
  for (int trial = 0; trial < 60; ++trial) {
    const Point p = PosteriorPoint(random, trial % 4 == 0);
    const bool infill = random.Below(4) == 0;
    const std::size_t n = 65 + random.Below(200);
    std::vector<Point> positions = trial % 3 == 2 ? CrownClumps(random, n, p, infill) : MirroredArcs(random, n, p, infill);
    if (trial % 2 == 0) AddTriplesAlongTheAxes(random, p, 1 + random.Below(3), positions);
    const bool once = trial % 3 == 1;
    const std::uint64_t listSeed = random.Next();
    const auto make = [&] { return once ? SingleRecordEvent(positions, infill) : PosteriorEvent(positions, infill, listSeed); };
    const std::vector<Point> points = {p, positions[random.Below(positions.size())],
                                       {p.x + random.Uniform(-30, 30), p.y + random.Uniform(-30, 30)}};
    const std::string difference = PosteriorDifference(make, points);
    if (difference.empty()) continue;
    if (++differing <= 3) ADD_FAILURE() << "trial " << trial << " (" << positions.size() << " stations): " << difference;
  }
  EXPECT_EQ(differing, 0u);
}

// The same shapes on up to 64 positions: the angular index against the
// direct enumeration.
TEST(CrossCheckPosteriorArcRows, IndexAgreesWithTheDirectSearchOnMirroredArcs) {
  Random random(20261502);
  std::size_t differing = 0;
  for (int trial = 0; trial < 600; ++trial) {
    const Point p{random.Uniform(-3000, 3000), random.Uniform(-3000, 3000)};
    const bool infill = random.Below(4) == 0;
    const std::size_t n = 3 + random.Below(52);
    std::vector<Point> positions = trial % 3 == 2 ? CrownClumps(random, n, p, infill) : MirroredArcs(random, n, p, infill);
    if (trial % 2 == 0) AddTriplesAlongTheAxes(random, p, 1 + random.Below(3), positions);
    if (!DirectAndIndexedAgree(p, positions, infill))
      if (++differing <= 3) ADD_FAILURE() << "trial " << trial << ", " << positions.size() << " positions";
  }
  EXPECT_EQ(differing, 0u);
}

}  // namespace
