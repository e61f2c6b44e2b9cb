// The event shapes that make each step slowest for its size, measured up to
// the size where one event takes the literal search seconds:
// - TopDownNoPattern: the top-down selection on n grid stations of which no
//   set of three or more fits a front, so that the literal search tries
//   every set of up to nine stations to take away;
// - OfficialDense, ExperimentalDense, IsT5Dense: n stations closer to each
//   other than every seed distance and all compatible in time, so that every
//   pair, triple and quadruple passes the pair tests;
// - InitSecondaries: Init on n grid stations, half of them secondaries,
//   whose duplicate removal compares every candidate with every secondary;
// - StatusFile: requests to the station status reader of a year-long file,
//   for seconds after its end, in its gaps and inside it.
// Every benchmark runs once with the literal searches and once with the
// fast ones (the last part of its name).  A single event per benchmark;
// each iteration works on a fresh copy of it (the copy is not timed) unless
// the step leaves the event as it found it.  "peak_bytes" is the most
// memory the call held through operator new beyond what was held before it.
#include "AllocationCounter.h"
#include "BenchEvents.h"
#include "Simulator.h"
#include "Strategy.h"
#include "T2Life.h"
#include "TSeed.h"

#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

using EventPtr = std::unique_ptr<TVuEvent>;
using vubench::Strategy;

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

// The built event of each size, made once for both strategies.
const Built& Cached(std::map<unsigned, Built>& cache, unsigned n, const std::function<std::string()>& line) {
  auto it = cache.find(n);
  if (it == cache.end()) it = cache.emplace(n, Build(line())).first;
  return it->second;
}

void SetPerEvent(benchmark::State& state, double workPerEvent, const char* work) {
  const double events = static_cast<double>(state.iterations());
  state.counters[work] = workPerEvent;
  state.counters[std::string("per_") + work] =
      benchmark::Counter(events * workPerEvent, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Times `step` on a fresh copy of `built` in every iteration; the copy and
// its release are not timed.  Sets "peak_bytes", the largest peak of the
// calls.
void TimeOnCopy(benchmark::State& state, const Built& built, const std::function<void(TVuEvent&)>& step,
                const std::function<void(const TVuEvent&)>& last = nullptr) {
  std::size_t peak = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto event = std::make_unique<TVuEvent>(*built.event);
    vubench::ResetAllocationPeak();
    state.ResumeTiming();
    step(*event);
    state.PauseTiming();
    peak = std::max(peak, vubench::AllocationPeakSinceReset());
    if (last) last(*event);
    event.reset();
    state.ResumeTiming();
  }
  state.counters["peak_bytes"] = benchmark::Counter(static_cast<double>(peak), benchmark::Counter::kDefaults,
                                                    benchmark::Counter::OneK::kIs1024);
}

void TopDownNoPattern(benchmark::State& state, unsigned n, Strategy strategy) {
  static std::map<unsigned, Built> cache;
  static std::map<unsigned, bool> usable;
  const Built& built = Cached(cache, n, [n] { return vubench::NoPatternEventLine(n, 7 + n); });
  if (usable.count(n) == 0) {
    // Checked once, with the fast search: the event must keep every
    // station and have no acceptable pattern.
    const vubench::ScopedStrategy fast(Strategy::kFast);
    TVuEvent check(*built.event);
    usable[n] = !check.TopDownSelection(false) && check.fSignalOrder.size() == n;
  }
  if (!usable[n]) {
    state.SkipWithError("the built event has an acceptable pattern or lost a station");
    return;
  }
  const vubench::ScopedStrategy scoped(strategy);
  TimeOnCopy(state, built, [](TVuEvent& event) { benchmark::DoNotOptimize(event.TopDownSelection(false)); });
  state.counters["candidates"] = n;
  SetPerEvent(state, vubench::TopDownExhaustiveSets(n), "sets");
}

std::string DenseLine(unsigned n) {
  return vubench::DenseClusterEventLine(n, 11 + n);
}

void OfficialDense(benchmark::State& state, unsigned n, Strategy strategy) {
  static std::map<unsigned, Built> cache;
  const Built& built = Cached(cache, n, [n] { return DenseLine(n); });
  const vubench::ScopedStrategy scoped(strategy);
  TimeOnCopy(state, built, [](TVuEvent& event) { benchmark::DoNotOptimize(event.OfficialSelection()); });
  const double m = n;
  state.counters["candidates"] = n;
  // The literal search finds and keeps every ordered quadruple, four
  // entries each.
  SetPerEvent(state, m * (m - 1) * (m - 2) * (m - 3), "quadruples");
}

void ExperimentalDense(benchmark::State& state, unsigned n, Strategy strategy) {
  static std::map<unsigned, Built> cache;
  const Built& built = Cached(cache, n, [n] { return DenseLine(n); });
  const vubench::ScopedStrategy scoped(strategy);
  double seeds = 0;
  TimeOnCopy(
      state, built, [](TVuEvent& event) { benchmark::DoNotOptimize(event.ExperimentalT4()); },
      [&seeds](const TVuEvent& event) { seeds = static_cast<double>(event.fSeeds.size()); });
  state.counters["candidates"] = n;
  state.counters["seeds"] = seeds;
  // The literal search looks each ordered triple up among the seeds kept so
  // far, and its scoring compares every pair of seeds.
  const double m = n;
  SetPerEvent(state, m * (m - 1) * (m - 2) * seeds / 2 + seeds * seeds, "seed_comparisons");
}

// The least that any strategy must do on the dense cluster: construct the
// seeds that the experimental T4 leaves in fSeeds (the same stations, in
// the same order), each as the seed class defines it (an empty seed of the
// event, three AddStat), into storage reserved for all of them.  Reading
// the stations, scoring and sorting are left out.
void SeedStorageDense(benchmark::State& state, unsigned n) {
  static std::map<unsigned, Built> cache;
  const Built& built = Cached(cache, n, [n] { return DenseLine(n); });
  std::vector<std::array<unsigned, 3>> members;
  {
    const vubench::ScopedStrategy fast(Strategy::kFast);
    TVuEvent event(*built.event);
    const std::vector<TCalibStation*> candidates = event.fCandidateStations;
    event.ExperimentalT4();
    for (const TSeed& seed : event.fSeeds) {
      std::array<unsigned, 3> m{};
      for (std::size_t k = 0; k < 3; ++k)
        m[k] = static_cast<unsigned>(std::find(candidates.begin(), candidates.end(), seed.fSeedStations[k]) -
                                     candidates.begin());
      members.push_back(m);
    }
  }
  // Into the copy's own fSeeds, released with the copy, untimed.
  TimeOnCopy(state, built, [&members](TVuEvent& event) {
    std::vector<TSeed>& seeds = event.fSeeds;
    seeds.reserve(members.size());
    for (const std::array<unsigned, 3>& m : members) {
      seeds.emplace_back(event);
      for (const unsigned index : m) seeds.back().AddStat(index);
    }
    benchmark::DoNotOptimize(seeds.data());
  });
  state.counters["candidates"] = n;
  state.counters["seeds"] = static_cast<double>(members.size());
  SetPerEvent(state, static_cast<double>(members.size()), "seeds_built");
}

void IsT5Dense(benchmark::State& state, unsigned n, Strategy strategy) {
  const vubench::ScopedStrategy scoped(strategy);
  Built built = Build(DenseLine(n));
  built.event->OfficialSelection();
  // IsT5 reads the lists and the cached T4 word: it may run again and again.
  for (auto _ : state) benchmark::DoNotOptimize(built.event->IsT5(1));
  state.counters["candidates"] = static_cast<double>(built.event->fCandidateStations.size());
  SetPerEvent(state, static_cast<double>(built.event->fCandidateStations.size()), "stations");
}

void InitSecondaries(benchmark::State& state, unsigned n, Strategy strategy) {
  const vubench::ScopedStrategy scoped(strategy);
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

// A status file of a year: one line an hour from the start of 2012, of
// 1600 statuses (ids 101 to 1700, a few dead), with the last hour of every
// day missing.  Written once into a directory of its own, removed at exit.
constexpr unsigned kStatusHours = 365 * 24;
constexpr unsigned kStatusStations = 1600;

bool IsGapHour(unsigned hour) {
  return hour % 24 == 23;
}

struct StatusFile {
  std::filesystem::path dir;
  std::uint32_t start = 0;  // GPS second of the first range
  std::uint32_t end = 0;    // end of the last range
  unsigned lines = 0;
  ~StatusFile() {
    std::error_code ignored;
    if (!dir.empty()) std::filesystem::remove_all(dir, ignored);
  }
  std::string Path() const { return (dir / "T2Life.txt").string(); }
};

const StatusFile& YearLongStatusFile() {
  static StatusFile file;
  if (!file.dir.empty()) return file;
  if (!vusim::GpsSecondOfDate("2012-01-01", file.start)) std::abort();
  file.end = file.start + kStatusHours * 3600;
  file.dir = std::filesystem::temp_directory_path() / fmt::format("vu-bench-status-{}", static_cast<long>(getpid()));
  std::filesystem::create_directories(file.dir);
  std::FILE* out = std::fopen(file.Path().c_str(), "wb");
  if (out == nullptr) {
    std::fprintf(stderr, "vu-bench: cannot write %s\n", file.Path().c_str());
    std::exit(2);
  }
  fmt::memory_buffer line;
  for (unsigned hour = 0; hour < kStatusHours; ++hour) {
    if (IsGapHour(hour)) continue;
    line.clear();
    fmt::format_to(std::back_inserter(line), "{} {}", file.start + hour * 3600, file.start + (hour + 1) * 3600);
    for (unsigned i = 0; i < kStatusStations; ++i)
      fmt::format_to(std::back_inserter(line), " {}", (i * 7 + hour) % 97 == 0 ? 0 : 1);
    line.push_back('\n');
    std::fwrite(line.data(), 1, line.size(), out);
    ++file.lines;
  }
  std::fclose(out);
  return file;
}

enum class Requests { kAfterEnd, kInGaps, kInsideAtRandom, kInsideInOrder };

constexpr std::pair<Requests, const char*> kRequestNames[] = {{Requests::kAfterEnd, "after_end"},
                                                              {Requests::kInGaps, "in_gaps"},
                                                              {Requests::kInsideAtRandom, "inside_at_random"},
                                                              {Requests::kInsideInOrder, "inside_in_order"}};

// The seconds asked for in one round of requests: after the end (events of
// a later year), in the missing hours, at random inside, and inside in time
// order over the whole year (as the events of a run come, with the rewind
// to the start of the next round).  Every iteration serves the same round.
std::vector<std::uint32_t> RequestedSeconds(const StatusFile& file, Requests kind) {
  const std::size_t requests = kind == Requests::kInsideInOrder ? 1024 : 16;
  vubench::Random random(static_cast<std::uint64_t>(kind) + 1);
  std::vector<std::uint32_t> seconds;
  while (seconds.size() < requests) {
    const auto hour = static_cast<unsigned>(random.Below(kStatusHours));
    const auto within = static_cast<std::uint32_t>(random.Below(3600));
    switch (kind) {
      case Requests::kAfterEnd:
        seconds.push_back(file.end + static_cast<std::uint32_t>(random.Below(30 * 86400)));
        break;
      case Requests::kInGaps:
        seconds.push_back(file.start + (hour - hour % 24 + 23) * 3600 + within);
        break;
      case Requests::kInsideAtRandom:
      case Requests::kInsideInOrder:
        if (!IsGapHour(hour)) seconds.push_back(file.start + hour * 3600 + within);
        break;
    }
  }
  if (kind == Requests::kInsideInOrder) std::sort(seconds.begin(), seconds.end());
  return seconds;
}

// A reader per case and strategy, made once.  Before the first round it
// serves the round's last request, so that every round finds it in the
// same state: its file open, whatever it keeps built, the read position
// where the round leaves it.
struct StatusReader {
  std::unique_ptr<T2Life> reader;
  std::vector<std::uint32_t> seconds;
  double firstRequestSeconds = 0;  // of the fresh reader
};

void StatusFileRequests(benchmark::State& state, Requests kind, Strategy strategy) {
  static std::map<std::pair<Requests, Strategy>, StatusReader> readers;
  const vubench::ScopedStrategy scoped(strategy);
  const StatusFile& file = YearLongStatusFile();
  StatusReader& r = readers[{kind, strategy}];
  if (!r.reader) {
    r.reader = std::make_unique<T2Life>(file.Path());
    if (!r.reader->fFile.is_open()) {
      state.SkipWithError("cannot read the status file");
      return;
    }
    r.seconds = RequestedSeconds(file, kind);
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(r.reader->GetValidStations(r.seconds.back()).size());
    r.firstRequestSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  for (auto _ : state)
    for (const std::uint32_t second : r.seconds) benchmark::DoNotOptimize(r.reader->GetValidStations(second).size());
  const double requests = static_cast<double>(state.iterations()) * static_cast<double>(r.seconds.size());
  // One request per event, as Init makes it.
  state.SetItemsProcessed(static_cast<std::int64_t>(requests));
  state.counters["per_event"] =
      benchmark::Counter(requests, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["requests"] = static_cast<double>(r.seconds.size());
  state.counters["lines"] = file.lines;
  state.counters["first_request_us"] = r.firstRequestSeconds * 1e6;
}

using SizedFunction = void (*)(benchmark::State&, unsigned, Strategy);

void RegisterSized(const char* name, SizedFunction function, std::initializer_list<unsigned> sizes,
                   benchmark::TimeUnit unit, double minTime) {
  for (const unsigned n : sizes)
    for (const Strategy strategy : vubench::kStrategies)
      benchmark::RegisterBenchmark(fmt::format("{}/{}/{}", name, n, vubench::StrategyName(strategy)).c_str(),
                                   function, n, strategy)
          ->Unit(unit)
          ->MinTime(minTime)
          ->ComputeStatistics("min", vubench::Smallest);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  vubench::UseAllAliveStatus();
  // The literal search takes some 3.5 s for one event of 25 stations: a
  // single iteration fills the minimum time there.
  RegisterSized("TopDownNoPattern", TopDownNoPattern, {10, 12, 14, 16, 18, 20, 22, 25}, benchmark::kMillisecond, 0.3);
  RegisterSized("OfficialDense", OfficialDense, {10, 20, 30, 40, 50, 60, 70}, benchmark::kMillisecond, 0.3);
  RegisterSized("ExperimentalDense", ExperimentalDense, {10, 15, 20, 25, 30, 35, 40}, benchmark::kMillisecond, 0.3);
  // Beyond 40 stations only the fast search ends in reasonable time; beside
  // it, the least any search must spend on the same seeds.
  for (const unsigned n : {60u, 100u, 136u, 150u, 200u}) {
    benchmark::RegisterBenchmark(fmt::format("ExperimentalDense/{}/fast", n).c_str(), ExperimentalDense, n,
                                 Strategy::kFast)
        ->Unit(benchmark::kMillisecond)
        ->MinTime(0.3)
        ->ComputeStatistics("min", vubench::Smallest);
    benchmark::RegisterBenchmark(fmt::format("SeedStorageDense/{}", n).c_str(), SeedStorageDense, n)
        ->Unit(benchmark::kMillisecond)
        ->MinTime(0.3)
        ->ComputeStatistics("min", vubench::Smallest);
  }
  RegisterSized("IsT5Dense", IsT5Dense, {10, 20, 40, 60}, benchmark::kMicrosecond, 0.2);
  RegisterSized("InitSecondaries", InitSecondaries, {100, 200, 400, 800, 1600, 3200}, benchmark::kMicrosecond, 0.2);
  for (const auto& [kind, name] : kRequestNames)
    for (const Strategy strategy : vubench::kStrategies)
      benchmark::RegisterBenchmark(fmt::format("StatusFile/{}/{}", name, vubench::StrategyName(strategy)).c_str(),
                                   StatusFileRequests, kind, strategy)
          ->Unit(benchmark::kMillisecond)
          ->MinTime(0.2)
          ->ComputeStatistics("min", vubench::Smallest);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
