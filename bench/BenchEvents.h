// Events for the benchmarks: simulated events grouped by candidate count,
// built event shapes that make a selection work hardest for its size, and
// the work counts that explain the timings.  Every event comes from a fixed
// seed, so each run measures the same events.
#ifndef VU_BENCH_BENCHEVENTS_H
#define VU_BENCH_BENCHEVENTS_H

#include "EventReader.h"
#include "Simulator.h"
#include "TVuEvent.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vubench {

// splitmix64: fixed numbers on every platform.
class Random {
public:
  explicit Random(std::uint64_t seed) : fState(seed) {}
  std::uint64_t Next();
  double Uniform();  // [0, 1)
  double Uniform(double lo, double hi);
  double Gauss();    // mean 0, sigma 1
  std::size_t Below(std::size_t n);  // [0, n), 0 for n = 0

private:
  std::uint64_t fState;
};

struct Position {
  double x;  // m
  double y;  // m
};

// The n positions of the triangular grid of `spacing` nearest to the
// origin, nearest first (ties in a fixed order).
std::vector<Position> NearestGridPositions(unsigned n, double spacing = 1500);

// A station of a built event.
struct BuiltStation {
  unsigned id;
  Position position;
  double nanosecond;  // gps_nanosecond of the event second, rounded to an integer
  double signal;      // VEM; the peak is the same
  int triggerType;
  bool tot;
  unsigned error;
  unsigned triggerTag;
};

// The event second of every built event: a second of 2012, outside every
// dated window of the library.
constexpr std::uint32_t kBuiltEventSecond = 1009411719;
// Ids of built stations start here, above every special station set.
constexpr unsigned kFirstBuiltId = 2001;

// The event line (event format, id 1, the built event second) of
// `stations`, flagged for the infill grid with `infill`, with the point
// `core` for the posterior tests when it is given.
std::string EventLine(const std::vector<BuiltStation>& stations, bool infill = false,
                      const Position* core = nullptr);

// Installs, as the process-wide station status reader, a file in which
// every station is alive at every second.  Init then pays for marking the
// stations from a cached status range, never for reading the file; reading
// the real file belongs to the figures of the whole tool.
void UseAllAliveStatus();

// The event lines the simulator writes with `options` (the station status
// file is thrown away).
std::string SimulateEventLines(const vusim::Options& options);

// Parses event lines; stops the program with a message on a bad line
// (benchmark inputs are generated here: a bad one is a fault of this code).
std::vector<vuio::InputEvent> ParseEventLines(const std::string& text);

// The selection event of an input line, set up as vu-select sets it up.
std::unique_ptr<TVuEvent> MakeEvent(const vuio::InputEvent& input);

// How the candidates of an event come about.
enum class Shape {
  kShower,       // one large shower (regular grid up to 50 candidates, the infill grid above)
  kAccidentals,  // a small shower and many accidental stations on the regular grid
};

const char* ShapeName(Shape shape);

// Simulator options of `shape` for events of about `target` candidates.
vusim::Options ShapeOptions(Shape shape, unsigned target);

// `count` simulated events of `shape` with target/1.1 to target*1.1
// candidates (4 to 6 for 5) after construction, the first ones in file
// order of successive fixed-seed simulations.  Fewer when the simulator
// does not give so many within a generous budget.
std::vector<vuio::InputEvent> EventsWithCandidates(Shape shape, unsigned target, std::size_t count);

// Built events (JSON lines of the event format) of `n` stations.
// No acceptable pattern for the top-down selection: the n grid positions
// nearest to the centre of the regular grid (so that no station is lonely),
// times spread at random over 200 us, no time-over-threshold-like station
// (signal equal to peak), so that no set of three or more stations fits a
// front.
std::string NoPatternEventLine(unsigned n, std::uint64_t seed);
// A dense cluster: n stations at random within 900 m of a point (all closer
// than every seed distance, at least 120 m apart, 120 sqrt(100 / n) m above
// 100 stations), a vertical front with
// 20 ns of jitter, all of trigger type 3 with time over threshold.  Not a
// grid event: it is the shape for which every pair and every triple of
// stations passes the distance and time tests.
std::string DenseClusterEventLine(unsigned n, std::uint64_t seed);
// n grid stations of a vertical shower, every other one a secondary
// (status 2 with a trigger tag), all with distinct ids: the duplicate
// removal of Init compares every candidate with every secondary.
std::string CandidatesAndSecondariesLine(unsigned n);

// One parsed built event.
vuio::InputEvent ParseEventLine(const std::string& line);

// Work counts of the searches, from the candidates as they stand.
// Ordered pairs of candidates: N (N - 1).
double OrderedPairs(std::size_t n);
// The smallest of the values (a statistic of repetitions).
double Smallest(const std::vector<double>& values);
// Ordered pairs of candidates within `distance` of each other and
// compatible in time: the pairs whose inner loops run over all candidates.
double CompactPairs(const std::vector<TCalibStation*>& candidates, double distance);
// Binomial coefficient as a double.
double Choose(std::size_t n, std::size_t k);
// Sets the top-down selection tries when it finds no pattern: the first
// check, then every set of up to min(n - 3, 9) of its n candidates.
double TopDownExhaustiveSets(std::size_t n);
// Pattern checks the top-down selection made on `event` after it ran: the
// first check, the full levels below the one that succeeded, and the rank
// of the excluded set within its level (sets of a level are tried in
// colexicographic order of their positions in fSignalOrder).
double TopDownSetsTried(const TVuEvent& event, bool recovered);

}  // namespace vubench

#endif
