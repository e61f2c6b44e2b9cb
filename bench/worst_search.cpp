// worst_search: looks for the slowest event of at most 200 stations for
// each selection, with the default (fast) searches.
//
//   worst_search SECONDS [--seed N] [--cap SECONDS] [--out DIR]
//
// The time is shared out evenly among the selections: the official, the
// top-down and the experimental selection, IsT4, and the three posterior
// tests at the event's core (on the constructed event, where every station
// is working).  For each, the first half of its time
// tries random built shapes (dense clusters, grids with many accidental
// stations, lines, rings, equal times, times no pair of which is
// compatible, fields that are not a number, stations at one position,
// grids with no acceptable top-down pattern); the second half climbs from
// the slowest found, keeping a mutation when it makes the event slower.
// Each event is timed in a child process stopped after the cap (default
// 2 s): an event beyond it ends the search of that selection and is
// reported as slower than the cap.  The time of an event is the best of a
// few runs of the selection on fresh copies of the constructed event.
//
// Prints, per selection, the worst time, its candidates, the events tried,
// how often a mutation made the slowest event slower, and the shape that
// made it; writes the worst event of each selection to DIR (default
// worst-search) as worst-SELECTION.jsonl, with its description beside it.
#include "BenchEvents.h"
#include "SelectionSteps.h"
#include "Strategy.h"
#include "TimeLimit.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using vubench::Position;
using vubench::Random;

constexpr std::size_t kMostStations = 200;
constexpr double kSpeedOfLight = 0.299792458;  // m/ns
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();

// A station of a searched shape.  A position or signal that is not a number
// is written to the event line as 0 and set after parsing (event lines hold
// finite numbers only).
struct Station {
  double x = 0;
  double y = 0;
  double ns = 0;  // gps_nanosecond, kept within the second
  double signal = 10;
  int triggerType = 2;
  bool tot = false;
  bool secondary = false;
};

struct Shape {
  std::string origin;  // how it was made
  bool infill = false;
  std::vector<Station> stations;
  Position core{0, 0};
  unsigned mutations = 0;
};

double ClampNanosecond(double ns) {
  return std::min(999999999.0, std::max(0.0, ns));
}

// ---------------------------------------------------------------------------
// Shapes

std::size_t RandomSize(Random& random) {
  return random.Below(2) == 0 ? 100 + random.Below(kMostStations - 99) : 3 + random.Below(kMostStations - 2);
}

// A plane front of zenith up to 60 degrees, centred on (0, 0) at 500 ms.
struct Front {
  double u;
  double v;
  double curvature;  // m, 0 for a plane
  double Time(double x, double y) const {
    double t = 5e8 - (u * x + v * y) / kSpeedOfLight;
    if (curvature > 0) t += (x * x + y * y) / (2 * curvature * kSpeedOfLight);
    return t;
  }
};

Front RandomFront(Random& random) {
  const double theta = std::acos(1 - random.Uniform() * 0.5);  // up to 60 degrees
  const double phi = random.Uniform(0, 6.283185307179586);
  const double curvature = random.Below(2) == 0 ? 0 : random.Uniform(3000, 20000);
  return {std::sin(theta) * std::cos(phi), std::sin(theta) * std::sin(phi), curvature};
}

// Signals, trigger types and time over threshold: all alike, all kinds, or
// one kind.
void RandomStationKinds(Random& random, std::vector<Station>& stations) {
  const std::size_t mode = random.Below(3);
  const double totShare = random.Uniform();
  for (Station& s : stations) {
    s.signal = random.Below(8) == 0 ? 10 : std::exp(random.Uniform(std::log(3.0), std::log(2000.0)));
    switch (mode) {
      case 0:
        s.triggerType = 3;
        s.tot = true;
        break;
      case 1:
        s.triggerType = 2;
        s.tot = false;
        break;
      default:
        s.triggerType = 1 + static_cast<int>(random.Below(4));
        s.tot = random.Uniform() < totShare;
        break;
    }
  }
  if (random.Below(5) == 0)  // a share of secondaries
    for (Station& s : stations) s.secondary = random.Below(3) == 0;
}

void TimesOfFront(Random& random, std::vector<Station>& stations) {
  const Front front = RandomFront(random);
  const double jitter = std::array<double, 4>{0, 20, 200, 2000}[random.Below(4)];
  for (Station& s : stations) s.ns = ClampNanosecond(front.Time(s.x, s.y) + jitter * random.Gauss());
}

std::vector<Station> GridPatch(Random& random, std::size_t n, bool infill) {
  std::vector<Station> stations;
  for (const Position& p : vubench::NearestGridPositions(static_cast<unsigned>(n), infill ? 750 : 1500)) {
    Station s;
    s.x = p.x + random.Gauss() * 10;
    s.y = p.y + random.Gauss() * 10;
    stations.push_back(s);
  }
  return stations;
}

Shape Cluster(Random& random) {
  Shape shape;
  const double radius = std::exp(random.Uniform(std::log(50.0), std::log(3000.0)));
  shape.origin = fmt::format("cluster within {:.0f} m", radius);
  const std::size_t n = RandomSize(random);
  while (shape.stations.size() < n) {
    Station s;
    s.x = random.Uniform(-radius, radius);
    s.y = random.Uniform(-radius, radius);
    if (s.x * s.x + s.y * s.y <= radius * radius) shape.stations.push_back(s);
  }
  TimesOfFront(random, shape.stations);
  RandomStationKinds(random, shape.stations);
  return shape;
}

Shape GridWithAccidentals(Random& random) {
  Shape shape;
  shape.infill = random.Below(2) == 0;
  const double spacing = shape.infill ? 750 : 1500;
  const std::size_t n = RandomSize(random);
  const std::size_t showerSize = std::min(n, 3 + random.Below(30));
  const double window = random.Below(2) == 0 ? 40e3 : 200e3;  // ns
  shape.origin = fmt::format("{} grid, shower of {} and accidentals within {:.0f} us",
                             shape.infill ? "infill" : "regular", showerSize, window / 1000);
  // The grid positions within reach, the shower on the nearest ones.
  std::vector<Position> grid = vubench::NearestGridPositions(static_cast<unsigned>(4 * n + 50), spacing);
  const Front front = RandomFront(random);
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t pick = i < showerSize ? i : showerSize + random.Below(grid.size() - showerSize);
    std::swap(grid[i], grid[pick]);
    Station s;
    s.x = grid[i].x;
    s.y = grid[i].y;
    s.ns = ClampNanosecond(i < showerSize ? front.Time(s.x, s.y) + 20 * random.Gauss()
                                          : 5e8 + random.Uniform(-window / 2, window / 2));
    shape.stations.push_back(s);
  }
  RandomStationKinds(random, shape.stations);
  return shape;
}

Shape Line(Random& random) {
  Shape shape;
  const double spacing = random.Uniform(100, 1600);
  const double angle = random.Uniform(0, 3.141592653589793);
  const double offset = random.Below(2) == 0 ? 0 : random.Uniform(1, 100);
  shape.origin = fmt::format("line, {:.0f} m apart, {:.0f} m off it", spacing, offset);
  const std::size_t n = RandomSize(random);
  for (std::size_t i = 0; i < n; ++i) {
    const double along = (static_cast<double>(i) - static_cast<double>(n) / 2) * spacing;
    const double across = offset * random.Gauss();
    Station s;
    s.x = along * std::cos(angle) - across * std::sin(angle);
    s.y = along * std::sin(angle) + across * std::cos(angle);
    shape.stations.push_back(s);
  }
  TimesOfFront(random, shape.stations);
  RandomStationKinds(random, shape.stations);
  return shape;
}

Shape Rings(Random& random) {
  Shape shape;
  const std::size_t rings = 1 + random.Below(3);
  const double radius = random.Uniform(200, 5000);
  shape.origin = fmt::format("{} ring(s) from {:.0f} m", rings, radius);
  const std::size_t n = RandomSize(random);
  for (std::size_t i = 0; i < n; ++i) {
    const double r = radius * static_cast<double>(1 + i % rings);
    const double a = 6.283185307179586 * static_cast<double>(i) / static_cast<double>(n);
    Station s;
    s.x = r * std::cos(a);
    s.y = r * std::sin(a);
    shape.stations.push_back(s);
  }
  if (random.Below(2) == 0) {
    TimesOfFront(random, shape.stations);
  } else {  // a cone around the centre, or one time for all
    const double slope = random.Below(2) == 0 ? 0 : random.Uniform(0, 4);  // ns per m
    for (Station& s : shape.stations) s.ns = ClampNanosecond(5e8 + slope * std::hypot(s.x, s.y));
  }
  RandomStationKinds(random, shape.stations);
  return shape;
}

// A patch of the regular grid, or of the infill grid for a share
// `infillShare` of the shapes, of a random size.
Shape GridShape(Random& random, double infillShare, const std::string& what) {
  Shape shape;
  shape.infill = random.Uniform() < infillShare;
  shape.origin = fmt::format("{} grid, {}", shape.infill ? "infill" : "regular", what);
  shape.stations = GridPatch(random, RandomSize(random), shape.infill);
  return shape;
}

Shape EqualTimes(Random& random) {
  Shape shape = GridShape(random, 0.5, "all times equal");
  for (Station& s : shape.stations) s.ns = 5e8;
  RandomStationKinds(random, shape.stations);
  return shape;
}

Shape IncompatibleTimes(Random& random) {
  Shape shape = GridShape(random, 0.5, "no two times compatible");
  // Farther apart in time than any two stations of the patch in space.
  std::vector<std::size_t> order(shape.stations.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  for (std::size_t i = order.size(); i > 1; --i) std::swap(order[i - 1], order[random.Below(i)]);
  for (std::size_t i = 0; i < order.size(); ++i) shape.stations[order[i]].ns = 1e6 + 1e5 * static_cast<double>(i);
  RandomStationKinds(random, shape.stations);
  return shape;
}

Shape NoPattern(Random& random) {
  const double spread = random.Uniform(5e3, 2e5);
  Shape shape = GridShape(random, 0.25, fmt::format("times at random over {:.0f} us", spread / 1000));
  for (Station& s : shape.stations) {
    s.ns = 4e8 + random.Uniform(0, spread);
    s.signal = random.Uniform(3, 30);
  }
  return shape;
}

Shape DenseTot(Random& random) {
  Shape shape;
  shape.origin = "dense cluster within 900 m, vertical, all time over threshold";
  const std::size_t n = RandomSize(random);
  while (shape.stations.size() < n) {
    Station s;
    s.x = random.Uniform(-900, 900);
    s.y = random.Uniform(-900, 900);
    if (s.x * s.x + s.y * s.y > 900.0 * 900.0) continue;
    s.ns = 4e8 + 20 * random.Gauss();
    s.signal = random.Uniform(10, 100);
    s.triggerType = 3;
    s.tot = true;
    shape.stations.push_back(s);
  }
  return shape;
}

using Generator = Shape (*)(Random&);
constexpr Generator kBaseGenerators[] = {Cluster, GridWithAccidentals, Line, Rings, EqualTimes,
                                         IncompatibleTimes, NoPattern, DenseTot};

Shape NotANumber(Random& random) {
  Shape shape = kBaseGenerators[random.Below(std::size(kBaseGenerators))](random);
  const double share = random.Uniform(0.01, 0.3);
  shape.origin += fmt::format(", {:.0f} % of the fields not a number", 100 * share);
  for (Station& s : shape.stations) {
    if (random.Uniform() < share) s.x = kNan;
    if (random.Uniform() < share) s.y = kNan;
    if (random.Uniform() < share) s.signal = kNan;
  }
  return shape;
}

Shape EqualPositions(Random& random) {
  Shape shape = kBaseGenerators[random.Below(std::size(kBaseGenerators))](random);
  const std::size_t groups = 1 + random.Below(8);
  shape.origin += fmt::format(", {} group(s) of stations at one position", groups);
  for (Station& s : shape.stations) {
    const Station& at = shape.stations[random.Below(groups)];
    if (random.Below(2) == 0) {
      s.x = at.x;
      s.y = at.y;
    }
  }
  return shape;
}

// The point of the posterior tests: the middle of the stations, one of
// them, or a point near them.
void PlaceCore(Random& random, Shape& shape) {
  if (shape.stations.empty()) return;
  const Station& at = shape.stations[random.Below(shape.stations.size())];
  switch (random.Below(3)) {
    case 0: {
      double x = 0, y = 0, n = 0;
      for (const Station& s : shape.stations)
        if (std::isfinite(s.x) && std::isfinite(s.y)) {
          x += s.x;
          y += s.y;
          ++n;
        }
      shape.core = n > 0 ? Position{x / n, y / n} : Position{0, 0};
      break;
    }
    case 1: shape.core = {std::isfinite(at.x) ? at.x : 0, std::isfinite(at.y) ? at.y : 0}; break;
    default:
      shape.core = {(std::isfinite(at.x) ? at.x : 0) + random.Uniform(-1000, 1000),
                    (std::isfinite(at.y) ? at.y : 0) + random.Uniform(-1000, 1000)};
      break;
  }
}

Shape RandomShape(Random& random) {
  const std::size_t kind = random.Below(std::size(kBaseGenerators) + 2);
  Shape shape = kind < std::size(kBaseGenerators) ? kBaseGenerators[kind](random)
                : kind == std::size(kBaseGenerators) ? NotANumber(random)
                                                     : EqualPositions(random);
  PlaceCore(random, shape);
  return shape;
}

// One change of a shape.
void Mutate(Random& random, Shape& shape) {
  std::vector<Station>& stations = shape.stations;
  Station& a = stations[random.Below(stations.size())];
  const Station& b = stations[random.Below(stations.size())];
  const double scale = std::array<double, 3>{10, 100, 1000}[random.Below(3)];
  switch (random.Below(12)) {
    case 0:
      a.x += scale * random.Gauss();
      a.y += scale * random.Gauss();
      break;
    case 1:
      a.x = b.x;
      a.y = b.y;
      break;
    case 2: a.ns = ClampNanosecond(a.ns + scale * scale * random.Gauss() / 10); break;
    case 3: a.ns = b.ns; break;
    case 4:
      if (stations.size() < kMostStations) {
        Station copy = b;
        copy.x += scale * random.Gauss();
        copy.y += scale * random.Gauss();
        copy.ns = ClampNanosecond(copy.ns + scale * random.Gauss());
        stations.push_back(copy);
      }
      break;
    case 5:
      if (stations.size() > 3)
        stations.erase(stations.begin() + static_cast<std::ptrdiff_t>(random.Below(stations.size())));
      break;
    case 6: a.signal = std::isfinite(a.signal) ? a.signal * std::exp(random.Gauss()) : 10; break;
    case 7:
      a.tot = !a.tot;
      a.triggerType = 1 + static_cast<int>(random.Below(4));
      break;
    case 8: {  // a field not a number, or a number again
      double& field = random.Below(3) == 0 ? a.signal : random.Below(2) == 0 ? a.x : a.y;
      field = std::isnan(field) ? random.Uniform(-3000, 3000) : kNan;
      break;
    }
    case 9: std::swap(a.ns, stations[random.Below(stations.size())].ns); break;
    case 10: a.secondary = !a.secondary; break;
    default:
      shape.core.x += scale * random.Gauss();
      shape.core.y += scale * random.Gauss();
      break;
  }
  ++shape.mutations;
}

// ---------------------------------------------------------------------------
// Events and their timing

std::string LineOf(const Shape& shape) {
  std::vector<vubench::BuiltStation> built;
  for (std::size_t i = 0; i < shape.stations.size(); ++i) {
    const Station& s = shape.stations[i];
    built.push_back({vubench::kFirstBuiltId + static_cast<unsigned>(i),
                     {std::isnan(s.x) ? 0 : s.x, std::isnan(s.y) ? 0 : s.y},
                     s.ns,
                     std::isnan(s.signal) ? 10 : s.signal,
                     s.triggerType,
                     s.tot,
                     s.secondary ? 2u : 0u,
                     s.secondary ? 5u : 0u});
  }
  return vubench::EventLine(built, shape.infill, &shape.core);
}

// The fields not a number, as text ("" when none).
std::string NotANumberFields(const Shape& shape) {
  std::string text;
  for (std::size_t i = 0; i < shape.stations.size(); ++i) {
    const Station& s = shape.stations[i];
    const std::pair<const char*, double> fields[] = {{"x", s.x}, {"y", s.y}, {"signal", s.signal}};
    for (const auto& [name, value] : fields)
      if (std::isnan(value)) text += fmt::format("{}stations[{}].{}", text.empty() ? "" : ", ", i, name);
  }
  return text;
}

vuio::InputEvent InputOf(const Shape& shape) {
  vuio::InputEvent input = vubench::ParseEventLine(LineOf(shape));
  std::vector<TCalibStation>& stations = input.fEvent.fCalibStations;
  for (std::size_t i = 0; i < shape.stations.size() && i < stations.size(); ++i) {
    const Station& s = shape.stations[i];
    if (std::isnan(s.x)) stations[i].fX = kNan;
    if (std::isnan(s.y)) stations[i].fY = kNan;
    if (std::isnan(s.signal)) stations[i].fSignal = std::numeric_limits<float>::quiet_NaN();
  }
  return input;
}

struct Selection {
  const char* name;
  std::function<void(TVuEvent&, const vuio::InputEvent&)> timed;
};

const std::vector<Selection>& Selections() {
  static const std::vector<Selection> selections = {
      {"official", [](TVuEvent& e, const vuio::InputEvent&) { e.OfficialSelection(); }},
      {"topdown", [](TVuEvent& e, const vuio::InputEvent&) { e.TopDownSelection(false); }},
      {"experimental", [](TVuEvent& e, const vuio::InputEvent&) { e.ExperimentalT4(); }},
      {"IsT4", [](TVuEvent& e, const vuio::InputEvent&) { e.IsT4(); }},
      // On the constructed event: no selection has rejected a station yet,
      // so the tests have the most working stations to look at that the
      // event can give them.
      {"posterior",
       [](TVuEvent& e, const vuio::InputEvent& input) { vuio::PosteriorTests(e, input.fCoreX, input.fCoreY); }},
  };
  return selections;
}

struct Timing {
  enum class Kind { kTimed, kTooManyCandidates, kOverCap, kFailed } kind = Kind::kFailed;
  double seconds = 0;
  std::size_t candidates = 0;
  std::string failure;
};

// The best of a few runs on fresh copies: up to `runs`, while they stay
// below a quarter of a second together.
std::string TimeInChild(const Shape& shape, const Selection& selection, int runs) {
  const vuio::InputEvent input = InputOf(shape);
  const std::unique_ptr<TVuEvent> constructed = vubench::MakeEvent(input);
  const std::size_t candidates = constructed->fCandidateStations.size();
  if (candidates > kMostStations) return fmt::format("{} -1", candidates);
  double best = std::numeric_limits<double>::infinity();
  double total = 0;
  for (int run = 0; run < runs && total < 0.25; ++run) {
    TVuEvent event(*constructed);
    const Clock::time_point start = Clock::now();
    selection.timed(event, input);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    best = std::min(best, seconds);
    total += seconds;
  }
  return fmt::format("{} {:.9e}", candidates, best);
}

Timing Time(const Shape& shape, const Selection& selection, double cap, int runs) {
  Timing timing;
  const vubench::LimitedRun run =
      vubench::RunWithTimeLimit(cap, [&] { return TimeInChild(shape, selection, runs); });
  switch (run.fOutcome) {
    case vubench::LimitedRun::Outcome::kTimedOut:
      timing.kind = Timing::Kind::kOverCap;
      timing.candidates = vubench::MakeEvent(InputOf(shape))->fCandidateStations.size();
      return timing;
    case vubench::LimitedRun::Outcome::kFailed: timing.failure = run.fFailure; return timing;
    case vubench::LimitedRun::Outcome::kFinished: break;
  }
  double seconds = 0;
  unsigned long candidates = 0;
  if (std::sscanf(run.fOutput.c_str(), "%lu %lf", &candidates, &seconds) != 2) {
    timing.failure = "unreadable answer: " + run.fOutput;
    return timing;
  }
  timing.candidates = candidates;
  timing.seconds = seconds;
  timing.kind = seconds < 0 ? Timing::Kind::kTooManyCandidates : Timing::Kind::kTimed;
  return timing;
}

// ---------------------------------------------------------------------------
// The search

struct Found {
  Shape shape;
  Timing timing;
};

struct Outcome {
  std::string selection;
  Found worst;
  bool overCap = false;
  std::size_t evaluations = 0;
  std::size_t randomShapes = 0;
  std::size_t improved = 0;  // mutated events slower than the slowest before them
  std::vector<std::string> failures;
};

constexpr std::size_t kPool = 8;  // the slowest shapes climbed from

// Keeps the pool sorted, slowest first.
void Offer(std::vector<Found>& pool, Found found) {
  pool.push_back(std::move(found));
  std::sort(pool.begin(), pool.end(),
            [](const Found& a, const Found& b) { return a.timing.seconds > b.timing.seconds; });
  if (pool.size() > kPool) pool.resize(kPool);
}

double Elapsed(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

Outcome Search(const Selection& selection, double seconds, double cap, Random& random) {
  Outcome outcome;
  outcome.selection = selection.name;
  std::vector<Found> pool;
  const Clock::time_point start = Clock::now();
  // Returns false when the search is over (an event beyond the cap).
  const auto evaluate = [&](Shape shape, bool mutated) {
    ++outcome.evaluations;
    const Timing timing = Time(shape, selection, cap, 3);
    if (timing.kind == Timing::Kind::kOverCap) {
      outcome.worst = {std::move(shape), timing};
      outcome.overCap = true;
      return false;
    }
    if (timing.kind == Timing::Kind::kFailed) {
      if (outcome.failures.size() < 5) outcome.failures.push_back(shape.origin + ": " + timing.failure);
      return true;
    }
    if (timing.kind != Timing::Kind::kTimed) return true;
    if (mutated && !pool.empty() && timing.seconds > pool.front().timing.seconds) ++outcome.improved;
    Offer(pool, {std::move(shape), timing});
    return true;
  };
  while (Elapsed(start) < seconds / 2) {
    ++outcome.randomShapes;
    if (!evaluate(RandomShape(random), false)) return outcome;
  }
  while (Elapsed(start) < seconds && !pool.empty()) {
    // Mostly from the slowest, sometimes from another of the pool.
    Shape shape = pool[random.Below(3) == 0 ? random.Below(pool.size()) : 0].shape;
    const std::size_t changes = 1 + random.Below(3);
    for (std::size_t i = 0; i < changes; ++i) Mutate(random, shape);
    if (!evaluate(std::move(shape), true)) return outcome;
  }
  if (pool.empty()) return outcome;
  // The worst, timed once more with more runs.
  outcome.worst = pool.front();
  const Timing again = Time(outcome.worst.shape, selection, cap, 10);
  if (again.kind == Timing::Kind::kTimed) outcome.worst.timing = again;
  if (again.kind == Timing::Kind::kOverCap) outcome.overCap = true;
  return outcome;
}

std::string Duration(double seconds) {
  if (seconds >= 1) return fmt::format("{:.2f} s", seconds);
  if (seconds >= 1e-3) return fmt::format("{:.2f} ms", seconds * 1e3);
  return fmt::format("{:.1f} us", seconds * 1e6);
}

std::string Describe(const Outcome& o, double cap) {
  const Shape& shape = o.worst.shape;
  const std::string nan = NotANumberFields(shape);
  return fmt::format("{}: {} stations{}; {} mutation(s) kept on the way{}", shape.origin, shape.stations.size(),
                     shape.infill ? " (infill)" : "", shape.mutations, nan.empty() ? "" : "; not a number: " + nan) +
         (o.overCap ? fmt::format(" [stopped after the cap of {}]", Duration(cap)) : "");
}

[[noreturn]] void Usage(const char* message) {
  std::fprintf(stderr, "worst_search: %s\nusage: worst_search SECONDS [--seed N] [--cap SECONDS] [--out DIR]\n",
               message);
  std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = -1;
  double cap = 2;
  std::uint64_t seed = 1;
  std::filesystem::path out = "worst-search";
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const auto value = [&]() -> std::string {
      if (i + 1 >= argc) Usage(("missing value of " + arg).c_str());
      return argv[++i];
    };
    if (arg == "--seed") {
      seed = std::strtoull(value().c_str(), nullptr, 10);
    } else if (arg == "--cap") {
      cap = std::atof(value().c_str());
    } else if (arg == "--out") {
      out = value();
    } else if (seconds < 0) {
      seconds = std::atof(arg.c_str());
    } else {
      Usage(("unexpected argument " + arg).c_str());
    }
  }
  if (!(seconds > 0)) Usage("SECONDS must be a positive number");
  if (!(cap > 0)) Usage("--cap must be a positive number");
  std::filesystem::create_directories(out);

  vubench::UseAllAliveStatus();
  const vubench::ScopedStrategy fast(vubench::Strategy::kFast);
  Random random(seed);
  const std::vector<Selection>& selections = Selections();
  const double share = seconds / static_cast<double>(selections.size());
  std::vector<Outcome> outcomes;
  for (const Selection& selection : selections) {
    outcomes.push_back(Search(selection, share, cap, random));
    const Outcome& o = outcomes.back();
    std::ofstream(out / fmt::format("worst-{}.jsonl", o.selection)) << LineOf(o.worst.shape) << "\n";
    std::ofstream(out / fmt::format("worst-{}.txt", o.selection)) << Describe(o, cap) << "\n";
    std::fprintf(stderr, "%s: %zu events tried\n", o.selection.c_str(), o.evaluations);
  }

  std::printf("Slowest event of at most %zu candidates per selection, fast searches, %.0f s of search (seed %llu)\n",
              kMostStations, seconds, static_cast<unsigned long long>(seed));
  std::printf("%-13s %12s %11s %12s %8s  %s\n", "selection", "worst", "candidates", "events tried", "improved",
              "shape");
  bool failed = false;
  for (const Outcome& o : outcomes) {
    const std::string worst = o.overCap ? "> " + Duration(cap) : Duration(o.worst.timing.seconds);
    std::printf("%-13s %12s %11zu %12zu %8zu  %s\n", o.selection.c_str(), worst.c_str(), o.worst.timing.candidates,
                o.evaluations, o.improved, Describe(o, cap).c_str());
    for (const std::string& failure : o.failures) {
      std::printf("  failed: %s\n", failure.c_str());
      failed = true;
    }
  }
  std::printf("The worst events: %s/worst-SELECTION.jsonl\n", out.c_str());
  return failed ? 1 : 0;
}
