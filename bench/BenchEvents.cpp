/*
 * Produces the inputs of the benchmarks and the work counts shown beside their timings. Simulated
 * and built events both become text lines first and go through ParseEventLines, so they reach
 * MakeEvent by one path. EventsWithCandidates simulates in batches and keeps the events whose
 * constructed candidate count fits. The built shapes fill a list of stations and hand it to
 * EventLine. Faulty input or a file that cannot be opened ends the process through Fail, so
 * callers get no error to check. The counting functions at the end only read events.
 */
#include "BenchEvents.h"

#include "T2Life.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <utility>

#include <unistd.h>

namespace vubench {

namespace {

constexpr double kSpeedOfLight = 0.299792458;  // m/ns

[[noreturn]] void Fail(const std::string& message) {
  std::fprintf(stderr, "vu-bench: %s\n", message.c_str());
  std::exit(2);
}

}  // namespace

// The state advances by an odd constant modulo 2^64, so it takes all 2^64 values before it
// repeats, whatever the seed; the unsigned overflow is intended.
std::uint64_t Random::Next() {
  std::uint64_t z = (fState += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

double Random::Uniform() {
  // The shift leaves 53 bits, as many as a double holds exactly, so the largest result is 1 -
  // 2^-53 and 1 is not reached.
  return static_cast<double>(Next() >> 11) * 0x1.0p-53;
}

double Random::Uniform(double lo, double hi) {
  return lo + (hi - lo) * Uniform();
}

double Random::Gauss() {
  // Uniform can return 0 but not 1, so this lies in (0, 1] and the logarithm stays finite. Each
  // call takes two draws, which matters to whatever is drawn next from the same seed.
  const double u = 1 - Uniform();
  const double v = Uniform();
  return std::sqrt(-2 * std::log(u)) * std::cos(6.283185307179586 * v);
}

std::size_t Random::Below(std::size_t n) {
  // For n = 0 no number is drawn and the state stays as it was.
  return n == 0 ? 0 : static_cast<std::size_t>(Next() % n);
}

// Fills a slanted patch of (2 reach + 1)^2 grid points, sorts it by distance and cuts it to n. For
// n = 100, reach is 13 and the patch has 729 points, enough to contain the whole disc that the
// nearest 100 occupy.
std::vector<Position> NearestGridPositions(unsigned n, double spacing) {
  std::vector<Position> positions;
  const int reach = static_cast<int>(std::sqrt(static_cast<double>(n))) + 3;
  for (int row = -reach; row <= reach; ++row)
    for (int column = -reach; column <= reach; ++column)
      positions.push_back({spacing * (column + 0.5 * row), spacing * std::sqrt(3.0) / 2 * row});
  // Points at equal computed distance keep their row and column order because the sort is stable;
  // station ids follow this order.
  std::stable_sort(positions.begin(), positions.end(), [](const Position& a, const Position& b) {
    return a.x * a.x + a.y * a.y < b.x * b.x + b.y * b.y;
  });
  if (positions.size() < n) Fail("grid patch too small");
  positions.resize(n);
  return positions;
}

std::string EventLine(const std::vector<BuiltStation>& stations, bool infill, const Position* core) {
  std::string line = fmt::format("{{\"id\": 1, \"gps_second\": {}", kBuiltEventSecond);
  if (infill) line += ", \"infill\": true";
  if (core != nullptr) line += fmt::format(", \"core\": {{\"x\": {:.1f}, \"y\": {:.1f}}}", core->x, core->y);
  line += ", \"stations\": [";
  for (std::size_t i = 0; i < stations.size(); ++i) {
    const BuiltStation& s = stations[i];
    // Times are rounded to whole nanoseconds and converted to unsigned, so a station's time must
    // not be negative.
    line += fmt::format(
        "{}{{\"id\": {}, \"x\": {:.1f}, \"y\": {:.1f}, \"z\": 1400.0, \"trigger_bits\": {}, \"trigger_type\": {}, "
        "\"gps_nanosecond\": {}, \"signal\": {:.2f}",
        i == 0 ? "" : ", ", s.id, s.position.x, s.position.y, s.triggerType >= 3 ? 771 : 257, s.triggerType,
        static_cast<std::uint32_t>(std::llround(s.nanosecond)), s.signal);
    if (s.tot) line += ", \"tot\": true";
    if (s.error != 0) line += fmt::format(", \"error\": {}", s.error);
    if (s.triggerTag != 0) line += fmt::format(", \"trigger_tag\": {}", s.triggerTag);
    line += "}";
  }
  line += "]}";
  return line;
}

void UseAllAliveStatus() {
  // Owns the reader for the rest of the process, since gfT2Life gets only a raw pointer. Later
  // calls return at once.
  static std::unique_ptr<T2Life> reader;
  if (reader) return;
  const std::filesystem::path path =
      std::filesystem::temp_directory_path() / fmt::format("vu-bench-t2life-{}.txt", static_cast<long>(getpid()));
  {
    // One status line spans seconds 0 to 4294967295, the largest 32-bit value, with a 1 for each
    // id from kFirstStationId to 5999. The enclosing block closes the stream, which flushes the
    // line before the reader opens the file.
    std::ofstream file(path);
    file << "0 4294967295";
    for (unsigned id = T2Life::kFirstStationId; id < 6000; ++id) file << " 1";
    file << "\n";
    if (!file) Fail("cannot write " + path.string());
  }
  reader = std::make_unique<T2Life>(path.string());
  if (!reader->fFile.is_open()) Fail("cannot read " + path.string());
  // The range is read on the first request; the file can go then.
  reader->GetValidStations(kBuiltEventSecond);
  std::filesystem::remove(path);
  T2Life::gfT2Life = reader.get();
}

std::string SimulateEventLines(const vusim::Options& options) {
  const std::string problem = vusim::Validate(options);
  if (!problem.empty()) Fail("simulator options: " + problem);
  char* buffer = nullptr;
  std::size_t size = 0;
  std::FILE* events = open_memstream(&buffer, &size);
  std::FILE* status = std::fopen("/dev/null", "w");
  if (events == nullptr || status == nullptr) Fail("cannot open the simulator's outputs");
  vusim::Simulate(options, events, status, [](std::uint64_t) {});
  std::fclose(status);
  // Closing the memory stream brings buffer and size up to date, so it must come before the text
  // is copied. The buffer then belongs to the caller and is released with free.
  std::fclose(events);
  std::string text(buffer, size);
  std::free(buffer);
  return text;
}

std::vector<vuio::InputEvent> ParseEventLines(const std::string& text) {
  std::vector<vuio::InputEvent> events;
  vuio::EventParser parser;
  std::string error;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    // A last line without a newline runs to the end of the text; start then passes the size and
    // the loop ends.
    if (end == std::string::npos) end = text.size();
    const std::string_view line(text.data() + start, end - start);
    start = end + 1;
    if (vuio::IsBlankLine(line)) continue;
    events.emplace_back();
    if (!parser.Parse(line, events.back(), error)) Fail("bad generated event line: " + error);
  }
  return events;
}

vuio::InputEvent ParseEventLine(const std::string& line) {
  std::vector<vuio::InputEvent> events = ParseEventLines(line);
  if (events.size() != 1) Fail("expected one built event");
  return std::move(events.front());
}

std::unique_ptr<TVuEvent> MakeEvent(const vuio::InputEvent& input) {
  auto event = std::make_unique<TVuEvent>(input.fEvent);
  // The flags are set here only after construction, so for a comms crisis event Init runs once
  // more with the flag in place.
  event->fInfillMode = input.fInfill;
  event->fCommsCrisis = input.fCommsCrisis;
  if (event->fCommsCrisis) event->Init();
  return event;
}

const char* ShapeName(Shape shape) {
  return shape == Shape::kShower ? "shower" : "accidentals";
}

vusim::Options ShapeOptions(Shape shape, unsigned target) {
  vusim::Options o;
  o.fRings = 20;  // room for large showers and wide accidental areas
  // Events whose stations all go at once would fill a group with no work.
  o.fLightningFraction = 0;
  o.fExternalFraction = 0;
  if (shape == Shape::kShower) {
    struct Energies {
      unsigned target;
      bool infill;
      double lo;
      double hi;
    };
    static constexpr Energies kEnergies[] = {{5, false, 18.5, 20},   {10, false, 18.5, 20}, {20, false, 19.3, 20},
                                             {50, true, 19.0, 19.6}, {100, true, 19.6, 20.1},
                                             {200, true, 20.2, 20.8}};
    // Takes the last row whose target does not exceed the request, so the rows must stay in
    // ascending order: 30 uses the row for 20, and anything below 5 uses the first.
    const Energies* row = &kEnergies[0];
    for (const Energies& e : kEnergies)
      if (e.target <= target) row = &e;
    o.fInfill = row->infill;
    if (o.fInfill) o.fRings = 40;
    o.fLog10EnergyMin = row->lo;
    o.fLog10EnergyMax = row->hi;
    o.fSpectralIndex = 2;
    return o;
  }
  // A shower of a few stations and accidentals for the rest, over an area
  // large enough to hold them.
  o.fLog10EnergyMin = 18.5;
  o.fLog10EnergyMax = 18.8;
  // The subtraction is done in double, so a target below 4 gives a negative number that is raised
  // to 0 instead of wrapping. A target of 50 gives 46, and 200 is capped at 100.
  o.fAccidentals = std::min(100.0, std::max(0.0, target - 4.0));
  o.fAccidentalRadius = 20000;
  return o;
}

std::vector<vuio::InputEvent> EventsWithCandidates(Shape shape, unsigned target, std::size_t count) {
  // A target of 50 accepts 46 to 55 candidates. For 5 the same formula would leave only 5 itself,
  // hence the fixed range 4 to 6.
  const unsigned lo = target <= 5 ? 4 : static_cast<unsigned>(std::ceil(target / 1.1));
  const unsigned hi = target <= 5 ? 6 : static_cast<unsigned>(std::floor(target * 1.1));
  std::vector<vuio::InputEvent> chosen;
  vusim::Options options = ShapeOptions(shape, target);
  options.fEvents = 2000;
  for (std::uint64_t batch = 0; batch < 20 && chosen.size() < count; ++batch) {
    // With at most 20 batches and the offset of 500, different targets and shapes use separate
    // seeds: 10000 to 10019 for showers of 10, 10500 to 10519 for accidentals.
    options.fSeed = 1000 * target + batch + (shape == Shape::kShower ? 0 : 500);
    for (vuio::InputEvent& input : ParseEventLines(SimulateEventLines(options))) {
      const std::size_t n = MakeEvent(input)->fCandidateStations.size();
      if (n < lo || n > hi) continue;
      chosen.push_back(std::move(input));
      if (chosen.size() == count) break;
    }
  }
  return chosen;
}

std::string NoPatternEventLine(unsigned n, std::uint64_t seed) {
  Random random(seed);
  std::vector<BuiltStation> stations;
  const std::vector<Position> positions = NearestGridPositions(n);
  for (unsigned i = 0; i < n; ++i)
    stations.push_back({kFirstBuiltId + i, positions[i], 400e6 + random.Uniform(0, 200e3), random.Uniform(3, 30), 2,
                        false, 0, 0});
  return EventLine(stations);
}

std::string DenseClusterEventLine(unsigned n, std::uint64_t seed) {
  // 200 stations are kept 120 * sqrt(0.5), about 85 m, apart.
  Random random(seed);
  // 120 m apart up to 100 stations; closer above, so that the stations take
  // the same share of the disc as 100 do: random placement jams at about
  // 140 stations 120 m apart within 900 m.
  const double closest = n <= 100 ? 120 : 120 * std::sqrt(100.0 / n);
  std::vector<BuiltStation> stations;
  // Draws from the enclosing square and rejects points outside the disc or too close to an
  // accepted one. There is no limit on attempts, so the spacing must leave room for n stations.
  // Rejected points use up random numbers but no ids.
  while (stations.size() < n) {
    const Position p{random.Uniform(-900, 900), random.Uniform(-900, 900)};
    if (p.x * p.x + p.y * p.y > 900.0 * 900.0) continue;
    const bool tooClose = std::any_of(stations.begin(), stations.end(), [&](const BuiltStation& s) {
      return std::hypot(s.position.x - p.x, s.position.y - p.y) < closest;
    });
    if (tooClose) continue;
    const unsigned id = kFirstBuiltId + static_cast<unsigned>(stations.size());
    stations.push_back({id, p, 400e6 + 20 * random.Gauss(), random.Uniform(10, 100), 3, true, 0, 0});
  }
  return EventLine(stations);
}

std::string CandidatesAndSecondariesLine(unsigned n) {
  std::vector<BuiltStation> stations;
  const std::vector<Position> positions = NearestGridPositions(n);
  for (unsigned i = 0; i < n; ++i) {
    const Position& p = positions[i];
    const double r = std::hypot(p.x, p.y);
    const bool secondary = i % 2 == 1;
    // The delay grows as for a front with a 10 km radius of curvature: about 375 ns at 1500 m. The
    // signal is held constant inside 300 m, because the first station sits at the origin, where
    // the power law would be infinite.
    stations.push_back({kFirstBuiltId + i, p, 400e6 + r * r / (2 * 10000 * kSpeedOfLight),
                        100 * std::pow(std::max(r, 300.0) / 1000, -2.3), 3, true, secondary ? 2u : 0u,
                        secondary ? 5u : 0u});
  }
  return EventLine(stations);
}

double Smallest(const std::vector<double>& values) {
  return values.empty() ? 0 : *std::min_element(values.begin(), values.end());
}

double OrderedPairs(std::size_t n) {
  // Converting before subtracting keeps n = 0 from wrapping to a huge count.
  return static_cast<double>(n) * (static_cast<double>(n) - 1);
}

double CompactPairs(const std::vector<TCalibStation*>& candidates, double distance) {
  const auto seconds = [](const TCalibStation& s) {
    // The sum is taken modulo 2^32 and then read as signed, so a time before the start of the
    // second comes out negative. A start bin of 768 adds nothing, as 25 * 768 = 19200.
    const auto ns = static_cast<std::int32_t>(static_cast<std::uint32_t>(s.fTimeOffset) + s.fGps->fNanosecond +
                                              25u * s.fStartBin - 19200u);
    // Seconds are counted from fRefSecond, which keeps the value small enough for a double to
    // resolve nanoseconds. Two stations compare correctly only if they share that reference.
    return static_cast<double>(ns) * 1e-9 +
           static_cast<double>(static_cast<std::int32_t>(static_cast<std::uint32_t>(s.fGps->fSecond) -
                                                         static_cast<std::uint32_t>(s.fRefSecond)));
  };
  double pairs = 0;
  for (const TCalibStation* a : candidates)
    for (const TCalibStation* b : candidates) {
      if (a == b) continue;
      const double d = std::hypot(a->fX - b->fX, a->fY - b->fY);
      const double dt = std::fabs(seconds(*a) - seconds(*b)) * 1e9;
      // Compatible means no further apart in time than light needs for the distance: 1500 m allows
      // about 5003 ns. Each pair counts twice, once in each order.
      if (d <= distance && dt <= d / kSpeedOfLight) ++pairs;
    }
  return pairs;
}

double Choose(std::size_t n, std::size_t k) {
  if (k > n) return 0;
  double c = 1;
  // Multiplying before dividing makes each intermediate value a binomial coefficient itself:
  // Choose(5, 2) goes 1, 4, 10. The final rounding removes division error for large n.
  for (std::size_t i = 1; i <= k; ++i) c = c * static_cast<double>(n - k + i) / static_cast<double>(i);
  return std::round(c);
}

double TopDownExhaustiveSets(std::size_t n) {
  if (n < 3) return 0;
  double sets = 1;
  // At least three stations must remain, hence n - 3. For n = 5 this gives 1 + 5 + 10 = 16 sets.
  for (std::size_t m = 1; m <= std::min<std::size_t>(n - 3, 9); ++m) sets += Choose(n, m);
  return sets;
}

// Works out the count from the final state of the event, so it must be called before anything
// changes the station lists or fSignalOrder.
double TopDownSetsTried(const TVuEvent& event, bool recovered) {
  const std::size_t n = event.fSignalOrder.size();
  if (n < 3) return 0;
  if (!recovered) return TopDownExhaustiveSets(n);
  // The searched list: the kept candidates and the excluded stations, in
  // the order of the calibrated stations (no step reorders the list).
  std::vector<const TCalibStation*> searched(event.fCandidateStations.begin(), event.fCandidateStations.end());
  std::vector<const TCalibStation*> excluded;
  for (const TCalibStation* station : event.fAccidentalStations)
    if (station->fError == TVuEvent::kTopDownExcluded) excluded.push_back(station);
  if (excluded.empty()) return 1;
  searched.insert(searched.end(), excluded.begin(), excluded.end());
  // Sorting by address restores the order of the calibrated stations, so a station's position here
  // is the index that fSignalOrder holds for it.
  std::sort(searched.begin(), searched.end());
  std::vector<std::size_t> ranks;  // indices into fSignalOrder of the excluded stations
  for (const TCalibStation* station : excluded) {
    const auto position =
        static_cast<unsigned>(std::lower_bound(searched.begin(), searched.end(), station) - searched.begin());
    const auto it = std::find(event.fSignalOrder.begin(), event.fSignalOrder.end(), position);
    ranks.push_back(static_cast<std::size_t>(it - event.fSignalOrder.begin()));
  }
  std::sort(ranks.begin(), ranks.end());
  const std::size_t m = ranks.size();
  double sets = 1;
  for (std::size_t k = 1; k < m; ++k) sets += Choose(n, k);
  // Adds the sets of the same size tried before the successful one. With n = 6 and excluded ranks
  // 1 and 3, the first check and the single exclusions make 7, C(1,1) + C(3,2) = 4 sets come
  // earlier, and the successful one makes 12.
  for (std::size_t k = 0; k < m; ++k) sets += Choose(ranks[k], k + 1);
  return sets + 1;
}

}  // namespace vubench
