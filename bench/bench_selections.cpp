// Time per event of the event construction, Init, the official, top-down
// and experimental selections and IsT5(1) after the official selection, on
// fixed-seed simulated events grouped by candidate count.
//
// Each benchmark works on a batch of events of one group.  A selection
// changes the event it runs on, so every iteration first copies the batch
// (the copy keeps the lists of the constructed event; its time is not
// measured) and then times the selection on each copy.  The counters are
// means per event of the batch: "candidates" after construction, and the
// work counts that explain the time.
#include "BenchEvents.h"

#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using vubench::Shape;
using EventPtr = std::unique_ptr<TVuEvent>;

constexpr std::size_t kBatch = 32;

struct Group {
  Shape shape;
  unsigned target;
  std::vector<vuio::InputEvent> inputs;
  std::vector<EventPtr> events;  // constructed, never selected
  double candidates = 0;         // mean per event
  // The events on which the top-down search stays within its budget, and
  // how many of the group do not.
  std::unique_ptr<Group> topDown;
  std::size_t topDownOverBudget = 0;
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

// Runs `select` on a fresh copy of every event of the batch, timing only
// the selection; `count` then gets the copies of the last iteration.
void TimeOnCopies(benchmark::State& state, const Group& group, const std::function<void(TVuEvent&)>& select,
                  const std::function<void(std::vector<EventPtr>&)>& count) {
  std::vector<EventPtr> copies;
  for (auto _ : state) {
    state.PauseTiming();
    copies = CopyBatch(group);
    state.ResumeTiming();
    for (EventPtr& event : copies) select(*event);
    benchmark::ClobberMemory();
  }
  SetPerEvent(state, group);
  count(copies);
}

double Mean(const std::vector<EventPtr>& events, const std::function<double(const TVuEvent&)>& value) {
  double sum = 0;
  for (const EventPtr& event : events) sum += value(*event);
  return events.empty() ? 0 : sum / static_cast<double>(events.size());
}

void Construct(benchmark::State& state, const Group* group) {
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

void InitAlone(benchmark::State& state, const Group* group) {
  std::vector<EventPtr> copies = CopyBatch(*group);
  for (auto _ : state) {
    for (EventPtr& event : copies) event->Init();
    benchmark::ClobberMemory();
  }
  SetPerEvent(state, *group);
  state.counters["stations"] = Mean(group->events, [](const TVuEvent& e) { return e.fCalibStations.size(); });
}

void Official(benchmark::State& state, const Group* group) {
  TimeOnCopies(
      state, *group, [](TVuEvent& e) { benchmark::DoNotOptimize(e.OfficialSelection()); },
      [&](std::vector<EventPtr>&) {
        // The T4 and seed searches test every ordered pair; the inner loops
        // run over all candidates for each pair within the seed distance
        // (2000 m, 1000 m on the infill grid) and compatible in time.
        state.counters["pairs"] = Mean(group->events, [](const TVuEvent& e) {
          return vubench::OrderedPairs(e.fCandidateStations.size());
        });
        state.counters["compact_pairs"] = Mean(group->events, [](const TVuEvent& e) {
          return vubench::CompactPairs(e.fCandidateStations, e.fInfillMode ? 1000 : 2000);
        });
      });
}

// Sets the top-down selection tries on `constructed`, found by running its
// steps (the same public calls, in the same order) on a copy; -1 when it
// would try more than `budget` sets: the search level that would cross the
// budget is not run.
constexpr double kTopDownBudget = 2e5;

double TopDownSetsWithin(const TVuEvent& constructed, double budget) {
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

void TopDown(benchmark::State& state, const Group* group) {
  state.counters["over_budget"] = static_cast<double>(group->topDownOverBudget);
  if (group->topDown->events.empty()) {
    state.SkipWithError(fmt::format("not measured: all {} events would try more than {:.0e} sets",
                                    group->events.size(), kTopDownBudget)
                            .c_str());
    return;
  }
  const Group& measured = *group->topDown;
  TimeOnCopies(
      state, measured, [](TVuEvent& e) { benchmark::DoNotOptimize(e.TopDownSelection(false)); },
      [&](std::vector<EventPtr>& copies) {
        // Replays the selection once more to know which events recovered.
        double sets = 0;
        double found = 0;
        for (std::size_t i = 0; i < copies.size(); ++i) {
          TVuEvent again(*measured.events[i]);
          const bool ok = again.TopDownSelection(false);
          sets += vubench::TopDownSetsTried(again, ok);
          found += ok;
        }
        const double n = static_cast<double>(copies.size());
        state.counters["sets_tried"] = sets / n;
        state.counters["recovered"] = found / n;
      });
}

void Experimental(benchmark::State& state, const Group* group) {
  TimeOnCopies(
      state, *group, [](TVuEvent& e) { benchmark::DoNotOptimize(e.ExperimentalT4()); },
      [&](std::vector<EventPtr>& copies) {
        // Each new seed is compared with every seed kept so far, and the
        // scoring compares every pair of seeds.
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

void T5AfterOfficial(benchmark::State& state, const Group* group) {
  // IsT5 reads the lists and the cached T4 word and leaves the event as it
  // found it: the official selection runs once, IsT5 on every iteration.
  std::vector<EventPtr> copies = CopyBatch(*group);
  for (EventPtr& event : copies) event->OfficialSelection();
  for (auto _ : state)
    for (EventPtr& event : copies) benchmark::DoNotOptimize(event->IsT5(1));
  SetPerEvent(state, *group);
  state.counters["working"] = Mean(copies, [](const TVuEvent& e) {
    return e.fCandidateStations.size() + e.fSecondaryStations.size() + e.fAccidentalStations.size();
  });
}

std::vector<std::unique_ptr<Group>> MakeGroups() {
  std::vector<std::unique_ptr<Group>> groups;
  const std::pair<Shape, unsigned> wanted[] = {
      {Shape::kShower, 5},       {Shape::kShower, 10},      {Shape::kShower, 20},       {Shape::kShower, 50},
      {Shape::kShower, 100},     {Shape::kShower, 200},     {Shape::kAccidentals, 10},  {Shape::kAccidentals, 20},
      {Shape::kAccidentals, 50}, {Shape::kAccidentals, 100}};
  for (const auto& [shape, target] : wanted) {
    auto group = std::make_unique<Group>();
    group->shape = shape;
    group->target = target;
    group->inputs = vubench::EventsWithCandidates(shape, target, kBatch);
    if (group->inputs.empty()) {
      std::fprintf(stderr, "vu-bench: no %s events of about %u candidates\n", vubench::ShapeName(shape), target);
      continue;
    }
    for (const vuio::InputEvent& input : group->inputs) group->events.push_back(vubench::MakeEvent(input));
    group->candidates = Mean(group->events, [](const TVuEvent& e) { return e.fCandidateStations.size(); });
    // Events whose pattern needs many stations taken away make the
    // top-down search try up to every set of nine: those that would try
    // more than the budget are left out of its batch and counted.
    group->topDown = std::make_unique<Group>();
    for (const EventPtr& event : group->events) {
      if (TopDownSetsWithin(*event, kTopDownBudget) < 0)
        ++group->topDownOverBudget;
      else
        group->topDown->events.push_back(std::make_unique<TVuEvent>(*event));
    }
    group->topDown->candidates =
        Mean(group->topDown->events, [](const TVuEvent& e) { return e.fCandidateStations.size(); });
    groups.push_back(std::move(group));
  }
  return groups;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  vubench::UseAllAliveStatus();
  const std::vector<std::unique_ptr<Group>> groups = MakeGroups();

  using Function = void (*)(benchmark::State&, const Group*);
  const std::pair<const char*, Function> benchmarks[] = {{"Construct", Construct},
                                                         {"Init", InitAlone},
                                                         {"OfficialSelection", Official},
                                                         {"TopDownSelection", TopDown},
                                                         {"ExperimentalT4", Experimental},
                                                         {"IsT5AfterOfficial", T5AfterOfficial}};
  for (const auto& [name, function] : benchmarks)
    for (const std::unique_ptr<Group>& group : groups)
      benchmark::RegisterBenchmark(
          fmt::format("{}/{}/{}", name, vubench::ShapeName(group->shape), group->target).c_str(), function,
          group.get())
          ->Unit(benchmark::kMicrosecond)
          ->MinTime(0.2)
          ->ComputeStatistics("min", vubench::Smallest);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
