// Time per event of the event construction, Init, the official, top-down
// and experimental selections, IsT5(1) after the official selection and
// the three posterior tests, on fixed-seed simulated events: groups by
// candidate count, and whole simulated runs of vu-sim's options.  Every
// benchmark runs once with the literal searches and once with the fast
// ones (the last part of its name), on the same events.
//
// Each benchmark works on a batch of events of one group.  A selection
// changes the event it runs on, so every iteration first copies the batch
// (the copy keeps the lists of the constructed event; its time is not
// measured) and then times the selection on each copy.  The counters are
// means per event of the batch: "candidates" after construction, and the
// work counts that explain the time (they count the work of the literal
// searches, whichever strategy ran).
//
// The top-down selection of a group is timed, with both strategies, on the
// events on which the literal search tries at most kTopDownBudget sets; on
// groups with other events, ".../all/fast" times the fast search on every
// event.  On the simulated runs both strategies time every event.  Before
// a top-down search is timed on every event it decides them all once in a
// child process under a time limit, so that an unbounded search skips its
// benchmark instead of stalling the run.
#include "BenchEvents.h"
#include "SelectionSteps.h"
#include "Strategy.h"
#include "TimeLimit.h"

#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using vubench::Shape;
using vubench::Strategy;
using EventPtr = std::unique_ptr<TVuEvent>;

constexpr std::size_t kBatch = 32;
// Events of each simulated run: enough for its rare slow events to count.
constexpr std::uint64_t kRunEvents = 2000;
// Default simulated events for the posterior tests.
constexpr std::uint64_t kDefaultEvents = 1000;
// Limits of the trial run before a top-down search is timed on every event
// of a group of 32 (the fast search's target is 10 ms an event) and of a
// simulated run (the literal search takes some 7 s for the infill run).
constexpr double kGroupProbeSeconds = 5;
constexpr double kRunProbeSeconds = 30;

struct Group {
  std::string name;  // the middle part of the benchmark names
  std::vector<vuio::InputEvent> inputs;
  std::vector<EventPtr> events;  // constructed, never selected
  double candidates = 0;         // mean per event
  // The events on which the literal top-down search stays within its
  // budget, and how many of the group do not.
  std::unique_ptr<Group> topDown;
  std::size_t topDownOverBudget = 0;
  // Per strategy, whether the top-down search has been found to decide
  // every event of the group within a limit: unset until tried, then empty
  // or the reason why not.
  std::optional<std::string> topDownProblem[2];
};

std::vector<EventPtr> CopyBatch(const Group& group) {
  std::vector<EventPtr> copies;
  copies.reserve(group.events.size());
  for (const EventPtr& event : group.events) copies.push_back(std::make_unique<TVuEvent>(*event));
  return copies;
}

void SetPerEvent(benchmark::State& state, const Group& group) {
  const double events = static_cast<double>(state.iterations()) * static_cast<double>(group.events.size());
  state.SetItemsProcessed(static_cast<std::int64_t>(events));
  state.counters["per_event"] = benchmark::Counter(events, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["candidates"] = group.candidates;
}

using Clock = std::chrono::steady_clock;

// Runs `select` on a fresh copy of every event of the batch, timing only
// the selection; `count` then gets the copies of the last iteration.  With
// `slowest`, each event is timed on its own as well (two clock readings,
// some 40 ns, inside the timed part) and the counter "slowest_us" is the
// slowest event's best time over the iterations.
void TimeOnCopies(benchmark::State& state, const Group& group, const std::function<void(TVuEvent&)>& select,
                  const std::function<void(std::vector<EventPtr>&)>& count, bool slowest = false) {
  std::vector<EventPtr> copies;
  std::vector<double> best(group.events.size(), std::numeric_limits<double>::infinity());
  for (auto _ : state) {
    state.PauseTiming();
    copies = CopyBatch(group);
    state.ResumeTiming();
    if (slowest) {
      for (std::size_t i = 0; i < copies.size(); ++i) {
        const Clock::time_point start = Clock::now();
        select(*copies[i]);
        best[i] = std::min(best[i], std::chrono::duration<double>(Clock::now() - start).count());
      }
    } else {
      for (EventPtr& event : copies) select(*event);
    }
    benchmark::ClobberMemory();
  }
  SetPerEvent(state, group);
  if (slowest && !best.empty()) state.counters["slowest_us"] = *std::max_element(best.begin(), best.end()) * 1e6;
  count(copies);
}

double Mean(const std::vector<EventPtr>& events, const std::function<double(const TVuEvent&)>& value) {
  double sum = 0;
  for (const EventPtr& event : events) sum += value(*event);
  return events.empty() ? 0 : sum / static_cast<double>(events.size());
}

void Construct(benchmark::State& state, const Group* group, Strategy strategy) {
  const vubench::ScopedStrategy scoped(strategy);
  std::vector<EventPtr> built;
  built.reserve(group->inputs.size());
  for (auto _ : state) {
    for (const vuio::InputEvent& input : group->inputs) built.push_back(std::make_unique<TVuEvent>(input.fEvent));
    state.PauseTiming();
    built.clear();
    state.ResumeTiming();
  }
  SetPerEvent(state, *group);
  state.counters["stations"] = Mean(group->events, [](const TVuEvent& e) { return e.fCalibStations.size(); });
}

void InitAlone(benchmark::State& state, const Group* group, Strategy strategy) {
  const vubench::ScopedStrategy scoped(strategy);
  std::vector<EventPtr> copies = CopyBatch(*group);
  for (auto _ : state) {
    for (EventPtr& event : copies) event->Init();
    benchmark::ClobberMemory();
  }
  SetPerEvent(state, *group);
  state.counters["stations"] = Mean(group->events, [](const TVuEvent& e) { return e.fCalibStations.size(); });
}

void Official(benchmark::State& state, const Group* group, Strategy strategy, bool slowest) {
  const vubench::ScopedStrategy scoped(strategy);
  TimeOnCopies(
      state, *group, [](TVuEvent& e) { benchmark::DoNotOptimize(e.OfficialSelection()); },
      [&](std::vector<EventPtr>&) {
        // The literal T4 and seed searches test every ordered pair; the
        // inner loops run over all candidates for each pair within the seed
        // distance (2000 m, 1000 m on the infill grid) and compatible in
        // time.
        state.counters["pairs"] = Mean(group->events, [](const TVuEvent& e) {
          return vubench::OrderedPairs(e.fCandidateStations.size());
        });
        state.counters["compact_pairs"] = Mean(group->events, [](const TVuEvent& e) {
          return vubench::CompactPairs(e.fCandidateStations, e.fInfillMode ? 1000 : 2000);
        });
      },
      slowest);
}

// Sets the literal top-down selection tries on `constructed`, found by
// running its steps (the same public calls, in the same order, with the
// literal searches) on a copy; -1 when it would try more than `budget`
// sets: the search level that would cross the budget is not run.
constexpr double kTopDownBudget = 2e5;

double TopDownSetsWithin(const TVuEvent& constructed, double budget) {
  const vubench::ScopedStrategy literal(Strategy::kLiteral);
  TVuEvent event(constructed);
  event.Init();
  event.UseNewTriggers(false);
  event.RemoveExternalTriggers();
  event.RemoveLightning();
  event.RemoveBadStations();
  event.RemoveBadAltitude();
  event.RemoveDuplicatedStations();
  event.RemoveLonelyStations(1800, 5000);
  event.RemoveXbee();
  event.OrderStationsBySignals();
  const std::size_t n = event.fCandidateStations.size();
  if (n < 3) return 0;
  double sets = 1;
  if (event.PatternRecovering()) return sets;
  for (std::size_t m = 1; m <= std::min<std::size_t>(n - 3, 9); ++m) {
    if (sets + vubench::Choose(n, m) > budget) return -1;
    event.fRecoveryBounds.assign(m, 0);
    event.fRecoveryBounds[m - 1] = static_cast<unsigned>(n);
    if (event.RecoverNStations(static_cast<int>(m))) break;
    sets += vubench::Choose(n, m);
  }
  return sets;
}

// The top-down selection on `measured` with the counters of its literal
// work: the sets it tries and the share of events whose pattern it finds,
// from the answers and the state of the last iteration.
void TimeTopDown(benchmark::State& state, const Group& measured, bool slowest) {
  std::vector<char> found(measured.events.size());
  std::size_t next = 0;  // the events are selected in order, batch after batch
  TimeOnCopies(
      state, measured, [&](TVuEvent& e) { found[next++ % found.size()] = e.TopDownSelection(false); },
      [&](std::vector<EventPtr>& copies) {
        double sets = 0;
        for (std::size_t i = 0; i < copies.size(); ++i) sets += vubench::TopDownSetsTried(*copies[i], found[i] != 0);
        const double n = static_cast<double>(copies.size());
        state.counters["sets_tried"] = n == 0 ? 0 : sets / n;
        state.counters["recovered"] =
            n == 0 ? 0 : static_cast<double>(std::count(found.begin(), found.end(), 1)) / n;
      },
      slowest);
}

// The events of the group on which the literal search stays within its
// budget: those the literal search can be timed on, and the same for the
// fast one, so that their ratio compares the same events.
void TopDown(benchmark::State& state, const Group* group, Strategy strategy) {
  const vubench::ScopedStrategy scoped(strategy);
  state.counters["over_budget"] = static_cast<double>(group->topDownOverBudget);
  if (group->topDown->events.empty()) {
    state.SkipWithError(
        fmt::format("not measured: all {} events would make the literal search try more than {:.0e} sets",
                    group->events.size(), kTopDownBudget)
            .c_str());
    return;
  }
  TimeTopDown(state, *group->topDown, false);
}

// Before a search is timed on every event of a group, it decides every
// event once in a child process, under a limit far above what it should
// take: a search that is not bounded on these events (the literal top-down
// search takes hours on some) gives a skipped benchmark, not a stalled run.
std::string TopDownProblem(Group& group, Strategy strategy, double seconds) {
  std::optional<std::string>& problem = group.topDownProblem[static_cast<int>(strategy)];
  if (!problem) {
    const vubench::LimitedRun run = vubench::RunWithTimeLimit(seconds, [&group, strategy] {
      const vubench::ScopedStrategy scoped(strategy);
      for (const EventPtr& event : group.events) TVuEvent(*event).TopDownSelection(false);
      return std::string();
    });
    switch (run.fOutcome) {
      case vubench::LimitedRun::Outcome::kFinished: problem = ""; break;
      case vubench::LimitedRun::Outcome::kTimedOut:
        problem = fmt::format("not measured: the {} search takes more than {} s for the {} events",
                              vubench::StrategyName(strategy), seconds, group.events.size());
        break;
      case vubench::LimitedRun::Outcome::kFailed:
        problem = fmt::format("not measured: the {} search failed: {}", vubench::StrategyName(strategy),
                              run.fFailure);
        break;
    }
  }
  return *problem;
}

// Every event of the group; "slowest_us" shows the slowest event.
void TopDownEveryEvent(benchmark::State& state, Group* group, Strategy strategy, double probeSeconds) {
  const vubench::ScopedStrategy scoped(strategy);
  state.counters["over_budget"] = static_cast<double>(group->topDownOverBudget);
  const std::string problem = TopDownProblem(*group, strategy, probeSeconds);
  if (!problem.empty()) {
    state.SkipWithError(problem.c_str());
    return;
  }
  TimeTopDown(state, *group, true);
}

void Experimental(benchmark::State& state, const Group* group, Strategy strategy) {
  const vubench::ScopedStrategy scoped(strategy);
  TimeOnCopies(
      state, *group, [](TVuEvent& e) { benchmark::DoNotOptimize(e.ExperimentalT4()); },
      [&](std::vector<EventPtr>& copies) {
        // The literal search compares each new seed with every seed kept so
        // far, and its scoring compares every pair of seeds.
        state.counters["seeds"] = Mean(copies, [](const TVuEvent& e) { return e.fSeeds.size(); });
        state.counters["seed_pairs"] = Mean(copies, [](const TVuEvent& e) {
          const double s = static_cast<double>(e.fSeeds.size());
          return s * s;
        });
        state.counters["pairs"] = Mean(group->events, [](const TVuEvent& e) {
          return vubench::OrderedPairs(e.fCandidateStations.size());
        });
      });
}

double WorkingStations(const TVuEvent& e) {
  return static_cast<double>(e.fCandidateStations.size() + e.fSecondaryStations.size() +
                             e.fAccidentalStations.size() + e.fLonelyStations.size());
}

void T5AfterOfficial(benchmark::State& state, const Group* group, Strategy strategy) {
  const vubench::ScopedStrategy scoped(strategy);
  // IsT5 reads the lists and the cached T4 word and leaves the event as it
  // found it: the official selection runs once, IsT5 on every iteration.
  std::vector<EventPtr> copies = CopyBatch(*group);
  for (EventPtr& event : copies) event->OfficialSelection();
  for (auto _ : state)
    for (EventPtr& event : copies) benchmark::DoNotOptimize(event->IsT5(1));
  SetPerEvent(state, *group);
  state.counters["working"] = Mean(copies, WorkingStations);
}

void Posterior(benchmark::State& state, const Group* group, Strategy strategy) {
  const vubench::ScopedStrategy scoped(strategy);
  // As vu-select asks them: after the selection, at the event's core.  The
  // tests leave the event as they found it but for the answer they record,
  // which is the same every time.
  std::vector<EventPtr> copies = CopyBatch(*group);
  for (EventPtr& event : copies) event->OfficialSelection();
  for (auto _ : state)
    for (std::size_t i = 0; i < copies.size(); ++i) {
      const vuio::InputEvent& input = group->inputs[i];
      benchmark::DoNotOptimize(vuio::PosteriorTests(*copies[i], input.fCoreX, input.fCoreY));
    }
  SetPerEvent(state, *group);
  state.counters["working"] = Mean(copies, WorkingStations);
}

std::unique_ptr<Group> MakeGroup(std::string name, std::vector<vuio::InputEvent> inputs) {
  auto group = std::make_unique<Group>();
  group->name = std::move(name);
  group->inputs = std::move(inputs);
  for (const vuio::InputEvent& input : group->inputs) group->events.push_back(vubench::MakeEvent(input));
  group->candidates = Mean(group->events, [](const TVuEvent& e) { return e.fCandidateStations.size(); });
  // Events whose pattern needs many stations taken away make the literal
  // top-down search try up to every set of nine: those that would try more
  // than the budget are left out of its batch and counted.
  group->topDown = std::make_unique<Group>();
  group->topDown->name = group->name;
  for (std::size_t i = 0; i < group->events.size(); ++i) {
    if (TopDownSetsWithin(*group->events[i], kTopDownBudget) < 0) {
      ++group->topDownOverBudget;
    } else {
      group->topDown->inputs.push_back(group->inputs[i]);
      group->topDown->events.push_back(std::make_unique<TVuEvent>(*group->events[i]));
    }
  }
  group->topDown->candidates =
      Mean(group->topDown->events, [](const TVuEvent& e) { return e.fCandidateStations.size(); });
  return group;
}

// The groups by candidate count.
std::vector<std::unique_ptr<Group>> CandidateGroups() {
  std::vector<std::unique_ptr<Group>> groups;
  const std::pair<Shape, unsigned> wanted[] = {
      {Shape::kShower, 5},       {Shape::kShower, 10},      {Shape::kShower, 20},       {Shape::kShower, 50},
      {Shape::kShower, 100},     {Shape::kShower, 200},     {Shape::kAccidentals, 10},  {Shape::kAccidentals, 20},
      {Shape::kAccidentals, 50}, {Shape::kAccidentals, 100}};
  for (const auto& [shape, target] : wanted) {
    std::vector<vuio::InputEvent> inputs = vubench::EventsWithCandidates(shape, target, kBatch);
    if (inputs.empty()) {
      std::fprintf(stderr, "vu-bench: no %s events of about %u candidates\n", vubench::ShapeName(shape), target);
      continue;
    }
    groups.push_back(MakeGroup(fmt::format("{}/{}", vubench::ShapeName(shape), target), std::move(inputs)));
  }
  return groups;
}

// The events of `vu-sim` with `options` (its default seed 1).
std::vector<vuio::InputEvent> SimulatedRun(const vusim::Options& options) {
  return vubench::ParseEventLines(vubench::SimulateEventLines(options));
}

// Whole simulated runs, their events in file order: many accidental
// stations on the regular grid (vu-sim --accidentals 6) and on the infill
// grid (vu-sim --infill --accidentals 4).
std::vector<std::unique_ptr<Group>> RunGroups() {
  vusim::Options accidentals;
  accidentals.fEvents = kRunEvents;
  accidentals.fAccidentals = 6;
  vusim::Options infill = accidentals;
  infill.fInfill = true;
  infill.fAccidentals = 4;
  std::vector<std::unique_ptr<Group>> groups;
  groups.push_back(MakeGroup("run/accidentals-6", SimulatedRun(accidentals)));
  groups.push_back(MakeGroup("run/infill-accidentals-4", SimulatedRun(infill)));
  return groups;
}

std::unique_ptr<Group> DefaultGroup() {
  vusim::Options options;
  options.fEvents = kDefaultEvents;
  std::vector<vuio::InputEvent> inputs;
  for (vuio::InputEvent& input : SimulatedRun(options))
    if (input.fHasCore) inputs.push_back(std::move(input));
  return MakeGroup("default", std::move(inputs));
}

template <typename Function, typename... Args>
void Register(const std::string& name, Function function, double minTime, Args... args) {
  benchmark::RegisterBenchmark(name.c_str(), function, args...)
      ->Unit(benchmark::kMicrosecond)
      ->MinTime(minTime)
      ->ComputeStatistics("min", vubench::Smallest);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  vubench::UseAllAliveStatus();
  const std::vector<std::unique_ptr<Group>> groups = CandidateGroups();
  const std::vector<std::unique_ptr<Group>> runs = RunGroups();
  const std::unique_ptr<Group> defaults = DefaultGroup();

  using Function = void (*)(benchmark::State&, const Group*, Strategy);
  const std::pair<const char*, Function> perGroup[] = {{"Construct", Construct},
                                                       {"Init", InitAlone},
                                                       {"OfficialSelection",
                                                        [](benchmark::State& s, const Group* g, Strategy t) {
                                                          Official(s, g, t, false);
                                                        }},
                                                       {"TopDownSelection", TopDown},
                                                       {"ExperimentalT4", Experimental},
                                                       {"IsT5AfterOfficial", T5AfterOfficial}};
  for (const auto& [name, function] : perGroup)
    for (const std::unique_ptr<Group>& group : groups) {
      for (const Strategy strategy : vubench::kStrategies)
        Register(fmt::format("{}/{}/{}", name, group->name, vubench::StrategyName(strategy)), function, 0.2,
                 static_cast<const Group*>(group.get()), strategy);
      // The literal search is timed on the events within its budget only;
      // the fast one on every event as well.
      if (std::string(name) == "TopDownSelection" && group->topDownOverBudget > 0)
        Register(fmt::format("{}/{}/all/fast", name, group->name), TopDownEveryEvent, 0.2, group.get(),
                 Strategy::kFast, kGroupProbeSeconds);
    }
  // The simulated runs: both selections and both strategies on every
  // event, each event timed on its own as well.
  for (const std::unique_ptr<Group>& run : runs)
    for (const Strategy strategy : vubench::kStrategies) {
      const std::string suffix = fmt::format("{}/{}", run->name, vubench::StrategyName(strategy));
      Register("OfficialSelection/" + suffix, Official, 0.2, static_cast<const Group*>(run.get()), strategy, true);
      Register("TopDownSelection/" + suffix, TopDownEveryEvent, 0.2, run.get(), strategy, kRunProbeSeconds);
    }
  for (const Strategy strategy : vubench::kStrategies)
    Register(fmt::format("PosteriorTests/{}/{}", defaults->name, vubench::StrategyName(strategy)), Posterior, 0.2,
             static_cast<const Group*>(defaults.get()), strategy);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
