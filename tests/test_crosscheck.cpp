// The literal and the fast searches leave the same state on every event:
// simulated events of every shape, built hostile events and edge values.
#include "CrossCheck.h"

#include "BenchEvents.h"
#include "TSeed.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <memory>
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

}  // namespace

// Experimental T4: events and seed sets that stress what the fast seed
// search skips: seeds at the 10 degree limit and of equal directions,
// directions that are not numbers, collinear and far-away stations,
// distances that are not numbers, repeated calls and seeds that a caller
// put in fSeeds.
namespace {

using vutest::MakeStation;

constexpr double kPi = 3.14159265358979323846;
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
  vucheck::Random random(20261222);
  const std::pair<const char*, vucheck::Operation> operations[] = {
      {"twice", ExperimentalTwice},
      {"candidates back", ExperimentalWithCandidatesBack},
      {"caller's edits", ExperimentalAfterEdits},
  };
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
    const auto& [name, operation] = operations[e % std::size(operations)];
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

}  // namespace
