/*
 * Runs station selections over lines of events for a Python caller and keeps the results in memory
 * as records, tables and drawings. Open() locks the library for this run, saves its global state,
 * resets it and applies the run's own settings; Close() puts the old state back and unlocks.
 * Between the two, StartFile() opens an input and ProcessFile() feeds its lines to ProcessLine(),
 * which parses, selects and fills the outputs asked for. The selection reads those globals, so
 * lines belong between Open() and Close().
 */
#include "Run.h"

#include "EventDisplay.h"
#include "kRy.h"
#include "kVu.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>

namespace vupy {

namespace {

// Library work of the process is done by one run at a time: the library is
// single-threaded and its configuration is per process.
std::mutex& LibraryMutex() {
  // Built at the first call; the language guarantees a single construction even when several
  // threads arrive together.
  static std::mutex mutex;
  return mutex;
}

}  // namespace

// The process-wide state of the library as a run found it.
struct Run::SavedState {
  // The member initialisers take the snapshot, so constructing the object is what saves the state.
  // A further global needs a member here, a line in Restore() and a reset in Open().
  std::vector<unsigned> fBadStations = kVu::BadStations;
  bool fIsInit = kVu::IsInit;
  bool fQualityCuts = kVu::QualityCutsInUse, fCheckT2 = kVu::CheckT2InUse,
       fCheckT2CommsCrisis = kVu::CheckT2CommsCrisisInUse, fNewTriggers = kVu::NewTriggersInUse;
  bool fUpgrades = kVu::UpgradesInUse, fInfillStations = kVu::InfillStationsInUse, fMorva = kVu::MorvaInUse,
       fDoublets = kVu::DoubletsInUse, fEA = kVu::EAInUse, fRadio = kVu::RadioInUse;
  bool fLiteral = kVu::LiteralSearchInUse;
  unsigned long long fSearchBudget = kVu::SearchBudget;
  // Borrowed, not owned: it may be the reader that the process used before this run.
  T2Life* fReader = T2Life::gfT2Life;
  int fDebug = kRy::gDebug;

  void Restore() const {
    kVu::BadStations = fBadStations;
    kVu::IsInit = fIsInit;
    kVu::QualityCutsInUse = fQualityCuts;
    kVu::CheckT2InUse = fCheckT2;
    kVu::CheckT2CommsCrisisInUse = fCheckT2CommsCrisis;
    kVu::NewTriggersInUse = fNewTriggers;
    kVu::UpgradesInUse = fUpgrades;
    kVu::InfillStationsInUse = fInfillStations;
    kVu::MorvaInUse = fMorva;
    kVu::DoubletsInUse = fDoublets;
    kVu::EAInUse = fEA;
    kVu::RadioInUse = fRadio;
    kVu::LiteralSearchInUse = fLiteral;
    kVu::SearchBudget = fSearchBudget;
    T2Life::gfT2Life = fReader;
    kRy::gDebug = fDebug;
  }
};

Run::Run(RunOptions options) : fOptions(std::move(options)) {
  // Only options are checked here; no library state is touched, so a run can be constructed while
  // another holds the lock.
  bool known = false;
  for (const vuio::SelectionInfo& info : vuio::kSelections) {
    if (fOptions.fSelection == info.fName) {
      fSelection = info.fSelection;
      known = true;
    }
  }
  if (!known)
    throw std::invalid_argument(fmt::format(
        "unknown selection \"{}\": official, topdown, experimental or none", fOptions.fSelection));
  if (fOptions.fStationKey != "id" && fOptions.fStationKey != "index")
    throw std::invalid_argument(fmt::format("unknown station key \"{}\": id or index", fOptions.fStationKey));
  fKey = fOptions.fStationKey == "index" ? vuio::StationKey::kIndex : vuio::StationKey::kId;
}

Run::~Run() {
  Close();
  if (fFd >= 0) close(fFd);
}

void Run::Open() {
  // fSaved marks an open run. Without this return a second Open() would try to lock a mutex the
  // run already holds.
  if (fSaved) return;
  // The lock stays local until everything has succeeded, so an exception on the way releases it.
  std::unique_lock<std::mutex> lock(LibraryMutex());
  if (!fOptions.fArray.empty()) {
    std::error_code ignored;
    std::ifstream in(fOptions.fArray, std::ios::binary);
    // Opening a directory as a stream can succeed on some platforms, hence the separate test. The
    // layout is read before any global changes, so a failure here has nothing to restore.
    if (std::filesystem::is_directory(fOptions.fArray, ignored) || !in.is_open())
      throw RunError(fmt::format("cannot read the array layout {}", fOptions.fArray));
    fLayout.emplace();
    if (std::string error; !vuio::ReadArrayLayout(in, fOptions.fArray, *fLayout, error)) throw RunError(error);
  }
  auto saved = std::make_unique<SavedState>();
  // As a fresh process: nothing initialised, every switch off, no bad
  // station, no reader.
  kVu::BadStations.clear();
  kVu::IsInit = false;
  kVu::QualityCutsInUse = kVu::CheckT2InUse = kVu::CheckT2CommsCrisisInUse = kVu::NewTriggersInUse = false;
  kVu::UpgradesInUse = kVu::InfillStationsInUse = kVu::MorvaInUse = kVu::DoubletsInUse = false;
  kVu::EAInUse = kVu::RadioInUse = kVu::LiteralSearchInUse = false;
  kVu::SearchBudget = 0;
  T2Life::gfT2Life = nullptr;
  kRy::gDebug = fOptions.fDebug ? 1 : 0;
  try {
    PrepareStatusFile();
  } catch (...) {
    // Restoring comes first: it points the library back to its earlier reader before this run's
    // reader is destroyed.
    saved->Restore();
    fReader.reset();
    throw;
  }
  ApplySwitches();
  // Set last, so that Close() acts only on a run that opened completely.
  fSaved = std::move(saved);
  fLock = std::move(lock);
}

void Run::Close() {
  if (!fSaved) return;
  // The order matters: the library must let go of this run's reader before it is freed, and the
  // lock must outlast both, or another run could snapshot a half-restored state. A std::mutex has
  // to be unlocked by the thread that locked it, so Close() belongs on the thread of Open().
  fSaved->Restore();
  fSaved.reset();
  fReader.reset();
  fLock.unlock();
}

// In the order vu-select applies its options.
void Run::ApplySwitches() const {
  const Switches& s = fOptions.fSwitches;
  if (s.fQualityCuts) kVu::UseQualityCuts(1);
  if (s.fCheckT2) kVu::UseCheckT2(1);
  if (s.fCheckT2CommsCrisis) kVu::UseCheckT2CommsCrisis(1);
  if (s.fNewTriggers) kVu::UseNewTriggers(1);
  if (s.fLiteral) kVu::UseLiteralSearch(1);
  if (s.fUseEA) kVu::UseEA(1);
  if (s.fUseRadio) kVu::UseRadio(1);
  if (s.fUseUpgrades) kVu::UseUpgrades(1);
  if (s.fUseInfillStations) kVu::UseInfillStations(1);
  if (s.fUseDoublets) kVu::UseDoublets(1);
  if (s.fUseMorva) kVu::UseMorva(1);
  kVu::UseSearchBudget(s.fSearchBudget);
  // Appended after the group switches, which take their ids out of the list: with 64 given here
  // and the doublets in use, 64 still ends up in the list.
  kVu::BadStations.insert(kVu::BadStations.end(), s.fBadStations.begin(), s.fBadStations.end());
}

// The status file as vu-select chooses and checks it.  Every run has a
// reader of its own, so that no read position carries over from an earlier
// run; without a file it is a reader that gives no information, as the
// library's own reader of a missing "T2Life.txt" does.
void Run::PrepareStatusFile() {
  const bool named = fOptions.fT2Life.has_value();
  const std::string path = named ? *fOptions.fT2Life : "T2Life.txt";
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::status(path, error);
  // Only the default file may be missing without complaint. An empty name asks for no file, while
  // a named file that does not exist goes on to be reported as a problem.
  if (path.empty() || (!named && !std::filesystem::exists(status))) {
    fMessages.push_back("no station status file: no station is marked dead from station status");
    fReader = std::make_unique<T2Life>(std::string());
    T2Life::gfT2Life = fReader.get();
    return;
  }
  fStatusName = named ? path : "T2Life.txt (working directory)";
  if (std::filesystem::is_directory(status)) return StatusFileProblem(path, "it is a directory");
  fReader = std::make_unique<T2Life>(path);
  T2Life::gfT2Life = fReader.get();
  if (!fReader->fFile.is_open()) return StatusFileProblem(path, "");
  // A pipe, for example, yields its bytes once, so scanning it here would take them from the
  // reader.
  if (!std::filesystem::is_regular_file(status)) {
    fMessages.push_back(fmt::format("station status from {} (not a regular file: not looked at beforehand)",
                                    fStatusName));
    return;
  }
  const vuio::StatusFileScan scan = vuio::ScanStatusFile(path);
  if (!scan.fReadable) return StatusFileProblem(path, scan.fProblem);
  // Unlike an unreadable file, an accepted file without ranges keeps its reader: stations then
  // count as dead in every event instead of in none.
  if (scan.fRanges == 0) {
    if (!fOptions.fAcceptBadT2Life)
      throw RunError(fmt::format("the T2 life file {} holds no usable range (no line starts with two unsigned GPS "
                                 "seconds, the start before the end): every event would lie outside its coverage, "
                                 "where every station counts as dead (accept_bad_t2life=True runs with it anyway)",
                                 path));
    fMessages.push_back(fmt::format("the T2 life file {} holds no usable range: every event lies outside its "
                                    "coverage, where every station counts as dead",
                                    path));
    return;
  }
  // fLast is the first second past the coverage, so the message gives the one before it.
  fMessages.push_back(fmt::format("station status from {}: {} ranges, GPS seconds {} to {}", fStatusName,
                                  scan.fRanges, scan.fFirst, scan.fLast - 1));
}

void Run::StatusFileProblem(const std::string& path, const std::string& problem) {
  const std::string what =
      fmt::format("cannot read the T2 life file {}{}{}", path, problem.empty() ? "" : ": ", problem);
  if (!fOptions.fAcceptBadT2Life) throw RunError(what + " (accept_bad_t2life=True runs without it)");
  fMessages.push_back(what + "; running without station status: no station is marked dead from station status");
  // The assignment destroys the reader opened before, so the library's pointer has to follow at
  // once.
  fReader = std::make_unique<T2Life>(std::string());
  T2Life::gfT2Life = fReader.get();
  // With the name empty, CoverageMessages() does not report events without station status, which
  // are expected now.
  fStatusName.clear();
}

std::vector<std::string> Run::CoverageMessages() const {
  std::vector<std::string> messages;
  const vuio::CoverageTally& c = fCoverage;
  const std::uint64_t events = c.fCovered + c.fUncovered + c.fNoStatus;
  if (c.fUncovered > 0)
    messages.push_back(fmt::format("{} of {} events lay outside the coverage of the station status file {} (GPS "
                                   "seconds {} to {}): every station of those events counts as dead",
                                   c.fUncovered, events, fStatusName, c.fFirstUncovered, c.fLastUncovered));
  if (!fStatusName.empty() && c.fNoStatus > 0)
    messages.push_back(fmt::format("{} of {} events got no station status from {}: no station of those events "
                                   "was marked dead",
                                   c.fNoStatus, events, fStatusName));
  return messages;
}

void Run::StartFile(const std::string& path) {
  // The old source goes with its descriptor, so after a failure below ProcessFile() returns false
  // instead of reading a closed file.
  if (fFd >= 0) close(fFd);
  fSource.reset();
  fFd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fFd < 0) throw RunError(fmt::format("cannot read {}", path));
  struct stat info {};
  // Opening a directory read-only succeeds on POSIX systems, so it has to be recognised
  // afterwards.
  if (fstat(fFd, &info) == 0 && S_ISDIR(info.st_mode)) {
    close(fFd);
    fFd = -1;
    throw RunError(fmt::format("cannot read {}: it is a directory", path));
  }
  fFileName = path;
  fSource = std::make_unique<vuio::LineSource>(fFd);
}

// True means that maxLines lines were taken and more may follow, so the caller can work in slices:
// 250 lines with a limit of 100 give true, true, false. Blank lines count towards the limit. A
// file of exactly 100 lines needs a second call to learn that it has ended.
bool Run::ProcessFile(std::uint64_t maxLines) {
  if (!fSource) return false;
  for (std::uint64_t n = 0; n < maxLines; ++n) {
    if (!fSource->Next(fLine)) {
      using State = vuio::LineSource::State;
      switch (fSource->GetState()) {
        case State::kEnd:
        case State::kReading:
        case State::kInterrupted: return false;
        case State::kReadError:
        case State::kBadGzip:
        case State::kOtherFormat: throw RunError(fSource->Failure(fFileName));
      }
      return false;
    }
    if (!vuio::IsBlankLine(fLine)) ProcessLine(fLine, fSource->LineNumber(), fFileName);
  }
  return true;
}

std::uint32_t Run::SourceIndex(const std::string& source) {
  // Lines of one file come in a row, so the last source is tried before the search.
  if (!fSources.empty() && fSources.back() == source) return static_cast<std::uint32_t>(fSources.size() - 1);
  const auto known = std::find(fSources.begin(), fSources.end(), source);
  if (known != fSources.end()) return static_cast<std::uint32_t>(known - fSources.begin());
  fSources.push_back(source);
  return static_cast<std::uint32_t>(fSources.size() - 1);
}

// The steps of vu-select for one line.
void Run::ProcessLine(const std::string& line, std::uint64_t lineNumber, const std::string& source) {
  if (!fParser.Parse(line, fInput, fError)) {
    BadLine bad{source, lineNumber, fParser.FindId(line), fError};
    if (fOptions.fRecords) vuio::AppendError(fOut, lineNumber, bad.fId, fError);
    // The line is stored before the throw, so a run that stops at its first bad line still lists
    // it.
    fBad.push_back(bad);
    if (fOptions.fFailFast) throw BadLineError(std::move(bad));
    return;
  }
  const bool reasons = fOptions.fTables && fOptions.fReasons;
  // The event gets an observer only when its moves are needed, since without one it builds no
  // reasons. Passing it to the constructor catches the moves of the first Init too.
  const bool observed = fOptions.fExplain || reasons;
  TVuEvent event(fInput.fEvent, observed ? &fRecord : nullptr);
  // The coverage call takes no event, so it must directly follow the construction it reports on.
  fCoverage.Add(vuio::CoverageOfLastEvent(), event.fT3.fSecond);
  vuio::ApplyModes(event, fInput, fOptions.fInfill);

  vuio::SelectionResult result;
  result.fSelection = fOptions.fSelection;
  result.fSelected = vuio::RunSelection(event, fSelection, fOptions.fTopDownNewTriggers, result.fHasDirection);
  // The result borrows fInput here and fRecord below. Both are reused for the next line, so the
  // result must be consumed within this call.
  if (fOptions.fTruth) result.fTruth = &fInput;
  vuio::AskQuality(event, result);
  if (fInput.fHasCore) result.fPosterior = vuio::PosteriorTests(event, fInput.fCoreX, fInput.fCoreY);
  if (fOptions.fExplain) result.fWhy = &fRecord;
  // Taken after the selection has run, so that its moves are included.
  if (reasons) result.fStationReasons = fRecord.LastReasons(event);

  if (fOptions.fRecords) {
    vuio::AppendResult(fOut, event, result, fKey);
    // Blocks are cut after a whole record once the buffer passes 1048576 bytes, so no record is
    // split between two blocks.
    if (fOut.size() > (1u << 20)) {
      fRecordBlocks.emplace_back(fOut.data(), fOut.size());
      fOut.clear();
    }
  }
  if (fOptions.fTables) {
    fTables.Add(event, result);
    // One source and one line number per event added to the tables keep these lists parallel to
    // the event rows.
    fRowSource.push_back(SourceIndex(source));
    fRowLine.push_back(lineNumber);
  }
  if (fOptions.fDisplayIds.count(event.fEventId) != 0) Draw(event, result);
  // Counts selected and unselected events alike, but not bad lines, which returned above.
  ++fEvents;
}

// As vu-select --display draws the event into its file.
void Run::Draw(const TVuEvent& event, const vuio::SelectionResult& result) {
  // Repeated ids stay apart: the first event 42 is named "event-42", the second "event-42-2".
  const int n = ++fDrawn[event.fEventId];
  std::string name = n == 1 ? fmt::format("event-{}", event.fEventId) : fmt::format("event-{}-{}", event.fEventId, n);
  vuio::DisplayContext context;
  context.fLayout = fLayout ? &*fLayout : nullptr;
  context.fStatus = &StationsStatusFromT2Files(event.fT3.fSecond);
  const vuio::SimulatedShower& mc = fInput.fMc;
  // A shower with a NaN or infinite energy or angle is left out of the drawing's context.
  if (fInput.fHasMc && std::isfinite(mc.fEnergy) && std::isfinite(mc.fZenith) && std::isfinite(mc.fAzimuth))
    context.fSimulated = mc;
  context.fIdPrefix = name;
  std::string svg = vuio::RenderEventDisplay(event, result, fInput, context);
  fDrawings.emplace_back(std::move(name), std::move(svg));
}
const std::vector<std::string>& Run::Records() {
  // Moves the unfinished buffer into a block of its own. Calling this midway gives a shorter block
  // but leaves the joined text the same.
  if (fOut.size() > 0) {
    fRecordBlocks.emplace_back(fOut.data(), fOut.size());
    fOut.clear();
  }
  return fRecordBlocks;
}

void Run::ClearRecords() {
  // Both the blocks and the buffer must go, or the tail of the old records would turn up in the
  // next Records().
  fRecordBlocks = {};
  fOut.clear();
}

}  // namespace vupy
