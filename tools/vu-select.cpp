// vu-select: runs the event selection on event files in the JSON Lines
// event format and writes one result line per event line (docs/tools.md).
#include "DisplayWriter.h"
#include "EventReader.h"
#include "LibraryOutput.h"
#include "LineSource.h"
#include "MoveRecord.h"
#include "OutputFile.h"
#include "OptionChecks.h"
#include "Printable.h"
#include "Progress.h"
#include "ResultWriter.h"
#include "SelectionSteps.h"
#include "StatusFile.h"
#include "StopSignal.h"
#include "T2Life.h"
#include "TableWriter.h"
#include "TVuEvent.h"
#include "Workers.h"
#include "kRy.h"
#include "kVu.h"

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <exception>
#include <new>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

struct Options {
  std::string fSelectionName = "official";
  vuio::Selection fSelection = vuio::Selection::kOfficial;
  bool fTopDownNewTriggers = false;
  std::string fStationKey = "id";
  std::string fT2Life;
  bool fAcceptBadT2Life = false;
  bool fQualityCuts = false, fCheckT2 = false, fCheckT2CommsCrisis = false, fNewTriggers = false;
  bool fUseEA = false, fUseRadio = false, fUseUpgrades = false, fUseInfillStations = false, fUseDoublets = false,
       fUseMorva = false;
  std::vector<std::uint32_t> fBadStations;
  bool fInfill = false;
  bool fDebug = false;
  bool fLiteral = false;
  bool fSummary = false;
  bool fExplain = false;
  vuio::DisplayOptions fDisplay;
  bool fFailFast = false;
  bool fProgress = false;
  bool fTruth = true;
  std::uint64_t fMaxStations = vuio::kDefaultMaxStations;
  unsigned fJobs = 1;  // 0: one per processor
  std::vector<std::string> fOutputs;
  std::vector<std::string> fFiles;
};

using vuio::FileDescriptor;

// An input named on the command line ("-": standard input), opened before
// the first event.  A regular file is opened again when its turn comes, so
// that any number of files can be named; anything else (a pipe, a FIFO, a
// terminal) stays open from the first opening on, as it cannot be opened
// twice.
struct Input {
  std::string fName;
  FileDescriptor fFd;
  bool fRegular = false;
  std::uint64_t fSize = 0;
};

// "1 event", "2 events".
std::string Counted(std::uint64_t n, const char* noun) { return fmt::format("{} {}{}", n, noun, n == 1 ? "" : "s"); }

// Writes all of `data`, going on after interruptions by signals.
bool WriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// What the events count for the summary: of one event, or of the run.
struct EventCounts {
  std::uint64_t fEvents = 0, fT4 = 0, fSelected = 0, fT5 = 0, fIcrc2005 = 0;
  std::uint64_t fTruncated = 0;  // events whose search stopped at --search-budget
  std::uint64_t fListEntries[5] = {0, 0, 0, 0, 0};
  std::uint64_t fShower = 0, fShowerKept = 0, fAccidental = 0, fAccidentalRemoved = 0;
  // Events with truth left out of the truth figures: outside the status
  // file's coverage, where every station counts as dead.
  std::uint64_t fTruthUncovered = 0;

  EventCounts& operator+=(const EventCounts& other) {
    fEvents += other.fEvents;
    fT4 += other.fT4;
    fSelected += other.fSelected;
    fT5 += other.fT5;
    fIcrc2005 += other.fIcrc2005;
    fTruncated += other.fTruncated;
    for (int l = 0; l < 5; ++l) fListEntries[l] += other.fListEntries[l];
    fShower += other.fShower;
    fShowerKept += other.fShowerKept;
    fAccidental += other.fAccidental;
    fAccidentalRemoved += other.fAccidentalRemoved;
    fTruthUncovered += other.fTruthUncovered;
    return *this;
  }
};

// Totals for the summary.
struct Summary : EventCounts {
  std::uint64_t fBad = 0;
  double fSeconds = 0;
};

// One input line and what its processing left for the steps that run in
// input order.
struct LineWork {
  enum class Outcome { kBadLine, kEvent, kFailed, kNotRun };

  std::string fLine;
  bool fOverlong = false;  // longer than the limit, and not held
  std::uint64_t fNumber = 0;
  std::uint64_t fBytesRead = 0;  // bytes of all inputs read when the line was, for the progress line

  Outcome fOutcome = Outcome::kNotRun;
  std::string fError;  // kBadLine: what is wrong; kFailed: why the run stops
  // The event, its input and its moves, kept for the steps in order when
  // tables or displays need them (KeepsEvents), until the line is merged;
  // else the thread's own, for the line at hand (LineScratch).
  vuio::InputEvent fInput;
  std::optional<TVuEvent> fEvent;
  vuio::MoveRecord fRecord;
  vuio::SelectionResult fResult;
  bool fConstructed = false;  // the event was constructed
  unsigned fEventId = 0;  // and GPS second of the event, for the coverage message
  unsigned fSecond = 0;
  vuio::Coverage fCoverage = vuio::Coverage::kNoStatus;
  bool fCoverageNoted = false;  // counted as the event was constructed, in input order
  EventCounts fCounts;
  vuio::CutFlow fCutFlow;  // with --summary
  fmt::memory_buffer fOut;      // the result line
  // What the library wrote to standard output while the event was
  // constructed, and after, when the line was processed on a worker.
  std::string fNotesBefore, fNotesAfter;
};

// What a thread keeps for the line at hand when the steps in order need
// no more than the result line and the counts.
struct LineScratch {
  vuio::InputEvent fInput;
  std::optional<TVuEvent> fEvent;
  vuio::MoveRecord fRecord;
};

// Lines of one input, processed together on one worker thread.
struct Batch {
  std::vector<LineWork> fLines;  // fCount in use; the rest keep their memory for later lines
  std::size_t fCount = 0;
  std::size_t fInput = 0;
  std::uint64_t fBytes = 0;
};

// How the lines go to the worker threads: batches of kBatchLines lines, or
// fewer once they hold kBatchBytes bytes of text; at most kBatchesPerWorker
// batches per worker in flight, and no new batch while kBytesInFlight bytes
// of text are.
constexpr std::size_t kBatchLines = 64;
constexpr std::uint64_t kBatchBytes = std::uint64_t{1} << 20;
constexpr std::size_t kBatchesPerWorker = 4;
constexpr std::uint64_t kBytesInFlight = std::uint64_t{32} << 20;

class SelectTool {
public:
  explicit SelectTool(const Options& options)
      : fOptions(options),
        fKey(options.fStationKey == "index" ? vuio::StationKey::kIndex : vuio::StationKey::kId),
        fProgress("vu-select", "lines", vuio::Progress::StyleFor(options.fProgress)),
        fDisplays(options.fDisplay) {}

  // The exit status: 0, 1 or 2, or 128 + the signal that stopped the run.
  int Run();

private:
  bool Prepare();
  bool OpenInputs();
  bool PrepareStatusFile();
  bool StatusFileProblem(const std::string& path, const std::string& problem);
  void DescribeStatusFile(const std::string& path, const vuio::StatusFileScan& scan);
  // false when the run must stop: a fatal error, a stop signal, or a bad
  // line with --fail-fast.
  bool ProcessInput(std::size_t index);
  bool EndOfInput(const vuio::LineSource& source, const std::string& name);
  bool Stopped(const vuio::LineSource& source, const std::string& name);
  void NoteStop(const vuio::LineSource* source, const std::string& name);

  // A line's processing in two parts.  Work touches nothing of the run
  // when `inOrder` is false, so that it may run on any thread; with
  // `inOrder` (the line comes right after the line before, on the main
  // thread) it notes the event's coverage at once and lets the library
  // write straight to standard error.  Merge then does, in input order,
  // everything that concerns the run: messages, output, tables, counts,
  // displays.  An exception in either stops the run, and the line has no
  // result line.
  void Work(LineWork& work, vuio::EventParser& parser, LineScratch& scratch, bool inOrder);
  void WorkOn(LineWork& work, vuio::EventParser& parser, LineScratch& scratch, bool inOrder);
  bool KeepsEvents() const { return !fTables.empty() || fDisplays.Active(); }
  bool Merge(LineWork& work, const std::string& name);
  bool MergeEvent(LineWork& work);
  void ShowLibraryNotes(LineWork& work);
  bool StopsHere(const std::string& name, std::uint64_t line, const std::string& reason);
  void NoteCoverage(LineWork& work);

  // The worker threads (--jobs): started after the first event, when the
  // results stay the same (MayRunInParallel).
  LineWork& NextLineWork();
  bool Dispatch(LineWork& work, std::size_t input);
  bool MayRunInParallel() const;
  void StartWorkers();
  void WorkOnBatch(std::size_t slot, unsigned worker);
  void SubmitFilling();
  bool SubmitBatch();
  bool MergeOldest();
  bool Drain();
  void EndWork();
  bool WriteDisplay(const LineWork& work);
  bool OpenTables();
  bool WriteTables(const TVuEvent& event, const vuio::SelectionResult& result);
  bool CloseTables();
  // A message on standard error, shown through vuio::Printable: file
  // names and what the inputs hold cannot break the line or reach the
  // terminal as control characters.
  void Message(const std::string& text);
  // A message whose text is printable already, after `prefix`, which is
  // shown through vuio::Printable.
  void Message(const std::string& prefix, const std::string& printable);
  void Flush();
  void ReportCoverage();
  bool StatusFileGaveNothing();
  std::string CutFlowSummary() const;
  std::string StatusSummary() const;
  std::string TruthSummary() const;
  void PrintSummary() const;

  const Options& fOptions;
  const vuio::StationKey fKey;
  vuio::EventParser fParser;
  std::string fReadLine;  // the line being read
  LineWork fLineWork;     // the line at hand, while no worker runs
  LineScratch fScratch;
  fmt::memory_buffer fOut;
  vuio::Progress fProgress;
  Summary fSummary;
  std::unique_ptr<T2Life> fT2Life;
  vuio::DisplayWriter fDisplays;
  // What the library tells of the moves of the event at hand, kept when
  // --explain, the tables or --summary need it; and the cut flow.
  vuio::MoveRecord fRecord;
  vuio::CutFlow fCutFlow;
  std::string fStatusName;        // the status file in use, empty for none
  bool fStatusUnscanned = false;  // it is not a regular file: not scanned beforehand
  vuio::CoverageTally fCoverage;
  std::vector<Input> fInputs;
  std::uint64_t fBytesDone = 0;  // bytes of the inputs read to their end
  std::string fStoppedAt;        // "line N of FILE" where a stop signal ended the run
  std::vector<std::unique_ptr<vuio::TableWriter>> fTables;
  bool fFatal = false;
  bool fAnyBad = false;

  std::string fStatusPath;     // the status file the library reads, empty for none
  bool fStatusOrdered = true;  // its answers do not depend on the order of the questions
  bool fParallelWanted = false;
  std::vector<Batch> fBatches;  // a ring: [fOldest, fNext) in work, fNext filling
  std::size_t fOldest = 0, fNext = 0;
  std::uint64_t fBytesSubmitted = 0;  // text of the batches in work
  bool fStopRun = false;              // a merge while waiting for input stopped the run
  bool fAllMerged = true;             // every line read was merged (false after a stop)
  std::size_t fLastInput = 0;         // input and number of the last line merged
  std::uint64_t fLastNumber = 0;
  std::atomic<bool> fAbandon{false};  // the workers skip the lines left
  std::vector<std::unique_ptr<vuio::EventParser>> fWorkerParsers;
  std::vector<std::unique_ptr<LineScratch>> fWorkerScratch;
  std::vector<std::unique_ptr<T2Life>> fWorkerReaders;
  std::unique_ptr<vuio::Workers> fWorkers;  // last: its threads end before what they use
};

void SelectTool::Message(const std::string& text) { Message(text, std::string()); }

void SelectTool::Message(const std::string& prefix, const std::string& printable) {
  fProgress.Clear();
  std::fprintf(stderr, "%s%s\n", vuio::Printable(prefix).c_str(), printable.c_str());
}

void SelectTool::Flush() {
  if (fOut.size() == 0) return;
  if (!WriteAll(STDOUT_FILENO, fOut.data(), fOut.size()) && !fFatal) {
    Message("vu-select: writing the results to standard output failed");
    fFatal = true;
  }
  fOut.clear();
}

// Opens what the run needs before the first event and applies the
// switches; false (after a message) when something is unusable.
bool SelectTool::Prepare() {
  if (fOptions.fDebug) kRy::gDebug = 1;
  fParallelWanted = fOptions.fJobs != 1;
  fParser.SetMaxStations(static_cast<std::size_t>(fOptions.fMaxStations));
  if (!PrepareStatusFile() || !OpenInputs()) return false;
  if (std::string error; !fDisplays.Prepare(error)) {
    Message("vu-select: " + error);
    return false;
  }

  if (!OpenTables()) return false;

  if (fOptions.fQualityCuts) kVu::UseQualityCuts(1);
  if (fOptions.fCheckT2) kVu::UseCheckT2(1);
  if (fOptions.fCheckT2CommsCrisis) kVu::UseCheckT2CommsCrisis(1);
  if (fOptions.fNewTriggers) kVu::UseNewTriggers(1);
  if (fOptions.fLiteral) kVu::UseLiteralSearch(1);
  if (fOptions.fUseEA) kVu::UseEA(1);
  if (fOptions.fUseRadio) kVu::UseRadio(1);
  if (fOptions.fUseUpgrades) kVu::UseUpgrades(1);
  if (fOptions.fUseInfillStations) kVu::UseInfillStations(1);
  if (fOptions.fUseDoublets) kVu::UseDoublets(1);
  if (fOptions.fUseMorva) kVu::UseMorva(1);
  kVu::BadStations.insert(kVu::BadStations.end(), fOptions.fBadStations.begin(), fOptions.fBadStations.end());
  return true;
}

bool SelectTool::OpenInputs() {
  std::vector<std::string> names = fOptions.fFiles;
  if (names.empty()) names.push_back("-");
  bool sizesKnown = true;
  std::uint64_t total = 0;
  for (const std::string& name : names) {
    Input input;
    input.fName = name;
    const int fd = name == "-" ? STDIN_FILENO : open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      if (errno != EINTR || vuio::StopSignal() == 0)
        Message(fmt::format("vu-select: cannot read {}: {}", name, std::strerror(errno)));
      return false;
    }
    if (name != "-") input.fFd = FileDescriptor(fd);
    struct stat info {};
    if (fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
      Message(fmt::format("vu-select: cannot read {}: it is a directory", name));
      return false;
    }
    input.fRegular = S_ISREG(info.st_mode);
    input.fSize = input.fRegular ? static_cast<std::uint64_t>(info.st_size) : 0;
    if (input.fRegular && name != "-") input.fFd.Reset();
    sizesKnown = sizesKnown && input.fRegular;
    total += input.fSize;
    fInputs.push_back(std::move(input));
  }
  fProgress.SetTotal(sizesKnown ? total : 0);
  return true;
}

// Chooses the station-status file as the library would (--t2life, or
// T2Life.txt in the working directory) and says on standard error which one
// the run uses and what it holds.  False when it cannot be read or holds no
// usable range, unless --accept-bad-t2life.
bool SelectTool::PrepareStatusFile() {
  const bool named = !fOptions.fT2Life.empty();
  const std::string path = named ? fOptions.fT2Life : "T2Life.txt";
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) {
    const int code = errno;
    if (!named && code == ENOENT) {
      Message("vu-select: no station status file (no --t2life, and no T2Life.txt in the working directory): "
              "no station is marked dead from station status");
      return true;
    }
    fStatusName = named ? path : "T2Life.txt (working directory)";
    return StatusFileProblem(path, std::strerror(code));
  }
  fStatusName = named ? path : "T2Life.txt (working directory)";
  // The library reads regular files and FIFOs only (a device may never end).
  if (!S_ISREG(info.st_mode) && !S_ISFIFO(info.st_mode))
    return StatusFileProblem(path, fmt::format("it is {}", vuio::FileKindName(info.st_mode)));
  fT2Life = std::make_unique<T2Life>(path);
  T2Life::gfT2Life = fT2Life.get();
  fStatusPath = path;
  if (!fT2Life->fFile.is_open()) {
    // The reason, from an opening of our own.
    FileDescriptor fd;
    std::string problem;
    vuio::OpenForReading(path, vuio::kRegularFile | vuio::kFifo, fd, problem);
    return StatusFileProblem(path, problem);
  }
  if (!S_ISREG(info.st_mode)) {
    Message(fmt::format("vu-select: station status from {} (not a regular file: not looked at beforehand)",
                        fStatusName));
    fStatusUnscanned = true;
    return true;
  }
  const vuio::StatusFileScan scan = vuio::ScanStatusFile(path);
  if (!scan.fReadable) return StatusFileProblem(path, scan.fProblem);
  fStatusOrdered = scan.fOrdered;
  DescribeStatusFile(path, scan);
  return scan.fRanges > 0 || fOptions.fAcceptBadT2Life;
}

// A status file that cannot be read: an error, or with --accept-bad-t2life
// a run without station status.
bool SelectTool::StatusFileProblem(const std::string& path, const std::string& problem) {
  const std::string what =
      fmt::format("vu-select: cannot read the T2 life file {}{}{}", path, problem.empty() ? "" : ": ", problem);
  if (!fOptions.fAcceptBadT2Life) {
    Message(what + " (--accept-bad-t2life runs without it)");
    return false;
  }
  Message(what + "; running without station status (--accept-bad-t2life): no station is marked dead from "
                 "station status");
  // A reader without a file: every event gets no status information.
  fT2Life = std::make_unique<T2Life>(std::string());
  T2Life::gfT2Life = fT2Life.get();
  fStatusName.clear();
  fStatusPath.clear();
  return true;
}

void SelectTool::DescribeStatusFile(const std::string& path, const vuio::StatusFileScan& scan) {
  if (scan.fRanges == 0) {
    Message(fmt::format("vu-select: the T2 life file {} holds no usable range (no line starts with two unsigned "
                        "GPS seconds, the start before the end): {}",
                        path,
                        fOptions.fAcceptBadT2Life
                            ? "running with it (--accept-bad-t2life); every event lies outside its coverage, "
                              "where every station counts as dead"
                            : "every event would lie outside its coverage, where every station counts as dead "
                              "(--accept-bad-t2life runs with it anyway)"));
    return;
  }
  std::string text = fmt::format("vu-select: station status from {}: {}, GPS seconds {} to {}", fStatusName,
                                 Counted(scan.fRanges, "range"), scan.fFirst, scan.fLast - 1);
  if (scan.fGaps > 0) text += fmt::format(", {} between ranges", Counted(scan.fGaps, "gap"));
  if (scan.fDisorder > 0)
    text += fmt::format(", {} out of time order (seconds that only a later line covers count as outside)",
                        Counted(scan.fDisorder, "range"));
  if (scan.fSkipped + scan.fEmpty > 0)
    text += fmt::format(", {} skipped (not two unsigned GPS seconds, the start before the end)",
                        Counted(scan.fSkipped + scan.fEmpty, "line"));
  Message(text);
}

bool SelectTool::WriteDisplay(const LineWork& work) {
  if (!fDisplays.Active()) return true;
  const TVuEvent& event = *work.fEvent;
  if (std::string notice; !fDisplays.Wants(event.fEventId, notice)) {
    if (!notice.empty()) Message("vu-select: " + notice);
    return true;
  }
  std::string error;
  if (fDisplays.Draw(event, work.fResult, work.fInput, error)) return true;
  Message("vu-select: " + error);
  return false;
}

// The table files of --output, created before the first event.
bool SelectTool::OpenTables() {
  for (const std::string& path : fOptions.fOutputs) {
    std::string error;
    std::unique_ptr<vuio::TableWriter> writer = vuio::OpenTableWriter(path, error);
    if (!writer) {
      Message("vu-select: --output: " + error);
      return false;
    }
    fTables.push_back(std::move(writer));
  }
  return true;
}

bool SelectTool::WriteTables(const TVuEvent& event, const vuio::SelectionResult& result) {
  for (const std::unique_ptr<vuio::TableWriter>& table : fTables) {
    if (!table->Add(event, result)) {
      Message("vu-select: " + table->Error());
      return false;
    }
  }
  return true;
}

bool SelectTool::CloseTables() {
  bool ok = true;
  for (const std::unique_ptr<vuio::TableWriter>& table : fTables) {
    const bool reported = !table->Error().empty();  // by WriteTables
    if (!table->Close()) {
      if (!reported) Message("vu-select: " + table->Error());
      ok = false;
    }
  }
  fTables.clear();
  return ok;
}

// What the event counts for, from the lists its selection left.
EventCounts CountsOf(const TVuEvent& event, const vuio::SelectionResult& result, const std::vector<vuio::Truth>& truth,
                     vuio::Coverage coverage) {
  EventCounts s;
  s.fEvents = 1;
  s.fT4 = event.fT4Flags != 0 && event.fT4Flags != TVuEvent::kT4NotComputed;
  s.fSelected = result.fSelected;
  s.fTruncated = event.fSearchTruncated;
  s.fT5 = result.fT5 != 0;
  s.fIcrc2005 = result.fIcrc2005;
  const std::vector<TCalibStation*>* lists[] = {&event.fCandidateStations, &event.fSecondaryStations,
                                                &event.fRejectedStations, &event.fAccidentalStations,
                                                &event.fLonelyStations};
  for (int l = 0; l < 5; ++l) s.fListEntries[l] = lists[l]->size();

  if (truth.empty()) return s;
  if (coverage == vuio::Coverage::kUncovered) {
    s.fTruthUncovered = 1;
    return s;
  }
  std::vector<bool> candidate(event.fCalibStations.size(), false);
  for (const TCalibStation* station : event.fCandidateStations)
    candidate[static_cast<std::size_t>(station - event.fCalibStations.data())] = true;
  for (std::size_t i = 0; i < truth.size(); ++i) {
    if (truth[i] == vuio::Truth::kShower) {
      ++s.fShower;
      s.fShowerKept += candidate[i];
    } else if (truth[i] == vuio::Truth::kAccidental) {
      ++s.fAccidental;
      s.fAccidentalRemoved += !candidate[i];
    }
  }
  return s;
}

// The reason an exception gives, for a message.
std::string Reason(const std::exception& e) {
  if (dynamic_cast<const std::bad_alloc*>(&e)) return "out of memory (std::bad_alloc)";
  return e.what();
}

void SelectTool::Work(LineWork& work, vuio::EventParser& parser, LineScratch& scratch, bool inOrder) {
  work.fOut.clear();
  work.fNotesBefore.clear();
  work.fNotesAfter.clear();
  work.fEvent.reset();
  work.fConstructed = false;
  work.fCoverageNoted = false;
  try {
    WorkOn(work, parser, scratch, inOrder);
    return;
  } catch (const std::exception& e) {
    work.fError = Reason(e);
  } catch (...) {
    work.fError = "an unknown exception";
  }
  work.fOut.clear();  // no part of this line's result
  work.fOutcome = LineWork::Outcome::kFailed;
}

void SelectTool::WorkOn(LineWork& work, vuio::EventParser& parser, LineScratch& scratch, bool inOrder) {
  const bool keep = KeepsEvents();
  vuio::InputEvent& input = keep ? work.fInput : scratch.fInput;
  if (work.fOverlong || !parser.Parse(work.fLine, input, work.fError)) {
    if (work.fOverlong) work.fError = vuio::LineTooLongError();
    vuio::AppendError(work.fOut, work.fNumber, parser.FindId(work.fLine), work.fError);
    work.fOutcome = LineWork::Outcome::kBadLine;
    return;
  }

  vuio::MoveRecord& record = keep ? work.fRecord : scratch.fRecord;
  std::optional<TVuEvent>& held = keep ? work.fEvent : scratch.fEvent;
  const bool observed = fOptions.fExplain || !fTables.empty() || fOptions.fSummary;
  {
    const vuio::CapturedLibraryOutput capture(inOrder ? nullptr : &work.fNotesBefore);
    held.emplace(input.fEvent, observed ? &record : nullptr);
  }
  TVuEvent& event = *held;
  work.fConstructed = true;
  work.fEventId = event.fEventId;
  work.fSecond = event.fT3.fSecond;
  work.fCoverage = vuio::CoverageOfLastEvent();
  if (inOrder) NoteCoverage(work);

  const vuio::CapturedLibraryOutput capture(inOrder ? nullptr : &work.fNotesAfter);
  vuio::ApplyModes(event, input, fOptions.fInfill);
  vuio::SelectionResult& result = work.fResult;
  result = vuio::SelectionResult();
  result.fSelection = fOptions.fSelectionName;
  result.fSelected =
      vuio::RunSelection(event, fOptions.fSelection, fOptions.fTopDownNewTriggers, result.fHasDirection);
  if (fOptions.fTruth) result.fTruth = &input;
  vuio::AskQuality(event, result);
  if (input.fHasCore) result.fPosterior = vuio::PosteriorTests(event, input.fCoreX, input.fCoreY);
  if (fOptions.fExplain) result.fWhy = &record;
  if (!fTables.empty()) result.fStationReasons = record.LastReasons(event);
  vuio::AppendResult(work.fOut, event, result, fKey);
  work.fCounts = CountsOf(event, result, input.fTruth, work.fCoverage);
  if (fOptions.fSummary) {
    work.fCutFlow.Clear();
    work.fCutFlow.Add(record);
  }
  // Freed while its memory is still at hand.
  if (!keep) held.reset();
  work.fOutcome = LineWork::Outcome::kEvent;
}

bool SelectTool::Merge(LineWork& work, const std::string& name) {
  bool goOn = false;
  switch (work.fOutcome) {
    case LineWork::Outcome::kBadLine:
      ++fSummary.fBad;
      fAnyBad = true;
      fOut.append(work.fOut);
      Message(fmt::format("{}:{}: ", name, work.fNumber), work.fError);
      goOn = !fOptions.fFailFast;
      break;
    case LineWork::Outcome::kFailed:
      ShowLibraryNotes(work);
      return StopsHere(name, work.fNumber, work.fError);
    case LineWork::Outcome::kNotRun: return false;
    case LineWork::Outcome::kEvent: {
      // The flush comes after, so that a failing step can take the line's
      // bytes back.
      const std::size_t complete = fOut.size();
      try {
        goOn = MergeEvent(work);
      } catch (const std::exception& e) {
        fOut.resize(complete);
        return StopsHere(name, work.fNumber, Reason(e));
      } catch (...) {
        fOut.resize(complete);
        return StopsHere(name, work.fNumber, "an unknown exception");
      }
      break;
    }
  }
  if (fOut.size() > (1u << 20)) Flush();
  return goOn && !fFatal;
}

bool SelectTool::MergeEvent(LineWork& work) {
  ShowLibraryNotes(work);
  fOut.append(work.fOut);
  if (!fTables.empty() && !WriteTables(*work.fEvent, work.fResult)) {
    fFatal = true;
    return false;
  }
  fSummary += work.fCounts;
  if (fOptions.fSummary) fCutFlow.Add(work.fCutFlow);
  if (!WriteDisplay(work)) {
    fFatal = true;
    return false;
  }
  return true;
}

// What the library said while the line was processed on a worker, with the
// coverage message of its event where it comes with one job: right after
// the construction.
void SelectTool::ShowLibraryNotes(LineWork& work) {
  const auto show = [this](const std::string& notes) {
    if (notes.empty()) return;
    fProgress.Clear();
    std::fwrite(notes.data(), 1, notes.size(), stderr);
  };
  show(work.fNotesBefore);
  if (work.fConstructed && !work.fCoverageNoted) NoteCoverage(work);
  show(work.fNotesAfter);
}

bool SelectTool::StopsHere(const std::string& name, std::uint64_t line, const std::string& reason) {
  Message(fmt::format("vu-select: {}:{}: the run stops here: {}; the results of every line before it are written",
                      name, line, reason));
  fFatal = true;
  return false;
}

// What the status reader gave the event just constructed; the first event
// outside the status file's coverage is named at once.
void SelectTool::NoteCoverage(LineWork& work) {
  work.fCoverageNoted = true;
  fCoverage.Add(work.fCoverage, work.fSecond);
  if (work.fCoverage == vuio::Coverage::kUncovered && fCoverage.fUncovered == 1)
    Message(fmt::format("vu-select: event {} (GPS second {}) lies outside the coverage of the station status file "
                        "{}: every station of such events counts as dead (the count follows at the end)",
                        work.fEventId, work.fSecond, fStatusName));
}

LineWork& SelectTool::NextLineWork() {
  if (!fWorkers) return fLineWork;
  Batch& batch = fBatches[fNext % fBatches.size()];
  if (batch.fLines.size() == batch.fCount) batch.fLines.emplace_back();
  return batch.fLines[batch.fCount];
}

// The line just read into NextLineWork(): processed at once, or added to
// the batch being filled.
bool SelectTool::Dispatch(LineWork& work, std::size_t input) {
  if (!fWorkers) {
    Work(work, fParser, fScratch, true);
    const bool goOn = Merge(work, fInputs[input].fName);
    fLastInput = input;
    fLastNumber = work.fNumber;
    fProgress.Update(fSummary.fEvents + fSummary.fBad, work.fBytesRead);
    // The first event has applied the station configuration of the run.
    if (goOn && fParallelWanted && kVu::IsInit) StartWorkers();
    return goOn;
  }
  Batch& batch = fBatches[fNext % fBatches.size()];
  batch.fInput = input;
  ++batch.fCount;
  batch.fBytes += work.fLine.size();
  if (batch.fCount < kBatchLines && batch.fBytes < kBatchBytes) return true;
  return SubmitBatch();
}

// Worker threads give the same results as one job (docs/tools.md, "Every
// core"): the first event is constructed on this thread before they start,
// the configuration is not changed after it, and each worker has a status
// reader of its own, which answers as this thread's would when the answers
// do not depend on the order of the questions.  The library's messages
// under --debug tell its reader's history, so that runs as one job.
bool SelectTool::MayRunInParallel() const {
  if (fOptions.fDebug || fStatusUnscanned) return false;
  return fStatusOrdered;
}

void SelectTool::StartWorkers() {
  fParallelWanted = false;
  if (!MayRunInParallel()) return;
  const unsigned jobs = fOptions.fJobs == 0 ? vuio::Workers::Processors() : fOptions.fJobs;
  if (jobs < 2) return;
  for (unsigned worker = 0; worker < jobs; ++worker) {
    fWorkerReaders.push_back(std::make_unique<T2Life>(fStatusPath));
    fWorkerScratch.push_back(std::make_unique<LineScratch>());
    fWorkerParsers.push_back(std::make_unique<vuio::EventParser>());
    fWorkerParsers.back()->SetMaxStations(static_cast<std::size_t>(fOptions.fMaxStations));
  }
  fBatches.resize(kBatchesPerWorker * jobs);
  for (Batch& batch : fBatches) batch.fLines.reserve(kBatchLines);
  // A status file that can no longer be opened, or threads that cannot be
  // had: the run goes on as one job.
  const bool readersOpen = std::all_of(fWorkerReaders.begin(), fWorkerReaders.end(), [&](const auto& reader) {
    return fStatusPath.empty() || reader->fFile.is_open();
  });
  try {
    if (readersOpen)
      fWorkers = std::make_unique<vuio::Workers>(
          jobs, fBatches.size(), [this](std::size_t slot, unsigned worker) { WorkOnBatch(slot, worker); });
  } catch (const std::system_error&) {
  }
  if (fWorkers) return;
  fWorkerReaders.clear();
  fWorkerParsers.clear();
  fWorkerScratch.clear();
  fBatches.clear();
}

// The memory of a long event given back (see kKeptLineBytes).
void TrimInput(vuio::InputEvent& input) {
  if (input.fEvent.fCalibStations.capacity() * sizeof(TCalibStation) <= vuio::kKeptLineBytes) return;
  input = vuio::InputEvent();
}

// The same for a line merged: the lines in work are many, and each may once
// have held a long one.
void TrimLine(LineWork& work) {
  const auto trim = [](std::string& text) {
    if (text.capacity() > vuio::kKeptLineBytes) std::string().swap(text);
  };
  trim(work.fLine);
  trim(work.fNotesBefore);
  trim(work.fNotesAfter);
  trim(work.fError);
  if (work.fOut.capacity() > vuio::kKeptLineBytes) work.fOut = fmt::memory_buffer();
  if (work.fResult.fStationReasons.capacity() > vuio::kKeptLineBytes / sizeof(std::string))
    std::vector<std::string>().swap(work.fResult.fStationReasons);
  TrimInput(work.fInput);
  work.fEvent.reset();
}

void SelectTool::WorkOnBatch(std::size_t slot, unsigned worker) {
  T2Life::gfThreadT2Life = fWorkerReaders[worker].get();
  Batch& batch = fBatches[slot];
  vuio::EventParser& parser = *fWorkerParsers[worker];
  LineScratch& scratch = *fWorkerScratch[worker];
  for (std::size_t i = 0; i < batch.fCount; ++i) {
    LineWork& work = batch.fLines[i];
    if (fAbandon.load(std::memory_order_relaxed)) {
      work.fOutcome = LineWork::Outcome::kNotRun;
      continue;
    }
    Work(work, parser, scratch, false);
    // Every worker may meet a long line: none keeps its size.
    parser.Trim();
    TrimInput(scratch.fInput);
  }
}

// The batch being filled, when it holds a line, to its worker.
void SelectTool::SubmitFilling() {
  const std::size_t slot = fNext % fBatches.size();
  if (fBatches[slot].fCount == 0) return;
  fWorkers->Submit(slot);
  fBytesSubmitted += fBatches[slot].fBytes;
  ++fNext;
}

// Hands the batch being filled to the workers, then merges the batches
// done, waiting while the window is full.
bool SelectTool::SubmitBatch() {
  SubmitFilling();
  while (fOldest < fNext) {
    const bool full = fNext - fOldest == fBatches.size() || fBytesSubmitted >= kBytesInFlight;
    if (!full && !fWorkers->Done(fOldest % fBatches.size())) break;
    if (!MergeOldest()) return false;
  }
  return true;
}

// Merges the oldest batch in work, waiting for it: false when the run must
// stop.  A stop signal meanwhile makes the workers skip the lines left.
bool SelectTool::MergeOldest() {
  const std::size_t slot = fOldest % fBatches.size();
  while (!fWorkers->WaitFor(slot, std::chrono::milliseconds(50)))
    if (vuio::StopSignal() != 0) fAbandon = true;
  Batch& batch = fBatches[slot];
  ++fOldest;
  fBytesSubmitted -= batch.fBytes;
  const std::size_t count = batch.fCount;
  batch.fCount = 0;
  batch.fBytes = 0;
  for (std::size_t i = 0; i < count; ++i) {
    LineWork& work = batch.fLines[i];
    if (work.fOutcome == LineWork::Outcome::kNotRun) {
      fAllMerged = false;
      return false;
    }
    const bool goOn = Merge(work, fInputs[batch.fInput].fName);
    TrimLine(work);
    fLastInput = batch.fInput;
    fLastNumber = work.fNumber;
    fProgress.Update(fSummary.fEvents + fSummary.fBad, work.fBytesRead);
    if (!goOn) return false;
  }
  return true;
}

// Merges every line read so far: false when the run must stop.
bool SelectTool::Drain() {
  if (!fWorkers) return true;
  SubmitFilling();
  while (fOldest < fNext)
    if (!MergeOldest()) return false;
  return true;
}

// The workers skip what is left and end; nothing more is merged.
void SelectTool::EndWork() {
  if (!fWorkers) return;
  fAbandon = true;
  if (fOldest < fNext || fBatches[fNext % fBatches.size()].fCount > 0) fAllMerged = false;
  fWorkers.reset();
  fOldest = fNext = 0;
}

bool SelectTool::ProcessInput(std::size_t index) {
  Input& input = fInputs[index];
  FileDescriptor reopened;
  int fd = input.fName == "-" ? STDIN_FILENO : input.fFd.Get();
  if (input.fRegular && input.fName != "-") {
    // Opened again when its turn comes: it must still be a regular file
    // (one replaced by a FIFO is not waited for).
    std::string problem;
    if (!vuio::OpenForReading(input.fName, vuio::kRegularFile, reopened, problem)) {
      if (!Drain()) return false;
      Message(fmt::format("vu-select: cannot read {}: {}", input.fName, problem));
      fFatal = true;
      return false;
    }
    fd = reopened.Get();
  }
  if (input.fName == "-" && isatty(fd) == 1) {
    if (!Drain()) return false;
    Message("vu-select: reading events from the terminal; end with Ctrl-D");
  }
  vuio::LineSource::Hooks hooks;
  hooks.fStop = [this] { return vuio::StopSignal() != 0 || fStopRun; };
  // Before a wait for input, every line read so far gets its result out.
  hooks.fBeforeWait = [this] {
    if (!Drain()) fStopRun = true;
    Flush();
  };
  vuio::LineSource source(fd, hooks);
  while (vuio::StopSignal() == 0 && !fStopRun) {
    // Read apart from the lines in work: the wait for input may hand the
    // batch being filled to the workers.
    if (!source.Next(fReadLine)) break;
    if (!source.Overlong() && vuio::IsBlankLine(fReadLine)) continue;
    LineWork& work = NextLineWork();
    work.fLine.swap(fReadLine);
    work.fOverlong = source.Overlong();
    work.fNumber = source.LineNumber();
    work.fBytesRead = fBytesDone + source.BytesRead();
    if (!Dispatch(work, index)) return Stopped(source, input.fName);
  }
  fBytesDone += source.BytesRead();
  if (fStopRun) return Stopped(source, input.fName);
  if (vuio::StopSignal() != 0) {
    NoteStop(&source, input.fName);
    return false;
  }
  // A batch holds lines of one input.
  if (fWorkers && !SubmitBatch()) return Stopped(source, input.fName);
  return EndOfInput(source, input.fName);
}

// The run ends within the input: false.  When the workers skipped lines
// because of a stop signal, says where it stopped.
bool SelectTool::Stopped(const vuio::LineSource& source, const std::string& name) {
  if (!fAllMerged) NoteStop(&source, name);
  return false;
}

// Where a stop signal ended the run: the last line read (`source` is the
// input at hand), once the results of the lines in work are merged; or,
// when the workers skipped some, the last line whose result is written.
void SelectTool::NoteStop(const vuio::LineSource* source, const std::string& name) {
  if (fWorkers) {
    fAbandon = true;
    Batch& filling = fBatches[fNext % fBatches.size()];
    if (filling.fCount > 0) fAllMerged = false;  // read, not processed
    filling.fCount = 0;
    filling.fBytes = 0;
    while (fOldest < fNext && MergeOldest()) {
    }
    EndWork();
  }
  fStoppedAt = fAllMerged && source ? fmt::format("line {} of {}", source->LineNumber(), name)
                                    : fmt::format("line {} of {}", fLastNumber, fInputs[fLastInput].fName);
}

bool SelectTool::EndOfInput(const vuio::LineSource& source, const std::string& name) {
  using State = vuio::LineSource::State;
  switch (source.GetState()) {
    case State::kEnd:
    case State::kReading:
    case State::kInterrupted: return true;
    case State::kReadError:
    case State::kBadGzip:
    case State::kOtherFormat:
      if (!Drain()) return false;
      Message("vu-select: " + source.Failure(name));
      break;
  }
  fFatal = true;
  return false;
}

// Once per run: how many events the status file did not cover, and what
// that meant.
void SelectTool::ReportCoverage() {
  const vuio::CoverageTally& c = fCoverage;
  const std::uint64_t events = c.fCovered + c.fUncovered + c.fNoStatus;
  if (c.fUncovered > 0)
    Message(fmt::format("vu-select: {} of {} events lay outside the coverage of the station status file {} "
                        "(GPS seconds {} to {}): every station of those events counts as dead",
                        c.fUncovered, events, fStatusName, c.fFirstUncovered, c.fLastUncovered));
  if (!fStatusName.empty() && c.fNoStatus > 0)
    Message(fmt::format("vu-select: {} of {} events got no station status from {}: no station of those events "
                        "was marked dead",
                        c.fNoStatus, events, fStatusName));
}

// A status file that could not be looked at beforehand (a FIFO) and then
// covered no event at all, for example a FIFO without a writer: the run is
// a failure unless --accept-bad-t2life, as a regular file without a usable
// range would have been before the first event.
bool SelectTool::StatusFileGaveNothing() {
  const vuio::CoverageTally& c = fCoverage;
  if (!fStatusUnscanned || fOptions.fAcceptBadT2Life || c.fCovered > 0 || c.fUncovered + c.fNoStatus == 0)
    return false;
  Message(fmt::format("vu-select: the T2 life file {} gave no usable range while it was read (a FIFO without a "
                      "writer, or one that sent no usable line): no event was covered (--accept-bad-t2life "
                      "accepts that)",
                      fStatusName));
  return true;
}

std::string SelectTool::CutFlowSummary() const {
  if (fCutFlow.Empty()) return fmt::format("  cut flow ({}): no station moved\n", fOptions.fSelectionName);
  return fmt::format("  cut flow ({}):\n", fOptions.fSelectionName) + fCutFlow.Table("    ");
}

std::string SelectTool::StatusSummary() const {
  const vuio::CoverageTally& c = fCoverage;
  if (fStatusName.empty()) return "  station status:   none (no station marked dead from station status)\n";
  std::string text =
      fmt::format("  station status:   {}: {} covered, {} outside its coverage", fStatusName,
                  Counted(c.fCovered, "event"), c.fUncovered);
  if (c.fUncovered > 0)
    text += fmt::format(" (GPS seconds {} to {}: every station of those events counts as dead)",
                        c.fFirstUncovered, c.fLastUncovered);
  if (c.fNoStatus > 0) text += fmt::format(", {} without station status", c.fNoStatus);
  return text + "\n";
}

std::string SelectTool::TruthSummary() const {
  const Summary& s = fSummary;
  if (s.fShower + s.fAccidental == 0) {
    if (s.fTruthUncovered == 0) return "";
    return fmt::format("  simulated truth ({}): not measured: all {} events with truth lie outside the station "
                       "status coverage, where every station counts as dead\n",
                       fOptions.fSelectionName, s.fTruthUncovered);
  }
  const auto percent = [](std::uint64_t part, std::uint64_t whole) {
    return whole ? fmt::format("{:.1f}%", 100.0 * static_cast<double>(part) / static_cast<double>(whole))
                 : std::string("n/a");
  };
  std::string text = fmt::format(
      "  simulated truth ({}): {} of {} shower stations kept as candidates, {} of {} accidental stations "
      "removed",
      fOptions.fSelectionName, percent(s.fShowerKept, s.fShower), s.fShower,
      percent(s.fAccidentalRemoved, s.fAccidental), s.fAccidental);
  if (s.fTruthUncovered > 0)
    text += fmt::format("; {} outside the station status coverage not counted (every station of those "
                        "events counts as dead)",
                        Counted(s.fTruthUncovered, "event"));
  return text + "\n";
}

void SelectTool::PrintSummary() const {
  const Summary& s = fSummary;
  std::string text = fmt::format(
      "vu-select summary\n"
      "  events read:      {} ({} bad lines)\n"
      "  passed T4:        {} (final T4 word non-zero)\n"
      "  selection {}: {} selected\n"
      "  T5:               {}\n"
      "  ICRC2005:         {}\n"
      "  stations per final list: candidate {}, secondary {}, rejected {}, accidental {}, lonely {}\n",
      s.fEvents, s.fBad, s.fT4, fOptions.fSelectionName, s.fSelected, s.fT5, s.fIcrc2005, s.fListEntries[0],
      s.fListEntries[1], s.fListEntries[2], s.fListEntries[3], s.fListEntries[4]);
  if (kVu::SearchBudget != 0)
    text += fmt::format("  search budget:    {} truncated at {} (\"search_truncated\": true)\n",
                        Counted(s.fTruncated, "event"), kVu::SearchBudget);
  text += CutFlowSummary();
  text += StatusSummary();
  text += TruthSummary();
  text += fmt::format("  time:             {:.2f} s, {:.0f} events/s\n", s.fSeconds,
                      s.fSeconds > 0 ? static_cast<double>(s.fEvents + s.fBad) / s.fSeconds : 0.0);
  if (!fOptions.fDisplay.fDirectory.empty() || !fOptions.fDisplay.fSheet.empty())
    text += fmt::format("  event displays:   {} in {}\n", fDisplays.Drawn(), fDisplays.Destination());
  if (!fStoppedAt.empty())
    text += fmt::format("  stopped:          by {} after {}\n", vuio::StopSignalName(vuio::StopSignal()), fStoppedAt);
  std::fputs(text.c_str(), stderr);
}

int SelectTool::Run() {
  if (!Prepare()) {
    // A signal may have cut short the opening of an input (a FIFO waiting
    // for its writer).
    const int signal = vuio::StopSignal();
    return signal != 0 ? 128 + signal : 2;
  }
  const auto start = std::chrono::steady_clock::now();
  bool completed = true;
  for (std::size_t input = 0; input < fInputs.size() && completed; ++input) completed = ProcessInput(input);
  if (completed && !Drain() && !fAllMerged) NoteStop(nullptr, std::string());
  EndWork();
  Flush();
  if (std::fflush(stdout) != 0 && !fFatal) {
    Message("vu-select: writing the results to standard output failed");
    fFatal = true;
  }
  if (std::string error; !fDisplays.Finish(error) && !fFatal) {
    Message("vu-select: " + error);
    fFatal = true;
  }
  if (!CloseTables()) fFatal = true;
  fProgress.Finish();
  fSummary.fSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!fStoppedAt.empty())
    Message(fmt::format("vu-select: stopped by {} after {}; the results of every line up to there are written",
                        vuio::StopSignalName(vuio::StopSignal()), fStoppedAt));
  ReportCoverage();
  if (StatusFileGaveNothing()) fFatal = true;
  if (fOptions.fSummary) PrintSummary();
  if (fFatal) return 2;
  if (const int signal = vuio::StopSignal()) return 128 + signal;
  return fAnyBad ? 1 : 0;
}

void AddDisplayOptions(CLI::App& app, vuio::DisplayOptions& display) {
  app.add_option("--display", display.fDirectory, "write one SVG event display per drawn event into DIR");
  app.add_option("--display-sheet", display.fSheet, "write one HTML page with the displays of all drawn events");
  vutools::Repeatable(
      app.add_option("--display-ids", display.fIds, "draw only the events of these ids, ID,ID,... (repeatable)"));
  app.add_option("--display-limit", display.fLimit,
                 fmt::format("draw at most N events (default {}; 0: no limit)", vuio::kDefaultDisplayLimit))
      ->check(vutools::WholeNumber());
  app.add_option("--array", display.fArray, "array layout (CSV id,x,y,z, as vu-sim writes array.csv) for the "
                                            "displays: silent and dead stations around each event");
}

// --search-budget N: at most N pattern checks in one top-down selection, N
// triplets in one experimental T4, and 250 gathered stations in a grid or
// graded posterior test.
void AddSearchBudgetOption(CLI::App& app) {
  app.add_option_function<unsigned long long>(
         "--search-budget", [](unsigned long long units) { kVu::UseSearchBudget(units); },
         "at most N pattern checks per top-down selection and N triplets of the seed loops per experimental "
         "T4 (0: no limit); a top-down selection that needs more is not selected, an experimental T4 decides on "
         "the seeds found within N, the grid and graded posterior tests take only the first 250 stations they "
         "gather, and the result says \"search_truncated\": true")
      ->check(vutools::NotNegative());
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  CLI::App app{"Runs the event selection on event files (JSON Lines; none or - for standard input) and writes one "
               "result line per event line to standard output."};
  std::vector<std::string> selectionNames;
  for (const vuio::SelectionInfo& info : vuio::kSelections) selectionNames.push_back(info.fName);
  app.add_option("--selection", o.fSelectionName, "official, topdown, experimental or none")
      ->check(CLI::IsMember(selectionNames))
      ->capture_default_str();
  app.add_flag("--topdown-new-triggers", o.fTopDownNewTriggers, "the flag handed to the top-down selection");
  app.add_option("--station-key", o.fStationKey, "station lists give station ids or 0-based positions in the line")
      ->check(CLI::IsMember({"id", "index"}))
      ->capture_default_str();
  app.add_option("--t2life", o.fT2Life, "T2 life file (default: T2Life.txt in the working directory)");
  app.add_flag("--accept-bad-t2life", o.fAcceptBadT2Life,
               "run even when the T2 life file cannot be read or holds no usable range");
  app.add_flag("--quality-cuts", o.fQualityCuts, "quality cuts on");
  app.add_flag("--check-t2", o.fCheckT2, "T2 check on");
  app.add_flag("--check-t2-comms-crisis", o.fCheckT2CommsCrisis, "T2 check of communication crises on");
  app.add_flag("--new-triggers", o.fNewTriggers, "the newer trigger kinds count");
  app.add_flag("--use-ea", o.fUseEA, "engineering-array stations in use");
  app.add_flag("--use-radio", o.fUseRadio, "radio-array stations in use");
  app.add_flag("--use-upgrades", o.fUseUpgrades, "upgrade stations in use");
  app.add_flag("--use-infill-stations", o.fUseInfillStations, "infill stations in use");
  app.add_flag("--use-doublets", o.fUseDoublets, "doublet stations in use");
  app.add_flag("--use-morva", o.fUseMorva, "buried muon-counter prototypes in use");
  vutools::Repeatable(app.add_option("--bad-station", o.fBadStations, "station id declared bad (repeatable)"))
      ->check(CLI::Range(std::uint32_t{0}, UINT32_MAX))
      ->type_name("ID");
  app.add_flag("--infill", o.fInfill, "every event on the infill grid");
  app.add_flag("--debug", o.fDebug, "library diagnostics on");
  app.add_flag("--literal", o.fLiteral, "run the literal, step-by-step searches (same results, slower)");
  AddSearchBudgetOption(app);
  app.add_flag("--summary", o.fSummary, "a summary on standard error at the end, with the cut flow");
  app.add_flag("--explain", o.fExplain,
               "add to each result line \"why\": the steps that moved each station, with their reasons");
  AddDisplayOptions(app, o.fDisplay);
  app.add_option("--max-stations", o.fMaxStations,
                 "at most N station records per event line; a line with more is a bad line")
      ->check(vutools::WholeNumber())
      ->check(CLI::Range(std::uint64_t{1}, std::uint64_t{SIZE_MAX}))
      ->capture_default_str();
  app.add_flag("--fail-fast", o.fFailFast, "stop at the first bad line");
  app.add_option("-j,--jobs", o.fJobs,
                 "select on N worker threads (0: one per processor); the output is the same as with 1")
      ->check(CLI::Range(0u, 1024u))
      ->capture_default_str();
  app.add_flag("--progress", o.fProgress,
               "a progress line every 10 s when standard error is not a terminal (a terminal always gets one)");
  app.set_version_flag("--version", vutools::VersionText("vu-select"), "the version of the tool and the library");
  app.add_flag("--truth,!--no-truth", o.fTruth,
               "carry the simulated truth of a line over to its result (default: on)");
  vutools::Repeatable(app.add_option(
      "--output", o.fOutputs,
      "also write the results as tables: FILE.h5 (HDF5) or FILE.csv with FILE.stations.csv (repeatable)"));
  app.add_option("files", o.fFiles, "event files");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    const int status = app.exit(e);
    return status == 0 ? 0 : 2;
  }
  for (const vuio::SelectionInfo& info : vuio::kSelections)
    if (o.fSelectionName == info.fName) o.fSelection = info.fSelection;

  // The library writes one diagnostic line to standard output; standard
  // output carries only results, so that line goes to standard error.
  std::ios::sync_with_stdio(false);
  vuio::RouteLibraryOutput();
  std::setvbuf(stdout, nullptr, _IOFBF, 1 << 16);
  vuio::CatchStopSignals();
  try {
    SelectTool tool(o);
    return tool.Run();
  } catch (const std::exception& e) {
    std::fflush(stdout);
    std::fprintf(stderr, "vu-select: the run stops: %s\n", vuio::Printable(Reason(e)).c_str());
  } catch (...) {
    std::fflush(stdout);
    std::fprintf(stderr, "vu-select: the run stops: an unknown exception\n");
  }
  return 2;
}
