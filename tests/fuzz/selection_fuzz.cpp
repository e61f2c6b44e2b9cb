// Builds a calibrated event of up to kMaxStations stations from the bytes
// and runs every selection on it with the default (fast) searches, each as
// vu-select runs it: construction with the event's modes and a move
// observer, the selection, IsT5(1), IsICRC2005(), GetNeighbours() and the
// three posterior tests.  A move of a station that is not one of the
// event's, or from a list to the same list, is a finding too.
// Each selection has a time budget: an input on which one of them takes
// longer is a finding, reported by name and step before the fuzzer stops,
// as soon as the budget is spent (class Watchdog).  The environment sets
// the budget, a search budget and where findings are saved (Settings).
//
// Layout: kHeaderBytes of event header, then kStationBytes per station; the
// station count is (size - kHeaderBytes) / kStationBytes, at most
// kMaxStations, so the fuzzer's -max_len sets how large the events grow
// (tests/CMakeLists.txt sets it from these sizes: keep both in step).
//
// Header: [0] flags (infill, FD trigger, communication crisis, the
// new-trigger, T2-check, crisis T2-check and quality-cut switches, station
// status file), [1..4] event GPS second, [5..6] shower direction cosines,
// [7] front curvature, [8..9] core on the grid, [10..11] error mask.
// Station: [0] how the position, id, time and status are made, [1..2]
// position, [3] time, [4] trigger type, time over threshold and trigger
// bits, [5] signal, [6..7] id, [8] status and altitude, [9] PMTs.
#include "SelectionSteps.h"
#include "T2Life.h"
#include "TVuEvent.h"
#include "kVu.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

constexpr std::size_t kHeaderBytes = 12;
constexpr std::size_t kStationBytes = 10;
constexpr std::size_t kMaxStations = 400;
// Seconds one selection may take on one event, construction and the
// quality and posterior questions included, unless VU_FUZZ_BUDGET_SECONDS
// in the environment says otherwise: 1 s under the sanitizers, which run
// the searches about ten times slower than an optimised build, and 0.1 s in
// the optimised tree without them (the build sets which).
#ifndef VU_FUZZ_DEFAULT_BUDGET_SECONDS
#define VU_FUZZ_DEFAULT_BUDGET_SECONDS 1.0
#endif
constexpr double kDefaultBudgetSeconds = VU_FUZZ_DEFAULT_BUDGET_SECONDS;

constexpr double kSpeedOfLight = 0.299792458;  // m/ns
constexpr double kBaseNanosecond = 500e6;      // the front's time at the core
constexpr int kTriggerBins = 768;              // start bin that cancels the fixed -19200 ns

// Finite values at the edges: zeros, the smallest and the largest doubles,
// and distances far beyond the array.
constexpr double kExtremePositions[] = {0.0,
                                        -0.0,
                                        std::numeric_limits<double>::denorm_min(),
                                        std::numeric_limits<double>::min(),
                                        1e-300,
                                        0.2,
                                        749.9999999,
                                        1500.0000001,
                                        2599.9999,
                                        1e6,
                                        -1e6,
                                        1e9,
                                        -1e9,
                                        1e15,
                                        -1e15,
                                        1e300,
                                        -1e300,
                                        std::numeric_limits<double>::max(),
                                        -std::numeric_limits<double>::max()};
constexpr std::uint32_t kExtremeIds[] = {0, 1, 70, 71, 100, 101, 644, 1600, 1601, 1602, 4095, 65535, 0x7fffffff,
                                         0xffffffff};
constexpr int kExtremeInts[] = {0, 1, -1, 1000000000, -1000000000, std::numeric_limits<int>::max(),
                                std::numeric_limits<int>::min()};
constexpr unsigned kErrors[] = {0, 1, 2, 7, 777, 3, 0xffffffff, 2};
constexpr unsigned kTriggerTags[] = {0, 20, 1, 5, 0xffffffff};
constexpr unsigned kTriggerBits[] = {0x101, 0x202, 0x303, 16, 0, 0x100, 0x2, 0xffffffff};

template <typename T, std::size_t N>
T Pick(const T (&table)[N], unsigned byte) {
  return table[byte % N];
}

double Signed(std::uint8_t byte) { return static_cast<double>(static_cast<std::int8_t>(byte)); }

struct Header {
  bool fInfill, fFd, fCommsCrisis, fNewTriggers, fCheckT2, fCheckT2CommsCrisis, fQualityCuts, fWithStatus;
  std::uint32_t fSecond;
  double fU, fV, fCurvatureRadius, fCoreX, fCoreY, fSpacing;
  std::uint64_t fErrorMask;
};

Header ReadHeader(const std::uint8_t* h) {
  Header header{};
  header.fInfill = h[0] & 1;
  header.fFd = h[0] & 2;
  header.fCommsCrisis = h[0] & 4;
  header.fNewTriggers = h[0] & 8;
  header.fCheckT2 = h[0] & 16;
  header.fCheckT2CommsCrisis = h[0] & 32;
  header.fQualityCuts = h[0] & 64;
  header.fWithStatus = h[0] & 128;
  header.fSecond = std::uint32_t{h[1]} | std::uint32_t{h[2]} << 8 | std::uint32_t{h[3]} << 16 |
                   std::uint32_t{h[4]} << 24;
  header.fU = Signed(h[5]) / 128;
  header.fV = Signed(h[6]) / 128;
  const double norm = std::hypot(header.fU, header.fV);
  if (norm > 1) {
    header.fU /= norm;
    header.fV /= norm;
  }
  header.fCurvatureRadius = 1000.0 * (1 + h[7]) * (1 + h[7]);  // 1 km to 66 000 km
  header.fSpacing = header.fInfill ? 750 : 1500;
  header.fCoreX = Signed(h[8]) * header.fSpacing / 16;
  header.fCoreY = Signed(h[9]) * header.fSpacing / 16;
  header.fErrorMask = std::uint64_t{h[10]} | std::uint64_t{h[11]} << 8;
  return header;
}

// Time of the front at (x, y) relative to its time at the core, ns.
double FrontTime(const Header& header, double x, double y) {
  const double dx = x - header.fCoreX, dy = y - header.fCoreY;
  const double r2 = dx * dx + dy * dy;
  return -(header.fU * dx + header.fV * dy) / kSpeedOfLight + r2 / (2 * header.fCurvatureRadius * kSpeedOfLight);
}

void SetPosition(TCalibStation& station, const std::uint8_t* r, const Header& header,
                 const std::vector<TCalibStation>& before) {
  switch (r[0] & 3) {
    case 0: {  // a position of the grid, within 11 crowns of the origin
      const double i = static_cast<double>(static_cast<std::int8_t>(r[1]) % 12);
      const double j = static_cast<double>(static_cast<std::int8_t>(r[2]) % 12);
      station.fX = header.fSpacing * (i + 0.5 * j);
      station.fY = header.fSpacing * std::sqrt(3.0) / 2 * j;
      break;
    }
    case 1: {  // close to the station before, 4 m steps
      const TCalibStation* last = before.empty() ? nullptr : &before.back();
      station.fX = (last ? last->fX : 0) + 4 * Signed(r[1]);
      station.fY = (last ? last->fY : 0) + 4 * Signed(r[2]);
      break;
    }
    case 2:  // the very position of an earlier station
      if (!before.empty()) {
        const TCalibStation& other = before[r[1] % before.size()];
        station.fX = other.fX;
        station.fY = other.fY;
      }
      break;
    default:
      station.fX = Pick(kExtremePositions, r[1]);
      station.fY = Pick(kExtremePositions, r[2]);
      break;
  }
}

void SetId(TCalibStation& station, const std::uint8_t* r, std::size_t index, const std::vector<TCalibStation>& before) {
  const unsigned low = r[6], high = r[7];
  switch ((r[0] >> 2) & 3) {
    case 0: station.fId = 2001 + static_cast<unsigned>(index); break;  // above every special set
    case 1: station.fId = low | (high & 7) << 8; break;                 // the ids of the array
    case 2: station.fId = before.empty() ? low : before[low % before.size()].fId; break;
    default: station.fId = Pick(kExtremeIds, low); break;
  }
}

void SetTime(TCalibStation& station, const std::uint8_t* r, const Header& header,
             const std::vector<TCalibStation>& before) {
  const int second = static_cast<int>(header.fSecond);
  station.fGps->fSecond = second;
  station.fRefSecond = second;
  station.fStartBin = kTriggerBins;
  const double front = FrontTime(header, station.fX, station.fY);
  const double bounded = std::isfinite(front) ? std::fmax(-4e8, std::fmin(4e8, front)) : 0;
  switch ((r[0] >> 4) & 3) {
    case 0:  // on the front, 10 ns steps of jitter
      station.fGps->fNanosecond = static_cast<unsigned>(kBaseNanosecond + bounded + 10 * Signed(r[3]));
      break;
    case 1:  // off the front, microsecond steps
      station.fGps->fNanosecond = static_cast<unsigned>(kBaseNanosecond + bounded + 1000 * Signed(r[3]));
      break;
    case 2:  // the same time as the station before
      if (!before.empty()) {
        const TCalibStation& last = before.back();
        *station.fGps = *last.fGps;
        station.fRefSecond = last.fRefSecond;
        station.fTimeOffset = last.fTimeOffset;
        station.fStartBin = last.fStartBin;
      } else {
        station.fGps->fNanosecond = static_cast<unsigned>(kBaseNanosecond);
      }
      break;
    default:  // extreme fields: seconds, offset, nanosecond and start bin
      station.fGps->fNanosecond = static_cast<unsigned>(r[3]) * 0x01010101u;
      station.fTimeOffset = Pick(kExtremeInts, r[3] >> 2);
      station.fGps->fSecond = static_cast<int>(header.fSecond + static_cast<unsigned>(Pick(kExtremeInts, r[3] >> 5) / 1000));
      station.fStartBin = (r[3] & 1) ? 0xffffffffu : 0;
      break;
  }
}

float Signal(std::uint8_t byte) {
  switch (byte) {
    case 0: return 0;
    case 1: return -1;
    case 2: return std::numeric_limits<float>::denorm_min();
    case 255: return std::numeric_limits<float>::max();
    default: return std::pow(10.0f, (static_cast<float>(byte) - 32) / 24);  // 0.05 to 10^9 VEM
  }
}

void SetStatus(TCalibStation& station, const std::uint8_t* r) {
  const unsigned detail = r[8];
  station.fT2Life = station.fT2LifeCommsCrisis = 1;  // active, as the event reader has it by default
  switch (r[0] >> 6) {
    case 0: break;  // usable
    case 1:         // a secondary station
      station.fError = 2;
      station.fTriggerTag = 1 + detail % 31;
      break;
    case 2:
      station.fError = Pick(kErrors, detail);
      station.fTriggerTag = Pick(kTriggerTags, detail >> 3);
      break;
    default:
      station.fLightning = detail & 1;
      station.fT2Life = (detail & 2) ? 0 : 1;
      station.fT2LifeCommsCrisis = (detail & 4) ? 0 : 1;
      break;
  }
  station.fZ = 1400 + 4 * Signed(r[8]);
  station.fAltitude = (detail & 0xe0) == 0xe0 ? 900 : station.fZ;  // below the lowest altitude
}

void SetPmts(TCalibStation& station, std::uint8_t byte) {
  ObriPmtCalib& calib = *station.fPmtCalib;
  ObriPmtQuality& quality = *station.fPmtQuality;
  calib.fPmtMask = 7;
  quality.fPmtGoodMask = quality.fPmtGoodMask2 = quality.fPmtNonRainingMask = 7;
  for (int k = 0; k < 3; ++k) {
    calib.fPmtInUse[k] = 1;
    calib.fPmtParamA[k] = 0;
    calib.fPmtParamB[k] = 30;
    station.fPmt[k].fPmtParamC = 50;
    station.fPmt[k].fSignal = station.fSignal;
  }
  if ((byte & 0xc0) == 0) return;  // most stations: all three PMTs good
  const short mask = static_cast<short>(byte & 7);
  quality.fPmtGoodMask = mask;
  quality.fPmtGoodMask2 = static_cast<short>((byte >> 3) & 7);
  quality.fPmtNonRainingMask = static_cast<short>(byte & 0x3f);
  calib.fPmtMask = static_cast<unsigned short>(byte >> 2);
  const int k = byte % 3;
  calib.fPmtInUse[k] = (byte & 8) ? 0 : 1;
  calib.fPmtParamA[k] = 13;   // above its limit
  calib.fPmtParamB[k] = 24;   // below its range
  station.fPmt[k].fPmtParamC = (byte & 16) ? 95 : 50;
}

TCalibStation MakeStation(const std::uint8_t* r, std::size_t index, const Header& header,
                          const std::vector<TCalibStation>& before) {
  TCalibStation station;
  SetPosition(station, r, header, before);
  SetId(station, r, index, before);
  SetTime(station, r, header, before);
  station.fTriggerType = (r[4] & 7) - 1;
  station.fTot = r[4] & 8;
  station.fTriggerBits = Pick(kTriggerBits, r[4] >> 4);
  station.fSignal = Signal(r[5]);
  station.fPeak = (r[9] & 32) ? station.fSignal / 2 : station.fSignal;  // time-over-threshold-like when halved
  SetStatus(station, r);
  SetPmts(station, r[9]);
  return station;
}

// The station status of every input: none (no file, so no information), or
// a file in which every fourth station is dead for the seconds below 2^31
// (and every station above them).  Made by LLVMFuzzerInitialize.
std::unique_ptr<T2Life> gNoStatus, gStatus;

void MakeStatusReaders() {
  gNoStatus = std::make_unique<T2Life>("");
  const std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("vu-selection-fuzz-" + std::to_string(getpid()) + ".txt");
  {
    std::ofstream out(path);
    out << "0 2147483648";
    for (unsigned id = T2Life::kFirstStationId; id < 2200; ++id) out << (id % 4 == 0 ? " 0" : " 1");
    out << "\n";
  }
  gStatus = std::make_unique<T2Life>(path.string());
  std::filesystem::remove(path);  // the open reader keeps the contents
}

void SetSwitches(const Header& header) {
  kVu::UseLiteralSearch(0);
  kVu::UseNewTriggers(header.fNewTriggers);
  kVu::UseCheckT2(header.fCheckT2);
  kVu::UseCheckT2CommsCrisis(header.fCheckT2CommsCrisis);
  kVu::UseQualityCuts(header.fQualityCuts);
  T2Life::gfT2Life = header.fWithStatus ? gStatus.get() : gNoStatus.get();
}

// Builds every reason, as vu-select --explain does, and checks each move.
class MoveCheck : public TVuMoveObserver {
public:
  explicit MoveCheck(const TRyEvent& raw) : fStations(raw.fCalibStations.size()) {}
  void Attach(const TVuEvent& event) { fFirst = event.fCalibStations.data(); }
  void Moved(const TVuMove& move) override {
    const bool ours = fFirst != nullptr && !std::less<const TCalibStation*>()(move.fStation, fFirst) &&
                      std::less<const TCalibStation*>()(move.fStation, fFirst + fStations);
    if (fFirst != nullptr && (!ours || move.fFrom == move.fTo)) {
      std::fprintf(stderr, "selection_fuzz: step %s moved %s station from %s to %s (%s)\n", TVuStepName(move.fStep),
                   ours ? "a" : "a foreign", TVuListName(move.fFrom), TVuListName(move.fTo), move.fReason.c_str());
      std::abort();
    }
  }

private:
  std::size_t fStations;
  const TCalibStation* fFirst = nullptr;  // unknown during the construction
};

struct Run {
  const char* fName;
  const char* fKey;  // in the names of saved inputs
  vuio::Selection fSelection;
  bool fTopDownNewTriggers;
};

constexpr Run kRuns[] = {{"official", "official", vuio::Selection::kOfficial, false},
                         {"topdown", "topdown", vuio::Selection::kTopDown, false},
                         {"topdown with --topdown-new-triggers", "topdown-new-triggers", vuio::Selection::kTopDown,
                          true},
                         {"experimental", "experimental", vuio::Selection::kExperimental, false},
                         {"none (IsT4)", "none", vuio::Selection::kNone, false}};

// The steps of one run, each timed on its own.
constexpr const char* kSteps[] = {"construction", "selection", "quality", "posterior"};
constexpr std::size_t kStepCount = sizeof kSteps / sizeof kSteps[0];

// What the environment sets (docs/reliability.md, "Running the fuzzers").
struct Settings {
  double fBudgetSeconds = kDefaultBudgetSeconds;  // VU_FUZZ_BUDGET_SECONDS; 0: none
  unsigned long long fSearchBudget = 0;           // VU_FUZZ_SEARCH_BUDGET: kVu::SearchBudget
  std::string fFindings;                          // VU_FUZZ_FINDINGS: where inputs over the budget go
  bool fTimes = false;                            // VU_FUZZ_TIMES=1: every step's time on stderr
};

[[noreturn]] void BadSetting(const char* name, const char* value, const char* expected) {
  std::fprintf(stderr, "selection_fuzz: %s must be %s, not \"%s\"\n", name, expected, value);
  std::exit(2);
}

Settings ReadSettings() {
  Settings settings;
  if (const char* value = std::getenv("VU_FUZZ_BUDGET_SECONDS"); value && *value) {
    char* end = nullptr;
    settings.fBudgetSeconds = std::strtod(value, &end);
    if (*end != '\0' || !(settings.fBudgetSeconds >= 0) || !std::isfinite(settings.fBudgetSeconds))
      BadSetting("VU_FUZZ_BUDGET_SECONDS", value, "a number of seconds, 0 (no budget) or more");
  }
  if (const char* value = std::getenv("VU_FUZZ_SEARCH_BUDGET"); value && *value) {
    char* end = nullptr;
    errno = 0;
    settings.fSearchBudget = std::strtoull(value, &end, 10);
    if (*end != '\0' || errno != 0 || *value == '-')
      BadSetting("VU_FUZZ_SEARCH_BUDGET", value, "a whole number of checks, 0 (no limit) or more");
  }
  if (const char* value = std::getenv("VU_FUZZ_FINDINGS"); value && *value) {
    settings.fFindings = value;
    std::error_code error;
    std::filesystem::create_directories(settings.fFindings, error);
    if (error) {
      std::fprintf(stderr, "selection_fuzz: cannot make VU_FUZZ_FINDINGS=%s: %s\n", value, error.message().c_str());
      std::exit(2);
    }
  }
  if (const char* value = std::getenv("VU_FUZZ_TIMES"); value && *value) settings.fTimes = std::strcmp(value, "0") != 0;
  return settings;
}

// 64-bit FNV-1a: names each saved input after its contents.
std::uint64_t Hash(const std::uint8_t* data, std::size_t size) {
  std::uint64_t hash = 0xcbf29ce484222325ull;
  for (std::size_t i = 0; i < size; ++i) hash = (hash ^ data[i]) * 0x100000001b3ull;
  return hash;
}

bool WriteAll(int fd, const void* data, std::size_t size) {
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t written = write(fd, bytes, size);
    if (written <= 0) return false;
    bytes += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

// Watches each run against the time budget.  A run over it is reported by
// name, with the step it was in, and stops the process (a finding for
// libFuzzer); a thread stops it while the run still goes on, so that a
// selection that would take minutes costs no more than its budget.  With
// VU_FUZZ_FINDINGS, the input is saved there first, as
// over-budget-SELECTION-STEP-Nst-HASH, with a line in over-budget.tsv
// (selection, step, stations, seconds, whether the run was cut short, file).
//
// The fuzzing thread only stores atomics to start and end a run (no lock,
// no system call: five runs per input); the thread that watches wakes once
// per budget, or at the end of the run it watches, to look.
class Watchdog {
public:
  explicit Watchdog(const Settings& settings) : fSettings(settings) {
    if (fSettings.fBudgetSeconds > 0) fThread = std::thread([this] { Watch(); });
  }
  ~Watchdog() {
    {
      const std::lock_guard<std::mutex> lock(fMutex);
      fQuit = true;
    }
    fWake.notify_one();
    if (fThread.joinable()) fThread.join();
  }
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

  void Start(const Run& run, std::size_t stations, const std::uint8_t* data, std::size_t size) {
    fStep.store(0);
    fRun = &run;
    fStations = stations;
    fData = data;
    fSize = size;
    fStart.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
    fArmed.store(++fSerial, std::memory_order_release);  // publishes the run's fields
  }

  void Step(std::size_t step) { fStep.store(step); }

  // The run ended after `seconds`, most of them in step `slowest`.
  void Finish(double seconds, std::size_t slowest) {
    if (fArmed.exchange(kIdle, std::memory_order_acq_rel) == kClaimed) {
      for (;;) pause();  // the watching thread reports this run and stops the process
    }
    if (fSettings.fBudgetSeconds > 0 && seconds > fSettings.fBudgetSeconds) {
      fStep.store(slowest);
      Report(seconds, false);
    }
  }

private:
  using Clock = std::chrono::steady_clock;
  static constexpr std::uint64_t kIdle = 0;
  static constexpr std::uint64_t kClaimed = ~std::uint64_t{0};

  void Watch() {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);  // libFuzzer's signals go to the fuzzing thread
    const auto budget =
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(fSettings.fBudgetSeconds));
    std::unique_lock<std::mutex> lock(fMutex);
    for (;;) {
      std::uint64_t serial = fArmed.load(std::memory_order_acquire);
      // Idle: look again a budget later, which is soon enough for a run
      // that starts meanwhile.  Armed: look when its budget is spent.
      const Clock::time_point start{Clock::duration(fStart.load(std::memory_order_relaxed))};
      const Clock::time_point deadline = serial == kIdle ? Clock::now() + budget : start + budget;
      if (fWake.wait_until(lock, deadline, [this] { return fQuit; })) return;
      if (serial == kIdle || Clock::now() < deadline) continue;
      // The same run is still going: claim it, so that the fuzzing thread
      // cannot end it and go on to another input while it is reported.
      if (fArmed.compare_exchange_strong(serial, kClaimed, std::memory_order_acq_rel))
        Report(std::chrono::duration<double>(Clock::now() - start).count(), true);
    }
  }

  // Called once, from either thread, with fStep the step that was slow
  // (the one going on, when the run is cut short); does not return.
  void Report(double seconds, bool cut) {
    if (fReported.exchange(true)) {
      for (;;) pause();  // the other thread reports and stops the process
    }
    const char* step = kSteps[fStep.load()];
    char message[512];
    std::snprintf(message, sizeof message,
                  "selection_fuzz: the selection \"%s\" %s %.3f s on an event of %zu stations, over the budget of "
                  "%.3g s (step: %s)\n",
                  fRun->fName, cut ? "was stopped after" : "took", seconds, fStations, fSettings.fBudgetSeconds, step);
    WriteAll(STDERR_FILENO, message, std::strlen(message));
    if (!fSettings.fFindings.empty()) Save(seconds, cut, step);
    std::abort();
  }

  void Save(double seconds, bool cut, const char* step) {
    char name[256];
    std::snprintf(name, sizeof name, "over-budget-%s-%s-%zust-%016llx", fRun->fKey, step, fStations,
                  static_cast<unsigned long long>(Hash(fData, fSize)));
    const std::string path = fSettings.fFindings + "/" + name;
    const int input = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (input >= 0) {
      WriteAll(input, fData, fSize);
      close(input);
    }
    char line[512];
    std::snprintf(line, sizeof line, "%s\t%s\t%zu\t%.3f\t%s\t%s\n", fRun->fKey, step, fStations, seconds,
                  cut ? "cut" : "done", name);
    const std::string table = fSettings.fFindings + "/over-budget.tsv";
    const int out = open(table.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (out >= 0) {
      WriteAll(out, line, std::strlen(line));  // one write: lines of several processes do not mix
      close(out);
    }
  }

  const Settings& fSettings;
  std::mutex fMutex;  // of fWake and fQuit, between the watching thread and the destructor
  std::condition_variable fWake;
  bool fQuit = false;
  // The run going on: its serial number while it goes (written by the
  // fuzzing thread after the fields below), kIdle between runs, kClaimed
  // once the watching thread reports it.
  std::atomic<std::uint64_t> fArmed{kIdle};
  std::atomic<Clock::rep> fStart{0};
  std::uint64_t fSerial = 0;
  const Run* fRun = nullptr;
  std::size_t fStations = 0;
  const std::uint8_t* fData = nullptr;
  std::size_t fSize = 0;
  std::atomic<std::size_t> fStep{0};
  std::atomic<bool> fReported{false};
  std::thread fThread;  // last: it starts when everything it uses is there
};

const Settings& TheSettings() {
  static const Settings settings = ReadSettings();
  return settings;
}

Watchdog& TheWatchdog() {
  static Watchdog watchdog(TheSettings());
  return watchdog;
}

// Times the steps of one run.
class StepClock {
public:
  explicit StepClock(Watchdog& watchdog) : fWatchdog(watchdog), fLast(std::chrono::steady_clock::now()) {}
  // Ends step `step` and begins the next one.
  void EndStep(std::size_t step) {
    const auto now = std::chrono::steady_clock::now();
    fSeconds[step] = std::chrono::duration<double>(now - fLast).count();
    fLast = now;
    if (step + 1 < kStepCount) fWatchdog.Step(step + 1);
  }
  double Total() const {
    double total = 0;
    for (double seconds : fSeconds) total += seconds;
    return total;
  }
  std::size_t Slowest() const {
    std::size_t slowest = 0;
    for (std::size_t i = 1; i < kStepCount; ++i)
      if (fSeconds[i] > fSeconds[slowest]) slowest = i;
    return slowest;
  }
  void Print(const Run& run, std::size_t stations) const {
    std::fprintf(stderr, "selection_fuzz: %s, %zu stations:", run.fName, stations);
    for (std::size_t i = 0; i < kStepCount; ++i) std::fprintf(stderr, " %s %.6f s", kSteps[i], fSeconds[i]);
    std::fprintf(stderr, "\n");
  }

private:
  Watchdog& fWatchdog;
  std::chrono::steady_clock::time_point fLast;
  double fSeconds[kStepCount] = {};
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const Settings& settings = TheSettings();
  kVu::UseSearchBudget(settings.fSearchBudget);
  TheWatchdog();
  MakeStatusReaders();
  T2Life::gfT2Life = gNoStatus.get();
  // The first initialisation of the process settles the special station
  // sets; make it the same for every input.
  TRyEvent first;
  first.fT3.fSecond = 1000000000;
  TVuEvent event(first);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < kHeaderBytes) return 0;
  const Header header = ReadHeader(data);
  TRyEvent raw;
  raw.fEventId = 1;
  raw.fT3.fSecond = header.fSecond;
  raw.fT3.fFd = header.fFd;
  raw.fQualityCutsFlag = header.fQualityCuts ? 1 : 0;
  raw.fErrorMask = header.fErrorMask;
  const std::size_t stations = std::min(kMaxStations, (size - kHeaderBytes) / kStationBytes);
  raw.fCalibStations.reserve(stations);
  for (std::size_t i = 0; i < stations; ++i)
    raw.fCalibStations.push_back(MakeStation(data + kHeaderBytes + i * kStationBytes, i, header, raw.fCalibStations));

  vuio::InputEvent modes;
  modes.fInfill = header.fInfill;
  modes.fCommsCrisis = header.fCommsCrisis;
  Watchdog& watchdog = TheWatchdog();
  for (const Run& run : kRuns) {
    SetSwitches(header);
    watchdog.Start(run, stations, data, size);
    StepClock clock(watchdog);
    MoveCheck moves(raw);
    TVuEvent event(raw, &moves);
    moves.Attach(event);
    vuio::ApplyModes(event, modes, false);
    clock.EndStep(0);
    vuio::RunSelection(event, run.fSelection, run.fTopDownNewTriggers);
    clock.EndStep(1);
    vuio::SelectionResult result;
    vuio::AskQuality(event, result);
    clock.EndStep(2);
    vuio::PosteriorTests(event, header.fCoreX, header.fCoreY);
    clock.EndStep(3);
    watchdog.Finish(clock.Total(), clock.Slowest());
    if (TheSettings().fTimes) clock.Print(run, stations);
  }
  return 0;
}
