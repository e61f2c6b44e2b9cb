#include "Simulator.h"

#include "kQuellUtil.h"

#include <fmt/compile.h>
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <string_view>
#include <vector>

namespace vusim {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kLightSpeed = 0.299792458;  // m/ns
constexpr std::uint32_t kFirstStationId = 101;
constexpr std::uint32_t kGpsEpochUnix = 315964800;
constexpr int kMaxRings = 60;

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
  std::string fPrefix;  // the fixed start of its JSON record
};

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

class Simulation {
public:
  Simulation(const Options& options, std::uint32_t startSecond)
      : fOptions(options),
        fStart(startSecond),
        fSpacing(options.fSpacing > 0 ? options.fSpacing : (options.fInfill ? 750 : 1500)),
        fArrayRandom(MakeStream(options.fSeed, kArrayStream)),
        fStatusRandom(MakeStream(options.fSeed, kStatusStream)),
        fTimeRandom(MakeStream(options.fSeed, kTimeStream)),
        fRandom(MakeStream(options.fSeed, kShowerStream)) {
    BuildArray();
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
  void BuildArray();
  bool InsideArray(double x, double y) const;
  void WriteStatus(std::FILE* t2life, std::uint64_t hour);
  void AdvanceStatus();
  void Shower(std::uint64_t id, std::uint32_t second, Text& out);
  void AddAccidentals(double coreX, double coreY, double coreTime);
  void WriteEvent(std::uint64_t id, std::uint32_t second, double coreX, double coreY, double energy, double theta,
                  double phi, bool lightning, bool external, Text& out);

  const Options& fOptions;
  const std::uint32_t fStart;
  const double fSpacing;
  double fHexRadius = 0;
  double fCos2Min = 0;
  double fInvEMin = 0, fInvEMax = 0;
  Random fArrayRandom, fStatusRandom, fTimeRandom, fRandom;
  std::vector<Station> fStations;
  // Station index at axial grid position (q, r), row by row; -1 outside.
  std::vector<int> fGrid;
  std::vector<std::uint8_t> fDead;  // 1 while the station is dead
  std::vector<Hit> fHits;
  std::vector<std::size_t> fNear;  // stations near the core of the current shower
  std::vector<std::uint32_t> fHitMark;  // event number + 1 of the last hit of each station
  std::uint32_t fEventMark = 0;
  Counts fCounts;
};

void Simulation::BuildArray() {
  const int rings = fOptions.fRings;
  const double rowStep = fSpacing * std::sqrt(3.0) / 2;
  std::uint32_t id = kFirstStationId;
  fGrid.assign(static_cast<std::size_t>((2 * rings + 1) * (2 * rings + 1)), -1);
  for (int r = -rings; r <= rings; ++r) {
    for (int q = -rings; q <= rings; ++q) {
      if (std::abs(q + r) > rings) continue;
      fGrid[static_cast<std::size_t>((r + rings) * (2 * rings + 1) + (q + rings))] = static_cast<int>(fStations.size());
      Station s;
      s.fId = id++;
      s.fX = fSpacing * (q + 0.5 * r) + fOptions.fPositionJitter * fArrayRandom.Gauss();
      s.fY = rowStep * r + fOptions.fPositionJitter * fArrayRandom.Gauss();
      // A gently rolling plain.
      s.fZ = fOptions.fAltitude + 60 * std::sin(s.fX / 7000) * std::cos(s.fY / 9000) + 2 * fArrayRandom.Gauss();
      s.fPrefix = fmt::format("{{\"id\": {}, \"x\": {:.1f}, \"y\": {:.1f}, \"z\": {:.1f}", s.fId, s.fX, s.fY, s.fZ);
      fStations.push_back(std::move(s));
    }
  }
  fHitMark.assign(fStations.size(), 0);
  fHexRadius = rings * fSpacing;
}

void Simulation::WriteArray(std::FILE* array) const {
  fmt::memory_buffer text;
  fmt::format_to(std::back_inserter(text), "id,x,y,z\n");
  for (const Station& s : fStations)
    fmt::format_to(std::back_inserter(text), "{},{:.1f},{:.1f},{:.1f}\n", s.fId, s.fX, s.fY, s.fZ);
  std::fwrite(text.data(), 1, text.size(), array);
}

// Inside the hexagon through the outermost ring's corner stations.
bool Simulation::InsideArray(double x, double y) const {
  const double s3 = std::sqrt(3.0);
  const double apothem = fHexRadius * s3 / 2;
  return std::fabs(y) <= apothem && std::fabs(s3 * x) + std::fabs(y) <= s3 * fHexRadius;
}

void Simulation::WriteStatus(std::FILE* t2life, std::uint64_t hour) {
  Text line;
  line.Reserve(2 * fStations.size() + 24);
  const std::uint64_t start = fStart + hour * 3600;
  AppendInt(line, static_cast<long long>(start));
  line.push_back(' ');
  AppendInt(line, static_cast<long long>(start + 3600));
  for (std::size_t i = 0; i < fStations.size(); ++i) Append(line, fDead[i] ? " 0" : " 1");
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
  // Energy from the power law, by inversion of its distribution.
  const double energy =
      std::pow(fInvEMin + rng.Uniform() * (fInvEMax - fInvEMin), 1 / (1 - fOptions.fSpectralIndex));
  double coreX, coreY;
  do {
    coreX = rng.Uniform(-fHexRadius, fHexRadius);
    coreY = rng.Uniform(-fHexRadius, fHexRadius);
  } while (!InsideArray(coreX, coreY));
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

  // Only the grid positions near the core: rows within reach, and in each
  // row the positions within reach (one spare position for the jitter).
  const int rings = fOptions.fRings;
  const double rowStep = fSpacing * std::sqrt(3.0) / 2;
  const int rowLo = std::max(-rings, static_cast<int>(std::floor((coreY - groundMax) / rowStep)) - 1);
  const int rowHi = std::min(rings, static_cast<int>(std::ceil((coreY + groundMax) / rowStep)) + 1);
  fNear.clear();
  for (int r = rowLo; r <= rowHi; ++r) {
    const int qLo = std::max(-rings, static_cast<int>(std::floor((coreX - groundMax) / fSpacing - 0.5 * r)) - 1);
    const int qHi = std::min(rings, static_cast<int>(std::ceil((coreX + groundMax) / fSpacing - 0.5 * r)) + 1);
    for (int q = qLo; q <= qHi; ++q) {
      const int index = fGrid[static_cast<std::size_t>((r + rings) * (2 * rings + 1) + (q + rings))];
      if (index >= 0) fNear.push_back(static_cast<std::size_t>(index));
    }
  }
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
    if (signal < fOptions.fThreshold) {
      // Only the newer trigger kinds see it, and only half of the time.
      if (!rng.Chance(0.5)) continue;
      hit.fBits = rng.Chance(0.5) ? 0x400 : 0x800;
    } else if (rng.Chance(1 / (1 + std::exp(-(signal - fOptions.fTotSignal) / 3)))) {
      hit.fType = 3;
      hit.fTot = true;
      hit.fBits = signal > 2 * fOptions.fTotSignal ? 0x303 : 0x202;
    } else {
      hit.fBits = 0x101;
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
  WriteEvent(id, second, coreX, coreY, energy, std::acos(cosTheta) * 180 / kPi, azimuth, lightning, external, out);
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
                            double theta, double phi, bool lightning, bool external, Text& out) {
  Random& rng = fRandom;
  Append(out, "{\"id\": ");
  AppendInt(out, static_cast<long long>(id));
  Append(out, ", \"gps_second\": ");
  AppendInt(out, second);
  if (fOptions.fInfill) Append(out, ", \"infill\": true");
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
  if (!(o.fSpectralIndex > 1 && o.fSpectralIndex <= 6)) return "--spectral-index: expected more than 1, at most 6";
  if (!(o.fMaxZenith >= 0 && o.fMaxZenith <= 80)) return "--max-zenith: expected 0 to 80 degrees";
  if (!(o.fLdfSlope >= 1.5 && o.fLdfSlope <= 5)) return "--ldf-slope: expected 1.5 to 5";
  if (!positive(o.fThreshold) || !positive(o.fNewTriggerThreshold) || o.fNewTriggerThreshold > o.fThreshold)
    return "--threshold/--new-trigger-threshold: expected 0 < new-trigger threshold <= threshold";
  if (!positive(o.fTotSignal)) return "--tot-signal: expected more than 0";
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
  return {};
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

}  // namespace vusim
