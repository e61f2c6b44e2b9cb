/*
 * Performs the same operation on the same input event twice, once with the literal search and once
 * with the fast one, and reports the first line at which the written-out results differ. RunWith
 * builds a new event, performs the operation and turns its answers, the event, the process state
 * and the captured output into text. CompareStrategies puts the process state back between the two
 * runs, so that both start alike, and CompareAllOperations repeats this for a table of operations.
 * The remaining functions make the input: simulated batches and built hostile events, some of them
 * perturbed, drawn from one seed. An empty string as the result means that the strategies agree.
 */
#include "CrossCheck.h"

#include "BenchEvents.h"
#include "SelectionSteps.h"
#include "T2Life.h"
#include "TopDownState.h"
#include "kVu.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <limits>
#include <sstream>
#include <utility>

namespace vucheck {

namespace {

// Writes the bit pattern next to the decimal value, so that the text comparison is exact: 0.0 and
// -0.0 differ, and so do two not-a-number values with different bits. 1.0 gives
// 3ff0000000000000(1).
std::string Bits(double value) {
  std::uint64_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  char text[64];
  std::snprintf(text, sizeof text, "%016" PRIx64 "(%.17g)", bits, value);
  return text;
}

std::string Bits(float value) {
  std::uint32_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  char text[48];
  std::snprintf(text, sizeof text, "%08" PRIx32 "(%.9g)", bits, static_cast<double>(value));
  return text;
}

// Position of a station in the event's own records, or "foreign".
std::string PositionOf(const TVuEvent& event, const TCalibStation* station) {
  // Two runs hold their stations at different addresses, so a station is named by its index. The
  // pointer is compared with the bounds of the records but not dereferenced.
  const std::vector<TCalibStation>& stations = event.fCalibStations;
  if (!stations.empty() && station >= stations.data() && station < stations.data() + stations.size())
    return std::to_string(station - stations.data());
  return "foreign";
}

// Writes the stations in list order, so the same stations in another order count as a difference.
void DescribeList(std::ostream& out, const TVuEvent& event, const char* name,
                  const std::vector<TCalibStation*>& list) {
  out << name << ':';
  for (const TCalibStation* station : list) out << ' ' << PositionOf(event, station);
  out << '\n';
}

void DescribeParams(std::ostream& out, const TShowerParams& p) {
  out << "u " << Bits(p.fU) << " v " << Bits(p.fV) << " x " << Bits(p.fXCore) << " y " << Bits(p.fYCore) << " z "
      << Bits(p.fZCore) << " core-time " << Bits(p.fCoreTime) << " plane-time " << Bits(p.fPlaneTime) << " gps "
      << p.fGpsSecond << '\n';
}

template <class T>
void DescribeValues(std::ostream& out, const char* name, const std::vector<T>& values) {
  out << name << ':';
  for (const T& value : values) out << ' ' << value;
  out << '\n';
}

// Redirects the standard output and error into strings while it lives.
class CapturedStreams {
public:
  // Exchanging the buffers catches what is written through the C++ streams; output through printf
  // would bypass them.
  CapturedStreams() : fOut(std::cout.rdbuf(fOutText.rdbuf())), fErr(std::cerr.rdbuf(fErrText.rdbuf())) {}
  // The old buffers must be back before the string streams are destroyed, or std::cout and
  // std::cerr would write into dead buffers. The destructor body runs before the members go.
  ~CapturedStreams() {
    std::cout.rdbuf(fOut);
    std::cerr.rdbuf(fErr);
  }
  CapturedStreams(const CapturedStreams&) = delete;
  CapturedStreams& operator=(const CapturedStreams&) = delete;
  std::string Text() const { return "stdout: " + fOutText.str() + "\nstderr: " + fErrText.str() + '\n'; }

private:
  // These two must be declared before fOut and fErr: members are initialised in order of
  // declaration, and the initialisers of fOut and fErr already use the buffers of these streams.
  std::ostringstream fOutText;
  std::ostringstream fErrText;
  std::streambuf* fOut;
  std::streambuf* fErr;
};

// The first line at which two descriptions differ, with its number.
std::string FirstDifference(const std::string& literal, const std::string& fast) {
  std::istringstream a(literal);
  std::istringstream b(fast);
  std::string lineA;
  std::string lineB;
  for (int number = 1;; ++number) {
    const bool moreA = static_cast<bool>(std::getline(a, lineA));
    const bool moreB = static_cast<bool>(std::getline(b, lineB));
    if (!moreA && !moreB) return "";
    if (!moreA) lineA = "<end>";
    if (!moreB) lineB = "<end>";
    if (lineA != lineB)
      return "line " + std::to_string(number) + "\n  literal: " + lineA + "\n  fast:    " + lineB;
  }
}

struct Run {
  std::string fDescription;
};

// What a move observer is told, one line a call.
class MoveLog : public TVuMoveObserver {
public:
  // Keeps a reference to the event to turn stations into positions, so the event must outlive each
  // call to the log.
  explicit MoveLog(const TVuEvent& event) : fEvent(event) {}
  void Restarted() override { fText << "restarted\n"; }
  void Moved(const TVuMove& move) override {
    fText << "move " << PositionOf(fEvent, move.fStation) << ' ' << TVuStepName(move.fStep) << ' '
          << TVuListName(move.fFrom) << '>' << TVuListName(move.fTo) << ": " << move.fReason << '\n';
  }
  void T4Computed(unsigned word) override { fText << "t4 " << word << '\n'; }
  std::string Text() const { return fText.str(); }

private:
  const TVuEvent& fEvent;
  std::ostringstream fText;
};

Run RunWith(bool literal, const EventMaker& make, const Operation& operation, bool observed) {
  // Set before make() is called, because the constructor already sorts the stations and runs the
  // checks, and that work has to follow the chosen strategy too.
  kVu::UseLiteralSearch(literal ? 1 : 0);
  std::ostringstream out;
  std::string answers;
  std::unique_ptr<TVuEvent> event;
  std::unique_ptr<MoveLog> moves;
  std::string streams;
  {
    // The capture covers construction and operation, so their messages are compared as well. The
    // text has to be taken before this block ends and the streams are restored.
    const CapturedStreams captured;
    event = make();
    // The observer is attached after construction, so the log starts with the operation; it shows
    // "restarted" only if the operation initialises the event again.
    if (observed) {
      moves = std::make_unique<MoveLog>(*event);
      event->fMoveObserver = moves.get();
    }
    answers = operation(*event);
    streams = captured.Text();
  }
  out << "answers: " << answers << '\n' << DescribeEvent(*event) << DescribeProcessState() << streams;
  if (moves) out << moves->Text();
  return {out.str()};
}

// Points at which the posterior tests are asked: at, beside and between
// the first stations of the event, and one point that is not a number.
std::vector<std::pair<double, double>> PosteriorPoints(const TVuEvent& event) {
  std::vector<std::pair<double, double>> points;
  const std::vector<TCalibStation>& stations = event.fCalibStations;
  // At most six stations are used, with up to three points each. Eight stations give 6 * 3 + 2 =
  // 20 points; three stations give 3 + 2 + 2 + 2 = 9, since only the first has two successors for
  // the centre point.
  const std::size_t n = std::min<std::size_t>(stations.size(), 6);
  for (std::size_t i = 0; i < n; ++i) {
    const TCalibStation& s = stations[i];
    points.emplace_back(s.fX, s.fY);
    points.emplace_back(s.fX + 300, s.fY - 200);
    if (i + 2 < stations.size()) {
      const TCalibStation& b = stations[i + 1];
      const TCalibStation& c = stations[i + 2];
      points.emplace_back((s.fX + b.fX + c.fX) / 3, (s.fY + b.fY + c.fY) / 3);
    }
  }
  // The core as the preceding operation left it, so this point depends on what was run before.
  points.emplace_back(event.fShowerParams.fXCore, event.fShowerParams.fYCore);
  points.emplace_back(std::numeric_limits<double>::quiet_NaN(), 0.0);
  return points;
}

std::string AskPosterior(TVuEvent& event) {
  std::ostringstream out;
  // The points are all collected before the first test runs, so a test that changed the event
  // could not move the later ones.
  for (const auto& [x, y] : PosteriorPoints(event))
    out << ' ' << event.OldIsICRC2005Posterior(x, y) << event.IsICRC2005Posterior(x, y) << event.IsPos(x, y);
  return out.str();
}

std::string AskQuality(TVuEvent& event) {
  std::ostringstream out;
  out << " t5 " << event.IsT5(1) << " icrc " << event.IsICRC2005() << " neighbours " << event.GetNeighbours();
  return out.str();
}

}  // namespace

// Writes the state on which the two strategies are compared. A result field of the event that is
// not written here can differ without being reported, so a new one has to be added.
std::string DescribeEvent(const TVuEvent& event) {
  std::ostringstream out;
  DescribeList(out, event, "candidates", event.fCandidateStations);
  DescribeList(out, event, "secondary", event.fSecondaryStations);
  DescribeList(out, event, "rejected", event.fRejectedStations);
  DescribeList(out, event, "accidental", event.fAccidentalStations);
  DescribeList(out, event, "lonely", event.fLonelyStations);
  for (std::size_t i = 0; i < event.fCalibStations.size(); ++i) {
    const TCalibStation& s = event.fCalibStations[i];
    out << "station " << i << " id " << s.fId << " error " << s.fError << " in-seed " << s.fInSeed << " signal "
        << Bits(s.fSignal) << " peak " << Bits(s.fPeak) << " pmt-in-use";
    // Every station must have its fPmtCalib, as it is dereferenced here without a test.
    for (int k = 0; k < 3; ++k) out << ' ' << s.fPmtCalib->fPmtInUse[k];
    out << '\n';
  }
  for (std::size_t i = 0; i < event.fSeeds.size(); ++i) {
    const TSeed& seed = event.fSeeds[i];
    out << "seed " << i << " stations";
    for (const TCalibStation* station : seed.fSeedStations) out << ' ' << PositionOf(event, station);
    // The address itself would differ between the two runs, so only whether the seed points back
    // to this event is written.
    out << " event " << (seed.fEvent == &event ? "own" : "other") << " direction-ok " << seed.fDirectionOk
        << " sum " << Bits(seed.fSqrtSignalSum) << " high " << seed.fAllHighType << " score " << seed.fScore
        << "\n  ";
    DescribeParams(out, seed);
  }
  out << "shower ";
  DescribeParams(out, event.fShowerParams);
  out << "t4 " << event.fT4Flags << " core-in-triangle " << event.fCoreInTriangle << " t5-full-crown "
      << event.fT5FullCrown << " infill " << event.fInfillMode << " hottest " << event.fHottestStationId
      << " comms-crisis " << event.fCommsCrisis << " quality-removed " << event.fQualityCutRemoved
      << " quality-count " << event.fQualityCutCount << " removed-by-t2 " << event.fRemovedByT2 << " aligned "
      << event.fAligned << " search-truncated " << event.fSearchTruncated << '\n';
  DescribeValues(out, "signal-order", event.fSignalOrder);
  DescribeValues(out, "recovery-bounds", event.fRecoveryBounds);
  return out.str();
}

std::string DescribeProcessState() {
  std::ostringstream out;
  DescribeValues(out, "bad-stations", kVu::BadStations);
  out << "is-init " << kVu::IsInit << " last-timing-iteration " << vu::gLastTimingIteration << " search-budget "
      << kVu::SearchBudget << '\n';
  if (const T2Life* reader = T2Life::gfT2Life) {
    out << "t2life range " << reader->fStartSecond << '-' << reader->fEndSecond << " stations "
        << reader->fValidStations.size() << " alive "
        << std::count_if(reader->fValidStations.begin(), reader->fValidStations.end(),
                         [](unsigned status) { return status != 0; })
        << '\n';
  }
  return out.str();
}

// Saves the process state that Restore puts back between the two runs. Other switches, such as
// kVu::QualityCutsInUse, are not covered, so an operation must not change them. The timing mode is
// thread-local: save and restore belong on the same thread.
SavedProcessState::SavedProcessState()
    : fBadStations(kVu::BadStations),
      fIsInit(kVu::IsInit),
      fLastTimingIteration(vu::gLastTimingIteration),
      fLiteral(kVu::LiteralSearchInUse) {}

void SavedProcessState::Restore() const {
  kVu::BadStations = fBadStations;
  kVu::IsInit = fIsInit;
  vu::gLastTimingIteration = fLastTimingIteration;
  kVu::LiteralSearchInUse = fLiteral;
}

std::string CompareStrategies(const EventMaker& make, const Operation& operation, bool observed) {
  const bool literalInUse = kVu::LiteralSearchInUse;
  const SavedProcessState before;
  const Run literal = RunWith(true, make, operation, observed);
  // Without this the fast run could find kVu::IsInit already true and skip the station
  // configuration that the literal run went through, and the two would not start alike.
  before.Restore();
  const Run fast = RunWith(false, make, operation, observed);
  // The process goes on as the fast strategy left it, with the caller's switch.
  kVu::LiteralSearchInUse = literalInUse;
  return FirstDifference(literal.fDescription, fast.fDescription);
}

// The table is built once and the reference stays valid. Each operation gets a new event, so the
// order here decides only which difference is reported first. Names that begin with "topdown" are
// the ones CompareAllOperations can leave out.
const std::vector<NamedOperation>& Operations() {
  static const std::vector<NamedOperation> operations = {
      {"construction", [](TVuEvent&) { return std::string(); }},
      {"IsT4", [](TVuEvent& e) { return std::to_string(e.IsT4()); }},
      {"official",
       [](TVuEvent& e) {
         // Stored first because the operands of + may be evaluated in any order, and the questions
         // must be asked after the selection has run.
         const bool selected = e.OfficialSelection();
         return std::to_string(selected) + AskQuality(e) + AskPosterior(e);
       }},
      {"bottom-up cuts",
       [](TVuEvent& e) {
         std::string answers = std::to_string(e.IsT4());
         e.BottomUpSelection(1000, 2000);
         e.RemoveLonelyStations(900, 2500);
         answers += ' ' + std::to_string(e.T4Criteria());
         // Returns nothing to the answers; its effect is compared through the description of the
         // event.
         e.BottomUpSelection(0, 0);
         return answers;
       }},
      {"topdown",
       [](TVuEvent& e) {
         const bool selected = e.TopDownSelection(false);
         return std::to_string(selected) + AskQuality(e) + AskPosterior(e);
       }},
      {"topdown new triggers",
       [](TVuEvent& e) {
         const bool selected = e.TopDownSelection(true);
         // The second selection starts from what the first left in the event, so leftovers that
         // the strategies treat differently show up here.
         return std::to_string(selected) + " " + std::to_string(e.TopDownSelection(false));
       }},
      {"experimental",
       [](TVuEvent& e) {
         const int first = e.ExperimentalT4();
         // Asked again on the same event to compare the repeated answer as well.
         const int again = e.ExperimentalT4();
         return std::to_string(first) + ' ' + std::to_string(again) + AskPosterior(e);
       }},
      {"T5",
       [](TVuEvent& e) {
         std::ostringstream out;
         out << e.IsT5(1) << ' ' << e.IsT5(2) << ' ' << e.T5Criteria(3) << ' ' << e.IsICRC2005() << ' '
             << e.GetNeighbours();
         return out.str();
       }},
      {"posterior", [](TVuEvent& e) { return std::to_string(e.IsT4()) + AskPosterior(e); }},
  };
  return operations;
}

std::string CompareAllOperations(const vuio::InputEvent& input, bool withTopDown, bool observed) {
  const EventMaker make = [&input] {
    auto event = std::make_unique<TVuEvent>(input.fEvent);
    vuio::ApplyModes(*event, input, false);
    return event;
  };
  for (const NamedOperation& operation : Operations()) {
    // rfind from position 0 can match only at the start, so this tests for a prefix: "topdown" and
    // "topdown new triggers" are skipped, "official" still runs.
    if (!withTopDown && operation.fName.rfind("topdown", 0) == 0) continue;
    const std::string difference = CompareStrategies(make, operation.fOperation, observed);
    if (!difference.empty()) return operation.fName + ": " + difference;
  }
  return "";
}

namespace {

// Simulator options of one batch: a different shape for every batch.
vusim::Options BatchOptions(Random& random, std::uint64_t seed, std::size_t events) {
  // Each case changes only the options that make up its shape; the others keep the values set here
  // or the simulator's defaults. The last case doubles the rings from 12 to 24.
  vusim::Options o;
  o.fEvents = events;
  o.fSeed = seed;
  o.fRings = 12;
  switch (random.Below(6)) {
    case 0:  // the defaults
      break;
    case 1:  // infill grid with accidental stations
      o.fInfill = true;
      o.fAccidentals = 4;
      break;
    case 2:  // many accidental stations
      o.fAccidentals = 6;
      break;
    case 3:  // low energies, small events
      o.fLog10EnergyMin = 17.8;
      o.fLog10EnergyMax = 18.6;
      o.fAccidentals = 2;
      break;
    case 4:  // faults of every kind
      o.fLightningFraction = 0.2;
      o.fExternalFraction = 0.2;
      o.fFdFraction = 0.3;
      o.fDuplicateFraction = 0.3;
      o.fErrorFraction = 0.1;
      o.fAccidentals = 3;
      break;
    default:  // large showers on the infill grid
      o.fInfill = true;
      o.fRings = 24;
      o.fLog10EnergyMin = 19.0;
      o.fLog10EnergyMax = 19.5;
      o.fAccidentals = 2;
      break;
  }
  return o;
}

// A built hostile event small enough for the literal searches.
vuio::InputEvent HostileEvent(Random& random) {
  // Drawn whichever kind follows, although the third kind does not use it. The sizes reach at most
  // 15, 19 and 43.
  const std::uint64_t seed = random.Next();
  switch (random.Below(3)) {
    case 0:
      return vubench::ParseEventLine(vubench::NoPatternEventLine(6 + static_cast<unsigned>(random.Below(10)), seed));
    case 1:
      return vubench::ParseEventLine(
          vubench::DenseClusterEventLine(4 + static_cast<unsigned>(random.Below(16)), seed));
    default:
      return vubench::ParseEventLine(
          vubench::CandidatesAndSecondariesLine(4 + static_cast<unsigned>(random.Below(40))));
  }
}

double StationNanosecond(const TCalibStation& station) {
  return static_cast<double>(station.fGps->fNanosecond);
}

}  // namespace

// Makes one to four random changes to the stations, the same ones for the same seed and input.
// Later changes work on the result of earlier ones, and a and b may be the same station, in which
// case copying changes nothing.
void Perturb(vuio::InputEvent& input, std::uint64_t seed) {
  std::vector<TCalibStation>& stations = input.fEvent.fCalibStations;
  // An event without stations offers no index to draw.
  if (stations.empty()) return;
  Random random(seed);
  const std::size_t changes = 1 + random.Below(4);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (std::size_t change = 0; change < changes; ++change) {
    TCalibStation& a = stations[random.Below(stations.size())];
    const TCalibStation& b = stations[random.Below(stations.size())];
    switch (random.Below(9)) {
      case 0:  // a position that is not a number
        (random.Below(2) == 0 ? a.fX : a.fY) = nan;
        break;
      case 1:  // the same time as another station
        // The time is spread over several fields, which are copied together so that no part of the
        // old time remains.
        a.fGps->fNanosecond = b.fGps->fNanosecond;
        a.fTimeOffset = b.fTimeOffset;
        a.fStartBin = b.fStartBin;
        a.fGps->fSecond = b.fGps->fSecond;
        a.fRefSecond = b.fRefSecond;
        break;
      case 2:  // the same signal as another station
        a.fSignal = b.fSignal;
        a.fPeak = b.fPeak;
        break;
      case 3:  // a negative or not-a-number signal
        // The extra -1 makes a zero signal negative too: 0 becomes -1 and 10 becomes -11.
        a.fSignal = random.Below(2) == 0 ? -a.fSignal - 1 : std::numeric_limits<float>::quiet_NaN();
        break;
      case 4:  // a zero peak
        a.fPeak = 0;
        break;
      case 5:  // at the position of another station
        a.fX = b.fX;
        a.fY = b.fY;
        break;
      case 6: {  // three stations on a line
        if (stations.size() < 3) break;
        TCalibStation& c = stations[random.Below(stations.size())];
        // Values of t from 0 to 1 place the third station between the other two, with 0.5 at the
        // midpoint; the rest place it beyond one end of the line.
        const double t = random.Uniform(-1, 2);
        c.fX = a.fX + t * (b.fX - a.fX);
        c.fY = a.fY + t * (b.fY - a.fY);
        break;
      }
      case 7:  // the time of the front at another place
        // The sum is taken as double and cut off at zero, because a negative value must not be
        // converted to unsigned: 3000 with a shift of -5000 becomes 0, not -2000.
        a.fGps->fNanosecond =
            static_cast<unsigned>(std::max(0.0, StationNanosecond(a) + random.Uniform(-5000, 5000)));
        break;
      default:  // all signals equal
        // Equal signals leave an ordering by signal with nothing but ties, so the strategies must
        // break them alike.
        for (TCalibStation& s : stations) s.fSignal = 10;
        break;
    }
  }
}

std::vector<vuio::InputEvent> MixedEvents(std::uint64_t seed, std::size_t count) {
  Random random(seed);
  std::vector<vuio::InputEvent> events;
  events.reserve(count);
  while (events.size() < count) {
    // Marks where this round's events begin. The perturbing loop below starts here, so events of
    // earlier rounds are not perturbed a second time.
    const std::size_t first = events.size();
    if (random.Below(4) == 0) {
      events.push_back(HostileEvent(random));
    } else {
      const std::size_t batch = std::min<std::size_t>(count - events.size(), 1 + random.Below(40));
      // The seed is drawn before BatchOptions picks the shape, and the shift keeps it below 2^63.
      const vusim::Options options = BatchOptions(random, random.Next() >> 1, batch);
      for (vuio::InputEvent& input : vubench::ParseEventLines(vubench::SimulateEventLines(options)))
        if (events.size() < count) events.push_back(std::move(input));
    }
    for (std::size_t i = first; i < events.size(); ++i)
      if (random.Below(3) == 0) Perturb(events[i], random.Next());
  }
  return events;
}

// Builds a temporary event, because its constructor sorts out the candidates that are counted
// here; exactly `most` candidates still pass. If kVu::IsInit is still false, this event also
// applies the station configuration for the process.
bool TopDownAffordable(const vuio::InputEvent& input, std::size_t most) {
  TVuEvent event(input.fEvent);
  vuio::ApplyModes(event, input, false);
  return event.fCandidateStations.size() <= most;
}

}  // namespace vucheck
