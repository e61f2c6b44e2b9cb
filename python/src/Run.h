// One selection run of the Python package: what one vu-select process does
// with its inputs, the same steps on the same lines, giving the result
// lines, the result tables as columns and the drawings asked for.
//
// The library keeps its configuration per process: the switches and
// bad-station list of kVu, kVu::IsInit (the first event initialised
// configures the special station sets), the status-file reader
// T2Life::gfT2Life with its read position, and the debug level kRy::gDebug.
// A run takes all of it over while it is open: Open() saves it, sets it as
// it stands at the start of a fresh vu-select process given the same
// options, and Close() puts back what was there before.  Runs are taken in
// turn: Open() waits until no other run of the process is open.
#ifndef VU_PYTHON_RUN_H
#define VU_PYTHON_RUN_H

#include "ColumnTable.h"
#include "DisplayWriter.h"
#include "EventReader.h"
#include "LineSource.h"
#include "MoveRecord.h"
#include "ResultWriter.h"
#include "SelectionSteps.h"
#include "StatusFile.h"
#include "T2Life.h"

#include <fmt/format.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace vupy {

// The switches of kVu that a run sets, all off by default (as in a fresh
// process).
struct Switches {
  bool fQualityCuts = false, fCheckT2 = false, fCheckT2CommsCrisis = false, fNewTriggers = false;
  bool fUseEA = false, fUseRadio = false, fUseUpgrades = false, fUseInfillStations = false, fUseDoublets = false,
       fUseMorva = false;
  bool fLiteral = false;
  unsigned long long fSearchBudget = 0;
  std::vector<std::uint32_t> fBadStations;
};

struct RunOptions {
  std::string fSelection = "official";
  bool fTopDownNewTriggers = false;
  std::string fStationKey = "id";
  // The status file: absent as vu-select without --t2life (T2Life.txt in
  // the working directory when there is one), empty for none.
  std::optional<std::string> fT2Life;
  bool fAcceptBadT2Life = false;
  Switches fSwitches;
  bool fInfill = false;
  bool fDebug = false;
  bool fExplain = false;
  bool fTruth = true;
  bool fRecords = true;  // keep the result lines
  bool fTables = true;   // keep the tables
  bool fReasons = false;  // with the reason of each station's last move
  bool fFailFast = false;
  std::set<std::uint32_t> fDisplayIds;  // draw the events of these ids
  std::string fArray;                   // the array layout for the drawings
};

// A bad line: where and what.
struct BadLine {
  std::string fSource;
  std::uint64_t fLine = 0;
  std::optional<std::uint32_t> fId;
  std::string fError;
};

// A run stopped by a bad line under fFailFast.
struct BadLineError : std::runtime_error {
  explicit BadLineError(BadLine bad)
      : std::runtime_error(fmt::format("{}:{}: {}", bad.fSource, bad.fLine, bad.fError)), fBad(std::move(bad)) {}
  BadLine fBad;
};

// An input or output that cannot be used, said as vu-select says it.
struct RunError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class Run {
public:
  // Throws std::invalid_argument for an unknown selection or station key.
  explicit Run(RunOptions options);
  ~Run();
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  // Takes over the library's process-wide state (see above) and opens the
  // status file; throws RunError when the status file or the layout is
  // unusable (nothing is then taken over).
  void Open();
  // Puts back the state found by Open; nothing when not open.
  void Close();

  // Starts reading a file; throws RunError when it cannot be read.
  void StartFile(const std::string& path);
  // Processes up to `maxLines` lines of the file started last; false once
  // it has ended.  Throws RunError when reading it fails, BadLineError for
  // a bad line under fFailFast.
  bool ProcessFile(std::uint64_t maxLines);
  std::uint64_t FileBytesRead() const { return fSource ? fSource->BytesRead() : 0; }

  // Processes lines given one by one, numbered by the caller, named
  // `source` in errors.
  void ProcessLine(const std::string& line, std::uint64_t lineNumber, const std::string& source);

  std::uint64_t Events() const { return fEvents; }
  std::uint64_t Bad() const { return fBad.size(); }
  const std::vector<BadLine>& BadLines() const { return fBad; }
  const vuio::CoverageTally& Coverage() const { return fCoverage; }
  // The status file in use, "" for none.
  const std::string& StatusName() const { return fStatusName; }
  // Messages as vu-select writes them on standard error, without its name.
  const std::vector<std::string>& Messages() const { return fMessages; }
  std::vector<std::string> CoverageMessages() const;

  // The result lines so far, with their line breaks, in blocks of about
  // 1 MiB (a block is never copied to grow).
  const std::vector<std::string>& Records();
  void ClearRecords();
  ColumnTable& Tables() { return fTables; }
  // Per event row: the input it came from (index into Sources(), each
  // input named once) and its line number there.
  const std::vector<std::uint32_t>& RowSources() const { return fRowSource; }
  const std::vector<std::uint64_t>& RowLines() const { return fRowLine; }
  const std::vector<std::string>& Sources() const { return fSources; }
  // The drawings of the events asked for, in input order: name, SVG.
  const std::vector<std::pair<std::string, std::string>>& Drawings() const { return fDrawings; }

private:
  struct SavedState;

  void PrepareStatusFile();
  void StatusFileProblem(const std::string& path, const std::string& problem);
  void ApplySwitches() const;
  void Draw(const TVuEvent& event, const vuio::SelectionResult& result);
  std::uint32_t SourceIndex(const std::string& source);

  RunOptions fOptions;
  vuio::Selection fSelection = vuio::Selection::kOfficial;
  vuio::StationKey fKey = vuio::StationKey::kId;
  std::unique_lock<std::mutex> fLock;
  std::unique_ptr<SavedState> fSaved;
  std::unique_ptr<T2Life> fReader;
  std::string fStatusName;
  std::optional<vuio::ArrayLayout> fLayout;

  vuio::EventParser fParser;
  vuio::InputEvent fInput;
  vuio::MoveRecord fRecord;
  std::string fError;
  fmt::memory_buffer fOut;  // the lines after the last block
  std::vector<std::string> fRecordBlocks;
  ColumnTable fTables;
  std::vector<std::uint32_t> fRowSource;
  std::vector<std::uint64_t> fRowLine;
  std::vector<std::string> fSources;
  std::vector<BadLine> fBad;
  std::uint64_t fEvents = 0;
  vuio::CoverageTally fCoverage;
  std::vector<std::string> fMessages;
  std::map<std::uint32_t, int> fDrawn;
  std::vector<std::pair<std::string, std::string>> fDrawings;

  // The file being read.
  int fFd = -1;
  std::string fFileName;
  std::unique_ptr<vuio::LineSource> fSource;
  std::string fLine;
};

}  // namespace vupy

#endif
