// The whole tool, in process: vu-select's work on every event of a file of
// 10^5 default simulated events (fixed seed), with the time split between
// reading the lines, parsing them, constructing the selection events (Init
// and the real station status file), selecting, asking what vu-select asks
// after the selection (IsT5(1), IsICRC2005 and GetNeighbours: "queries";
// the three posterior tests of the core: "posterior") and writing the result
// lines (to /dev/null).  Each phase is timed with
// the steady clock around it; the clock costs some 20 ns a reading, well
// below a per cent of an event.
//
// One iteration is one pass over the file; scripts/bench.sh repeats it.
// Every selection runs once with the literal searches and once with the
// fast ones (the last part of the name), over the same events.
// VU_BENCH_TOOL_EVENTS sets another number of events.
#include "BenchEvents.h"
#include "ResultWriter.h"
#include "SelectionSteps.h"
#include "Strategy.h"
#include "T2Life.h"

#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

using vuio::Selection;

// The simulated run: DIR/events.jsonl and DIR/T2Life.txt, removed at exit.
struct Run {
  std::filesystem::path dir;
  std::uint64_t events = 0;
  ~Run() {
    std::error_code ignored;
    if (!dir.empty()) std::filesystem::remove_all(dir, ignored);
  }
};

Run& SimulatedRun() {
  static Run run;
  if (!run.dir.empty()) return run;
  vusim::Options options;  // the default simulator
  options.fEvents = 100000;
  if (const char* events = std::getenv("VU_BENCH_TOOL_EVENTS")) options.fEvents = std::strtoull(events, nullptr, 10);
  options.fSeed = 20120101;
  run.events = options.fEvents;
  run.dir = std::filesystem::temp_directory_path() / fmt::format("vu-bench-tool-{}", static_cast<long>(getpid()));
  std::filesystem::create_directories(run.dir);
  std::FILE* events = std::fopen((run.dir / "events.jsonl").c_str(), "wb");
  std::FILE* status = std::fopen((run.dir / "T2Life.txt").c_str(), "wb");
  if (events == nullptr || status == nullptr) {
    std::fprintf(stderr, "vu-bench: cannot write the simulated run in %s\n", run.dir.c_str());
    std::exit(2);
  }
  vusim::Simulate(options, events, status, [](std::uint64_t) {});
  std::fclose(events);
  std::fclose(status);
  return run;
}

struct Phases {
  double read = 0, parse = 0, construct = 0, select = 0, queries = 0, posterior = 0, write = 0;
};

double Seconds(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

// One pass over the file as vu-select makes it.
std::uint64_t Pass(const Run& run, Selection selection, Phases& phases, std::FILE* sink) {
  // A fresh status reader per pass, as for a new vu-select process.
  T2Life status((run.dir / "T2Life.txt").string());
  T2Life::gfT2Life = &status;
  std::ifstream in(run.dir / "events.jsonl", std::ios::binary);
  vuio::LineReader reader(in);
  vuio::EventParser parser;
  vuio::InputEvent input;
  std::string line, error;
  fmt::memory_buffer out;
  std::uint64_t events = 0;
  Clock::time_point t0 = Clock::now();
  while (reader.Next(line)) {
    const Clock::time_point t1 = Clock::now();
    if (!parser.Parse(line, input, error)) {
      std::fprintf(stderr, "vu-bench: line %llu: %s\n", static_cast<unsigned long long>(reader.LineNumber()),
                   error.c_str());
      std::exit(2);
    }
    const Clock::time_point t2 = Clock::now();
    TVuEvent event(input.fEvent);
    vuio::ApplyModes(event, input, false);
    const Clock::time_point t3 = Clock::now();
    vuio::SelectionResult result;
    result.fSelection = vuio::NameOf(selection);
    result.fSelected = vuio::RunSelection(event, selection, false);
    const Clock::time_point t3b = Clock::now();
    vuio::AskQuality(event, result);
    const Clock::time_point t3c = Clock::now();
    if (input.fHasCore) result.fPosterior = vuio::PosteriorTests(event, input.fCoreX, input.fCoreY);
    const Clock::time_point t4 = Clock::now();
    vuio::AppendResult(out, event, result, vuio::StationKey::kId);
    if (out.size() > (1u << 20)) {
      std::fwrite(out.data(), 1, out.size(), sink);
      out.clear();
    }
    const Clock::time_point t5 = Clock::now();
    phases.read += Seconds(t0, t1);
    phases.parse += Seconds(t1, t2);
    phases.construct += Seconds(t2, t3);
    phases.select += Seconds(t3, t3b);
    phases.queries += Seconds(t3b, t3c);
    phases.posterior += Seconds(t3c, t4);
    phases.write += Seconds(t4, t5);
    ++events;
    t0 = t5;
  }
  std::fwrite(out.data(), 1, out.size(), sink);
  std::fflush(sink);
  T2Life::gfT2Life = nullptr;
  return events;
}

void Tool(benchmark::State& state, Selection selection, vubench::Strategy strategy) {
  const vubench::ScopedStrategy scoped(strategy);
  const Run& run = SimulatedRun();
  std::FILE* sink = std::fopen("/dev/null", "wb");
  Phases phases;
  std::uint64_t events = 0;
  for (auto _ : state) events += Pass(run, selection, phases, sink);
  std::fclose(sink);
  const auto e = static_cast<double>(events);
  const double total = phases.read + phases.parse + phases.construct + phases.select + phases.queries +
                       phases.posterior + phases.write;
  state.SetItemsProcessed(static_cast<std::int64_t>(events));
  state.counters["events"] = static_cast<double>(run.events);
  state.counters["per_event"] = benchmark::Counter(e, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  // Microseconds per event of each phase, and its share of the whole.
  const std::pair<const char*, double> parts[] = {{"read", phases.read},
                                                  {"parse", phases.parse},
                                                  {"construct", phases.construct},
                                                  {"select", phases.select},
                                                  {"queries", phases.queries},
                                                  {"posterior", phases.posterior},
                                                  {"write", phases.write}};
  for (const auto& [name, seconds] : parts) {
    state.counters[std::string(name) + "_us"] = seconds / e * 1e6;
    state.counters[std::string(name) + "_pct"] = 100 * seconds / total;
  }
}

void Register(const char* name, Selection selection, vubench::Strategy strategy) {
  benchmark::RegisterBenchmark(fmt::format("Tool/{}/{}", name, vubench::StrategyName(strategy)).c_str(), Tool,
                               selection, strategy)
      ->Unit(benchmark::kMillisecond)
      ->Iterations(1)
      ->ComputeStatistics("min", vubench::Smallest);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  for (const Selection selection :
       {Selection::kOfficial, Selection::kTopDown, Selection::kExperimental, Selection::kNone})
    for (const vubench::Strategy strategy : vubench::kStrategies)
      Register(vuio::NameOf(selection), selection, strategy);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
