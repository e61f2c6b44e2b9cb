// vu-select: runs the event selection on event files in the JSON Lines
// event format and writes one result line per event line (docs/tools.md).
#include "EventDisplay.h"
#include "EventReader.h"
#include "OptionChecks.h"
#include "Progress.h"
#include "ResultWriter.h"
#include "SelectionSteps.h"
#include "T2Life.h"
#include "TVuEvent.h"
#include "kRy.h"
#include "kVu.h"

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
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
  bool fQualityCuts = false, fCheckT2 = false, fCheckT2CommsCrisis = false, fNewTriggers = false;
  bool fUseEA = false, fUseRadio = false, fUseUpgrades = false, fUseInfillStations = false, fUseDoublets = false,
       fUseMorva = false;
  std::vector<std::uint32_t> fBadStations;
  bool fInfill = false;
  bool fDebug = false;
  bool fLiteral = false;
  bool fSummary = false;
  std::string fDisplayDir;
  std::uint64_t fDisplayLimit = UINT64_MAX;
  bool fFailFast = false;
  std::vector<std::string> fFiles;
};

// Totals for the summary.
struct Summary {
  std::uint64_t fEvents = 0, fBad = 0, fT4 = 0, fSelected = 0, fT5 = 0, fIcrc2005 = 0;
  std::uint64_t fListEntries[5] = {0, 0, 0, 0, 0};
  std::uint64_t fShower = 0, fShowerKept = 0, fAccidental = 0, fAccidentalRemoved = 0;
  double fSeconds = 0;
};

// Names the SVG files: event-ID.svg, then event-ID-2.svg for a second event
// with the same id, and so on.
class DisplayNames {
public:
  std::string Next(unsigned id) {
    const int n = ++fSeen[id];
    return n == 1 ? fmt::format("event-{}.svg", id) : fmt::format("event-{}-{}.svg", id, n);
  }

private:
  std::map<unsigned, int> fSeen;
};

class SelectTool {
public:
  explicit SelectTool(const Options& options)
      : fOptions(options),
        fKey(options.fStationKey == "index" ? vuio::StationKey::kIndex : vuio::StationKey::kId),
        fProgress("vu-select") {}

  // 0, 1 or 2 as the exit status says.
  int Run();

private:
  bool Prepare();
  // false when the run must stop: a fatal error, or a bad line with --fail-fast.
  bool ProcessStream(std::istream& in, const std::string& name);
  bool ProcessLine(const std::string& line, std::uint64_t lineNumber, const std::string& name);
  bool WriteDisplay(const TVuEvent& event, const vuio::SelectionResult& result);
  void Count(const TVuEvent& event, const vuio::SelectionResult& result);
  void Message(const std::string& text);
  void Flush();
  void PrintSummary() const;

  const Options& fOptions;
  const vuio::StationKey fKey;
  vuio::EventParser fParser;
  vuio::InputEvent fInput;
  std::string fError;
  fmt::memory_buffer fOut;
  vuio::Progress fProgress;
  Summary fSummary;
  std::unique_ptr<T2Life> fT2Life;
  DisplayNames fDisplayNames;
  std::uint64_t fDisplayed = 0;
  bool fFatal = false;
  bool fAnyBad = false;
};

void SelectTool::Message(const std::string& text) {
  fProgress.Clear();
  std::fprintf(stderr, "%s\n", text.c_str());
}

void SelectTool::Flush() {
  if (fOut.size() == 0) return;
  if (std::fwrite(fOut.data(), 1, fOut.size(), stdout) != fOut.size() && !fFatal) {
    Message("vu-select: writing the results to standard output failed");
    fFatal = true;
  }
  fOut.clear();
}

// Opens what the run needs before the first event and applies the
// switches; false (after a message) when something is unusable.
bool SelectTool::Prepare() {
  if (!fOptions.fT2Life.empty()) {
    if (std::filesystem::is_directory(fOptions.fT2Life)) {
      Message(fmt::format("vu-select: cannot read the T2 life file {}: it is a directory", fOptions.fT2Life));
      return false;
    }
    fT2Life = std::make_unique<T2Life>(fOptions.fT2Life);
    if (!fT2Life->fFile.is_open()) {
      Message(fmt::format("vu-select: cannot read the T2 life file {}", fOptions.fT2Life));
      return false;
    }
    T2Life::gfT2Life = fT2Life.get();
  }
  for (const std::string& file : fOptions.fFiles) {
    if (file == "-") continue;
    std::error_code ignored;
    if (std::filesystem::is_directory(file, ignored)) {
      Message(fmt::format("vu-select: cannot read {}: it is a directory", file));
      return false;
    }
    if (!std::ifstream(file).is_open()) {
      Message(fmt::format("vu-select: cannot read {}", file));
      return false;
    }
  }
  if (!fOptions.fDisplayDir.empty()) {
    std::error_code error;
    std::filesystem::create_directories(fOptions.fDisplayDir, error);
    if (error || !std::filesystem::is_directory(fOptions.fDisplayDir)) {
      Message(fmt::format("vu-select: cannot create the display directory {}{}{}", fOptions.fDisplayDir,
                          error ? ": " : "", error ? error.message() : ""));
      return false;
    }
  }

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
  if (fOptions.fDebug) kRy::gDebug = 1;
  return true;
}

bool SelectTool::WriteDisplay(const TVuEvent& event, const vuio::SelectionResult& result) {
  const std::filesystem::path path =
      std::filesystem::path(fOptions.fDisplayDir) / fDisplayNames.Next(event.fEventId);
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << vuio::RenderEventDisplay(event, result, fInput);
  file.close();
  if (!file) {
    Message(fmt::format("vu-select: cannot write the event display {}", path.string()));
    return false;
  }
  ++fDisplayed;
  return true;
}

void SelectTool::Count(const TVuEvent& event, const vuio::SelectionResult& result) {
  Summary& s = fSummary;
  ++s.fEvents;
  s.fT4 += event.fT4Flags != 0 && event.fT4Flags != TVuEvent::kT4NotComputed;
  s.fSelected += result.fSelected;
  s.fT5 += result.fT5 != 0;
  s.fIcrc2005 += result.fIcrc2005;
  const std::vector<TCalibStation*>* lists[] = {&event.fCandidateStations, &event.fSecondaryStations,
                                                &event.fRejectedStations, &event.fAccidentalStations,
                                                &event.fLonelyStations};
  for (int l = 0; l < 5; ++l) s.fListEntries[l] += lists[l]->size();

  if (fInput.fTruth.empty()) return;
  std::vector<bool> candidate(event.fCalibStations.size(), false);
  for (const TCalibStation* station : event.fCandidateStations)
    candidate[static_cast<std::size_t>(station - event.fCalibStations.data())] = true;
  for (std::size_t i = 0; i < fInput.fTruth.size(); ++i) {
    if (fInput.fTruth[i] == vuio::Truth::kShower) {
      ++s.fShower;
      s.fShowerKept += candidate[i];
    } else if (fInput.fTruth[i] == vuio::Truth::kAccidental) {
      ++s.fAccidental;
      s.fAccidentalRemoved += !candidate[i];
    }
  }
}

bool SelectTool::ProcessLine(const std::string& line, std::uint64_t lineNumber, const std::string& name) {
  if (!fParser.Parse(line, fInput, fError)) {
    ++fSummary.fBad;
    fAnyBad = true;
    vuio::AppendError(fOut, lineNumber, fError);
    Message(fmt::format("{}:{}: {}", name, lineNumber, fError));
    return !fOptions.fFailFast;
  }

  TVuEvent event(fInput.fEvent);
  vuio::ApplyModes(event, fInput, fOptions.fInfill);

  vuio::SelectionResult result;
  result.fSelection = fOptions.fSelectionName;
  result.fSelected = vuio::RunSelection(event, fOptions.fSelection, fOptions.fTopDownNewTriggers);
  vuio::AskQuality(event, result);
  if (fInput.fHasCore) result.fPosterior = vuio::PosteriorTests(event, fInput.fCoreX, fInput.fCoreY);

  vuio::AppendResult(fOut, event, result, fKey);
  if (fOut.size() > (1u << 20)) Flush();
  Count(event, result);
  if (!fOptions.fDisplayDir.empty() && fDisplayed < fOptions.fDisplayLimit && !WriteDisplay(event, result)) {
    fFatal = true;
    return false;
  }
  return !fFatal;
}

bool SelectTool::ProcessStream(std::istream& in, const std::string& name) {
  vuio::LineReader reader(in);
  std::string line;
  while (reader.Next(line)) {
    if (vuio::IsBlankLine(line)) continue;
    const bool goOn = ProcessLine(line, reader.LineNumber(), name);
    fProgress.Update(fSummary.fEvents + fSummary.fBad);
    if (!goOn) return false;
  }
  if (reader.ReadError()) {
    Message(fmt::format("vu-select: reading {} failed after line {}", name, reader.LineNumber()));
    fFatal = true;
    return false;
  }
  return true;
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
  const auto percent = [](std::uint64_t part, std::uint64_t whole) {
    return whole ? fmt::format("{:.1f}%", 100.0 * static_cast<double>(part) / static_cast<double>(whole))
                 : std::string("n/a");
  };
  if (s.fShower + s.fAccidental > 0)
    text += fmt::format(
        "  simulated truth ({}): {} of {} shower stations kept as candidates, {} of {} accidental stations "
        "removed\n",
        fOptions.fSelectionName, percent(s.fShowerKept, s.fShower), s.fShower,
        percent(s.fAccidentalRemoved, s.fAccidental), s.fAccidental);
  text += fmt::format("  time:             {:.2f} s, {:.0f} events/s\n", s.fSeconds,
                      s.fSeconds > 0 ? static_cast<double>(s.fEvents + s.fBad) / s.fSeconds : 0.0);
  if (!fOptions.fDisplayDir.empty())
    text += fmt::format("  event displays:   {} in {}\n", fDisplayed, fOptions.fDisplayDir);
  std::fputs(text.c_str(), stderr);
}

int SelectTool::Run() {
  if (!Prepare()) return 2;
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::string> files = fOptions.fFiles;
  if (files.empty()) files.push_back("-");
  for (const std::string& file : files) {
    bool goOn = true;
    if (file == "-") {
      goOn = ProcessStream(std::cin, "-");
    } else {
      std::ifstream in(file, std::ios::binary);
      if (!in.is_open()) {
        Message(fmt::format("vu-select: cannot read {}", file));
        fFatal = true;
        break;
      }
      goOn = ProcessStream(in, file);
    }
    if (!goOn) break;
  }
  Flush();
  if (std::fflush(stdout) != 0 && !fFatal) {
    Message("vu-select: writing the results to standard output failed");
    fFatal = true;
  }
  fProgress.Finish();
  fSummary.fSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (fOptions.fSummary) PrintSummary();
  if (fFatal) return 2;
  return fAnyBad ? 1 : 0;
}

// --search-budget N: at most N pattern checks in one top-down selection.
void AddSearchBudgetOption(CLI::App& app) {
  app.add_option_function<unsigned long long>(
         "--search-budget", [](unsigned long long checks) { kVu::UseSearchBudget(checks); },
         "at most N pattern checks per top-down selection (0: no limit); an event that needs more is not "
         "selected and its result says \"search_truncated\": true")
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
  app.add_option("--bad-station", o.fBadStations, "station id declared bad (repeatable)")
      ->check(CLI::Range(std::uint32_t{0}, UINT32_MAX));
  app.add_flag("--infill", o.fInfill, "every event on the infill grid");
  app.add_flag("--debug", o.fDebug, "library diagnostics on");
  app.add_flag("--literal", o.fLiteral, "run the literal, step-by-step searches (same results, slower)");
  AddSearchBudgetOption(app);
  app.add_flag("--summary", o.fSummary, "a summary on standard error at the end");
  app.add_option("--display", o.fDisplayDir, "write one SVG event display per event into DIR");
  app.add_option("--display-limit", o.fDisplayLimit, "at most N event displays (default: one per event)")
      ->check(vutools::NotNegative());
  app.add_flag("--fail-fast", o.fFailFast, "stop at the first bad line");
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
  std::cout.rdbuf(std::cerr.rdbuf());
  std::setvbuf(stdout, nullptr, _IOFBF, 1 << 16);
  SelectTool tool(o);
  return tool.Run();
}
