// The event shapes that make each step slowest for its size, measured up to
// the size where one event takes about a second:
// - TopDownNoPattern: the top-down selection on n grid stations of which no
//   set of three or more fits a front, so that it tries every set of up to
//   nine stations to take away;
// - OfficialDense, ExperimentalDense, IsT5Dense: n stations closer to each
//   other than every seed distance and all compatible in time, so that every
//   pair, triple and quadruple passes the pair tests;
// - InitSecondaries: Init on n grid stations, half of them secondaries,
//   whose duplicate removal compares every candidate with every secondary.
// A single event per benchmark; each iteration works on a fresh copy of it
// (the copy is not timed) unless the step leaves the event as it found it.
#include "BenchEvents.h"

#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using EventPtr = std::unique_ptr<TVuEvent>;

// One built event, constructed as vu-select constructs it.
struct Built {
  vuio::InputEvent input;
  EventPtr event;
};

Built Build(const std::string& line) {
  Built built{vubench::ParseEventLine(line), nullptr};
  built.event = vubench::MakeEvent(built.input);
  return built;
}

void SetPerEvent(benchmark::State& state, double workPerEvent, const char* work) {
  const double events = static_cast<double>(state.iterations());
  state.counters[work] = workPerEvent;
  state.counters[std::string("per_") + work] =
      benchmark::Counter(events * workPerEvent, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void TopDownNoPattern(benchmark::State& state) {
  const auto n = static_cast<unsigned>(state.range(0));
  const Built built = Build(vubench::NoPatternEventLine(n, 7 + n));
  {
    TVuEvent check(*built.event);
    if (check.TopDownSelection(false) || check.fSignalOrder.size() != n) {
      state.SkipWithError("the built event has an acceptable pattern or lost a station");
      return;
    }
  }
  for (auto _ : state) {
    state.PauseTiming();
    TVuEvent event(*built.event);
    state.ResumeTiming();
    benchmark::DoNotOptimize(event.TopDownSelection(false));
  }
  state.counters["candidates"] = n;
  SetPerEvent(state, vubench::TopDownExhaustiveSets(n), "sets");
}

void OfficialDense(benchmark::State& state) {
  const auto n = static_cast<unsigned>(state.range(0));
  const Built built = Build(vubench::DenseClusterEventLine(n, 11 + n));
  for (auto _ : state) {
    state.PauseTiming();
    auto event = std::make_unique<TVuEvent>(*built.event);
    state.ResumeTiming();
    benchmark::DoNotOptimize(event->OfficialSelection());
    state.PauseTiming();
    event.reset();  // the quadruple list is large: its release is not the selection's time
    state.ResumeTiming();
  }
  const double m = n;
  state.counters["candidates"] = n;
  // Every ordered quadruple passes and is kept, four entries each.
  SetPerEvent(state, m * (m - 1) * (m - 2) * (m - 3), "quadruples");
}

void ExperimentalDense(benchmark::State& state) {
  const auto n = static_cast<unsigned>(state.range(0));
  const Built built = Build(vubench::DenseClusterEventLine(n, 11 + n));
  double seeds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    TVuEvent event(*built.event);
    state.ResumeTiming();
    benchmark::DoNotOptimize(event.ExperimentalT4());
    seeds = static_cast<double>(event.fSeeds.size());
  }
  state.counters["candidates"] = n;
  state.counters["seeds"] = seeds;
  // Each ordered triple is looked up among the seeds kept so far, and the
  // scoring compares every pair of seeds.
  const double m = n;
  SetPerEvent(state, m * (m - 1) * (m - 2) * seeds / 2 + seeds * seeds, "seed_comparisons");
}

void IsT5Dense(benchmark::State& state) {
  const auto n = static_cast<unsigned>(state.range(0));
  Built built = Build(vubench::DenseClusterEventLine(n, 11 + n));
  built.event->OfficialSelection();
  // IsT5 reads the lists and the cached T4 word: it may run again and again.
  for (auto _ : state) benchmark::DoNotOptimize(built.event->IsT5(1));
  state.counters["candidates"] = static_cast<double>(built.event->fCandidateStations.size());
  SetPerEvent(state, static_cast<double>(built.event->fCandidateStations.size()), "stations");
}

void InitSecondaries(benchmark::State& state) {
  const auto n = static_cast<unsigned>(state.range(0));
  Built built = Build(vubench::CandidatesAndSecondariesLine(n));
  // Init rebuilds the lists from the station records, which it leaves as
  // they are: it may run again and again on the same event.
  for (auto _ : state) built.event->Init();
  const double candidates = static_cast<double>(built.event->fCandidateStations.size());
  const double secondaries = static_cast<double>(built.event->fSecondaryStations.size());
  state.counters["candidates"] = candidates;
  state.counters["secondaries"] = secondaries;
  SetPerEvent(state, candidates * secondaries, "id_comparisons");
}

}  // namespace

BENCHMARK(TopDownNoPattern)->DenseRange(10, 20, 2)->Arg(21)->Arg(22)->Unit(benchmark::kMillisecond)
    ->MinTime(0.5)
    ->ComputeStatistics("min", vubench::Smallest);
BENCHMARK(OfficialDense)->DenseRange(10, 60, 10)->Arg(70)->Unit(benchmark::kMillisecond)
    ->MinTime(0.5)
    ->ComputeStatistics("min", vubench::Smallest);
BENCHMARK(ExperimentalDense)->DenseRange(10, 40, 5)->Unit(benchmark::kMillisecond)
    ->MinTime(0.5)
    ->ComputeStatistics("min", vubench::Smallest);
BENCHMARK(IsT5Dense)->Arg(10)->Arg(20)->Arg(40)->Arg(60)->Unit(benchmark::kMicrosecond)
    ->MinTime(0.2)
    ->ComputeStatistics("min", vubench::Smallest);
BENCHMARK(InitSecondaries)->Arg(100)->Arg(200)->Arg(400)->Arg(800)->Arg(1600)->Arg(3200)->Unit(benchmark::kMicrosecond)
    ->MinTime(0.2)
    ->ComputeStatistics("min", vubench::Smallest);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  vubench::UseAllAliveStatus();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
