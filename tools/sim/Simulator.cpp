#include "Simulator.h"

#include "kQuellUtil.h"

#include <fmt/compile.h>
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <string_view>
#include <vector>

namespace vusim {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kLightSpeed = 0.299792458;  // m/ns
constexpr std::uint32_t kFirstStationId = 101;
constexpr std::uint32_t kGpsEpochUnix = 315964800;
constexpr int kMaxRings = 60;
// The station-status file gives the status of ids 101, 102, ... by position
// on its lines, so a layout holds ids from 101 up to this.
constexpr std::uint32_t kMaxStationId = 100000;
// The largest distance of a layout's station from the origin along x or y, m.
constexpr double kMaxCoordinate = 1e6;
// Neighbours on the grid are closer than this many spacings.
constexpr double kNeighbourReach = 1.25;

// xoshiro256** seeded through splitmix64: the same numbers on every
// platform, unlike the distributions of the standard library.
class Random {
public:
  explicit Random(std::uint64_t seed) {
    for (std::uint64_t& word : fState) {
      seed += 0x9E3779B97F4A7C15ull;
      std::uint64_t z = seed;
      z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
      z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
      word = z ^ (z >> 31);
    }
  }

  std::uint64_t Next() {
    const std::uint64_t result = Rotl(fState[1] * 5, 7) * 9;
    const std::uint64_t t = fState[1] << 17;
    fState[2] ^= fState[0];
    fState[3] ^= fState[1];
    fState[1] ^= fState[2];
    fState[0] ^= fState[3];
    fState[2] ^= t;
    fState[3] = Rotl(fState[3], 45);
    return result;
  }
  // Uniform in [0, 1).
  double Uniform() { return static_cast<double>(Next() >> 11) * 0x1.0p-53; }
  // Uniform in (0, 1].
  double UniformOpen() { return static_cast<double>((Next() >> 11) + 1) * 0x1.0p-53; }
  double Uniform(double lo, double hi) { return lo + (hi - lo) * Uniform(); }
  bool Chance(double p) { return Uniform() < p; }
  // Uniform integer in [0, n), n > 0.
  std::uint64_t Below(std::uint64_t n) { return static_cast<std::uint64_t>(Uniform() * static_cast<double>(n)); }
  double Exponential(double mean) { return -mean * std::log(UniformOpen()); }

  // Standard normal (polar method).
  double Gauss() {
    if (fHasSpare) {
      fHasSpare = false;
      return fSpare;
    }
    double u, v, s;
    do {
      u = 2 * Uniform() - 1;
      v = 2 * Uniform() - 1;
      s = u * u + v * v;
    } while (s >= 1 || s == 0);
    const double f = std::sqrt(-2 * std::log(s) / s);
    fSpare = v * f;
    fHasSpare = true;
    return u * f;
  }

  // Poisson-distributed count, by inversion of the distribution; a normal
  // approximation for large means.
  double Poisson(double mean) {
    if (mean > 30) return std::max(0.0, std::round(mean + std::sqrt(mean) * Gauss()));
    const double u = Uniform();
    // exp(-mean) >= 1 - mean: below that no particle, without the exponential.
    if (u <= 1 - mean) return 0;
    double p = std::exp(-mean);
    double cumulative = p;
    int n = 0;
    while (u > cumulative && n < 200) {
      ++n;
      p *= mean / n;
      cumulative += p;
    }
    return n;
  }

private:
  static std::uint64_t Rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
  std::uint64_t fState[4];
  double fSpare = 0;
  bool fHasSpare = false;
};

// Independent streams of one seed.
enum Stream : std::uint64_t { kArrayStream = 1, kStatusStream, kTimeStream, kShowerStream };
Random MakeStream(std::uint64_t seed, Stream stream) { return Random(seed * 0x100000001B3ull + stream * 0x9E3779B97F4A7C15ull); }

struct Station {
  std::uint32_t fId;
  double fX, fY, fZ;
  bool fInfill;
  std::string fPrefix;  // the fixed start of its JSON record
};

// A triangle of three neighbouring stations.
struct Triangle {
  double fX0, fY0, fX1, fY1, fX2, fY2;

  bool Contains(double x, double y) const {
    const double d0 = (fX1 - fX0) * (y - fY0) - (fY1 - fY0) * (x - fX0);
    const double d1 = (fX2 - fX1) * (y - fY1) - (fY2 - fY1) * (x - fX1);
    const double d2 = (fX0 - fX2) * (y - fY2) - (fY0 - fY2) * (x - fX2);
    return (d0 >= 0 && d1 >= 0 && d2 >= 0) || (d0 <= 0 && d1 <= 0 && d2 <= 0);
  }
  double Area() const { return 0.5 * std::fabs((fX1 - fX0) * (fY2 - fY0) - (fY1 - fY0) * (fX2 - fX0)); }
};

// The stations in square cells, for the stations near a point.
class CellIndex {
public:
  CellIndex() = default;
  // Cells of `cell` metres, or larger where the array would need more than
  // about a million of them.
  CellIndex(const std::vector<Station>& stations, double cell) {
    fX0 = fY0 = std::numeric_limits<double>::infinity();
    double x1 = -fX0, y1 = -fY0;
    for (const Station& s : stations) {
      fX0 = std::min(fX0, s.fX), fY0 = std::min(fY0, s.fY);
      x1 = std::max(x1, s.fX), y1 = std::max(y1, s.fY);
    }
    fCell = std::max({cell, (x1 - fX0) / 1024, (y1 - fY0) / 1024, 1e-3});
    fColumns = static_cast<int>((x1 - fX0) / fCell) + 1;
    fRows = static_cast<int>((y1 - fY0) / fCell) + 1;
    fStart.assign(static_cast<std::size_t>(fColumns) * static_cast<std::size_t>(fRows) + 1, 0);
    for (const Station& s : stations) ++fStart[CellOf(s.fX, s.fY) + 1];
    for (std::size_t c = 1; c < fStart.size(); ++c) fStart[c] += fStart[c - 1];
    fStations.resize(stations.size());
    std::vector<std::size_t> next(fStart.begin(), fStart.end() - 1);
    for (std::size_t i = 0; i < stations.size(); ++i) fStations[next[CellOf(stations[i].fX, stations[i].fY)]++] = i;
  }

  // Appends to `near` the stations of the cells that reach within `radius`
  // of (x, y), cell by cell.
  void Near(double x, double y, double radius, std::vector<std::size_t>& near) const {
    const int c0 = std::max(0, Column(x - radius)), c1 = std::min(fColumns - 1, Column(x + radius));
    const int r0 = std::max(0, Row(y - radius)), r1 = std::min(fRows - 1, Row(y + radius));
    for (int r = r0; r <= r1; ++r) {
      const std::size_t row = static_cast<std::size_t>(r) * static_cast<std::size_t>(fColumns);
      for (int c = c0; c <= c1; ++c) {
        const std::size_t cell = row + static_cast<std::size_t>(c);
        near.insert(near.end(), fStations.begin() + static_cast<std::ptrdiff_t>(fStart[cell]),
                    fStations.begin() + static_cast<std::ptrdiff_t>(fStart[cell + 1]));
      }
    }
  }

private:
  int Column(double x) const { return static_cast<int>(std::floor((x - fX0) / fCell)); }
  int Row(double y) const { return static_cast<int>(std::floor((y - fY0) / fCell)); }
  std::size_t CellOf(double x, double y) const {
    return static_cast<std::size_t>(Row(y)) * static_cast<std::size_t>(fColumns) + static_cast<std::size_t>(Column(x));
  }

  double fCell = 1, fX0 = 0, fY0 = 0;
  int fColumns = 0, fRows = 0;
  std::vector<std::size_t> fStart;     // first entry of each cell in fStations, and the end
  std::vector<std::size_t> fStations;  // station indices, cell by cell
};

// The stations of the array with the index and the triangles built on them.
struct Array {
  std::vector<Station> fStations;  // in id order
  double fSpacing = 0;             // of the regular grid
  CellIndex fCells;
  std::vector<Triangle> fRegular;  // the triangles of the regular grid: the area of the cores
  std::vector<double> fCumulativeArea;
  std::vector<Triangle> fInfill;   // the triangles of the infill grid with an infill station
};

// The median distance of a regular station to its nearest regular
// neighbour; 0 when there are fewer than two.
double MedianNearestDistance(const std::vector<Station>& stations) {
  double x0 = std::numeric_limits<double>::infinity(), y0 = x0, x1 = -x0, y1 = -x0;
  for (const Station& s : stations)
    x0 = std::min(x0, s.fX), y0 = std::min(y0, s.fY), x1 = std::max(x1, s.fX), y1 = std::max(y1, s.fY);
  const double extent = std::max(x1 - x0, y1 - y0);
  const CellIndex cells(stations, std::sqrt((x1 - x0) * (y1 - y0) / static_cast<double>(stations.size())));
  std::vector<double> nearest;
  std::vector<std::size_t> near;
  for (std::size_t i = 0; i < stations.size(); ++i) {
    if (stations[i].fInfill) continue;
    // Search ever wider until a neighbour lies within the searched radius.
    for (double radius = std::max(1.0, extent / 1024);; radius *= 2) {
      near.clear();
      cells.Near(stations[i].fX, stations[i].fY, radius, near);
      double best = std::numeric_limits<double>::infinity();
      for (const std::size_t j : near) {
        if (j == i || stations[j].fInfill) continue;
        const double dx = stations[i].fX - stations[j].fX, dy = stations[i].fY - stations[j].fY;
        best = std::min(best, std::sqrt(dx * dx + dy * dy));
      }
      if (best <= radius) {
        nearest.push_back(best);
        break;
      }
      if (radius > 2 * extent) break;
    }
  }
  if (nearest.empty()) return 0;
  std::nth_element(nearest.begin(), nearest.begin() + static_cast<std::ptrdiff_t>(nearest.size() / 2), nearest.end());
  return nearest[nearest.size() / 2];
}

// The triangles of three stations closer than kNeighbourReach * spacing to
// each other, each once, among the stations that `takes`; `keep` chooses
// among them.
template <typename Takes, typename Keep>
std::vector<Triangle> NeighbourTriangles(const Array& array, double spacing, Takes takes, Keep keep) {
  const double reach2 = kNeighbourReach * spacing * kNeighbourReach * spacing;
  const std::vector<Station>& st = array.fStations;
  const auto close = [&](std::size_t a, std::size_t b) {
    const double dx = st[a].fX - st[b].fX, dy = st[a].fY - st[b].fY;
    return dx * dx + dy * dy < reach2;
  };
  std::vector<Triangle> triangles;
  std::vector<std::size_t> near;
  for (std::size_t i = 0; i < st.size(); ++i) {
    if (!takes(st[i])) continue;
    near.clear();
    array.fCells.Near(st[i].fX, st[i].fY, kNeighbourReach * spacing, near);
    std::sort(near.begin(), near.end());
    for (const std::size_t j : near) {
      if (j <= i || !takes(st[j]) || !close(i, j)) continue;
      for (const std::size_t k : near) {
        if (k <= j || !takes(st[k]) || !close(i, k) || !close(j, k) || !keep(st[i], st[j], st[k])) continue;
        const Triangle t{st[i].fX, st[i].fY, st[j].fX, st[j].fY, st[k].fX, st[k].fY};
        if (t.Area() > 0) triangles.push_back(t);
      }
    }
  }
  return triangles;
}

std::string RecordPrefix(const Station& s) {
  return fmt::format("{{\"id\": {}, \"x\": {:.1f}, \"y\": {:.1f}, \"z\": {:.1f}", s.fId, s.fX, s.fY, s.fZ);
}

// The hexagonal patch of the options: a centre station and its rings, row
// by row from the south.
std::vector<Station> PatchStations(const Options& options, double spacing) {
  Random random = MakeStream(options.fSeed, kArrayStream);
  const int rings = options.fRings;
  const double rowStep = spacing * std::sqrt(3.0) / 2;
  std::vector<Station> stations;
  std::uint32_t id = kFirstStationId;
  for (int r = -rings; r <= rings; ++r) {
    for (int q = -rings; q <= rings; ++q) {
      if (std::abs(q + r) > rings) continue;
      Station s;
      s.fId = id++;
      s.fX = spacing * (q + 0.5 * r) + options.fPositionJitter * random.Gauss();
      s.fY = rowStep * r + options.fPositionJitter * random.Gauss();
      // A gently rolling plain.
      s.fZ = options.fAltitude + 60 * std::sin(s.fX / 7000) * std::cos(s.fY / 9000) + 2 * random.Gauss();
      s.fInfill = false;
      stations.push_back(std::move(s));
    }
  }
  return stations;
}

// The array of the options: the layout's stations or the patch, with the
// regular spacing, the cell index and the triangles.
Array BuildArray(const Options& options) {
  Array array;
  if (options.fArray.empty()) {
    array.fSpacing = options.fSpacing > 0 ? options.fSpacing : (options.fInfill ? 750 : 1500);
    array.fStations = PatchStations(options, array.fSpacing);
  } else {
    for (const vuio::LayoutStation& l : options.fArray)
      array.fStations.push_back(Station{l.fId, l.fX, l.fY, l.fZ, l.fInfill, {}});
    std::sort(array.fStations.begin(), array.fStations.end(),
              [](const Station& a, const Station& b) { return a.fId < b.fId; });
    array.fSpacing = options.fSpacing > 0 ? options.fSpacing : MedianNearestDistance(array.fStations);
  }
  for (Station& s : array.fStations) s.fPrefix = RecordPrefix(s);
  if (!(array.fSpacing > 0)) return array;
  array.fCells = CellIndex(array.fStations, array.fSpacing);
  array.fRegular = NeighbourTriangles(
      array, array.fSpacing, [](const Station& s) { return !s.fInfill; },
      [](const Station&, const Station&, const Station&) { return true; });
  double area = 0;
  for (const Triangle& t : array.fRegular) array.fCumulativeArea.push_back(area += t.Area());
  array.fInfill = NeighbourTriangles(
      array, array.fSpacing / 2, [](const Station&) { return true; },
      [](const Station& a, const Station& b, const Station& c) { return a.fInfill || b.fInfill || c.fInfill; });
  return array;
}

// One triggered station of an event.
struct Hit {
  std::size_t fStation;
  double fSignal;       // VEM
  double fTime;         // ns after the event second
  std::uint32_t fBits;
  int fType;
  bool fTot;
  bool fAccidental;
  std::uint32_t fError = 0;
  std::uint32_t fTag = 0;
};

// The output text: appending the many short pieces of a record inline is
// much cheaper than through a general string or formatting buffer.
class Text {
public:
  void Reserve(std::size_t n) {
    if (fData.size() < n) fData.resize(n);
  }
  void Append(const char* text, std::size_t n) {
    if (fSize + n > fData.size()) fData.resize(2 * (fSize + n));
    std::memcpy(fData.data() + fSize, text, n);
    fSize += n;
  }
  void push_back(char c) { Append(&c, 1); }
  const char* data() const { return fData.data(); }
  std::size_t size() const { return fSize; }
  void clear() { fSize = 0; }

private:
  std::vector<char> fData;
  std::size_t fSize = 0;
};

void Append(Text& out, std::string_view text) { out.Append(text.data(), text.size()); }

void AppendInt(Text& out, long long value) {
  char digits[24];
  char* end = digits + sizeof digits;
  char* p = end;
  unsigned long long magnitude = value < 0 ? 0ull - static_cast<unsigned long long>(value) : static_cast<unsigned long long>(value);
  do {
    *--p = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude);
  if (value < 0) *--p = '-';
  out.Append(p, static_cast<std::size_t>(end - p));
}

// `value` with `decimals` (1 or 2) decimals.
void AppendFixed(Text& out, double value, int decimals) {
  const long long scale = decimals == 1 ? 10 : 100;
  const long long scaled = std::llround(value * static_cast<double>(scale));
  const long long magnitude = scaled < 0 ? -scaled : scaled;
  if (scaled < 0) out.push_back('-');
  AppendInt(out, magnitude / scale);
  out.push_back('.');
  const long long fraction = magnitude % scale;
  if (decimals == 2) out.push_back(static_cast<char>('0' + fraction / 10));
  out.push_back(static_cast<char>('0' + fraction % 10));
}

// Days from 1970-01-01 of a proleptic Gregorian date.
long long DaysFromCivil(long long y, unsigned m, unsigned d) {
  y -= m <= 2;
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<long long>(doe) - 719468;
}

// The time (ns) a station's trace stays above the time-over-threshold
// level, for a signal (VEM) spread over `duration` (ns): a sparse signal
// holds the level about fTotPerVem per VEM, a dense one the whole duration,
// and then longer by the decay of its light.
double TimeOverThreshold(double signal, double duration, const Options& o) {
  const double sparse = signal * o.fTotPerVem;
  return duration * sparse / (duration + sparse) + o.fTotDecay * std::log(1 + sparse / duration);
}

class Simulation {
public:
  Simulation(const Options& options, std::uint32_t startSecond)
      : fOptions(options),
        fStart(startSecond),
        fArray(BuildArray(options)),
        fStations(fArray.fStations),
        fStatusRandom(MakeStream(options.fSeed, kStatusStream)),
        fTimeRandom(MakeStream(options.fSeed, kTimeStream)),
        fRandom(MakeStream(options.fSeed, kShowerStream)) {
    fHitMark.assign(fStations.size(), 0);
    // Status slot of each id from 101 on: the station's index, or -1.
    fStatusSlot.assign(fStations.empty() ? 0 : fStations.back().fId - kFirstStationId + 1, -1);
    for (std::size_t i = 0; i < fStations.size(); ++i)
      if (fStations[i].fId >= kFirstStationId) fStatusSlot[fStations[i].fId - kFirstStationId] = static_cast<int>(i);
    const double deadFraction = options.fDeathsPerHour / (options.fDeathsPerHour + 1 / options.fRepairHours);
    fDead.resize(fStations.size());
    for (std::uint8_t& dead : fDead) dead = fStatusRandom.Chance(deadFraction);
    const double cosMax = std::cos(options.fMaxZenith * kPi / 180);
    fCos2Min = cosMax * cosMax;
    fInvEMin = std::pow(std::pow(10.0, options.fLog10EnergyMin), 1 - options.fSpectralIndex);
    fInvEMax = std::pow(std::pow(10.0, options.fLog10EnergyMax), 1 - options.fSpectralIndex);
  }

  Counts Run(std::FILE* events, std::FILE* t2life, const std::function<void(std::uint64_t)>& progress);
  void WriteArray(std::FILE* array) const;

private:
  void DrawCore(double& x, double& y);
  bool InInfillArea(double x, double y) const;
  void WriteStatus(std::FILE* t2life, std::uint64_t hour);
  void AdvanceStatus();
  void Shower(std::uint64_t id, std::uint32_t second, Text& out);
  void AddAccidentals(double coreX, double coreY, double coreTime);
  void WriteEvent(std::uint64_t id, std::uint32_t second, double coreX, double coreY, double energy, double theta,
                  double phi, bool infill, bool lightning, bool external, Text& out);

  const Options& fOptions;
  const std::uint32_t fStart;
  const Array fArray;
  const std::vector<Station>& fStations;
  double fCos2Min = 0;
  double fInvEMin = 0, fInvEMax = 0;
  Random fStatusRandom, fTimeRandom, fRandom;
  std::vector<int> fStatusSlot;  // station index of id 101 + slot, -1 for none
  std::vector<std::uint8_t> fDead;  // 1 while the station is dead
  std::vector<Hit> fHits;
  std::vector<std::size_t> fNear;  // stations near the core of the current shower
  std::vector<std::uint32_t> fHitMark;  // event number + 1 of the last hit of each station
  std::uint32_t fEventMark = 0;
  Counts fCounts;
};

void Simulation::WriteArray(std::FILE* array) const {
  const bool infill = std::any_of(fStations.begin(), fStations.end(), [](const Station& s) { return s.fInfill; });
  fmt::memory_buffer text;
  fmt::format_to(std::back_inserter(text), infill ? "id,x,y,z,infill\n" : "id,x,y,z\n");
  for (const Station& s : fStations) {
    fmt::format_to(std::back_inserter(text), "{},{:.1f},{:.1f},{:.1f}", s.fId, s.fX, s.fY, s.fZ);
    fmt::format_to(std::back_inserter(text), infill ? (s.fInfill ? ",1\n" : ",0\n") : "\n");
  }
  std::fwrite(text.data(), 1, text.size(), array);
}

// Uniform over the triangles of the regular grid: a triangle by its area,
// then a point in it.
void Simulation::DrawCore(double& x, double& y) {
  const std::vector<double>& cumulative = fArray.fCumulativeArea;
  const double at = fRandom.Uniform() * cumulative.back();
  const std::size_t i = std::min(static_cast<std::size_t>(std::upper_bound(cumulative.begin(), cumulative.end(), at) -
                                                          cumulative.begin()),
                                 cumulative.size() - 1);
  const Triangle& t = fArray.fRegular[i];
  double a = fRandom.Uniform(), b = fRandom.Uniform();
  if (a + b > 1) a = 1 - a, b = 1 - b;
  x = t.fX0 + a * (t.fX1 - t.fX0) + b * (t.fX2 - t.fX0);
  y = t.fY0 + a * (t.fY1 - t.fY0) + b * (t.fY2 - t.fY0);
}

bool Simulation::InInfillArea(double x, double y) const {
  return std::any_of(fArray.fInfill.begin(), fArray.fInfill.end(), [&](const Triangle& t) { return t.Contains(x, y); });
}

void Simulation::WriteStatus(std::FILE* t2life, std::uint64_t hour) {
  Text line;
  line.Reserve(2 * fStatusSlot.size() + 24);
  const std::uint64_t start = fStart + hour * 3600;
  AppendInt(line, static_cast<long long>(start));
  line.push_back(' ');
  AppendInt(line, static_cast<long long>(start + 3600));
  for (const int slot : fStatusSlot) Append(line, slot < 0 || fDead[static_cast<std::size_t>(slot)] ? " 0" : " 1");
  line.push_back('\n');
  std::fwrite(line.data(), 1, line.size(), t2life);
  ++fCounts.fHours;
}

void Simulation::AdvanceStatus() {
  const double repair = 1 / fOptions.fRepairHours;
  for (std::uint8_t& dead : fDead)
    dead = dead ? !fStatusRandom.Chance(repair) : fStatusRandom.Chance(fOptions.fDeathsPerHour);
}

Counts Simulation::Run(std::FILE* events, std::FILE* t2life, const std::function<void(std::uint64_t)>& progress) {
  const double periodSeconds = fOptions.fDays * 86400;
  const std::uint64_t hours = static_cast<std::uint64_t>(std::ceil(periodSeconds / 3600));
  std::uint64_t hour = 0;
  WriteStatus(t2life, 0);

  // Event seconds in increasing order: the order statistics of uniform
  // times, drawn from the last down (m is the k-th largest of k uniforms).
  Text out;
  out.Reserve(2u << 20);
  double m = 1;
  const std::uint64_t n = fOptions.fEvents;
  for (std::uint64_t k = n; k >= 1; --k) {
    m *= std::exp(std::log(fTimeRandom.UniformOpen()) / static_cast<double>(k));
    const double offset = std::floor((1 - m) * periodSeconds);
    const std::uint64_t second = fStart + std::min(static_cast<std::uint64_t>(offset),
                                                   static_cast<std::uint64_t>(periodSeconds) - 1);
    const std::uint64_t eventHour = (second - fStart) / 3600;
    while (hour < eventHour) {
      ++hour;
      AdvanceStatus();
      WriteStatus(t2life, hour);
    }
    Shower(n - k + 1, static_cast<std::uint32_t>(second), out);
    if (out.size() > (1u << 20)) {
      std::fwrite(out.data(), 1, out.size(), events);
      out.clear();
    }
    ++fCounts.fEvents;
    progress(fCounts.fEvents);
  }
  std::fwrite(out.data(), 1, out.size(), events);
  while (hour + 1 < hours) {
    ++hour;
    AdvanceStatus();
    WriteStatus(t2life, hour);
  }
  return fCounts;
}

void Simulation::Shower(std::uint64_t id, std::uint32_t second, Text& out) {
  Random& rng = fRandom;
  ++fEventMark;
  fHits.clear();

  // Direction: dN/dcos(theta) ~ cos(theta) on a flat detector, so cos^2 is uniform.
  const double cosTheta = std::sqrt(rng.Uniform(fCos2Min, 1));
  const double sinTheta = std::sqrt(1 - cosTheta * cosTheta);
  const double phi = rng.Uniform(0, 2 * kPi);
  const double u = sinTheta * std::cos(phi), v = sinTheta * std::sin(phi), w = cosTheta;
  // Energy from the power law, by inversion of its distribution; index 1 is
  // uniform in log10 E.
  const double energy =
      fOptions.fSpectralIndex == 1
          ? std::pow(10.0, fOptions.fLog10EnergyMin + rng.Uniform() * (fOptions.fLog10EnergyMax - fOptions.fLog10EnergyMin))
          : std::pow(fInvEMin + rng.Uniform() * (fInvEMax - fInvEMin), 1 / (1 - fOptions.fSpectralIndex));
  double coreX, coreY;
  DrawCore(coreX, coreY);
  const double coreZ = fOptions.fAltitude;
  const double coreTime = rng.Uniform(0, 1e9);

  // Signal at 1000 m: energy calibration at 38 degrees and the attenuation
  // with zenith angle; the slope flattens for inclined showers.
  const double s38 = std::pow(energy / 1.9e17, 1 / 1.025);
  const double x = cosTheta * cosTheta - 0.6209;
  const double s1000 = s38 * (1 + 0.98 * x - 1.68 * x * x);
  const double beta = std::max(1.5, fOptions.fLdfSlope - 0.6 * (1 / cosTheta - 1));
  // S(r) = S1000 (r (r + 700) / 1.7e6)^-beta; beyond rMax it is below
  // 0.1 VEM, where a station triggers in less than 0.3 % of the showers.
  const double k = std::pow(s1000 / 0.1, 1 / beta);
  const double rMax = 0.5 * (-700 + std::sqrt(700.0 * 700.0 + 4 * 1.7e6 * k));
  const double groundMax = rMax / cosTheta;

  fNear.clear();
  fArray.fCells.Near(coreX, coreY, groundMax, fNear);
  for (const std::size_t i : fNear) {
    const Station& s = fStations[i];
    const double dx = s.fX - coreX, dy = s.fY - coreY;
    if (dx * dx + dy * dy > groundMax * groundMax || fDead[i]) continue;
    const double dz = s.fZ - coreZ;
    const double along = dx * u + dy * v + dz * w;
    const double r = std::sqrt(std::max(0.0, dx * dx + dy * dy + dz * dz - along * along));
    if (r > rMax) continue;
    const double rr = std::max(r, 50.0);
    const double mean = s1000 * std::exp(-beta * std::log(rr * (rr + 700) / 1.7e6));
    // Poisson-like: a particle count with a 10 % spread per particle for
    // small signals, a normal spread slightly wider than Poisson above.
    double signal = 0;
    if (mean < 8) {
      const double particles = rng.Poisson(mean);
      if (particles == 0) continue;
      signal = particles * (1 + 0.1 * rng.Gauss());
    } else {
      signal = std::max(0.0, mean + 1.06 * std::sqrt(mean) * rng.Gauss());
    }
    if (signal < fOptions.fNewTriggerThreshold) continue;
    Hit hit{i, signal, 0, 0, 2, false, false};
    // The duration of the signal, with a 30 % spread from station to station.
    const double duration = (fOptions.fSignalSpread + fOptions.fSignalSpreadPerKm * r / (1000 * cosTheta)) *
                            std::max(0.2, 1 + 0.3 * rng.Gauss());
    if (TimeOverThreshold(signal, duration, fOptions) >= fOptions.fTotTime) {
      hit.fType = 3;
      hit.fTot = true;
      hit.fBits = signal >= fOptions.fThreshold ? 0x303 : 0x202;
    } else if (signal >= fOptions.fThreshold) {
      hit.fBits = 0x101;
    } else {
      // Only the newer trigger kinds see it, and only half of the time.
      if (!rng.Chance(0.5)) continue;
      hit.fBits = rng.Chance(0.5) ? 0x400 : 0x800;
    }
    const double spread = fOptions.fTimeJitter + fOptions.fTimeJitterPerKm * r / 1000;
    hit.fTime = coreTime - along / kLightSpeed + r * r / (2 * fOptions.fCurvature * kLightSpeed) + spread * rng.Gauss();
    fHitMark[i] = fEventMark;
    fHits.push_back(hit);
  }
  AddAccidentals(coreX, coreY, coreTime);

  const bool lightning = rng.Chance(fOptions.fLightningFraction);
  const bool external = rng.Chance(fOptions.fExternalFraction);
  for (Hit& hit : fHits) {
    if (!rng.Chance(fOptions.fErrorFraction)) continue;
    switch (rng.Below(3)) {
      case 0: hit.fError = 7; break;   // pending status, rejected when alive without a trigger tag
      case 1: hit.fError = 13; break;  // a failing station
      default:
        hit.fError = 2;                // secondary: status 2 with a trigger tag
        hit.fTag = 20;
        break;
    }
  }
  // The azimuth as written lies in [0, 360): one that would round to 360.00 is 0.00.
  const double azimuth = std::llround(phi * 180 / kPi * 100) >= 36000 ? 0.0 : phi * 180 / kPi;
  const bool infill = fOptions.fInfill || InInfillArea(coreX, coreY);
  WriteEvent(id, second, coreX, coreY, energy, std::acos(cosTheta) * 180 / kPi, azimuth, infill, lightning, external,
             out);
}

void Simulation::AddAccidentals(double coreX, double coreY, double coreTime) {
  Random& rng = fRandom;
  const int count = static_cast<int>(rng.Poisson(fOptions.fAccidentals));
  const double radius2 = fOptions.fAccidentalRadius * fOptions.fAccidentalRadius;
  for (int a = 0; a < count; ++a) {
    for (int attempt = 0; attempt < 50; ++attempt) {
      const std::size_t i = rng.Below(fStations.size());
      const double dx = fStations[i].fX - coreX, dy = fStations[i].fY - coreY;
      if (fDead[i] || fHitMark[i] == fEventMark || dx * dx + dy * dy > radius2) continue;
      Hit hit{i, fOptions.fThreshold + rng.Exponential(2), 0, 0x101, 2, false, true};
      if (rng.Chance(0.05)) {
        hit.fType = 3;
        hit.fTot = true;
        hit.fBits = 0x202;
      }
      hit.fTime = coreTime + (rng.Uniform() - 0.5) * fOptions.fAccidentalWindow * 1000;
      fHitMark[i] = fEventMark;
      // Accidental records stand anywhere in the event.
      fHits.insert(fHits.begin() + static_cast<std::ptrdiff_t>(rng.Below(fHits.size() + 1)), hit);
      break;
    }
  }
}

void Simulation::WriteEvent(std::uint64_t id, std::uint32_t second, double coreX, double coreY, double energy,
                            double theta, double phi, bool infill, bool lightning, bool external, Text& out) {
  Random& rng = fRandom;
  Append(out, "{\"id\": ");
  AppendInt(out, static_cast<long long>(id));
  Append(out, ", \"gps_second\": ");
  AppendInt(out, second);
  if (infill) Append(out, ", \"infill\": true");
  if (rng.Chance(fOptions.fFdFraction)) Append(out, ", \"fd\": true");
  Append(out, ", \"core\": {\"x\": ");
  AppendFixed(out, coreX, 1);
  Append(out, ", \"y\": ");
  AppendFixed(out, coreY, 1);
  out.push_back('}');
  Append(out, ", \"mc\": {\"energy\": ");
  fmt::memory_buffer number;
  fmt::format_to(std::back_inserter(number), FMT_COMPILE("{:.4g}"), energy);
  out.Append(number.data(), number.size());
  Append(out, ", \"zenith\": ");
  AppendFixed(out, theta, 2);
  Append(out, ", \"azimuth\": ");
  AppendFixed(out, phi, 2);
  Append(out, "}, \"stations\": [");
  const std::size_t duplicate =
      !fHits.empty() && rng.Chance(fOptions.fDuplicateFraction) ? rng.Below(fHits.size()) : fHits.size();
  for (std::size_t h = 0; h < fHits.size(); ++h) {
    const Hit& hit = fHits[h];
    const std::size_t begin = out.size();
    if (h) Append(out, ", ");
    Append(out, fStations[hit.fStation].fPrefix);
    // The time may fall in the second before or after the event second.
    const double seconds = std::floor(hit.fTime / 1e9);
    const long long nanosecond = std::llround(hit.fTime - seconds * 1e9);
    const long long stationSecond = static_cast<long long>(second) + static_cast<long long>(seconds);
    Append(out, ", \"trigger_bits\": ");
    AppendInt(out, external ? 16 : hit.fBits);
    Append(out, ", \"trigger_type\": ");
    AppendInt(out, hit.fType);
    if (hit.fTot) Append(out, ", \"tot\": true");
    if (lightning) Append(out, ", \"lightning\": true");
    if (hit.fError) {
      Append(out, ", \"error\": ");
      AppendInt(out, hit.fError);
    }
    if (hit.fTag) {
      Append(out, ", \"trigger_tag\": ");
      AppendInt(out, hit.fTag);
    }
    if (stationSecond != second) {
      Append(out, ", \"gps_second\": ");
      AppendInt(out, stationSecond);
    }
    Append(out, ", \"gps_nanosecond\": ");
    AppendInt(out, std::min(nanosecond, 999999999LL));
    Append(out, ", \"signal\": ");
    AppendFixed(out, hit.fSignal, 2);
    Append(out, hit.fAccidental ? ", \"truth\": \"accidental\"}" : ", \"truth\": \"shower\"}");
    // The counts are of the records written: a duplicated record counts twice.
    const int records = h == duplicate ? 2 : 1;
    if (h == duplicate) {
      // The same record once more, as a faulty readout sends it.
      const std::string record(out.data() + begin + (h ? 2 : 0), out.data() + out.size());
      Append(out, ", ");
      Append(out, record);
    }
    fCounts.fStations += records;
    if (hit.fAccidental) fCounts.fAccidentals += records;
  }
  Append(out, "]}\n");
}

}  // namespace

namespace {

// What makes an array unusable: in a layout an id the station-status file
// cannot hold or a position out of range; in any array no triangle of
// neighbouring regular stations to put the cores in.
std::string ValidateArray(const Options& o) {
  for (const vuio::LayoutStation& s : o.fArray) {
    if (s.fId < kFirstStationId || s.fId > kMaxStationId)
      return fmt::format("{}:{}: station id {}: expected {} to {} (the station-status file holds the ids from {} on)",
                         o.fArrayName, s.fLine, s.fId, kFirstStationId, kMaxStationId, kFirstStationId);
    if (std::fabs(s.fX) > kMaxCoordinate || std::fabs(s.fY) > kMaxCoordinate)
      return fmt::format("{}:{}: station {}: expected x and y within {:.0f} m of the origin", o.fArrayName, s.fLine,
                         s.fId, kMaxCoordinate);
    if (!(s.fZ > -500 && s.fZ < 9000))
      return fmt::format("{}:{}: station {}: expected an altitude z from -500 to 9000 m", o.fArrayName, s.fLine, s.fId);
  }
  const Array array = BuildArray(o);
  if (!(array.fSpacing > 0))
    return fmt::format("{}: the regular stations (infill 0) have no neighbours to take the grid spacing from",
                       o.fArrayName);
  if (array.fRegular.empty() && o.fArray.empty())
    return fmt::format("--position-jitter: the stations lie too far from their grid positions for any three to be "
                       "neighbours, closer than {:.0f} m to each other",
                       kNeighbourReach * array.fSpacing);
  if (array.fRegular.empty())
    return fmt::format("{}: no three regular stations (infill 0) are neighbours, closer than {:.0f} m to each other: "
                       "the cores have no area to fall in",
                       o.fArrayName, kNeighbourReach * array.fSpacing);
  return {};
}

}  // namespace

bool GpsSecondOfDate(const std::string& date, std::uint32_t& gpsSecond) {
  unsigned y = 0, m = 0, d = 0;
  char tail = 0;
  if (date.size() != 10 || std::sscanf(date.c_str(), "%4u-%2u-%2u%c", &y, &m, &d, &tail) != 3) return false;
  if (m < 1 || m > 12 || d < 1 || d > 31) return false;
  const long long days = DaysFromCivil(y, m, d);
  // Reject days past the end of the month (the date would roll over).
  if (DaysFromCivil(y, m, 1) + d - 1 != days || (m < 12 ? DaysFromCivil(y, m + 1, 1) : DaysFromCivil(y + 1, 1, 1)) <= days)
    return false;
  const long long unix = days * 86400;
  if (unix < kGpsEpochUnix || unix > 4000000000LL) return false;
  // GPS = UNIX - epoch + leap seconds: refine the guess with the platform's
  // conversion until it maps back.
  long long gps = unix - kGpsEpochUnix;
  for (int i = 0; i < 4; ++i) gps += unix - static_cast<long long>(kQuellUtil::UNIXsecond(static_cast<int>(gps)));
  if (gps < 0 || gps > INT32_MAX) return false;
  gpsSecond = static_cast<std::uint32_t>(gps);
  return true;
}

std::string Validate(const Options& o) {
  std::uint32_t start = 0;
  if (!GpsSecondOfDate(o.fStart, start)) return "--start: expected a date YYYY-MM-DD from 1980-01-06 on";
  if (o.fRings < 1 || o.fRings > kMaxRings) return fmt::format("--rings: expected 1 to {}", kMaxRings);
  if (o.fEvents > 100000000) return "--events: at most 100000000";
  const auto positive = [](double v) { return std::isfinite(v) && v > 0; };
  const auto fraction = [](double v) { return v >= 0 && v <= 1; };
  if (!(o.fSpacing >= 0) || !std::isfinite(o.fSpacing)) return "--spacing: expected 0 (the grid's own) or more";
  if (!(o.fPositionJitter >= 0) || o.fPositionJitter > 1000) return "--position-jitter: expected 0 to 1000 m";
  if (!(o.fAltitude > -500 && o.fAltitude < 9000)) return "--altitude: expected -500 to 9000 m";
  if (!positive(o.fDays) || o.fDays > 36525) return "--days: expected more than 0 and at most 36525";
  if (static_cast<double>(start) + o.fDays * 86400 + 3600 > 2147483647.0) return "--days: the period ends past the last GPS second";
  if (!(o.fLog10EnergyMin >= 15 && o.fLog10EnergyMin < o.fLog10EnergyMax && o.fLog10EnergyMax <= 22))
    return "--log10-energy-min/--log10-energy-max: expected 15 <= min < max <= 22";
  if (!(o.fSpectralIndex >= 1 && o.fSpectralIndex <= 6)) return "--spectral-index: expected 1 to 6";
  if (!(o.fMaxZenith >= 0 && o.fMaxZenith <= 80)) return "--max-zenith: expected 0 to 80 degrees";
  if (!(o.fLdfSlope >= 1.5 && o.fLdfSlope <= 5)) return "--ldf-slope: expected 1.5 to 5";
  if (!positive(o.fThreshold) || !positive(o.fNewTriggerThreshold) || o.fNewTriggerThreshold > o.fThreshold)
    return "--threshold/--new-trigger-threshold: expected 0 < new-trigger threshold <= threshold";
  if (!(o.fSignalSpread >= 0 && o.fSignalSpreadPerKm >= 0 && o.fSignalSpread + o.fSignalSpreadPerKm > 0 &&
        std::isfinite(o.fSignalSpread + o.fSignalSpreadPerKm)))
    return "--signal-spread/--signal-spread-per-km: expected 0 or more, not both 0";
  if (!positive(o.fTotTime) || !positive(o.fTotPerVem) || !(o.fTotDecay >= 0) || !std::isfinite(o.fTotDecay))
    return "--tot-time/--tot-ns-per-vem/--tot-decay: expected more than 0 (--tot-decay 0 or more)";
  if (!positive(o.fCurvature)) return "--curvature: expected more than 0";
  if (!(o.fTimeJitter >= 0 && o.fTimeJitterPerKm >= 0 && std::isfinite(o.fTimeJitter + o.fTimeJitterPerKm)))
    return "--time-jitter/--time-jitter-per-km: expected 0 or more";
  if (!(o.fAccidentals >= 0 && o.fAccidentals <= 100)) return "--accidentals: expected 0 to 100";
  if (!(o.fAccidentalRadius >= 0) || !std::isfinite(o.fAccidentalRadius)) return "--accidental-radius: expected 0 or more";
  if (!(o.fAccidentalWindow >= 0 && o.fAccidentalWindow <= 1000)) return "--accidental-window: expected 0 to 1000 us";
  if (!fraction(o.fDeathsPerHour)) return "--deaths-per-hour: expected 0 to 1";
  if (!(o.fRepairHours >= 1) || !std::isfinite(o.fRepairHours)) return "--repair-hours: expected 1 or more";
  for (const auto& [name, value] : {std::pair<const char*, double>{"--error-fraction", o.fErrorFraction},
                                    {"--lightning-fraction", o.fLightningFraction},
                                    {"--external-fraction", o.fExternalFraction},
                                    {"--duplicate-fraction", o.fDuplicateFraction},
                                    {"--fd-fraction", o.fFdFraction}})
    if (!fraction(value)) return fmt::format("{}: expected 0 to 1", name);
  return ValidateArray(o);
}

Counts Simulate(const Options& options, std::FILE* events, std::FILE* t2life,
                const std::function<void(std::uint64_t)>& progress) {
  std::uint32_t start = 0;
  GpsSecondOfDate(options.fStart, start);
  Simulation simulation(options, start);
  return simulation.Run(events, t2life, progress);
}

void WriteArray(const Options& options, std::FILE* array) {
  std::uint32_t start = 0;
  GpsSecondOfDate(options.fStart, start);
  Simulation(options, start).WriteArray(array);
}

bool LoadArrayLayout(const std::string& path, Options& o, std::string& problem) {
  vuio::ArrayLayout layout;
  if (!vuio::ReadArrayLayoutFile(path, layout, problem)) return false;
  o.fArray = std::move(layout.fStations);
  o.fArrayName = path;
  return true;
}

}  // namespace vusim
