// The literal and the fast searches leave the same state on every event:
// simulated events of every shape, built hostile events and edge values.
#include "CrossCheck.h"

#include "BenchEvents.h"
#include "Posterior.h"
#include "ReaderState.h"
#include "T2Life.h"
#include "TestSupport.h"
#include "kRy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <limits>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

#ifndef VU_CROSSCHECK_EVENTS
#define VU_CROSSCHECK_EVENTS 3000
#endif
constexpr std::size_t kMixedEvents = VU_CROSSCHECK_EVENTS;

// Checks every event and reports the first few that differ.
void ExpectSameState(const std::vector<vuio::InputEvent>& events, const char* what) {
  std::size_t differing = 0;
  for (std::size_t i = 0; i < events.size(); ++i) {
    const std::string difference =
        vucheck::CompareAllOperations(events[i], vucheck::TopDownAffordable(events[i]));
    if (difference.empty()) continue;
    if (++differing <= 3) ADD_FAILURE() << what << " event " << i << ": " << difference;
  }
  EXPECT_EQ(differing, 0u) << what << ": " << differing << " of " << events.size() << " events differ";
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

TEST(CrossCheck, StrategiesAgreeOnMixedEvents) {
  ExpectSameState(vucheck::MixedEvents(20261221, kMixedEvents), "mixed");
}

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
    const std::string difference = vucheck::CompareStrategies(
        [&] { return PosteriorEvent(positions, infill, listSeed); },
        [&](TVuEvent& event) { return AskPosteriorAt(event, points); });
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

// The two searches of the fast strategy on the same gathered positions:
// the angular index, which serves many stations, against the direct
// enumeration on small sets, where every rounding case is cheap to reach.
TEST(CrossCheckPosterior, AngularIndexAgreesWithTheDirectSearch) {
  using vu::posterior::TriangleSearch;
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
    std::vector<int> crownOfPoint;
    for (const Point& q : positions) crownOfPoint.push_back(kVu::Crown(p.x, q.x, p.y, q.y, infill) <= 1 ? 1 : 2);
    const auto grid = [&](TriangleSearch search) {
      return vu::posterior::GridTriangle(p, positions.data(), positions.size(), infill, search);
    };
    const auto graded = [&](TriangleSearch search) {
      return vu::posterior::GradedTriangle(p, positions.data(), crownOfPoint.data(), positions.size(), infill, search);
    };
    if (grid(TriangleSearch::kDirect) != grid(TriangleSearch::kIndexed) ||
        graded(TriangleSearch::kDirect) != graded(TriangleSearch::kIndexed))
      if (++differing <= 3) ADD_FAILURE() << "trial " << trial;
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
