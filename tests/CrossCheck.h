// Cross-check of the two search strategies: the literal searches and the
// fast ones must leave exactly the same state on every event.  The state is
// described as text (lists, marks, seeds, parameters as raw bits, results,
// process-wide state, diagnostics), so that any difference can be shown.
#ifndef VU_TESTS_CROSSCHECK_H
#define VU_TESTS_CROSSCHECK_H

#include "BenchEvents.h"
#include "EventReader.h"
#include "TVuEvent.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vucheck {

// The state of an event that any selection step may write, one item a line:
// the five lists as positions in fCalibStations, every station's marks,
// the seeds, the shower parameters and every result member.  Doubles and
// floats are shown as their bits.
std::string DescribeEvent(const TVuEvent& event);

// The process-wide state: kVu lists and flags, the top-down timing mode
// and the public members of the status-file reader in use.
std::string DescribeProcessState();

// Process-wide state that an operation may change, saved so that both
// strategies start from the same.
class SavedProcessState {
public:
  SavedProcessState();
  void Restore() const;

private:
  std::vector<unsigned> fBadStations;
  bool fIsInit;
  bool fLastTimingIteration;
  bool fLiteral;
};

using EventMaker = std::function<std::unique_ptr<TVuEvent>()>;
// Runs steps on an event; returns what they answered, as text.
using Operation = std::function<std::string(TVuEvent&)>;

struct NamedOperation {
  std::string fName;
  Operation fOperation;
};

// The selections and tests, each with what follows it in real use: the
// construction alone, IsT4, the official selection with the quality and
// posterior questions, the bottom-up selection with other cuts, the
// top-down selection with and without the newer triggers, the
// experimental T4 (twice: seeds accumulate), the T5 tests, and the
// posterior tests at points around the stations.
const std::vector<NamedOperation>& Operations();

// Builds the event and runs `operation` once with the literal searches and
// once with the fast ones, from the same process-wide state, capturing the
// standard output and error of both.  Empty when both leave the same
// answers, event state, process-wide state and diagnostics; else the first
// differing line of each.
std::string CompareStrategies(const EventMaker& make, const Operation& operation);

// Every operation of Operations() on the event of `input`; empty, or the
// name of the first operation that differs with its difference.
// `withTopDown` false leaves out the top-down selection (for events on
// which the literal search would take too long).
std::string CompareAllOperations(const vuio::InputEvent& input, bool withTopDown = true);

// splitmix64: the same numbers on every platform (the generator of the
// benchmark events).
using Random = vubench::Random;

// `count` parsed events for `seed`: simulated events of many option sets
// (both grids, many accidental stations, lightning, external and FD
// triggers, duplicates, faulty stations) and built hostile shapes (no
// acceptable top-down pattern, dense clusters, candidates beside
// secondaries), a third of them with edge values put in (see Perturb).
std::vector<vuio::InputEvent> MixedEvents(std::uint64_t seed, std::size_t count);

// Puts edge values into a parsed event: positions or times not a number,
// equal times, equal or negative signals, zero peaks, stations at one
// position, collinear stations.  The same seed, the same changes.
void Perturb(vuio::InputEvent& input, std::uint64_t seed);

// Whether the literal top-down search is cheap enough to run on the event
// in a cross-check: at most `most` candidates after construction.
bool TopDownAffordable(const vuio::InputEvent& input, std::size_t most = 18);

}  // namespace vucheck

#endif
