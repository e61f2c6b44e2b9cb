// station_limit: the time and peak memory of every selection and test on
// events of many station records, up to the reader's limit.
//
//   station_limit [--stations N] [--cap SECONDS] [--literal] [--search-budget N] [--only SHAPE]
//                 [--step STEP]
//
// Each shape of event (below) is built with N station records (default the
// reader's limit), and each step runs in a child process of its own on a
// freshly constructed event: the construction (parsing the line and
// building the selection event), the official, top-down and experimental
// selections, IsT4, IsT5(1), IsICRC2005, GetNeighbours and the three
// posterior tests at the core.  A step's time leaves out the construction;
// the memory is the peak resident size of its child, which parses the line
// and builds the event itself.  A step beyond the cap (default 20 s) is
// reported as such.  --search-budget sets kVu::SearchBudget; a selection
// that reached it says so.  Run it where no T2Life.txt lies: every station
// is then working.  The stations keep their positions exactly (an event line holds
// them to 0.1 m).
#include "BenchEvents.h"
#include "EventReader.h"
#include "SelectionSteps.h"
#include "TimeLimit.h"
#include "kVu.h"

#include <fmt/format.h>

#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using vubench::BuiltStation;
using vubench::Position;
using vubench::Random;

constexpr double kPi = 3.14159265358979323846;
constexpr double kSpeedOfLight = 0.299792458;  // m/ns

BuiltStation Station(unsigned id, Position position, double ns, double signal) {
  return {id, position, std::round(ns), signal, 3, true, 0, 0};
}

// Times of a plane front from the zenith angle and azimuth (radians).
double FrontTime(const Position& p, double zenith, double azimuth) {
  return 500000 - (p.x * std::cos(azimuth) + p.y * std::sin(azimuth)) * std::sin(zenith) / kSpeedOfLight;
}

// A shower on the grid (the first tenth of the positions, nearest the
// core) with accidental stations on the other grid positions.
std::vector<BuiltStation> GridShower(std::size_t n, Random& random) {
  const std::vector<Position> grid = vubench::NearestGridPositions(static_cast<unsigned>(n));
  std::vector<BuiltStation> stations;
  for (std::size_t i = 0; i < n; ++i) {
    const bool shower = i < n / 10;
    const double ns = shower ? FrontTime(grid[i], 0.5, 1.0) + random.Uniform(-50, 50) : random.Uniform(0, 999000);
    stations.push_back(Station(2001 + static_cast<unsigned>(i), grid[i], ns, shower ? 100.0 / (1 + i) + 3 : 3));
  }
  return stations;
}

// Every station within 900 m of the core, at times of a shower with noise.
std::vector<BuiltStation> Within900m(std::size_t n, Random& random) {
  std::vector<BuiltStation> stations;
  for (std::size_t i = 0; i < n; ++i) {
    const double r = 900 * std::sqrt(random.Uniform());
    const double a = random.Uniform(0, 2 * kPi);
    const Position p{r * std::cos(a), r * std::sin(a)};
    stations.push_back(Station(2001 + static_cast<unsigned>(i), p, FrontTime(p, 0.3, 2.0) + random.Uniform(-300, 300),
                               random.Uniform(3, 50)));
  }
  return stations;
}

// A grid shower of n/5 stations, each sent five times at positions up to
// 100 m apart and with other times.
std::vector<BuiltStation> Duplicates(std::size_t n, Random& random) {
  std::vector<BuiltStation> base = GridShower(n / 5, random);
  std::vector<BuiltStation> stations;
  for (std::size_t copy = 0; copy < 5; ++copy)
    for (BuiltStation s : base) {
      if (copy > 0) {
        s.position.x += random.Uniform(-100, 100);
        s.position.y += random.Uniform(-100, 100);
        s.nanosecond = std::round(s.nanosecond + random.Uniform(-1000, 1000));
      }
      stations.push_back(s);
    }
  stations.resize(n, stations.back());
  return stations;
}

// One id on every record, at grid positions with the times of a shower.
std::vector<BuiltStation> OneId(std::size_t n, Random& random) {
  std::vector<BuiltStation> stations = GridShower(n, random);
  for (BuiltStation& s : stations) s.id = 2001;
  return stations;
}

// Stations spread over 1000 km, at random times.
std::vector<BuiltStation> FarApart(std::size_t n, Random& random) {
  std::vector<BuiltStation> stations;
  for (std::size_t i = 0; i < n; ++i)
    stations.push_back(Station(2001 + static_cast<unsigned>(i), {random.Uniform(-5e5, 5e5), random.Uniform(-5e5, 5e5)},
                               random.Uniform(0, 999000), random.Uniform(3, 50)));
  return stations;
}

// Shapes that stress the posterior tests at the core.
const Position kCore{100, 50};

std::vector<BuiltStation> At(const std::vector<Position>& positions) {
  std::vector<BuiltStation> stations;
  for (std::size_t i = 0; i < positions.size(); ++i)
    stations.push_back(Station(2001 + static_cast<unsigned>(i), positions[i], 1000, 10));
  return stations;
}

// A ring of radius 1200 m about the core.
std::vector<BuiltStation> Ring(std::size_t n, Random& random) {
  std::vector<Position> positions;
  for (std::size_t i = 0; i < n; ++i) {
    const double a = random.Uniform(0, 2 * kPi);
    positions.push_back({kCore.x + 1200 * std::cos(a), kCore.y + 1200 * std::sin(a)});
  }
  return At(positions);
}

// On `lines` lines through the core, up to 1700 m from it.
std::vector<BuiltStation> OnLinesThroughTheCore(std::size_t n, Random& random, int lines) {
  std::vector<Position> positions;
  for (std::size_t i = 0; i < n; ++i) {
    const double a = 0.7 + static_cast<double>(i % static_cast<std::size_t>(lines)) * kPi / lines;
    const double along = random.Uniform(-1700, 1700);
    positions.push_back({kCore.x + along * std::cos(a), kCore.y + along * std::sin(a)});
  }
  return At(positions);
}
std::vector<BuiltStation> ThreeLines(std::size_t n, Random& random) { return OnLinesThroughTheCore(n, random, 3); }
std::vector<BuiltStation> OneLine(std::size_t n, Random& random) { return OnLinesThroughTheCore(n, random, 1); }

// On a ray from the core, 100 to 1700 m from it: every pair on a line
// through the core, the core outside them all.
std::vector<BuiltStation> Ray(std::size_t n, Random& random) {
  std::vector<Position> positions;
  for (std::size_t i = 0; i < n; ++i) {
    const double along = random.Uniform(100, 1700);
    positions.push_back({kCore.x + along * std::cos(0.7), kCore.y + along * std::sin(0.7)});
  }
  return At(positions);
}

// Within 400 m of a point 1300 m from the core: the core outside them all.
std::vector<BuiltStation> FarCluster(std::size_t n, Random& random) {
  std::vector<Position> positions;
  for (std::size_t i = 0; i < n; ++i) {
    const double r = 400 * std::sqrt(random.Uniform());
    const double a = random.Uniform(0, 2 * kPi);
    positions.push_back({kCore.x + 1300 + r * std::cos(a), kCore.y + r * std::sin(a)});
  }
  return At(positions);
}

// Every station at one position near the core.
std::vector<BuiltStation> OnePosition(std::size_t n, Random&) {
  return At(std::vector<Position>(n, Position{kCore.x + 300, kCore.y + 200}));
}

// Along 3 km, 100 m beside the core, nearly on one straight line: off it by
// offset(x, random) at x along it.
template <class Offset>
std::vector<BuiltStation> Beside(std::size_t n, Random& random, Offset offset) {
  std::vector<Position> positions;
  for (std::size_t i = 0; i < n; ++i) {
    const double x = random.Uniform(-1500, 1500);
    positions.push_back({kCore.x + x, kCore.y - 100 + offset(x, random)});
  }
  return At(positions);
}

// On an arc of radius 10^16 m: every triangle thinner than 10^-12 rad,
// none degenerate in rounding.
std::vector<BuiltStation> FlatArc(std::size_t n, Random& random) {
  return Beside(n, random, [](double x, Random&) { return x * x / 2e16; });
}

// On an arc of radius 10^13 m, or scattered in a band 2·10^-10 m wide
// (where most triangles are thin and rounding may decide them).
std::vector<BuiltStation> BentArc(std::size_t n, Random& random) {
  return Beside(n, random, [](double x, Random&) { return x * x / 2e13; });
}

std::vector<BuiltStation> Band(std::size_t n, Random& random) {
  return Beside(n, random, [](double, Random& r) { return r.Uniform(-1e-10, 1e-10); });
}

struct ShapeMaker {
  const char* fName;
  std::vector<BuiltStation> (*fMake)(std::size_t, Random&);
};

const ShapeMaker kShapes[] = {{"grid-shower", GridShower},
                              {"within-900m", Within900m},
                              {"duplicates", Duplicates},
                              {"one-id", OneId},
                              {"far-apart", FarApart},
                              {"ring", Ring},
                              {"three-lines", ThreeLines},
                              {"one-line", OneLine},
                              {"ray", Ray},
                              {"far-cluster", FarCluster},
                              {"one-position", OnePosition},
                              {"flat-arc", FlatArc},
                              {"bent-arc", BentArc},
                              {"band", Band}};

struct Step {
  const char* fName;
  std::function<std::string(TVuEvent&)> fRun;  // what the step answered
};

std::string Selected(TVuEvent& e, vuio::Selection selection) {
  const std::string answer = vuio::RunSelection(e, selection, false) ? "selected" : "not selected";
  return e.fSearchTruncated ? answer + " (search truncated)" : answer;
}

const std::vector<Step>& Steps() {
  static const std::vector<Step> steps = {
      {"construction", [](TVuEvent& e) { return fmt::format("{} candidates", e.fCandidateStations.size()); }},
      {"official", [](TVuEvent& e) { return Selected(e, vuio::Selection::kOfficial); }},
      {"topdown", [](TVuEvent& e) { return Selected(e, vuio::Selection::kTopDown); }},
      {"experimental", [](TVuEvent& e) { return Selected(e, vuio::Selection::kExperimental); }},
      {"IsT4", [](TVuEvent& e) { return fmt::format("T4 word {}", e.IsT4()); }},
      {"IsT5(1)", [](TVuEvent& e) { return fmt::format("T5 {}", e.IsT5(1)); }},
      {"IsICRC2005", [](TVuEvent& e) { return fmt::format("ICRC2005 {}", e.IsICRC2005()); }},
      {"GetNeighbours", [](TVuEvent& e) { return fmt::format("{} neighbours", e.GetNeighbours()); }},
      {"posterior",
       [](TVuEvent& e) {
         const vuio::Posterior answers = vuio::PosteriorTests(e, kCore.x, kCore.y);
         return fmt::format("old {} grid {} graded {}{}", answers.fOld, answers.fGrid, answers.fGraded,
                            e.fSearchTruncated ? " (search truncated)" : "");
       }},
  };
  return steps;
}

double PeakMegabytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024;
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t n = vuio::kDefaultMaxStations;
  double cap = 20;
  const char* only = nullptr;
  const char* onlyStep = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--stations") == 0 && i + 1 < argc) {
      n = std::strtoull(argv[++i], nullptr, 10);
    } else if (std::strcmp(argv[i], "--cap") == 0 && i + 1 < argc) {
      cap = std::strtod(argv[++i], nullptr);
    } else if (std::strcmp(argv[i], "--literal") == 0) {
      kVu::UseLiteralSearch(1);
    } else if (std::strcmp(argv[i], "--search-budget") == 0 && i + 1 < argc) {
      kVu::UseSearchBudget(std::strtoull(argv[++i], nullptr, 10));
    } else if (std::strcmp(argv[i], "--only") == 0 && i + 1 < argc) {
      only = argv[++i];
    } else if (std::strcmp(argv[i], "--step") == 0 && i + 1 < argc) {
      onlyStep = argv[++i];
    } else {
      std::fprintf(stderr, "usage: station_limit [--stations N] [--cap SECONDS] [--literal] [--search-budget N] "
                   "[--only SHAPE] [--step STEP]\n");
      return 2;
    }
  }
  std::printf("%-12s %-14s %10s %9s %10s  %s\n", "shape", "step", "records", "time (s)", "peak (MB)", "answer");
  for (const ShapeMaker& shape : kShapes) {
    if (only != nullptr && std::strcmp(only, shape.fName) != 0) continue;
    for (const Step& step : Steps()) {
      if (onlyStep != nullptr && std::strcmp(onlyStep, step.fName) != 0) continue;
      const vubench::LimitedRun run = vubench::RunWithTimeLimit(cap, [&] {
        Random random(20261221);
        const Position core = kCore;
        const std::vector<BuiltStation> stations = shape.fMake(n, random);
        const std::string line = vubench::EventLine(stations, false, &core);
        const auto start = std::chrono::steady_clock::now();
        vuio::EventParser parser;
        parser.SetMaxStations(n);
        vuio::InputEvent input;
        std::string error;
        if (!parser.Parse(line, input, error)) return "bad line: " + error;
        // The line holds positions to 0.1 m: the stations get theirs exactly.
        for (std::size_t i = 0; i < stations.size(); ++i) {
          input.fEvent.fCalibStations[i].fX = stations[i].position.x;
          input.fEvent.fCalibStations[i].fY = stations[i].position.y;
        }
        auto event = vubench::MakeEvent(input);
        const auto built = std::chrono::steady_clock::now();
        const std::string answer = step.fRun(*event);
        const auto done = std::chrono::steady_clock::now();
        const auto seconds = [](auto a, auto b) { return std::chrono::duration<double>(b - a).count(); };
        const bool construction = std::strcmp(step.fName, "construction") == 0;
        const double time = construction ? seconds(start, built) : seconds(built, done);
        return fmt::format("{:9.4f} {:10.1f}  {}", time, PeakMegabytes(), answer);
      });
      std::string result;
      if (run.fOutcome == vubench::LimitedRun::Outcome::kFinished)
        result = run.fOutput;
      else if (run.fOutcome == vubench::LimitedRun::Outcome::kTimedOut)
        result = fmt::format("> {} s (stopped)", cap);
      else
        result = "failed: " + run.fFailure;
      std::printf("%-12s %-14s %10zu %s\n", shape.fName, step.fName, n, result.c_str());
      std::fflush(stdout);
    }
  }
  return 0;
}
