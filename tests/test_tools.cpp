// vu-select and vu-sim run end to end on small files: exit status, result
// lines on standard output, messages on standard error, options, the
// station-status report, compressed input, stop signals, determinism of the
// simulator and the event displays of a simulated run.
#include "GzipSupport.h"
#include "TestSupport.h"

#include "Direction.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <simdjson.h>
#include <zlib.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// What a finished child process leaves behind, filled in by FinishProgram. A start that failed, or
// a program ended by a signal such as SIGALRM, keeps the -1, so that it matches none of the exit
// statuses that the tests expect.
struct RunResult {
  int fStatus = -1;  // exit status; -1 when the program did not exit normally
  std::string fOut, fErr;

  // Splits standard output at line ends. A final line end adds no empty entry, a last line without
  // one still counts, and blank lines in between are kept, so the size is the number of result
  // lines. Empty output gives an empty vector.
  std::vector<std::string> OutLines() const {
    std::vector<std::string> lines;
    std::istringstream in(fOut);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
};

// Reads the file as raw bytes, so that outputs can be compared byte for byte. A file that cannot
// be opened gives the empty string, just as an empty file does.
// StopSignalsEndTheRunAfterCompleteLines relies on this when it polls run.out, which may not exist
// yet.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Starts `args` (program first) with standard input from `in`, standard
// output and error into files of `scratch`, in `cwd`; `setup` runs in the
// child before the program starts (resource limits).
pid_t StartProgram(const std::vector<std::string>& args, const vutest::ScratchDir& scratch, int in,
                   const fs::path& cwd = {}, const std::function<void()>& setup = {}) {
  // The names are fixed, so one scratch directory serves one started program at a time:
  // FinishProgram has to collect the output before the next StartProgram, which removes both
  // files.
  const fs::path outPath = scratch.Path() / "run.out", errPath = scratch.Path() / "run.err";
  // Gone before the start, so that nobody reads those of an earlier run.
  std::error_code ignored;
  // The overload with an error code keeps remove from throwing; on the first run of a test there
  // is nothing to remove.
  fs::remove(outPath, ignored);
  fs::remove(errPath, ignored);
  // The child must not return from this function, or a second copy of the test program would go on
  // running the tests. Each path below ends in execv or _exit, and _exit leaves the output buffers
  // inherited from the parent unflushed.
  const pid_t pid = fork();
  if (pid == 0) {
    // Both files are opened before chdir and before `setup`. A setup that changes the user or
    // limits file sizes therefore cannot prevent the opening, and the program inherits descriptors
    // that are already usable.
    const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // A negative `in` comes from a failed open in the caller and ends here too. Status 127 is what
    // shells use for a command that could not be run, and no test expects it, so a broken start
    // shows up as a wrong exit status.
    if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(127);
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(127);
    // Runs after the redirections because a setup may replace them: the full-disk test points
    // standard output at /dev/null here, which an earlier call would lose to the dup2 above.
    if (setup) setup();
    std::vector<char*> argv;
    // The pointers refer to the strings in `args`, which live until execv replaces the process.
    // The cast is needed because execv takes pointers to non-const characters. The list must end
    // with a null pointer.
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    // execv does not search PATH, so the first argument has to be a path to the program. It
    // returns only on failure, and the _exit below then reports it.
    execv(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

// Waits for a program started by StartProgram and collects its output;
// `usage`, when given, receives the resources it used.
RunResult FinishProgram(pid_t pid, const vutest::ScratchDir& scratch, struct rusage* usage = nullptr) {
  // wait4 is used rather than waitpid because it also reports the resources of this one child,
  // which the memory test reads. The test pid > 0 matters: after a failed fork the pid is -1, and
  // waiting for that would reap any other child, such as a test's writer process.
  RunResult result;
  int status = 0;
  struct rusage ignored {};
  if (pid > 0 && wait4(pid, &status, 0, usage ? usage : &ignored) == pid && WIFEXITED(status))
    result.fStatus = WEXITSTATUS(status);
  // Both files are read after the wait, when the program can write no more, so the result is its
  // complete output.
  result.fOut = ReadFile(scratch.Path() / "run.out");
  result.fErr = ReadFile(scratch.Path() / "run.err");
  return result;
}

// Runs `args` (program first) with standard input from `input`, in `cwd`.
RunResult RunProgram(const std::vector<std::string>& args, const vutest::ScratchDir& scratch,
                     const std::string& input = "/dev/null", const fs::path& cwd = {},
                     const std::function<void()>& setup = {}) {
  // Close-on-exec applies to this descriptor, not to the copy that dup2 makes at descriptor 0, so
  // the program gets its standard input and no stray second descriptor. A failed open is passed on
  // as -1 and ends as status 127.
  const int in = open(input.c_str(), O_RDONLY | O_CLOEXEC);
  const pid_t pid = StartProgram(args, scratch, in, cwd, setup);
  // The child has its own copy since the fork, so the parent gives up its descriptor before it
  // waits.
  if (in >= 0) close(in);
  return FinishProgram(pid, scratch);
}

// Polls until `done` holds; false when it did not within a minute.
template <class Done>
bool WaitFor(Done done) {
  // The steady clock is not affected by changes of the system time. The deadline is checked after
  // `done` has failed, so the condition is tried at least once, and then about every 10 ms.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    usleep(10000);
  }
  return true;
}

// A compact vertical shower on three neighbouring stations, optionally
// with a core, and one distant accidental station.
std::string GoodEvent(unsigned id, bool withCore, unsigned second = 1000000000) {
  // The three shower stations form a triangle with sides of 1500 m (750 and 1299 give 1499.97) and
  // times within 20 ns. A plane through these times predicts 1000 + 60 - 60 = 1000 ns at station
  // 104, so its 30000 ns are 29000 ns late, the residual that the explain test expects. Other
  // tests cut and replace pieces of this text, so its spacing and member order matter to them.
  std::string line = "{\"id\": " + std::to_string(id) + ", \"gps_second\": " + std::to_string(second);
  // The core (750, 400) lies inside the triangle of 101, 102 and 103. Without this member the
  // result line has no "posterior".
  if (withCore) line += ", \"core\": {\"x\": 750, \"y\": 400}";
  line += ", \"stations\": [";
  const struct {
    unsigned id;
    double x, y;
    int ns;
    const char* truth;
  } stations[] = {{101, 0, 0, 1000, "shower"},
                  {102, 1500, 0, 1010, "shower"},
                  {103, 750, 1299, 990, "shower"},
                  {104, 9000, 5196, 30000, "accidental"}};
  // The separator is left out before id 101, which therefore has to stay the first entry. Trigger
  // bits 514 are 0x202 and so meet the classic mask 0x303 used further down. The coordinates come
  // out with six decimals, as in 1299.000000.
  for (const auto& s : stations)
    line += std::string(s.id == 101 ? "" : ", ") + "{\"id\": " + std::to_string(s.id) + ", \"x\": " +
            std::to_string(s.x) + ", \"y\": " + std::to_string(s.y) +
            ", \"z\": 1400, \"trigger_bits\": 514, \"trigger_type\": 3, \"tot\": true, \"gps_nanosecond\": " +
            std::to_string(s.ns) + ", \"signal\": 20, \"truth\": \"" + s.truth + "\"}";
  // The text thus ends in a station's closing brace followed by these two characters.
  // JobsWriteWhatOneJobWrites counts back three characters from the end to add a member to the
  // last station.
  return line + "]}";
}

// The element points into memory owned by `parser` and is valid until that parser parses again.
// Read what you need from one line before parsing the next. A parse error is recorded as a test
// failure that shows the line, and the function still returns.
simdjson::dom::element ParseJson(simdjson::dom::parser& parser, const std::string& line) {
  simdjson::dom::element element;
  const auto error = parser.parse(line).get(element);
  EXPECT_EQ(error, simdjson::SUCCESS) << line;
  return element;
}

// Every test gets a fixture of its own, and with it a fresh scratch directory and parser. Both
// tools are started with the scratch directory as working directory, so relative names such as
// "svg" or "sim" in the arguments end up there and one test does not see the files of another.
class Tools : public ::testing::Test {
protected:
  // Takes the arguments without the program, by value, because the path of the tool is put in
  // front of them. The call blocks until the tool ends; tests that must act while it runs use
  // StartProgram and FinishProgram instead.
  RunResult Select(std::vector<std::string> args, const std::string& input = "/dev/null",
                   const std::function<void()>& setup = {}) {
    args.insert(args.begin(), VU_SELECT_PATH);
    // Never the working directory's T2 life file: a scratch directory has none.
    return RunProgram(args, fScratch, input, fScratch.Path(), setup);
  }
  // Same as Select for the simulator, whose standard input is always /dev/null. A relative --out
  // directory is created inside the scratch directory.
  RunResult Sim(std::vector<std::string> args, const std::function<void()>& setup = {}) {
    args.insert(args.begin(), VU_SIM_PATH);
    return RunProgram(args, fScratch, "/dev/null", fScratch.Path(), setup);
  }
  // Ends each line, the last one too, with a line end, so that element n of the list is line n + 1
  // of the file. Returns the path to pass to a tool. Tests that need a file without a final line
  // end call fScratch.Write directly.
  std::string Write(const std::string& name, const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return fScratch.Write(name, text);
  }

  vutest::ScratchDir fScratch;
  // Shared by all ParseJson calls of a test, so each call invalidates the elements from the call
  // before.
  simdjson::dom::parser fParser;
};

TEST_F(Tools, BadLinesAreReportedInPlaceAndTheRunGoesOn) {
  const std::string file =
      Write("mixed.jsonl", {GoodEvent(1, false), "", "{\"gps_second\": 1, \"stations\": []}", GoodEvent(2, true),
                            "{not json", "   ", "{\"id\": 9, \"gps_second\": 1, \"stations\": [{\"id\": 1}]}",
                            GoodEvent(3, false).substr(0, 80)});
  const RunResult r = Select({file});
  EXPECT_EQ(r.fStatus, 1);
  const std::vector<std::string> lines = r.OutLines();
  ASSERT_EQ(lines.size(), 6u) << r.fOut;
  EXPECT_EQ(int64_t(ParseJson(fParser, lines[0])["id"]), 1);
  EXPECT_EQ(lines[1], "{\"line\": 3, \"error\": \"id: missing (required)\"}");
  EXPECT_EQ(int64_t(ParseJson(fParser, lines[2])["id"]), 2);
  EXPECT_EQ(int64_t(ParseJson(fParser, lines[3])["line"]), 5);
  // The id of a bad line, when it can be read, also of a line cut short.
  EXPECT_EQ(lines[4], "{\"line\": 7, \"id\": 9, \"error\": \"stations[0].x: missing (required)\"}");
  // Only the start is compared, since the rest of the message is the detail of the JSON error.
  EXPECT_EQ(lines[5].rfind("{\"line\": 8, \"id\": 3, \"error\": \"not valid JSON", 0), 0u) << lines[5];
  EXPECT_NE(r.fErr.find(file + ":3: id: missing (required)\n"), std::string::npos) << r.fErr;
  EXPECT_NE(r.fErr.find(file + ":5: not valid JSON"), std::string::npos) << r.fErr;
  EXPECT_EQ(r.fErr.find('\r'), std::string::npos) << "no progress line when standard error is a file";

  const RunResult fast = Select({"--fail-fast", file});
  EXPECT_EQ(fast.fStatus, 1);
  EXPECT_EQ(fast.OutLines().size(), 2u) << fast.fOut;
  EXPECT_EQ(fast.fErr.find(":5:"), std::string::npos) << fast.fErr;
}

TEST_F(Tools, ResultLinesCarryTheSelection) {
  const std::string file = Write("good.jsonl", {GoodEvent(1, true), GoodEvent(2, false)});
  const RunResult r = Select({file});
  EXPECT_EQ(r.fStatus, 0) << r.fErr;
  const std::vector<std::string> lines = r.OutLines();
  ASSERT_EQ(lines.size(), 2u);
  simdjson::dom::element first = ParseJson(fParser, lines[0]);
  // The elements of `first` are used up to the point where `second` is parsed, which reuses the
  // same parser.
  EXPECT_EQ(std::string_view(first["selection"]), "official");
  EXPECT_TRUE(bool(first["selected"]));
  EXPECT_EQ(uint64_t(first["t4"]), 2u);
  // The core lies in the triangle; only three stations lie within two crowns.
  EXPECT_TRUE(bool(first["posterior"]["old"]));
  EXPECT_TRUE(bool(first["posterior"]["grid"]));
  EXPECT_EQ(int64_t(first["posterior"]["graded"]), 0);
  EXPECT_EQ(int64_t(first["neighbours"]), 2);
  EXPECT_EQ(uint64_t(first["hottest"]), 101u);
  std::vector<uint64_t> candidates;
  for (simdjson::dom::element id : first["stations"]["candidate"].get_array()) candidates.push_back(uint64_t(id));
  EXPECT_EQ(candidates, (std::vector<uint64_t>{101, 102, 103}));
  EXPECT_EQ(first["stations"]["accidental"].get_array().size(), 1u);
  simdjson::dom::element second = ParseJson(fParser, lines[1]);
  // error() asks whether the field is there without throwing, whereas converting a missing field
  // to a value would throw. The same check is used below for "search_truncated".
  EXPECT_EQ(second["posterior"].error(), simdjson::NO_SUCH_FIELD) << "posterior only for an event with a core";

  // With the key "index" a station is named by its place in the event's list, so 101 to 104 become
  // 0 to 3.
  const RunResult byIndex = Select({"--station-key", "index", "--selection", "none", file});
  EXPECT_EQ(byIndex.fStatus, 0) << byIndex.fErr;
  EXPECT_NE(byIndex.fOut.find("\"selection\": \"none\""), std::string::npos);
  // T4 alone sets no station aside: the distant station stays a candidate.
  EXPECT_NE(byIndex.fOut.find("\"candidate\": [0, 1, 2, 3]"), std::string::npos) << byIndex.fOut;

  // Every selection keeps the shower and sets the distant station aside.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"--selection", "topdown"}, {"--selection", "topdown", "--topdown-new-triggers"},
           {"--selection", "experimental"}}) {
    // The file goes into a copy, so that `args` keeps just the options; args[1] is the name of the
    // selection and is compared with the result and used in messages.
    std::vector<std::string> withFile = args;
    withFile.push_back(file);
    const RunResult other = Select(withFile);
    EXPECT_EQ(other.fStatus, 0) << args[1] << "\n" << other.fErr;
    ASSERT_EQ(other.OutLines().size(), 2u) << args[1];
    simdjson::dom::element result = ParseJson(fParser, other.OutLines()[0]);
    EXPECT_EQ(std::string_view(result["selection"]), args[1]);
    EXPECT_TRUE(bool(result["selected"])) << other.fOut;
    EXPECT_NE(other.fOut.find("\"candidate\": [101, 102, 103]"), std::string::npos) << other.fOut;
    EXPECT_EQ(result["search_truncated"].error(), simdjson::NO_SUCH_FIELD) << other.fOut;
  }
  // Within a budget of one triplet the experimental T4 finds the shower's
  // seed, decides on it and says that it stopped.
  const RunResult budgeted = Select({"--selection", "experimental", "--search-budget", "1", file});
  EXPECT_EQ(budgeted.fStatus, 0) << budgeted.fErr;
  ASSERT_EQ(budgeted.OutLines().size(), 2u);
  simdjson::dom::element truncated = ParseJson(fParser, budgeted.OutLines()[0]);
  EXPECT_TRUE(bool(truncated["selected"])) << budgeted.fOut;
  EXPECT_TRUE(bool(truncated["search_truncated"])) << budgeted.fOut;
  // The summary counts the events that stopped at the budget.
  const RunResult summarised = Select({"--selection", "experimental", "--search-budget", "1", "--summary", file});
  EXPECT_NE(summarised.fErr.find("search budget:    2 events truncated at 1"), std::string::npos) << summarised.fErr;

  // Standard input, with no file or with "-", gives the same lines.
  EXPECT_EQ(Select({}, file).fOut, r.fOut);
  EXPECT_EQ(Select({"-"}, file).fOut, r.fOut);
}

// The literal and the fast searches write the same bytes for every
// selection, on both grids with many accidental stations and with the
// station status in use.
TEST_F(Tools, LiteralSearchesWriteTheSameResults) {
  // Both passes write to the same directory "sim", and the second replaces the files of the first.
  // Each pass therefore finishes its selections before the next simulation starts. The seed is
  // fixed, so a difference can be reproduced.
  for (const bool infill : {false, true}) {
    std::vector<std::string> sim = {"--events", "150", "--seed", "7", "--accidentals", infill ? "4" : "6",
                                    "--lightning-fraction", "0.05", "--out", "sim"};
    if (infill) sim.push_back("--infill");
    ASSERT_EQ(Sim(sim).fStatus, 0);
    const std::string events = (fScratch.Path() / "sim" / "events.jsonl").string();
    const std::string status = (fScratch.Path() / "sim" / "T2Life.txt").string();
    for (const char* selection : {"official", "topdown", "experimental", "none"}) {
      const RunResult fast = Select({"--selection", selection, "--explain", "--t2life", status, events});
      const RunResult literal =
          Select({"--selection", selection, "--explain", "--literal", "--t2life", status, events});
      ASSERT_EQ(fast.fStatus, 0) << fast.fErr;
      EXPECT_EQ(literal.fStatus, 0) << literal.fErr;
      EXPECT_EQ(fast.OutLines().size(), 150u) << selection;
      // Comparing inside EXPECT_TRUE keeps a failure from printing two outputs of 150 lines with
      // explanations; the message names the selection and grid instead.
      EXPECT_TRUE(fast.fOut == literal.fOut) << selection << (infill ? " infill" : "");
    }
  }
}

TEST_F(Tools, StandardOutputCarriesOnlyResultLines) {
  // Quality masks 0 and 0 make the library write its "error mask" line.
  std::string event = GoodEvent(3, false);
  // Ends in two closing braces: the first closes "pmt", the second stands in for the brace of
  // station 101 that the next statement overwrites.
  const std::string pmt = ", \"pmt\": {\"good_mask\": 0, \"good_mask2\": 0}}";
  // Replaces one character, the closing brace of station 101, found by the start of station 102
  // after it. The new member so lands inside the first station record.
  event.replace(event.find("}, {\"id\": 102"), 1, pmt);
  // A replacement of length 0 is an insertion: the two event members go in front of the station
  // list.
  event.replace(event.find(", \"stations\""), 0, ", \"quality_cuts\": true, \"error_mask\": 5");
  const std::string file = Write("cuts.jsonl", {event});
  const RunResult r = Select({"--quality-cuts", "--summary", file});
  EXPECT_EQ(r.fStatus, 0) << r.fErr;
  // The library's line goes to standard output on its own account, yet it has to arrive on
  // standard error here. Standard output must hold exactly one line, the result, for programs that
  // parse it.
  ASSERT_EQ(r.OutLines().size(), 1u) << r.fOut;
  EXPECT_EQ(r.fOut.rfind("{\"id\": 3,", 0), 0u);
  EXPECT_NE(r.fOut.find("\"quality_cut_removed\": true"), std::string::npos) << r.fOut;
  EXPECT_NE(r.fErr.find("error mask 5\n"), std::string::npos) << r.fErr;
  EXPECT_NE(r.fErr.find("vu-select summary"), std::string::npos) << r.fErr;
}

TEST_F(Tools, LinesAreCountedPerFile) {
  const std::string a = Write("a.jsonl", {"[]", GoodEvent(1, false)});
  const std::string b = Write("b.jsonl", {"", "7"});
  const RunResult r = Select({a, b});
  EXPECT_EQ(r.fStatus, 1);
  const std::vector<std::string> lines = r.OutLines();
  ASSERT_EQ(lines.size(), 3u) << r.fOut;
  EXPECT_EQ(lines[0], "{\"line\": 1, \"error\": \"not a JSON object: found an array\"}");
  EXPECT_EQ(lines[2], "{\"line\": 2, \"error\": \"not a JSON object: found a number\"}");
  EXPECT_NE(r.fErr.find(a + ":1: not a JSON object"), std::string::npos) << r.fErr;
  EXPECT_NE(r.fErr.find(b + ":2: not a JSON object"), std::string::npos) << r.fErr;
}

// Status 2 means that the run could not be done, as opposed to 1 for bad lines. Standard output
// must stay empty in all these cases, also where a good file is named before a missing one, so
// nothing may be written until options, inputs and outputs have been checked.
TEST_F(Tools, UnusableOptionsAndFilesExitTwo) {
  const std::string good = Write("good.jsonl", {GoodEvent(1, false)});
  // A regular file used as if it were a directory: no path below it can be created, which holds
  // for root too, unlike a directory without write permission.
  const std::string plainFile = fScratch.Write("plain.txt", "x");
  const std::vector<std::vector<std::string>> cases = {
      {"/nonexistent/events.jsonl"},
      {fScratch.Path().string()},
      {good, "/nonexistent/events.jsonl"},
      {"--no-such-option", good},
      {"--selection", "bogus", good},
      {"--station-key", "name", good},
      {"--bad-station", "-1", good},
      {"--display-limit", "-1", "--display", "svg", good},
      {"--t2life", "/nonexistent/T2Life.txt", good},
      {"--display", plainFile + "/svg", good},
      {"--output", "results.txt", good},
      {"--output", plainFile + "/results.h5", good},
      {"--output", plainFile + "/results.csv", good},
  };
  // The second argument is optional in the message, since the first cases consist of a file name
  // alone.
  for (const std::vector<std::string>& args : cases) {
    const RunResult r = Select(args);
    EXPECT_EQ(r.fStatus, 2) << args[0] << " " << (args.size() > 1 ? args[1] : "") << "\n" << r.fErr;
    EXPECT_EQ(r.fOut, "") << args[0];
    EXPECT_FALSE(r.fErr.empty()) << args[0];
  }
}

// Display files replace whatever stands at their names and never write
// through it: a planted link is replaced and its target left alone, a
// dangling one creates nothing.  The display directory may itself be a
// link (it is used as named); a directory in the place of a display stops
// the run.  No temporary file stays behind.
TEST_F(Tools, DisplaysNeverWriteThroughLinks) {
  // Two events, so that one display name is a link to an existing file and the other a link to a
  // missing one.
  const std::string events = Write("events.jsonl", {GoodEvent(1, false), GoodEvent(2, false)});
  const fs::path target = fScratch.Write("precious.txt", "precious\n");
  const fs::path real = fScratch.Path() / "real";
  fs::create_directory(real);
  fs::create_directory_symlink(real, fScratch.Path() / "svg");
  fs::create_symlink(target, real / "event-1.svg");
  // Opening this name for writing in the usual way would follow the link and create created.txt,
  // whose absence is checked after the run.
  fs::create_symlink(fScratch.Path() / "created.txt", real / "event-2.svg");
  fs::create_symlink(target, fScratch.Path() / "sheet.html");
  // Collects the entries into a set, because the order in which a directory is listed is not
  // defined. Comparing whole sets also catches leftover temporary files, which a check for the
  // expected names alone would miss.
  const auto names = [](const fs::path& dir) {
    std::set<std::string> found;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir)) found.insert(entry.path().filename());
    return found;
  };

  const RunResult r = Select({"--display", "svg", "--display-sheet", "sheet.html", events});
  ASSERT_EQ(r.fStatus, 0) << r.fErr;
  EXPECT_EQ(ReadFile(target), "precious\n");
  EXPECT_FALSE(fs::exists(fScratch.Path() / "created.txt"));
  for (const fs::path& file : {real / "event-1.svg", real / "event-2.svg", fScratch.Path() / "sheet.html"}) {
    EXPECT_FALSE(fs::is_symlink(file)) << file;
    EXPECT_TRUE(fs::is_regular_file(file)) << file;
  }
  EXPECT_EQ(ReadFile(real / "event-2.svg").rfind("<?xml", 0), 0u);
  EXPECT_EQ(ReadFile(fScratch.Path() / "sheet.html").rfind("<!DOCTYPE html>", 0), 0u);
  EXPECT_EQ(names(real), (std::set<std::string>{"event-1.svg", "event-2.svg"}));

  // A directory cannot be replaced by a file, so the write fails after the run has started. The
  // names are listed again afterwards, because the failed path must leave no temporary file
  // either.
  fs::create_directory(real / "event-3.svg");
  const RunResult blocked = Select({"--display", "svg", Write("three.jsonl", {GoodEvent(3, false)})});
  EXPECT_EQ(blocked.fStatus, 2);
  EXPECT_NE(blocked.fErr.find("vu-select: cannot write the event display svg/event-3.svg: Is a directory"),
            std::string::npos)
      << blocked.fErr;
  EXPECT_EQ(names(real), (std::set<std::string>{"event-1.svg", "event-2.svg", "event-3.svg"}));
  EXPECT_TRUE(fs::is_empty(real / "event-3.svg"));
}

// A default limit keeps a large file from giving one display per event;
// one line says when the limit leaves events out.
TEST_F(Tools, DisplayLimitIsModestByDefaultAndSaysWhenReached) {
  // The 102 events are just above the default limit of 100, enough to show the limit at work and
  // to check which limits leave nothing out.
  std::vector<std::string> lines;
  for (unsigned id = 1; id <= 102; ++id) lines.push_back(GoodEvent(id, false));
  const std::string events = Write("many.jsonl", lines);
  const std::string notice = "vu-select: display limit reached: ";
  // A limit of 0 draws every event. A limit of 102 equals the number of events and leaves none
  // out, so it gives no notice. The last value is the largest 64-bit unsigned number, 2^64 - 1,
  // and has to be accepted.
  const struct {
    std::vector<std::string> fLimit;
    long fDrawn;
  } cases[] = {{{}, 100}, {{"--display-limit", "0"}, 102}, {{"--display-limit", "102"}, 102},
               {{"--display-limit", "5"}, 5}, {{"--display-limit", "18446744073709551615"}, 102}};
  int run = 0;
  for (const auto& c : cases) {
    // Each case draws into a directory of its own, since the files are counted and those of an
    // earlier case would add to the count.
    const std::string dir = "svg" + std::to_string(++run);
    std::vector<std::string> args = c.fLimit;
    args.insert(args.end(), {"--display", dir, events});
    const RunResult r = Select(args);
    EXPECT_EQ(r.fStatus, 0) << r.fErr;
    EXPECT_EQ(std::distance(fs::directory_iterator(fScratch.Path() / dir), fs::directory_iterator()), c.fDrawn)
        << dir;
    // Counts how often the notice occurs: one line in the whole run, not one for each event left
    // out. With a limit of 5 that is one notice for 97 undrawn events.
    std::size_t notices = 0;
    for (std::size_t at = r.fErr.find(notice); at != std::string::npos; at = r.fErr.find(notice, at + 1)) ++notices;
    EXPECT_EQ(notices, c.fDrawn < 102 ? 1u : 0u) << dir << "\n" << r.fErr;
    if (c.fDrawn < 102) {
      EXPECT_NE(r.fErr.find(notice + std::to_string(c.fDrawn) + " events drawn"), std::string::npos) << r.fErr;
    }
  }
}

TEST_F(Tools, DisplayLimitRefusesValuesItCannotHonour) {
  const std::string events = Write("good.jsonl", {GoodEvent(1, false)});
  // The first value is 2^64, one more than the largest that fits. The signs, the leading blank,
  // the exponent and the hexadecimal form are here because common conversion functions accept some
  // of them, wrap a negative number or stop at the first odd character; the option takes plain
  // digits only.
  for (const char* value : {"18446744073709551616", "100000000000000000000000", "1e23", "-1", "-0", "+5", "abc",
                            "0x10", "3.5", " 7", ""}) {
    const RunResult r = Select({"--display-limit", value, "--display", "svg", events});
    EXPECT_EQ(r.fStatus, 2) << value;
    EXPECT_EQ(r.fOut, "") << value;
    EXPECT_NE(r.fErr.find(fmt::format("--display-limit: expected a whole number 0..18446744073709551615, not \"{}\"",
                                      value)),
              std::string::npos)
        << r.fErr;
    // The refusal comes before anything is created, so not even the display directory may exist.
    EXPECT_FALSE(fs::exists(fScratch.Path() / "svg")) << value;
  }
}

// GoodEvent has four station records.
TEST_F(Tools, MaxStationsSetsTheLimitOfStationRecordsPerLine) {
  // The limit is inclusive: four records are too many for 3 and fit in 4. Going over it makes the
  // line a bad one with status 1 and does not stop the run, so both events are reported; a limit
  // that is itself unusable gives status 2.
  const std::string events = Write("good.jsonl", {GoodEvent(1, false), GoodEvent(2, false)});
  const RunResult low = Select({"--max-stations", "3", events});
  EXPECT_EQ(low.fStatus, 1);
  const std::vector<std::string> lines = low.OutLines();
  ASSERT_EQ(lines.size(), 2u) << low.fOut;
  EXPECT_EQ(lines[1], "{\"line\": 2, \"id\": 2, \"error\": \"stations: more than 3 station records, the limit of one "
                      "event\"}");
  EXPECT_NE(low.fErr.find(events + ":2: stations: more than 3 station records, the limit of one event"),
            std::string::npos)
      << low.fErr;
  const RunResult enough = Select({"--max-stations", "4", events});
  EXPECT_EQ(enough.fStatus, 0) << enough.fErr;
  EXPECT_EQ(enough.OutLines().size(), 2u);
  for (const char* value : {"0", "-1", "abc", "1e3"}) {
    const RunResult bad = Select({"--max-stations", value, events});
    EXPECT_EQ(bad.fStatus, 2) << value;
    EXPECT_EQ(bad.fOut, "") << value;
  }
}

using Positions = std::map<uint64_t, std::array<double, 3>>;

// The stations of an array.csv by id.
Positions ReadArrayCsv(const fs::path& path) {
  // The header is skipped unread. A fifth column, as in a layout with "infill", is ignored because
  // sscanf stops after four values. The map is ordered by id, so begin() is the station with the
  // lowest id, and of two rows with the same id the last would win.
  Positions positions;
  std::istringstream csv(ReadFile(path));
  std::string line;
  std::getline(csv, line);
  for (uint64_t id; std::getline(csv, line);) {
    std::array<double, 3> p{};
    // Checking for four converted values turns a malformed row into a test failure rather than a
    // station at the origin.
    EXPECT_EQ(std::sscanf(line.c_str(), "%" SCNu64 ",%lf,%lf,%lf", &id, &p[0], &p[1], &p[2]), 4) << line;
    positions[id] = p;
  }
  return positions;
}

// Distance (m) of a station to the axis of a simulated shower whose core
// lies at the default altitude, 1400 m.
double AxisDistance(const std::array<double, 3>& station, simdjson::dom::element event) {
  const double d = 3.14159265358979323846 / 180;
  const double zenith = double(event["mc"]["zenith"]) * d, azimuth = double(event["mc"]["azimuth"]) * d;
  // (u, v, w) is the unit vector along the shower axis. A zenith angle of 0 gives (0, 0, 1), and
  // the distance is then the horizontal one.
  const double u = std::sin(zenith) * std::cos(azimuth), v = std::sin(zenith) * std::sin(azimuth), w = std::cos(zenith);
  const double dx = station[0] - double(event["core"]["x"]), dy = station[1] - double(event["core"]["y"]);
  const double dz = station[2] - 1400;
  // The part of the vector from core to station that runs along the axis; what is left after
  // taking its square away is the square of the distance. For a station 1500 m from the core
  // towards the azimuth, at zenith 60 degrees, `along` is 1299 m and the distance sqrt(2250000 -
  // 1687500) = 750 m.
  const double along = dx * u + dy * v + dz * w;
  // For a station on the axis rounding can make the difference slightly negative, and the square
  // root would give NaN without the lower bound of 0.
  return std::sqrt(std::max(0.0, dx * dx + dy * dy + dz * dz - along * along));
}

TEST_F(Tools, SimulatorIsDeterministicForASeed) {
  // Returns the bytes of both files, events first. They are compared as a pair for equal seeds,
  // and one after the other they make up the text of the digest.
  const auto simulate = [&](const std::string& dir, const std::string& seed) {
    const RunResult r = Sim({"--events", "40", "--days", "2", "--seed", seed, "--out", dir});
    EXPECT_EQ(r.fStatus, 0) << r.fErr;
    EXPECT_EQ(r.fOut, "");
    return std::make_pair(ReadFile(fScratch.Path() / dir / "events.jsonl"),
                          ReadFile(fScratch.Path() / dir / "T2Life.txt"));
  };
  const auto first = simulate("a", "5");
  EXPECT_EQ(simulate("b", "5"), first);
  // The same bytes on every machine and with every compiler: the generator
  // is the simulator's own and the output takes its arithmetic as is.  A
  // deliberate change of the simulated physics changes this digest.
  uint64_t digest = 0xcbf29ce484222325ull;  // FNV-1a
  // The unsigned product wraps at 2^64 by definition, which the hash needs. The cast to uint8_t
  // keeps the digest the same on platforms where char is signed and where it is not.
  for (const char c : first.first + first.second) digest = (digest ^ uint8_t(c)) * 0x100000001b3ull;
  EXPECT_EQ(digest, 0xf7bf6249b40c1a6bull);
  // Guards against a seed that is ignored: equal runs alone would also pass if the output never
  // changed.
  EXPECT_NE(simulate("c", "6").first, first.first);

  // One status line per hour, each with the range and one status per
  // station; events in increasing GPS second, every station with its truth.
  std::istringstream status(first.second);
  int hours = 0;
  // A line holds start, end and one status for each station. With 469 stations, 1 + 3 * 12 * 13
  // for 12 rings, that is 471 words and 470 blanks, which is 2 + 468. Two days of hourly lines
  // give 48.
  for (std::string line; std::getline(status, line); ++hours) {
    std::istringstream words(line);
    unsigned long long start = 0, end = 0;
    words >> start >> end;
    EXPECT_EQ(end - start, 3600u);
    EXPECT_EQ(std::count(line.begin(), line.end(), ' '), 2 + 468) << "469 stations in 12 rings";
  }
  EXPECT_EQ(hours, 48);
  std::istringstream events(first.first);
  uint64_t last = 0, count = 0;
  for (std::string line; std::getline(events, line); ++count) {
    simdjson::dom::element event = ParseJson(fParser, line);
    // Two events may share a second, so equal values are accepted; only a step back in time fails.
    EXPECT_GE(uint64_t(event["gps_second"]), last);
    last = uint64_t(event["gps_second"]);
    for (simdjson::dom::element station : event["stations"].get_array())
      EXPECT_EQ(station["truth"].is_string(), true);
  }
  EXPECT_EQ(count, 40u);

  // 2012-02-30 is no calendar day, and 1970-01-01 lies before GPS time begins in 1980. The last
  // case puts the output directory below a regular file, which the loop body writes before the
  // simulator runs.
  for (const std::vector<std::string>& bad : std::vector<std::vector<std::string>>{
           {"--rings", "0"}, {"--start", "1970-01-01"}, {"--start", "2012-02-30"}, {"--days", "0"},
           {"--events", "many"}, {"--events", "-5"}, {"--seed", "-1"},
           {"--out", (fScratch.Path() / "plain").string() + "/x"}}) {
    fScratch.Write("plain", "x");
    EXPECT_EQ(Sim(bad).fStatus, 2) << bad[0] << " " << bad[1];
  }
  // The cores fall on triangles of neighbouring stations: a patch without
  // any has no area for them.
  const RunResult scattered = Sim({"--position-jitter", "1000", "--rings", "1", "--spacing", "100", "--out", "never"});
  EXPECT_EQ(scattered.fStatus, 2);
  EXPECT_EQ(scattered.fErr, "vu-sim: --position-jitter: the stations lie too far from their grid positions for any "
                            "three to be neighbours, closer than 125 m to each other\n");
}

TEST_F(Tools, SimulatedRunWithSummaryAndDisplays) {
  // The default seed is used, and the events carry truth, which the summary's two lines on shower
  // and accidental stations need.
  ASSERT_EQ(Sim({"--events", "25", "--days", "1", "--infill", "--out", "sim"}).fStatus, 0);
  const fs::path sim = fScratch.Path() / "sim";
  const RunResult r = Select({"--summary", "--t2life", (sim / "T2Life.txt").string(), "--array",
                              (sim / "array.csv").string(), "--display", (sim / "svg").string(),
                              (sim / "events.jsonl").string()});
  EXPECT_EQ(r.fStatus, 0) << r.fErr;
  EXPECT_EQ(r.OutLines().size(), 25u);
  EXPECT_NE(r.fErr.find("events read:      25 (0 bad lines)"), std::string::npos) << r.fErr;
  EXPECT_NE(r.fErr.find("shower stations kept as candidates"), std::string::npos) << r.fErr;
  EXPECT_NE(r.fErr.find("accidental stations removed"), std::string::npos) << r.fErr;

  std::vector<std::string> svgs;
  for (const fs::directory_entry& entry : fs::directory_iterator(sim / "svg")) svgs.push_back(entry.path().string());
  EXPECT_EQ(svgs.size(), 25u);
  std::vector<std::string> xmllint = {XMLLINT_PATH, "--noout"};
  // All drawings go to one xmllint call. With --noout it prints nothing for well-formed files, so
  // empty standard error is checked along with the status.
  xmllint.insert(xmllint.end(), svgs.begin(), svgs.end());
  const RunResult lint = RunProgram(xmllint, fScratch);
  EXPECT_EQ(lint.fStatus, 0) << lint.fErr;
  EXPECT_EQ(lint.fErr, "");

  const RunResult limited = Select({"--t2life", (sim / "T2Life.txt").string(), "--display", (sim / "few").string(),
                                    "--display-limit", "3", (sim / "events.jsonl").string()});
  EXPECT_EQ(limited.fStatus, 0);
  // The "few" directory is separate from "svg", whose 25 files would otherwise be counted too.
  EXPECT_EQ(std::distance(fs::directory_iterator(sim / "few"), fs::directory_iterator()), 3);
}

TEST_F(Tools, SimulatorCountsTheRecordsItWritesAndWritesTheLayout) {
  // Every event has a duplicated record and accidental stations, so that
  // some duplicated records are accidental ones.
  const RunResult r = Sim({"--events", "30", "--days", "1", "--accidentals", "3", "--duplicate-fraction", "1",
                           "--out", "sim"});
  ASSERT_EQ(r.fStatus, 0) << r.fErr;
  const std::string events = ReadFile(fScratch.Path() / "sim" / "events.jsonl");
  EXPECT_EQ(ReadFile(fScratch.Path() / "sim" / "array.csv").rfind("id,x,y,z\n", 0), 0u);
  Positions layout = ReadArrayCsv(fScratch.Path() / "sim" / "array.csv");
  EXPECT_EQ(layout.size(), 469u);
  EXPECT_EQ(layout.begin()->first, 101u);

  // Counted here from the written file, to be compared with the numbers the simulator reports on
  // standard error. Duplicated records count each time they occur.
  uint64_t records = 0, accidental = 0, duplicatedAccidental = 0;
  std::istringstream lines(events);
  for (std::string text; std::getline(lines, text);) {
    std::set<uint64_t> seen;
    for (simdjson::dom::element station : ParseJson(fParser, text)["stations"].get_array()) {
      ++records;
      const uint64_t id = uint64_t(station["id"]);
      const bool isAccidental = std::string_view(station["truth"]) == "accidental";
      accidental += isAccidental;
      // Only accidental records enter `seen`, because the right side of && is not evaluated for
      // others. The first record of a station inserts its id and adds 0; a second one finds the id
      // taken and adds 1.
      duplicatedAccidental += isAccidental && !seen.insert(id).second;
      ASSERT_EQ(layout.count(id), 1u) << id;
      // Exact comparison of doubles is intended: both files have to give the same decimal text for
      // a coordinate, and equal texts read back as equal values.
      EXPECT_EQ(double(station["x"]), layout[id][0]) << id;
      EXPECT_EQ(double(station["y"]), layout[id][1]) << id;
      EXPECT_EQ(double(station["z"]), layout[id][2]) << id;
    }
  }
  // Without such a record the comparison of counts below would not notice a simulator that counts
  // duplicated accidental records wrongly.
  EXPECT_GT(duplicatedAccidental, 0u) << "the fixture must duplicate an accidental record";
  EXPECT_NE(r.fErr.find(fmt::format("({} station records, {} accidental)", records, accidental)), std::string::npos)
      << r.fErr;
}

// --- The simulator's station triggers, its efficiency and its layouts.

// A run of showers of 10^19 eV without accidental stations, dead stations
// or faults; `extra` options on top.
std::vector<std::string> CleanShowers(const std::string& events, const std::string& maxZenith,
                                      std::vector<std::string> extra) {
  // The energy range is almost a point, 19 to 19.000001, so that differences between stations come
  // from distance and angle and not from the energy. Everything that could add or remove stations
  // by other means is set to 0.
  std::vector<std::string> args = {"--events", events, "--days", "1", "--log10-energy-min", "19",
                                   "--log10-energy-max", "19.000001", "--max-zenith", maxZenith, "--accidentals", "0",
                                   "--deaths-per-hour", "0", "--error-fraction", "0", "--lightning-fraction", "0",
                                   "--external-fraction", "0", "--duplicate-fraction", "0"};
  args.insert(args.end(), extra.begin(), extra.end());
  return args;
}

// The chance that a station triggers (a classic trigger, bits 0x303) falls
// with the distance to the axis: one near it, then down by a steady factor
// per 500 m.  The time-over-threshold trigger follows the signal's spread in
// time: it fires on small signals far from the axis, hardly when the spread
// does not grow with the distance, and more often in inclined showers, whose
// signals are spread wider.
TEST_F(Tools, SimulatedStationTriggersStepThenFallAndFollowTheSpread) {
  struct Bin {
    // Doubles rather than integers, so that the quotients below need no conversion.
    double fStations = 0, fTriggered = 0;
  };
  struct Tally {
    std::array<Bin, 8> fByDistance;  // 500 m bins of the axis distance
    std::map<std::string, std::pair<double, double>> fTot;  // band: stations of 3 to 10 VEM, of them ToT
    double fSmallTot = 0;  // ToT stations with less than the classic threshold, 3 VEM
  };
  // Simulates into `dir` and tallies every station of the array for every event. Going over the
  // array, and not just over the event's records, brings in the stations that stayed silent,
  // without which there is no efficiency to compute.
  const auto run = [&](const std::string& dir, const std::vector<std::string>& args) {
    std::vector<std::string> all = args;
    all.insert(all.end(), {"--out", dir});
    const RunResult r = Sim(all);
    EXPECT_EQ(r.fStatus, 0) << r.fErr;
    const Positions array = ReadArrayCsv(fScratch.Path() / dir / "array.csv");
    Tally tally;
    std::istringstream lines(ReadFile(fScratch.Path() / dir / "events.jsonl"));
    for (std::string line; std::getline(lines, line);) {
      simdjson::dom::element event = ParseJson(fParser, line);
      // Holds elements of the line just parsed, so it must not outlive this pass of the loop; the
      // next ParseJson invalidates them. Stations without a classic trigger are left out and count
      // as silent.
      std::map<uint64_t, simdjson::dom::element> hits;
      for (simdjson::dom::element s : event["stations"].get_array())
        if (uint64_t(s["trigger_bits"]) & 0x303) hits[uint64_t(s["id"])] = s;
      const double zenith = double(event["mc"]["zenith"]);
      // Angles from 30 to 50 degrees belong to neither band and get an empty name, which keeps the
      // two groups clearly apart.
      const std::string band = zenith < 30 ? "vertical" : zenith > 50 ? "inclined" : "";
      for (const auto& [id, position] : array) {
        const double r = AxisDistance(position, event);
        const auto hit = hits.find(id);
        if (r < 4000) {
          // A station at 1730 m falls into bin 3, since 1730 / 500 is 3.46. The limit of 4000 m
          // above keeps the index at 7 or below, the last place of the array.
          Bin& bin = tally.fByDistance[static_cast<std::size_t>(r / 500)];
          ++bin.fStations;
          bin.fTriggered += hit != hits.end();
        }
        if (hit == hits.end()) continue;
        const double signal = double(hit->second["signal"]);
        // Tests whether the member "tot" is present, whatever its value. A record without it gives
        // an error from the lookup, which is_bool turns into false.
        const bool tot = hit->second["tot"].is_bool();
        // Counted at every distance and angle; adding a bool adds 0 or 1.
        tally.fSmallTot += tot && signal < 3;
        if (!band.empty() && signal >= 3 && signal < 10) {
          ++tally.fTot[band].first;
          tally.fTot[band].second += tot;
        }
      }
    }
    return tally;
  };

  const Tally vertical = run("vertical", CleanShowers("150", "0", {}));
  const auto& bins = vertical.fByDistance;
  // Bins 0 to 2 cover the first 1500 m, where practically every station must trigger.
  for (std::size_t b = 0; b < 3; ++b) EXPECT_GE(bins[b].fTriggered / bins[b].fStations, 0.99) << "bin " << b;
  // Compares neighbouring bins 3 to 6, thus three ratios; bin 7 is left out. An efficiency of 0.8
  // followed by 0.2 gives 0.25 and passes. The lower bound excludes a sudden cut-off, the upper
  // one a curve that hardly falls.
  for (std::size_t b = 3; b + 1 < 7; ++b) {
    const double ratio = (bins[b + 1].fTriggered / bins[b + 1].fStations) / (bins[b].fTriggered / bins[b].fStations);
    EXPECT_GT(ratio, 0.05) << "bin " << b;
    EXPECT_LT(ratio, 0.6) << "bin " << b;
  }
  EXPECT_GT(vertical.fSmallTot, 20) << "broad signals below 3 VEM far from the axis are time-over-threshold";

  // The same showers with a spread that does not grow with the distance. The at() lookups throw if
  // the band was never filled, and the count is checked so that the share does not rest on a few
  // stations.
  const Tally narrow = run("narrow", CleanShowers("150", "0", {"--signal-spread-per-km", "0"}));
  const auto& [narrowCount, narrowTot] = narrow.fTot.at("vertical");
  EXPECT_GT(narrowCount, 100);
  EXPECT_LT(narrowTot / narrowCount, 0.05) << "a spread of 80 ns holds no signal of 3 to 10 VEM above the level";
  const auto& [count, tot] = vertical.fTot.at("vertical");
  EXPECT_GT(tot / count, 0.9);

  // With a slow growth of the spread the zenith angle makes the difference.
  const Tally inclined = run("zenith", CleanShowers("400", "60", {"--signal-spread-per-km", "200"}));
  const auto& [verticalCount, verticalTot] = inclined.fTot.at("vertical");
  const auto& [inclinedCount, inclinedTot] = inclined.fTot.at("inclined");
  ASSERT_GT(verticalCount, 200);
  ASSERT_GT(inclinedCount, 200);
  // The two shares are compared with a margin of 0.08, so inclined showers have to win by more
  // than a small fluctuation. At least 200 stations in each band are required first.
  EXPECT_GT(inclinedTot / inclinedCount, verticalTot / verticalCount + 0.08);
}

// The T4 efficiency of the official selection on showers uniform in
// log10 E, for cores more than one spacing inside the border, as
// scripts/sim-efficiency.py measures it: full above 10^18.5 eV, a turn-on
// below.
TEST_F(Tools, SimulatedT4EfficiencyIsFullAboveTheTurnOn) {
  // With spectral index 1 the energies are uniform in log10 E, so the 1000 events spread evenly,
  // about 250 in each of the four bins of width 0.5. The cut on cores near the border takes some
  // away, hence the later demand for more than 150.
  ASSERT_EQ(Sim({"--events", "1000", "--days", "1", "--seed", "5", "--log10-energy-min", "17.5",
                 "--log10-energy-max", "19.5", "--spectral-index", "1", "--out", "sim"})
                .fStatus,
            0);
  const fs::path sim = fScratch.Path() / "sim";
  const RunResult selected = Select({"--t2life", (sim / "T2Life.txt").string(), "--output",
                                     (sim / "run.csv").string(), (sim / "events.jsonl").string()});
  ASSERT_EQ(selected.fStatus, 0) << selected.fErr;
  const RunResult r = RunProgram({PYTHON_PATH, fs::path(VU_SOURCE_DIR) / "scripts" / "sim-efficiency.py", "--bin",
                                  "0.5", (sim / "run.csv").string(), (sim / "array.csv").string()},
                                 fScratch);
  ASSERT_EQ(r.fStatus, 0) << r.fErr;
  std::map<std::string, std::pair<int, int>> bins;  // lower edge: events, with T4
  for (const std::string& line : r.OutLines()) {
    char range[32];
    int events = 0, t4 = 0;
    // Lines that do not consist of a word and two whole numbers, such as headings, convert fewer
    // than three fields and are passed over. The width of 31 leaves room in `range` for the
    // terminating null. The first five characters, as in "17.50", are the lower edge and serve as
    // key.
    if (std::sscanf(line.c_str(), " %31s %d %d", range, &events, &t4) == 3) bins[std::string(range).substr(0, 5)] = {events, t4};
  }
  ASSERT_EQ(bins.size(), 4u) << r.fOut;
  // The count check comes first, because an efficiency from a handful of events could meet the
  // bounds by chance. Looking up an absent bin would add one with no events, which that check
  // reports.
  const auto efficiency = [&](const std::string& bin) {
    EXPECT_GT(bins[bin].first, 150) << bin;
    return double(bins[bin].second) / bins[bin].first;
  };
  EXPECT_LT(efficiency("17.50"), 0.4) << r.fOut;
  EXPECT_GT(efficiency("18.00"), 0.5) << r.fOut;
  EXPECT_LT(efficiency("18.00"), 0.95) << r.fOut;
  EXPECT_GE(efficiency("18.50"), 0.97) << r.fOut;
  EXPECT_GE(efficiency("19.00"), 0.97) << r.fOut;
}

// A layout with a jagged border, a hole in its ids and an infill region:
// the events use its stations, their cores lie over it, the events of the
// infill region carry "infill", the status file gives every id its place,
// and array.csv is the layout again.
TEST_F(Tools, SimulatorUsesTheStationsOfALayout) {
  std::string layout = "id,x,y,z,infill\n";
  std::vector<std::array<double, 2>> regular;
  uint32_t id = 101;
  const double rowStep = 1500 * std::sqrt(3.0) / 2;
  for (int row = -6; row <= 6; ++row) {
    // The remainder is 0 for even rows and 3 for odd ones, so the half width alternates between 5
    // and 8 stations.
    const int width = 5 + (row * row * 7) % 4;  // a ragged edge
    // Rows divisible by three lose their last two stations on the right, which makes the border
    // uneven. The loop gives 169 ids, 101 to 269. As ++id stands in the loop header, the
    // `continue` for 150 still uses up that id and leaves a hole.
    for (int q = -width; q <= width - (row % 3 == 0 ? 2 : 0); ++q, ++id) {
      if (id == 150) continue;  // an id that is not in the array
      // Odd rows are shifted by half a spacing, which makes a triangular grid; row & 1 is 1 for
      // negative odd rows as well.
      const double x = 1500 * q + 750 * (row & 1), y = rowStep * row;
      regular.push_back({x, y});
      // The fixed one-decimal format matters: array.csv is later compared with this text byte for
      // byte.
      layout += fmt::format("{},{:.1f},{:.1f},{:.1f},0\n", id, x, y, 1400 + 0.1 * q);
    }
  }
  const uint32_t lastRegular = id - 1;
  // The infill: the midpoints of the regular grid within 2 km of the centre.
  uint32_t infillId = 1000;
  for (int row = -4; row <= 4; ++row)
    for (int q = -4; q <= 4; ++q) {
      // A grid of half the pitch, 750 m. Every second row holds the regular stations: in row 0
      // they are at even q (0, 1500 and so on), in row 2 at odd q (750, 2250), because that is a
      // shifted regular row. These points are skipped as `onGrid`, or a position would be given
      // twice.
      const double x = 750 * q + 375 * (row & 1), y = rowStep / 2 * row;
      const bool onGrid = row % 2 == 0 && std::abs(q) % 2 == ((row / 2) & 1);
      if (onGrid || std::hypot(x, y) > 2000) continue;
      layout += fmt::format("{},{:.1f},{:.1f},1400.0,1\n", infillId++, x, y);
    }
  const std::string file = fScratch.Write("layout.csv", layout);

  // Joins events and status into one string, so that a single comparison covers both files of a
  // run.
  const auto simulate = [&](const std::string& dir) {
    const RunResult r = Sim({"--array", file, "--events", "300", "--days", "1", "--seed", "9", "--out", dir});
    EXPECT_EQ(r.fStatus, 0) << r.fErr;
    return ReadFile(fScratch.Path() / dir / "events.jsonl") + ReadFile(fScratch.Path() / dir / "T2Life.txt");
  };
  EXPECT_EQ(simulate("a"), simulate("b"));
  const fs::path a = fScratch.Path() / "a";
  EXPECT_EQ(ReadFile(a / "array.csv"), layout);

  const Positions positions = ReadArrayCsv(a / "array.csv");
  std::istringstream status(ReadFile(a / "T2Life.txt"));
  for (std::string line; std::getline(status, line);) {
    std::istringstream words(line);
    std::vector<std::string> fields{std::istream_iterator<std::string>(words), std::istream_iterator<std::string>()};
    // The file has a column for every id from 101 to the highest, used or not: infillId - 1 - 100
    // of them, after start and end.
    ASSERT_EQ(fields.size(), 2u + (infillId - 1 - 100)) << "ids 101 to the last infill id";
    // The column of an id is 2 + id - 101, so station 150 is at index 51. An id without a station
    // has status 0 throughout, as have the ids from 270 up to 999; the first of these is checked
    // at index 171.
    EXPECT_EQ(fields[2 + 150 - 101], "0") << "no station 150";
    EXPECT_EQ(fields[2 + lastRegular + 1 - 101], "0") << "no station between the regular and the infill ids";
  }
  std::istringstream events(ReadFile(a / "events.jsonl"));
  int infillEvents = 0, regularEvents = 0;
  for (std::string line; std::getline(events, line);) {
    simdjson::dom::element event = ParseJson(fParser, line);
    const double x = double(event["core"]["x"]), y = double(event["core"]["y"]);
    double nearest = 1e99;
    for (const auto& p : regular) nearest = std::min(nearest, std::hypot(p[0] - x, p[1] - y));
    // Neighbours are closer than 1.25 * 1500 = 1875 m. Inside a triangle with such sides no point
    // is farther than 1875 / sqrt(3) = 1083 m from its nearest corner, hence the bound of 1090 m.
    // A core outside the array or in a large gap would exceed it.
    EXPECT_LT(nearest, 1090) << "the core lies in a triangle of neighbouring regular stations: " << line;
    // Presence of the member marks an event of the infill region; its value is not looked at.
    const bool infill = event["infill"].is_bool();
    infill ? ++infillEvents : ++regularEvents;
    if (infill) {
      EXPECT_LT(std::hypot(x, y), 2000 + 650) << "within the triangles of the infill stations: " << line;
    } else {
      EXPECT_GT(std::hypot(x, y), 1000) << line;
    }
    for (simdjson::dom::element station : event["stations"].get_array()) {
      const auto p = positions.find(uint64_t(station["id"]));
      ASSERT_NE(p, positions.end()) << line;
      EXPECT_EQ(double(station["x"]), p->second[0]);
      EXPECT_EQ(double(station["y"]), p->second[1]);
    }
  }
  // These minimum counts make sure that both branches of the loop above were really exercised.
  EXPECT_GT(infillEvents, 3);
  EXPECT_GT(regularEvents, 200);

  // vu-select draws the stations of the same layout around an event.
  const RunResult drawn = Select({"--array", (a / "array.csv").string(), "--display", (a / "svg").string(),
                                  "--display-limit", "2", (a / "events.jsonl").string()});
  EXPECT_EQ(drawn.fStatus, 0) << drawn.fErr;
}

TEST_F(Tools, UnusableLayoutsStopTheSimulatorAndSayWhere) {
  const std::pair<std::string, std::string> bad[] = {
      {"x,y,z\n", "layout.csv:1: expected the header line \"id,x,y,z\" or \"id,x,y,z,infill\""},
      {"id,x,y,z\n101,0,0,1400\n\n57,1500,0,1400\n",
       "layout.csv:4: station id 57: expected 101 to 100000 (the station-status file holds the ids from 101 on)"},
      {"id,x,y,z\n101,0,0,1400\n101,1500,0,1400\n", "layout.csv:3: station 101 is given twice"},
      {"id,x,y,z\n101,0,0,1400\n102,1500,-2e6,1400\n",
       "layout.csv:3: station 102: expected x and y within 1000000 m of the origin"},
      {"id,x,y,z\n101,0,0,1400\n102,1500,0,9000\n", "layout.csv:3: station 102: expected an altitude z from -500 to 9000 m"},
      {"id,x,y,z,infill\n101,0,0,1400,0\n102,750,0,1400,1\n103,375,650,1400,1\n",
       "layout.csv: the regular stations (infill 0) have no neighbours to take the grid spacing from"},
      {"id,x,y,z\n101,0,0,1400\n102,1500,0,1400\n103,3000,0,1400\n",
       "layout.csv: no three regular stations (infill 0) are neighbours, closer than 1875 m to each other"},
  };
  for (const auto& [content, message] : bad) {
    const std::string file = fScratch.Write("layout.csv", content);
    const RunResult r = Sim({"--array", file, "--out", "never"});
    EXPECT_EQ(r.fStatus, 2) << content;
    // Each message starts with the name of the layout file, so joining it to the scratch directory
    // gives the full path as the tool prints it. Only the beginning of standard error is compared.
    EXPECT_EQ(r.fErr.rfind("vu-sim: " + (fScratch.Path() / message).string(), 0), 0u) << r.fErr;
    // The layout is refused before the output directory is created.
    EXPECT_FALSE(fs::exists(fScratch.Path() / "never")) << content;
  }
  const RunResult missing = Sim({"--array", (fScratch.Path() / "none.csv").string(), "--out", "never"});
  EXPECT_EQ(missing.fStatus, 2);
  EXPECT_EQ(missing.fErr, "vu-sim: cannot read the array layout " + (fScratch.Path() / "none.csv").string() +
                              ": No such file or directory\n");
}

// A PNG screenshot decoded to its distinct colours (8-bit RGB or RGBA, not
// interlaced), with the count of pixels of each.
std::map<uint32_t, uint64_t> PngColours(const std::string& png, std::string& error) {
  // Walks the chunks, joins and inflates the image data, undoes the row filters and counts the
  // pixels by colour. On a problem `error` is set and an empty map returned; on success `error` is
  // left untouched, so the caller passes an empty string.
  std::map<uint32_t, uint64_t> colours;
  if (png.size() < 8 || png.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) {
    error = "not a PNG file";
    return colours;
  }
  // PNG stores numbers with the highest byte first. The cast to uint8_t before widening keeps
  // bytes above 127 from being extended as negative numbers.
  const auto be32 = [&](std::size_t at) {
    return uint32_t(uint8_t(png[at])) << 24 | uint32_t(uint8_t(png[at + 1])) << 16 |
           uint32_t(uint8_t(png[at + 2])) << 8 | uint32_t(uint8_t(png[at + 3]));
  };
  uint32_t width = 0, height = 0, channels = 0;
  std::string data;
  // A chunk is length (4 bytes), type (4), data and checksum (4), so the next one starts 12 +
  // length bytes on. The checksum is not verified. The loop needs 8 more bytes to read a length
  // and type.
  for (std::size_t at = 8; at + 8 <= png.size();) {
    const uint32_t length = be32(at);
    const std::string type = png.substr(at + 4, 4);
    if (type == "IHDR") {
      // The header chunk's data start at at + 8: width, height, then single bytes for depth,
      // colour type, compression, filter method and interlace. Colour type 2 is RGB with three
      // channels, 6 is RGBA with four; 0 stands for everything else and is refused.
      width = be32(at + 8);
      height = be32(at + 12);
      const int depth = png[at + 16], colourType = png[at + 17], interlace = png[at + 20];
      channels = colourType == 2 ? 3 : colourType == 6 ? 4 : 0;
      if (depth != 8 || channels == 0 || interlace != 0) {
        error = "unexpected PNG format";
        return colours;
      }
    } else if (type == "IDAT") {
      // The IDAT chunks are pieces of a single zlib stream, split at arbitrary places, so they
      // must be joined before inflating.
      data += png.substr(at + 8, length);
    }
    at += 12 + std::size_t(length);
  }
  const std::size_t stride = std::size_t(width) * channels;
  // Each row is stored with one filter byte in front, hence stride + 1. The inflated size has to
  // match exactly, or the row arithmetic below would not hold.
  std::vector<unsigned char> raw((stride + 1) * height);
  uLongf rawSize = raw.size();
  if (uncompress(raw.data(), &rawSize, reinterpret_cast<const Bytef*>(data.data()), data.size()) != Z_OK ||
      rawSize != raw.size()) {
    error = "PNG data do not inflate";
    return colours;
  }
  // The row above the first one counts as all zeros, which the filters need.
  std::vector<unsigned char> previous(stride, 0), row(stride);
  for (uint32_t y = 0; y < height; ++y) {
    const unsigned char filter = raw[y * (stride + 1)];
    const unsigned char* in = &raw[y * (stride + 1) + 1];
    for (std::size_t i = 0; i < stride; ++i) {
      // The already decoded neighbours of the byte: a is the same channel of the pixel to the
      // left, b the byte above, c the one above to the left. Outside the picture they are 0.
      const int a = i >= channels ? row[i - channels] : 0, b = previous[i], c = i >= channels ? previous[i - channels] : 0;
      int predictor = 0;
      if (filter == 1) predictor = a;
      if (filter == 2) predictor = b;
      if (filter == 3) predictor = (a + b) / 2;
      if (filter == 4) {
        // The Paeth filter takes the neighbour closest to a + b - c, in ties a before b before c.
        // For a = 10, b = 20, c = 15 the estimate is 15, the distances are 5, 5 and 0, and c is
        // chosen.
        const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
        predictor = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      }
      // The sum is reduced modulo 256 by the cast, as the format prescribes: 200 + 100 gives 44.
      row[i] = static_cast<unsigned char>(in[i] + predictor);
    }
    // The key is 0xRRGGBB. An alpha channel is skipped, so pixels that differ in transparency
    // alone count as one colour.
    for (std::size_t x = 0; x < width; ++x)
      ++colours[uint32_t(row[x * channels]) << 16 | uint32_t(row[x * channels + 1]) << 8 | row[x * channels + 2]];
    previous = row;
  }
  return colours;
}

// Adds a simulated run of 40 events in "sim" to the fixture. A failed assertion in SetUp is fatal,
// and the test body is then not run, so the tests can count on the files being there.
class DisplayRun : public Tools {
protected:
  void SetUp() override {
    ASSERT_EQ(Sim({"--events", "40", "--days", "1", "--out", "sim"}).fStatus, 0);
    fSim = fScratch.Path() / "sim";
  }
  std::string In(const std::string& name) const { return (fSim / name).string(); }

  fs::path fSim;
};

TEST_F(DisplayRun, ChosenEventsInFilesAndOnOnePage) {
  // The ids are given as a comma list and again in a second occurrence with an equals sign; the
  // selection is the union, 3, 17 and 40. Files and page are asked for in one run and have to
  // agree.
  const RunResult r = Select({"--summary", "--t2life", In("T2Life.txt"), "--array", In("array.csv"),
                              "--display-ids", "3,17", "--display-ids=40", "--display", In("svg"), "--display-sheet",
                              In("sheet.html"), In("events.jsonl")});
  ASSERT_EQ(r.fStatus, 0) << r.fErr;
  std::set<std::string> files;
  for (const fs::directory_entry& entry : fs::directory_iterator(fSim / "svg")) files.insert(entry.path().filename());
  EXPECT_EQ(files, (std::set<std::string>{"event-3.svg", "event-17.svg", "event-40.svg"}));
  EXPECT_NE(r.fErr.find("event displays:   3 in " + In("svg") + " and " + In("sheet.html")), std::string::npos)
      << r.fErr;
  std::vector<std::string> xmllint = {XMLLINT_PATH, "--noout"};
  for (const std::string& file : files) xmllint.push_back(In("svg/" + file));
  const RunResult lint = RunProgram(xmllint, fScratch);
  EXPECT_EQ(lint.fStatus, 0) << lint.fErr;

  // The page holds the same drawings, with ids of their own, and no
  // reference to anything outside it.
  const std::string sheet = ReadFile(fSim / "sheet.html");
  EXPECT_EQ(sheet.rfind("<!DOCTYPE html>", 0), 0u);
  for (const char* anchor : {"event-3", "event-17", "event-40"}) {
    // Drawings on one page share the page's id space, so an arrow marker with the same id in each
    // would make references ambiguous. Each id therefore has to carry the event's name in front.
    EXPECT_NE(sheet.find(fmt::format("<section id=\"{}\">\n<svg ", anchor)), std::string::npos) << anchor;
    EXPECT_NE(sheet.find(fmt::format("<a href=\"#{}\">", anchor)), std::string::npos) << anchor;
    EXPECT_NE(sheet.find(fmt::format("marker-end=\"url(#{}-arrow", anchor)), std::string::npos) << anchor;
  }
  // An XML declaration is allowed at the very start of a document only, so the drawings must be
  // embedded without theirs.
  EXPECT_EQ(sheet.find("<?xml"), std::string::npos);
  EXPECT_EQ(sheet.find("src="), std::string::npos);
  EXPECT_EQ(sheet.find("href=\"http"), std::string::npos);
  const std::string svg = ReadFile(fSim / "svg" / "event-17.svg");
  EXPECT_NE(svg.find("silent (in the array, not in the event)"), std::string::npos);
  EXPECT_NE(svg.find(">simulated energy<"), std::string::npos);

  // The first N events, every other one skipped by the id list.
  const RunResult limited = Select({"--t2life", In("T2Life.txt"), "--display-sheet", In("few.html"),
                                    "--display-limit", "2", In("events.jsonl")});
  ASSERT_EQ(limited.fStatus, 0) << limited.fErr;
  const std::string few = ReadFile(fSim / "few.html");
  EXPECT_NE(few.find("<section id=\"event-1\">"), std::string::npos);
  EXPECT_NE(few.find("<section id=\"event-2\">"), std::string::npos);
  EXPECT_EQ(few.find("<section id=\"event-3\">"), std::string::npos);
}

// Options that only refine a display, namely ids, array and limit, are refused when no display is
// asked for, instead of being ignored without notice. The last case places the page below a
// regular file, where it cannot be created.
TEST_F(DisplayRun, UnusableDisplayOptionsExitTwo) {
  const std::string badLayout = fScratch.Write("bad.csv", "id,x,y,z\n101,0,0\n");
  const std::vector<std::vector<std::string>> cases = {
      {"--display-ids", "3,x", "--display", In("svg")},
      {"--display-ids", "3"},
      {"--array", In("array.csv")},
      {"--display-limit", "3"},
      {"--array", "/nonexistent/array.csv", "--display", In("svg")},
      {"--array", fSim.string(), "--display", In("svg")},
      {"--array", badLayout, "--display", In("svg")},
      {"--display-sheet", In("T2Life.txt") + "/sheet.html"},
  };
  // The loop copies each entry, because the name of the events file is added to it.
  for (std::vector<std::string> args : cases) {
    args.push_back(In("events.jsonl"));
    const RunResult r = Select(args);
    EXPECT_EQ(r.fStatus, 2) << args[0] << " " << args[1] << "\n" << r.fErr;
    EXPECT_EQ(r.fOut, "") << args[0];
    EXPECT_NE(r.fErr.find("vu-select: "), std::string::npos) << r.fErr;
  }
  EXPECT_NE(Select({"--array", badLayout, "--display", In("svg"), In("events.jsonl")}).fErr.find(
                badLayout + ":2: expected 4 columns (id,x,y,z), found 3"),
            std::string::npos);
}

// The page as a browser shows it: headless Chromium loads it without a
// console message, parses every drawing, and its screenshot shows them.
TEST_F(DisplayRun, SheetRendersInTheBrowser) {
  const RunResult r = Select({"--t2life", In("T2Life.txt"), "--array", In("array.csv"), "--display-limit", "5",
                              "--display-sheet", In("sheet.html"), In("events.jsonl")});
  ASSERT_EQ(r.fStatus, 0) << r.fErr;
  // Each call uses a profile directory of its own inside the scratch directory, so the runs depend
  // neither on each other nor on the user's browser settings. The page is loaded from the local
  // file.
  const auto chromium = [&](const std::string& profile, std::vector<std::string> what) {
    std::vector<std::string> args = {CHROMIUM_PATH, "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                                     "--disable-background-networking", "--disable-component-update",
                                     "--disable-sync", "--enable-logging=stderr", "--v=0",
                                     "--user-data-dir=" + (fScratch.Path() / profile).string()};
    // Chromium refuses to start as root with its sandbox on, which is the usual case in a
    // container.
    if (geteuid() == 0) args.push_back("--no-sandbox");
    args.insert(args.end(), what.begin(), what.end());
    args.push_back("file://" + In("sheet.html"));
    return RunProgram(args, fScratch);
  };
  const RunResult dom = chromium("profile-dom", {"--dump-dom"});
  ASSERT_EQ(dom.fStatus, 0) << dom.fErr;
  // Console messages, for example about a broken reference, appear in the log on standard error
  // with this mark. The log is there because of --enable-logging=stderr.
  EXPECT_EQ(dom.fErr.find(":CONSOLE"), std::string::npos) << dom.fErr;
  std::size_t drawings = 0;
  for (std::size_t at = dom.fOut.find("<svg "); at != std::string::npos; at = dom.fOut.find("<svg ", at + 1))
    ++drawings;
  // --dump-dom prints the document as the browser has parsed it, so the count shows that all five
  // drawings allowed by the limit became elements.
  EXPECT_EQ(drawings, 5u) << dom.fOut.substr(0, 2000);
  EXPECT_NE(dom.fOut.find("<nav>"), std::string::npos);

  const std::string png = (fScratch.Path() / "sheet.png").string();
  const RunResult shot = chromium("profile-shot", {"--screenshot=" + png, "--window-size=1100,1400"});
  ASSERT_EQ(shot.fStatus, 0) << shot.fErr;
  std::string error;
  const std::map<uint32_t, uint64_t> colours = PngColours(ReadFile(png), error);
  ASSERT_EQ(error, "");
  uint64_t pixels = 0, white = 0;
  for (const auto& [colour, count] : colours) {
    pixels += count;
    white += colour == 0xffffff ? count : 0;
  }
  // The window is 1100 by 1400, which makes 1540000 pixels; at least 5 percent of them, 77000,
  // must not be white.
  EXPECT_EQ(pixels, 1100u * 1400u);
  EXPECT_LT(white, pixels * 95 / 100) << "the screenshot is nearly blank";
  EXPECT_GT(colours.size(), 50u) << "too few colours for a drawing";
  // The candidates' fill, as drawn in the first picture.
  EXPECT_GT(colours.count(0x009e73) ? colours.at(0x009e73) : 0, 200u);
}

// Copies the numbers out of the named list, so the returned vector stays valid when the parser is
// used for another line. With --station-key index the numbers are places in the event, not ids.
std::vector<uint64_t> StationList(simdjson::dom::element result, const char* list) {
  std::vector<uint64_t> ids;
  for (simdjson::dom::element id : result["stations"][list].get_array()) ids.push_back(uint64_t(id));
  return ids;
}

TEST_F(Tools, RepeatableOptionsTakeOneValueEach) {
  const std::string file = Write("events.jsonl", {GoodEvent(1, false)});
  // Called for its file alone. The name begins with a dash and is found because the tool runs in
  // the scratch directory; the last case reaches it by "--", after which arguments are no longer
  // read as options.
  Write("-dash.jsonl", {GoodEvent(2, false)});
  const struct {
    std::vector<std::string> args;
    std::vector<uint64_t> rejected;
    std::size_t lines;
  } cases[] = {
      {{"--bad-station", "101", file}, {101}, 1},
      {{"--bad-station=101", file}, {101}, 1},
      {{file, "--bad-station", "101"}, {101}, 1},
      {{"--bad-station", "101", "--bad-station", "103", file}, {101, 103}, 1},
      {{file, "--bad-station=102", file}, {102}, 2},
      {{"--bad-station", "101", "--", "-dash.jsonl"}, {101}, 1},
  };
  for (const auto& c : cases) {
    const std::string name = ::testing::PrintToString(c.args);
    const RunResult r = Select(c.args);
    EXPECT_EQ(r.fStatus, 0) << name << "\n" << r.fErr;
    ASSERT_EQ(r.OutLines().size(), c.lines) << name << "\n" << r.fOut;
    EXPECT_EQ(StationList(ParseJson(fParser, r.OutLines()[0]), "rejected"), c.rejected) << name;
  }
  // The option takes the next argument as its value, here the file name, which is not a number. If
  // it were passed on as input instead, the rejected station would be lost without a message.
  EXPECT_EQ(Select({"--bad-station", file}).fStatus, 2) << "a file name is not a station id";
  EXPECT_EQ(Select({"--bad-station", "101,102", file}).fStatus, 2) << "one id per occurrence";
}

// Why each station moved: --explain adds it to the result lines, --summary
// counts it per step, and the tables give each station's last move.
TEST_F(Tools, ExplainCutFlowAndReasonColumnTellWhyStationsMoved) {
  // Event 2: a T4 triangle of 1800 m sides whose stations are all lonely.
  std::string lonely = "{\"id\": 2, \"gps_second\": 1000000000, \"stations\": [";
  // The sides are 1800 m (900 and 1559 give 1800.13), so the stations have no candidate within
  // 1800 m: the one at exactly 1800 m does not count.
  const double spots[][2] = {{0, 0}, {1800, 0}, {900, 1559}};
  for (int k = 0; k < 3; ++k)
    lonely += fmt::format("{}{{\"id\": {}, \"x\": {}, \"y\": {}, \"z\": 1400, \"trigger_bits\": 514, "
                          "\"trigger_type\": 3, \"gps_nanosecond\": 0, \"signal\": 20}}",
                          k ? ", " : "", 201 + k, spots[k][0], spots[k][1]);
  const std::string file = Write("events.jsonl", {GoodEvent(1, false), lonely + "]}"});
  // The times are relative to the plane described at GoodEvent: 30000 - 1000 = 29000 ns, far above
  // the upper edge of 2600 ns.
  const std::string offFront = "{\"step\": \"off-front\", \"from\": \"candidate\", \"to\": \"accidental\", "
                               "\"reason\": \"time residual 29000 ns outside (-700, 2600) ns\"}";
  // Ends before the second count, which differs from station to station and is added where the
  // expected line is put together.
  const std::string lonelyMove = "{\"step\": \"lonely\", \"from\": \"candidate\", \"to\": \"accidental\", "
                                 "\"reason\": \"0 candidates within 1800 m (needs 1), ";

  for (const char* key : {"id", "index"}) {
    SCOPED_TRACE(key);
    const bool byId = std::string(key) == "id";
    const RunResult r = Select({"--explain", "--station-key", key, file});
    EXPECT_EQ(r.fStatus, 0) << r.fErr;
    const std::vector<std::string> lines = r.OutLines();
    ASSERT_EQ(lines.size(), 2u);
    // The last member, in line order of the stations that moved.
    const std::string first = fmt::format(", \"why\": [{{\"station\": {}, \"moves\": [{}]}}]}}", byId ? 104 : 3,
                                          offFront);
    // Compares the end of the line, which proves that "why" is the last member. The minimum keeps
    // the start position from wrapping below zero if the line is shorter than expected.
    EXPECT_EQ(lines[0].substr(lines[0].size() - std::min(first.size(), lines[0].size())), first) << lines[0];
    std::string second = ", \"why\": [";
    // The stations are taken one after the other, and one that was removed no longer counts for
    // the next: the first still sees 2 candidates within 5000 m, the second 1 and the third 0,
    // hence 2 - k.
    for (int k = 0; k < 3; ++k)
      second += fmt::format("{}{{\"station\": {}, \"moves\": [{}{} within 5000 m (needs 2)\"}}]}}",
                            k ? ", " : "", byId ? 201 + k : k, lonelyMove, 2 - k);
    second += "]}";
    EXPECT_NE(lines[1].find(second), std::string::npos) << lines[1];
    ParseJson(fParser, lines[1]);
  }
  EXPECT_EQ(Select({file}).fOut.find("\"why\""), std::string::npos) << "only with --explain";

  // The cut flow: event 2 lost its T4 at the lonely-station removal.
  const RunResult summary = Select({"--summary", "--output", (fScratch.Path() / "t.csv").string(), file});
  EXPECT_EQ(summary.fStatus, 0) << summary.fErr;
  // Event 1 loses its distant station but keeps its T4, event 2 loses all three stations and with
  // them the T4, which gives the counts 1 and 0, then 3 and 1.
  EXPECT_NE(summary.fErr.find("  cut flow (official):\n"
                              "    step       stations moved  events that lost T4\n"
                              "    off-front               1                    0\n"
                              "    lonely                  3                    1\n"),
            std::string::npos)
      << summary.fErr;
  EXPECT_EQ(summary.fOut, Select({file}).fOut) << "the observer changes no result";

  // The reason column, also without --explain: "step: reason" of the last
  // move, empty for a station that never moved.
  std::vector<std::string> reasons;  // the last field of each line; a quoted one holds commas
  // The station table is written next to t.csv under the name t.stations.csv. When the line ends
  // in a quote, the last field starts after the last comma followed by a quote; a plain search for
  // the last comma would cut inside "(-700, 2600)".
  std::istringstream csv(ReadFile(fScratch.Path() / "t.stations.csv"));
  for (std::string line; std::getline(csv, line);)
    reasons.push_back(line.substr((line.back() == '"' ? line.rfind(",\"") : line.rfind(',')) + 1));
  // One header, four stations of event 1 and three of event 2. Row 4 is the distant station and
  // row 7 the last lonely one.
  ASSERT_EQ(reasons.size(), 8u);
  EXPECT_EQ(reasons[0], "reason");
  EXPECT_EQ(reasons[1], "");
  EXPECT_EQ(reasons[4], "\"off-front: time residual 29000 ns outside (-700, 2600) ns\"");
  EXPECT_EQ(reasons[7], "\"lonely: 0 candidates within 1800 m (needs 1), 0 within 5000 m (needs 2)\"");
}

TEST_F(Tools, StationStatusFileIsNamedAndItsCoverageCounted) {
  // One range with four status columns, which belong to the stations 101 to 104. Its end is
  // exclusive: 1000001000 is reported as coverage up to 1000000999. Event 1 at second 1000000000
  // lies inside, the other two far outside.
  const std::string covered = fScratch.Write("covered.txt", "999999000 1000001000 1 1 1 1\n");
  const std::string events = Write("events.jsonl", {GoodEvent(1, false), GoodEvent(2, false, 2000000000),
                                                    GoodEvent(3, false, 2000000500)});

  const RunResult none = Select({"--summary", events});
  EXPECT_EQ(none.fStatus, 0) << none.fErr;
  EXPECT_NE(none.fErr.find("vu-select: no station status file (no --t2life, and no T2Life.txt in the working "
                           "directory): no station is marked dead from station status\n"),
            std::string::npos)
      << none.fErr;
  EXPECT_NE(none.fErr.find("  station status:   none (no station marked dead from station status)\n"),
            std::string::npos)
      << none.fErr;

  // Events 2 and 3 lie outside the file: every station of theirs counts as
  // dead, and they are left out of the truth figures.
  const RunResult partly = Select({"--summary", "--t2life", covered, events});
  EXPECT_EQ(partly.fStatus, 0) << partly.fErr;
  EXPECT_NE(partly.fErr.find("vu-select: station status from " + covered +
                             ": 1 range, GPS seconds 999999000 to 1000000999\n"),
            std::string::npos)
      << partly.fErr;
  EXPECT_NE(partly.fErr.find("vu-select: event 2 (GPS second 2000000000) lies outside the coverage of the station "
                             "status file " + covered),
            std::string::npos)
      << partly.fErr;
  // The first event outside the coverage is named as it occurs and the rest are summed up at the
  // end, so a long run with the wrong file does not flood standard error.
  EXPECT_EQ(partly.fErr.find("vu-select: event 3"), std::string::npos) << "named once: " << partly.fErr;
  EXPECT_NE(partly.fErr.find("vu-select: 2 of 3 events lay outside the coverage of the station status file " +
                             covered + " (GPS seconds 2000000000 to 2000000500): every station of those events "
                                       "counts as dead\n"),
            std::string::npos)
      << partly.fErr;
  EXPECT_NE(partly.fErr.find("  station status:   " + covered + ": 1 event covered, 2 outside its coverage"),
            std::string::npos)
      << partly.fErr;
  EXPECT_NE(partly.fErr.find("accidental stations removed; 2 events outside the station status coverage not "
                             "counted"),
            std::string::npos)
      << partly.fErr;
  ASSERT_EQ(partly.OutLines().size(), 3u);
  EXPECT_TRUE(bool(ParseJson(fParser, partly.OutLines()[0])["selected"]));
  simdjson::dom::element outside = ParseJson(fParser, partly.OutLines()[1]);
  EXPECT_FALSE(bool(outside["selected"]));
  EXPECT_EQ(StationList(outside, "rejected"), (std::vector<uint64_t>{101, 102, 103, 104}));

  // The library's own choice, T2Life.txt in the working directory, is named
  // too and gives the same results.
  fScratch.Write("T2Life.txt", ReadFile(covered));
  const RunResult cwd = Select({events});
  EXPECT_NE(cwd.fErr.find("vu-select: station status from T2Life.txt (working directory): 1 range"),
            std::string::npos)
      << cwd.fErr;
  EXPECT_EQ(cwd.fOut, partly.fOut);

  // Of three lines one is usable: the second has no numbers, and the third ends before it starts.
  // The range from 1 to 2 covers second 1 alone.
  const std::string elsewhere = fScratch.Write("elsewhere.txt", "1 2 1\nnot a range\n5 3 1\n");
  const RunResult all = Select({"--summary", "--t2life", elsewhere, events});
  EXPECT_EQ(all.fStatus, 0) << all.fErr;
  EXPECT_NE(all.fErr.find(": 1 range, GPS seconds 1 to 1, 2 lines skipped"), std::string::npos) << all.fErr;
  EXPECT_NE(all.fErr.find("simulated truth (official): not measured: all 3 events with truth lie outside the "
                          "station status coverage"),
            std::string::npos)
      << all.fErr;
  // With no event left to count there is no share to give; a figure such as 100.0% would pass for
  // a measurement.
  EXPECT_EQ(all.fErr.find("100.0%"), std::string::npos) << all.fErr;
}

TEST_F(Tools, UnusableStationStatusFileStopsTheRunUnlessAccepted) {
  const std::string events = Write("events.jsonl", {GoodEvent(1, false)});
  // The cases are two files that can be read but hold no range, and two paths that cannot be read
  // as a file at all. With --accept-bad-t2life the first kind stays in use, so that every event
  // lies outside its coverage, while the second kind is dropped and the run goes on without
  // status.
  const struct {
    std::string path;
    const char* message;
    const char* accepted;  // what the accepted run says
  } cases[] = {
      {fScratch.Write("garbage.txt", "T2 life\n\x01\x02 3 4\n-5 6\n"), "holds no usable range",
       "running with it (--accept-bad-t2life); every event lies outside its coverage"},
      {fScratch.Write("empty.txt", ""), "holds no usable range", "every event lies outside its coverage"},
      {fScratch.Path().string(), "it is a directory", "running without station status (--accept-bad-t2life)"},
      {(fScratch.Path() / "missing.txt").string(), "cannot read the T2 life file",
       "running without station status (--accept-bad-t2life)"},
  };
  for (const auto& c : cases) {
    const RunResult refused = Select({"--t2life", c.path, events});
    EXPECT_EQ(refused.fStatus, 2) << c.path;
    EXPECT_EQ(refused.fOut, "") << c.path;
    EXPECT_NE(refused.fErr.find(c.message), std::string::npos) << refused.fErr;
    // The refusal itself names the option that lets the run go on.
    EXPECT_NE(refused.fErr.find("--accept-bad-t2life"), std::string::npos) << refused.fErr;

    const RunResult accepted = Select({"--accept-bad-t2life", "--t2life", c.path, events});
    EXPECT_EQ(accepted.fStatus, 0) << accepted.fErr;
    EXPECT_EQ(accepted.OutLines().size(), 1u) << c.path;
    EXPECT_NE(accepted.fErr.find(c.accepted), std::string::npos) << accepted.fErr;
  }
}

TEST_F(Tools, GzipInputIsReadAsPlainText) {
  std::string text;
  // Event 2 has a core and the last line is broken, so the comparison covers a posterior, an error
  // line and the exit status 1 as well.
  for (unsigned id = 1; id <= 3; ++id) text += GoodEvent(id, id == 2) + "\n";
  text += "{not json\n";
  const RunResult plain = Select({fScratch.Write("plain.jsonl", text)});
  ASSERT_EQ(plain.fStatus, 1) << plain.fErr;
  ASSERT_EQ(plain.OutLines().size(), 4u);

  const std::string gz = vutest::Gzip(text);
  const RunResult one = Select({fScratch.Write("one.jsonl.gz", gz)});
  EXPECT_EQ(one.fStatus, 1) << one.fErr;
  EXPECT_EQ(one.fOut, plain.fOut);
  EXPECT_NE(one.fErr.find("one.jsonl.gz:4: not valid JSON"), std::string::npos) << one.fErr;
  // Concatenated members, on standard input and without the file suffix.
  const std::string two = fScratch.Write("two", vutest::Gzip(text) + vutest::Gzip(text));
  EXPECT_EQ(Select({}, two).fOut, Select({fScratch.Write("twice.jsonl", text + text)}).fOut);

  // The cases are a stream cut in half, extra bytes after a complete one and another compression
  // format. The last string has an explicit length because it contains null characters, and it is
  // split after \xfd because the digit 7 would otherwise be read as part of the escape.
  const struct {
    std::string content;
    const char* message;
  } bad[] = {
      {gz.substr(0, gz.size() / 2), "is gzip-compressed and cannot be read before its first line: "},
      {gz + "trailing", "is gzip-compressed and cannot be read after line 4: data that are not gzip follow"},
      {std::string("\xfd" "7zXZ\0\0\0", 8), "it is xz-compressed; event files are read as plain text or "
                                           "gzip-compressed"},
  };
  for (const auto& b : bad) {
    const std::string file = fScratch.Write("bad.gz", b.content);
    const RunResult r = Select({file});
    EXPECT_EQ(r.fStatus, 2) << b.message;
    EXPECT_NE(r.fErr.find(b.message), std::string::npos) << r.fErr;
    // Compressed bytes taken for text would give an error for each supposed line; a single message
    // about the file has to come instead.
    EXPECT_EQ(r.fErr.find("bad.gz:1:"), std::string::npos) << "no error per line: " << r.fErr;
  }
}

TEST_F(Tools, VersionAndProgressLines) {
  // Both tools must report their own file name and the library version in the same form.
  for (const char* program : {VU_SELECT_PATH, VU_SIM_PATH}) {
    const RunResult r = RunProgram({program, "--version"}, fScratch);
    EXPECT_EQ(r.fStatus, 0);
    const std::string name = fs::path(program).filename().string();
    EXPECT_EQ(r.fOut.rfind(name + " (vu ", 0), 0u) << r.fOut;
    EXPECT_NE(r.fOut.find("), library version 3\n"), std::string::npos) << r.fOut;
  }

  const std::string file = Write("events.jsonl", {GoodEvent(1, false), GoodEvent(2, false)});
  const RunResult quiet = Select({file});
  // Without --progress and with standard error in a file there are no progress lines. With the
  // option the closing line is written, still without carriage returns, which are of use on a
  // terminal only.
  EXPECT_EQ(quiet.fErr.find("lines/s"), std::string::npos) << quiet.fErr;
  const RunResult sized = Select({"--progress", file});
  EXPECT_EQ(sized.fStatus, 0);
  EXPECT_NE(sized.fErr.find("vu-select: 2 lines (100.0%), "), std::string::npos) << sized.fErr;
  EXPECT_NE(sized.fErr.find(" lines/s, done in 0:"), std::string::npos) << sized.fErr;
  EXPECT_EQ(sized.fErr.find('\r'), std::string::npos) << sized.fErr;
  // From a pipe the size is unknown: no share.
  int pipeFds[2];
  // Close-on-exec is essential here: if the tool inherited the write end, the pipe would never
  // report its end and the tool would wait for itself. The copy that dup2 puts at descriptor 0
  // does not have the flag.
  ASSERT_EQ(pipe2(pipeFds, O_CLOEXEC), 0);
  const pid_t pid = StartProgram({VU_SELECT_PATH, "--progress"}, fScratch, pipeFds[0], fScratch.Path());
  close(pipeFds[0]);
  const std::string text = ReadFile(file);
  ASSERT_EQ(write(pipeFds[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
  // Closing the last write end is the end of input for the tool, so it has to come before
  // FinishProgram, which waits for the tool to exit.
  close(pipeFds[1]);
  const RunResult piped = FinishProgram(pid, fScratch);
  EXPECT_EQ(piped.fOut, sized.fOut);
  EXPECT_NE(piped.fErr.find("vu-select: 2 lines, "), std::string::npos) << piped.fErr;

  const RunResult sim = Sim({"--events", "3", "--days", "1", "--progress", "--out", "sim"});
  EXPECT_EQ(sim.fStatus, 0) << sim.fErr;
  EXPECT_NE(sim.fErr.find("vu-sim: 3 events (100.0%), "), std::string::npos) << sim.fErr;
}

TEST_F(Tools, FifoAndTerminalInput) {
  const std::string file = Write("events.jsonl", {GoodEvent(1, false), GoodEvent(2, true)});
  const RunResult plain = Select({file});
  const fs::path fifo = fScratch.Path() / "events.fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Opening a FIFO for writing blocks until someone opens it for reading, so the writer needs a
  // process of its own next to the tool. Its exit status tells whether everything was written.
  const pid_t writer = fork();
  if (writer == 0) {
    const std::string text = ReadFile(file);
    const int fd = open(fifo.c_str(), O_WRONLY);
    _exit(fd >= 0 && write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) ? 0 : 1);
  }
  const RunResult fromFifo = Select({fifo.string()});
  int status = 0;
  // Reaps the writer, so that it does not stay behind as a finished child.
  ASSERT_EQ(waitpid(writer, &status, 0), writer);
  EXPECT_EQ(fromFifo.fStatus, 0) << fromFifo.fErr;
  EXPECT_EQ(fromFifo.fOut, plain.fOut);

  // A terminal on standard input gets a hint; Ctrl-D ends the input.
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const int terminal = open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(terminal, 0);
  const pid_t pid = StartProgram({VU_SELECT_PATH}, fScratch, terminal, fScratch.Path());
  close(terminal);
  // Ctrl-D at the start of a line makes the terminal report the end of input. The terminal holds
  // it until the tool reads, so it does not matter whether the tool has already started.
  ASSERT_EQ(write(master, "\x04", 1), 1);
  const RunResult typed = FinishProgram(pid, fScratch);
  // The master stays open until the tool has ended, since closing it earlier would hang up the
  // terminal instead of ending the input.
  close(master);
  EXPECT_EQ(typed.fStatus, 0) << typed.fErr;
  EXPECT_NE(typed.fErr.find("vu-select: reading events from the terminal; end with Ctrl-D\n"), std::string::npos)
      << typed.fErr;
}

TEST_F(Tools, StopSignalsEndTheRunAfterCompleteLines) {
  const std::string two = GoodEvent(1, false) + "\n" + GoodEvent(2, true) + "\n";
  const std::string half = GoodEvent(3, false).substr(0, 40);
  // The expected statuses follow the shell's rule of 128 plus the signal number: 130 for SIGINT
  // (2) and 143 for SIGTERM (15). The tool has to catch the signal and exit by itself, as a
  // program killed by it would give -1 here.
  for (const auto& [signal, exitStatus, name, jobs] :
       {std::tuple{SIGINT, 130, "SIGINT", "1"}, std::tuple{SIGTERM, 143, "SIGTERM", "1"},
        std::tuple{SIGINT, 130, "SIGINT", "4"}}) {
    int pipeFds[2];
    ASSERT_EQ(pipe2(pipeFds, O_CLOEXEC), 0);
    const pid_t pid =
        StartProgram({VU_SELECT_PATH, "--summary", "--jobs", jobs}, fScratch, pipeFds[0], fScratch.Path());
    close(pipeFds[0]);
    // Two events and half of a third; the pipe stays open, so the tool
    // waits for the rest of the line.
    const std::string input = two + half;
    ASSERT_EQ(write(pipeFds[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
    const fs::path out = fScratch.Path() / "run.out";
    // Waits until two complete lines are in the output file, so the signal does not arrive before
    // the tool has worked on them. It also shows that results are not held back in a buffer while
    // input is pending.
    const bool written = WaitFor([&] {
      const std::string text = ReadFile(out);
      return std::count(text.begin(), text.end(), '\n') == 2;
    });
    EXPECT_TRUE(written) << "the results of the complete lines go out while the tool waits for input";
    kill(pid, signal);
    const RunResult r = FinishProgram(pid, fScratch);
    // The write end is closed after the run. Closing it before would end the input, and the half
    // line would be reported as a bad third line instead of being dropped by the stop.
    close(pipeFds[1]);
    EXPECT_EQ(r.fStatus, exitStatus) << name << " --jobs " << jobs << "\n" << r.fErr;
    ASSERT_EQ(r.OutLines().size(), 2u) << r.fOut;
    EXPECT_EQ(r.fOut.back(), '\n');
    EXPECT_EQ(int64_t(ParseJson(fParser, r.OutLines()[1])["id"]), 2);
    EXPECT_NE(r.fErr.find(std::string("vu-select: stopped by ") + name + " after line 2 of -"), std::string::npos)
        << r.fErr;
    EXPECT_NE(r.fErr.find("  events read:      2 (0 bad lines)\n"), std::string::npos) << r.fErr;
    EXPECT_NE(r.fErr.find(std::string("  stopped:          by ") + name + " after line 2 of -\n"),
              std::string::npos)
        << r.fErr;
  }
}

// Angle in degrees between two arrival directions given by zenith and
// azimuth in degrees.
double Separation(double zenithA, double azimuthA, double zenithB, double azimuthB) {
  const double d = 3.14159265358979323846 / 180;
  // The cosine of the angle between two unit vectors in spherical coordinates. Two directions at
  // zenith 60 degrees with azimuths 180 degrees apart give -0.75 + 0.25 = -0.5, which is 120
  // degrees.
  const double cosine = std::sin(zenithA * d) * std::sin(zenithB * d) * std::cos((azimuthA - azimuthB) * d) +
                        std::cos(zenithA * d) * std::cos(zenithB * d);
  // For equal directions rounding can bring the cosine slightly above 1, where acos gives NaN.
  return std::acos(std::min(1.0, cosine)) / d;
}

// The fitted direction of each selection that computes one is the
// simulated direction, up to the fit's resolution: both count the azimuth
// the same way, towards where the shower comes from.
TEST_F(Tools, FittedAndSimulatedDirectionsAgree) {
  ASSERT_EQ(Sim({"--events", "60", "--days", "1", "--seed", "3", "--out", "sim"}).fStatus, 0);
  const fs::path sim = fScratch.Path() / "sim";
  for (const char* selection : {"official", "topdown", "experimental", "none"}) {
    const RunResult r = Select({"--selection", selection, "--t2life", (sim / "T2Life.txt").string(),
                                (sim / "events.jsonl").string()});
    ASSERT_EQ(r.fStatus, 0) << r.fErr;
    std::vector<double> separations;
    std::size_t withoutDirection = 0;
    for (const std::string& line : r.OutLines()) {
      simdjson::dom::element result = ParseJson(fParser, line);
      simdjson::dom::element truth = result["truth"];
      ASSERT_TRUE(truth["shower"].is_array()) << line;
      // An event without a fit has null for both angles. It is counted and left out of the
      // comparison, and a zenith without an azimuth or the reverse fails.
      if (result["shower"]["zenith"].is_null()) {
        EXPECT_TRUE(result["shower"]["azimuth"].is_null()) << line;
        ++withoutDirection;
        continue;
      }
      const double azimuth = double(result["shower"]["azimuth"]);
      EXPECT_TRUE(azimuth >= 0 && azimuth < 360) << line;
      separations.push_back(Separation(double(result["shower"]["zenith"]), azimuth, double(truth["zenith"]),
                                       double(truth["azimuth"])));
    }
    if (std::string(selection) == "none") {
      EXPECT_EQ(withoutDirection, 60u) << "the T4 alone computes no direction";
      continue;
    }
    // At least 40 of 60 events need a direction, so that the median does not rest on a few easy
    // ones.
    ASSERT_GE(separations.size(), 40u) << selection;
    std::sort(separations.begin(), separations.end());
    // The median is used because a few poor fits, for instance from events with few stations,
    // would dominate a mean or a maximum. An azimuth counted in the opposite sense would put most
    // inclined showers far beyond 5 degrees.
    EXPECT_LT(separations[separations.size() / 2], 5.0) << selection;
  }
  const RunResult plain = Select({"--no-truth", (sim / "events.jsonl").string()});
  EXPECT_EQ(plain.fStatus, 0);
  EXPECT_EQ(plain.fOut.find("\"truth\""), std::string::npos);
}

// The tables hold every event and list entry of the result lines, and
// nothing of a bad line; h5py and pandas read them as the documentation
// says.
TEST_F(Tools, TablesHoldWhatTheResultLinesHold) {
  ASSERT_EQ(Sim({"--events", "30", "--days", "1", "--out", "sim"}).fStatus, 0);
  const fs::path sim = fScratch.Path() / "sim";
  // One bad line and one good event. The 32 result lines are 30 simulated events, this error and
  // event 78, and the tables must hold 31 events without id 77.
  const std::string bad = Write("bad.jsonl", {"{\"id\": 77, \"gps_second\": 1, \"stations\": 5}", GoodEvent(78, true)});
  const fs::path h5 = fScratch.Path() / "run.h5", csv = fScratch.Path() / "run.csv";
  const RunResult r = Select({"--t2life", (sim / "T2Life.txt").string(), "--explain", "--output", h5.string(),
                              "--output", csv.string(), (sim / "events.jsonl").string(), bad});
  EXPECT_EQ(r.fStatus, 1) << r.fErr;
  ASSERT_EQ(r.OutLines().size(), 32u);
  const std::string results = fScratch.Write("results.jsonl", r.fOut);
  // The script rebuilds the expected rows from the result lines and compares them with both
  // formats, in order. The stations of an event follow the lists in the order candidate,
  // secondary, rejected, accidental, lonely. A null angle or energy must appear as NaN, and the
  // numbers in the CSV are read with round-trip precision so that they can equal those of the HDF5
  // file. The first failed assertion ends the script with a nonzero status.
  const std::string check = fScratch.Write("check.py", R"(
import json, math, sys
import h5py, pandas as pd

h5, csv, stations_csv, results = sys.argv[1:5]
with h5py.File(h5, "r") as f:
    events, stations = f["events"], f["stations"]
    assert events.compression == "gzip" and events.chunks == (4096,), (events.compression, events.chunks)
    assert stations.attrs["signal_unit"] == "VEM" and events.attrs["zenith_unit"] == "deg"
    assert events.dtype["selected"] == bool
    names = {code: name for name, code in h5py.check_enum_dtype(stations.dtype["list"]).items()}
    truths = {code: name for name, code in h5py.check_enum_dtype(stations.dtype["truth"]).items()}
    ev = pd.DataFrame(events[()])
    st = pd.DataFrame(stations[()])
good = [line for line in map(json.loads, open(results)) if "error" not in line]
assert list(ev["id"]) == [line["id"] for line in good] and list(ev["event"]) == list(range(len(good)))
expected = [(k, line["id"], name, station) for k, line in enumerate(good)
            for name in ("candidate", "secondary", "rejected", "accidental", "lonely")
            for station in line["stations"][name]]
assert list(zip(st["event"], st["event_id"], st["list"].map(names), st["id"])) == expected
for row, line in zip(ev.itertuples(), good):
    zenith = line["shower"]["zenith"]
    assert (zenith is None and math.isnan(row.zenith)) or zenith == row.zenith, (zenith, row.zenith)
    assert bool(row.selected) == line["selected"] and row.n_accidental == len(line["stations"]["accidental"])
    truth = line.get("truth")
    energy = truth and truth["energy"]
    assert (energy is None and math.isnan(row.truth_energy)) or energy == row.truth_energy, (energy, row)
for row in st.itertuples():
    truth = good[row.event].get("truth", {})
    label = "shower" if row.id in truth.get("shower", []) else "accidental" if row.id in truth.get("accidental", []) else "none"
    assert truths[row.truth] == label, (row, label)
ce = pd.read_csv(csv, float_precision="round_trip")
cs = pd.read_csv(stations_csv, float_precision="round_trip", keep_default_na=False, na_values={"reason": [""]})
assert list(ce.columns) == list(ev.columns) and list(cs.columns) == list(st.columns)
pd.testing.assert_frame_equal(ce.drop(columns=["selection"]), ev.drop(columns=["selection"]), check_dtype=False)
assert list(cs["list"]) == list(st["list"].map(names)) and list(cs["truth"]) == list(st["truth"].map(truths))
pd.testing.assert_frame_equal(cs.drop(columns=["list", "truth", "reason"]), st.drop(columns=["list", "truth", "reason"]),
                              check_dtype=False)
# The reason of a row: the last move of its station in the result line's "why", "" when it never
# moved; stations whose id was also that of a dropped duplicate record are left out.
reasons = [r.decode() for r in st["reason"]]
assert list(cs["reason"].fillna("")) == reasons
last, dropped = {}, set()
for k, line in enumerate(good):
    for why in line["why"]:
        move = why["moves"][-1]
        last[(k, why["station"])] = move["step"] + (": " + move["reason"] if move["reason"] else "")
        dropped |= {(k, why["station"]) for m in why["moves"] if m["to"] == "none"}
assert sum(1 for reason in reasons if reason) > 0
for row, reason in zip(st.itertuples(), reasons):
    if (row.event, row.id) not in dropped:
        assert reason == last.get((row.event, row.id), ""), (row, reason)
print("tables hold", len(ev), "events and", len(st), "stations")
)");
  // The order of the arguments must match sys.argv[1:5] in the script: HDF5 file, event table,
  // station table, result lines.
  const RunResult python =
      RunProgram({PYTHON_PATH, check, h5.string(), csv.string(), (fScratch.Path() / "run.stations.csv").string(),
                  results},
                 fScratch);
  EXPECT_EQ(python.fStatus, 0) << python.fErr;
  EXPECT_EQ(python.fOut.rfind("tables hold 31 events and ", 0), 0u) << python.fOut << python.fErr;
}

// A table that cannot be written to the end stops the run like a failed
// write of the result lines.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// With the address sanitizer the memory use of a program is not its own: the gigabyte test then
// leaves out its bound on the resident set, and the out-of-memory test is skipped. The nested #if
// is needed because a compiler without __has_feature could not parse the call in one combined
// condition.
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// A run that stalls is ended by SIGALRM after a minute, and fails.
void AlarmInAMinute() { alarm(60); }

// Neither the kind of a file nor a failed read stalls or aborts a run: a
// FIFO without a writer, a device that never ends, a file that cannot be
// read, a directory where a file belongs.  Each gives its message and a
// documented exit status, for the named and the default status file alike.
TEST_F(Tools, FilesOfEveryKindGiveAMessageNeverAStall) {
  const std::string good = Write("good.jsonl", {GoodEvent(1, false)});
  const fs::path fifo = fScratch.Path() / "lonely.fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_EQ(mkfifo((fifo.string() + ".csv").c_str(), 0600), 0);
  // `lines` tells when the run was refused. It is 0 where the file could be rejected before the
  // first event, and 1 where the fault shows only while reading: the FIFO given as status file has
  // no writer and reads as empty, so the event is worked on and the run refused at its end.
  const struct {
    std::vector<std::string> args;
    int status;
    std::size_t lines;
    std::string message;
  } cases[] = {
      {{"--t2life", fifo.string(), good}, 2, 1, "the T2 life file " + fifo.string() + " gave no usable range"},
      {{"--t2life", "/dev/zero", good}, 2, 0, "cannot read the T2 life file /dev/zero: it is a character device"},
      {{"--t2life", "/proc/self/mem", good}, 2, 0, "cannot read the T2 life file /proc/self/mem: Input/output error"},
      {{"--t2life", "/nonexistent", good}, 2, 0, "cannot read the T2 life file /nonexistent: No such file"},
      {{"--accept-bad-t2life", "--t2life", "/dev/zero", good}, 0, 1, "running without station status"},
      {{"--array", fifo.string(), "--display", "svg", good}, 2, 0, fifo.string() + ": no station in the layout"},
      {{"--array", "/dev/zero", "--display", "svg", good}, 2, 0, "array layout /dev/zero: it is a character device"},
      {{"--array", fScratch.Path().string(), "--display", "svg", good}, 2, 0, "it is a directory"},
      {{"--display-sheet", fifo.string(), good}, 2, 0, "cannot write the display sheet " + fifo.string() + ": it is a FIFO"},
      {{"--output", fifo.string() + ".csv", good}, 2, 0, "cannot create " + fifo.string() + ".csv: it is a FIFO that "
                                                          "nobody reads"},
      {{"/proc/self/mem"}, 2, 0, "reading /proc/self/mem failed before its first line: Input/output error"},
      {{fScratch.Path().string()}, 2, 0, "it is a directory"},
  };
  for (const auto& c : cases) {
    // An alarm set before execv stays pending in the new program. If the tool hangs, SIGALRM ends
    // it and the status is -1, which no case expects.
    const RunResult r = Select(c.args, "/dev/null", AlarmInAMinute);
    EXPECT_EQ(r.fStatus, c.status) << c.message << "\n" << r.fErr;
    EXPECT_EQ(r.OutLines().size(), c.lines) << c.message;
    EXPECT_NE(r.fErr.find(c.message), std::string::npos) << r.fErr;
  }
  EXPECT_EQ(fs::status(fifo).type(), fs::file_type::fifo) << "the FIFO is not replaced";

  // The default status file, T2Life.txt in the working directory, is
  // looked at as --t2life is.
  const fs::path status = fScratch.Path() / "T2Life.txt";
  // Stands in the place of the default file, so the check has to apply without any option. The
  // directory is empty, which lets fs::remove take it away below.
  fs::create_directory(status);
  const RunResult directory = Select({good}, "/dev/null", AlarmInAMinute);
  EXPECT_EQ(directory.fStatus, 2);
  EXPECT_NE(directory.fErr.find("cannot read the T2 life file T2Life.txt: it is a directory"), std::string::npos)
      << directory.fErr;
  fs::remove(status);
  ASSERT_EQ(mkfifo(status.c_str(), 0600), 0);
  // A FIFO without a writer reads as empty; having covered no event, the
  // run is refused at its end unless --accept-bad-t2life.
  const RunResult unwritten = Select({good}, "/dev/null", AlarmInAMinute);
  EXPECT_EQ(unwritten.fStatus, 2) << unwritten.fErr;
  EXPECT_NE(unwritten.fErr.find("lies outside the coverage"), std::string::npos) << unwritten.fErr;
  EXPECT_NE(unwritten.fErr.find("the T2 life file T2Life.txt (working directory) gave no usable range while it was "
                                "read"),
            std::string::npos)
      << unwritten.fErr;
  const RunResult accepted = Select({"--accept-bad-t2life", good}, "/dev/null", AlarmInAMinute);
  EXPECT_EQ(accepted.fStatus, 0) << accepted.fErr;
  fs::remove(status);

  // vu-sim does not wait for a FIFO that nobody reads.
  fs::create_directory(fScratch.Path() / "sim");
  // The output directory exists beforehand with a FIFO under the name of the event file. A plain
  // open for writing would block until a reader came.
  ASSERT_EQ(mkfifo((fScratch.Path() / "sim" / "events.jsonl").c_str(), 0600), 0);
  const RunResult sim = Sim({"--events", "3", "--days", "1", "--out", "sim"}, AlarmInAMinute);
  EXPECT_EQ(sim.fStatus, 2);
  EXPECT_NE(sim.fErr.find("cannot write sim/events.jsonl: it is a FIFO that nobody reads"), std::string::npos)
      << sim.fErr;
}

// Files the user may not read or write: each is named with the reason.
// Root may read anything, so the tool then runs as the user "nobody".
TEST_F(Tools, FilesWithoutPermissionAreNamedWithTheReason) {
  const std::string good = Write("good.jsonl", {GoodEvent(1, false)});
  const std::string locked = fScratch.Write("locked.txt", "1000 2000 1\n");
  ASSERT_EQ(chmod(locked.c_str(), 0), 0);
  const fs::path lockedDirectory = fScratch.Path() / "locked";
  fs::create_directory(lockedDirectory);
  ASSERT_EQ(chmod(lockedDirectory.c_str(), 0), 0);
  // Run from the root directory, with the scratch directory open to all,
  // so that only the files above are out of reach.
  fs::permissions(fScratch.Path(), fs::perms::all);
  // The group is changed first, because after giving up root the process may no longer change it.
  // When the tests do not run as root nothing is changed, and the file modes alone have to refuse
  // access.
  const auto asNobody = [] {
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(127);
  };
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{locked}, "cannot read " + locked + ": Permission denied"},
      {{"--t2life", locked, good}, "cannot read the T2 life file " + locked + ": Permission denied"},
      {{"--array", locked, "--display", (lockedDirectory / "svg").string(), good},
       "cannot read the array layout " + locked + ": Permission denied"},
      {{"--display", (lockedDirectory / "svg").string(), good}, "Permission denied"},
      {{"--output", (lockedDirectory / "t.csv").string(), good}, "Permission denied"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), VU_SELECT_PATH);
    // Calls RunProgram directly, since Select would use the scratch directory as working
    // directory. The output files are opened before the user changes, so the tool can still write
    // to them.
    const RunResult r = RunProgram(args, fScratch, "/dev/null", "/", asNobody);
    EXPECT_EQ(r.fStatus, 2) << c.message << "\n" << r.fErr;
    EXPECT_NE(r.fErr.find(c.message), std::string::npos) << r.fErr;
  }
  // Gives the owner access again, so that the directory can be removed with the rest.
  fs::permissions(lockedDirectory, fs::perms::owner_all);
}

// A full disk (here: a limit on the size of files written) on every output
// is an error with exit status 2, never an abort.
TEST_F(Tools, FullDiskOnEveryOutputExitsTwo) {
  std::vector<std::string> lines;
  // The 200 events give far more than 4096 bytes of results, so the limit is reached in the middle
  // of the output.
  for (unsigned id = 1; id <= 200; ++id) lines.push_back(GoodEvent(id, true));
  const std::string many = Write("many.jsonl", lines);
  const auto limited = [] {
    // Without this the first write beyond the limit would kill the process by SIGXFSZ. Ignored,
    // the signal leaves write to fail with "File too large", much as a full disk makes it fail,
    // and an ignored signal stays ignored after execv.
    signal(SIGXFSZ, SIG_IGN);
    const struct rlimit limit = {4096, 4096};
    setrlimit(RLIMIT_FSIZE, &limit);
  };
  // The results go to /dev/null (no file, no limit) when another output is
  // tested.
  const auto otherOutput = [&] {
    // Replaces the descriptor that StartProgram has set up for standard output, so that the
    // failure comes from the output under test and not from the result lines.
    const int null = open("/dev/null", O_WRONLY);
    if (null < 0 || dup2(null, STDOUT_FILENO) < 0) _exit(127);
    limited();
  };
  const struct {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{many}, "vu-select: writing the results to standard output failed"},
      {{"--display", "svg", "--display-limit", "0", many}, "cannot write the event display svg/event-"},
      {{"--display-sheet", "sheet.html", many}, "cannot write the display sheet sheet.html: File too large"},
      {{"--output", "tables.csv", many}, "vu-select: writing tables."},
  };
  for (const char* jobs : {"1", "4"}) {
    for (const auto& c : cases) {
      std::vector<std::string> args = c.args;
      args.insert(args.begin(), {"--jobs", jobs});
      const RunResult r =
          Select(args, "/dev/null", c.args.size() == 1 ? std::function<void()>(limited) : otherOutput);
      EXPECT_EQ(r.fStatus, 2) << c.message << " --jobs " << jobs << "\n" << r.fErr;
      EXPECT_NE(r.fErr.find(c.message), std::string::npos) << r.fErr;
    }
  }
  const RunResult sim = Sim({"--events", "300", "--days", "1", "--out", "sim"}, limited);
  EXPECT_EQ(sim.fStatus, 2);
  EXPECT_NE(sim.fErr.find("vu-sim: writing to sim failed"), std::string::npos) << sim.fErr;
}

// A FIFO whose writer is slow delivers every line, run after run.
TEST_F(Tools, FifoInputDeliversEveryLineOfASlowWriter) {
  const fs::path fifo = fScratch.Path() / "slow.fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Each round has a new writer on the same FIFO. Rounds 0, 2 and 4 use one job and rounds 1 and 3
  // four, as lost lines would depend on timing.
  for (int run = 0; run < 5; ++run) {
    const pid_t writer = fork();
    if (writer == 0) {
      const int fd = open(fifo.c_str(), O_WRONLY);
      bool ok = fd >= 0;
      for (unsigned id = 1; ok && id <= 1000; ++id) {
        const std::string line = GoodEvent(id, false) + "\n";
        ok = write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
        // A pause of 5 ms after every 50 lines, 20 in all, lets the reader empty the FIFO. A
        // reader that takes an empty FIFO for the end of the input would lose the rest.
        if (id % 50 == 0) usleep(5000);
      }
      _exit(ok ? 0 : 1);
    }
    const RunResult r = Select({"--jobs", run % 2 ? "4" : "1", fifo.string()}, "/dev/null", AlarmInAMinute);
    int status = 0;
    ASSERT_EQ(waitpid(writer, &status, 0), writer);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(r.fStatus, 0) << r.fErr;
    const std::vector<std::string> out = r.OutLines();
    ASSERT_EQ(out.size(), 1000u) << "run " << run;
    EXPECT_EQ(int64_t(ParseJson(fParser, out.back())["id"]), 1000);
  }
}

// A line of 1 GiB without a line end, from a pipe, is one bad line that
// streams past in bounded memory; the lines around it are kept.
TEST_F(Tools, GigabyteLineStreamsPastInBoundedMemory) {
  // The generator is forked before the tool is started. Both the parent and the tool must end up
  // without the write end, or the input would never end.
  int pipeFds[2];
  ASSERT_EQ(pipe2(pipeFds, O_CLOEXEC), 0);
  const pid_t generator = fork();
  if (generator == 0) {
    // The generator gives up its read end, so that it fails with a broken pipe if the tool dies,
    // rather than blocking on a full pipe that nobody empties.
    close(pipeFds[0]);
    const std::string first = GoodEvent(1, false) + "\n", last = "\n" + GoodEvent(3, false) + "\n";
    const std::string chunk(1u << 20, 'x');
    bool ok = write(pipeFds[1], first.data(), first.size()) == static_cast<ssize_t>(first.size());
    // 1024 chunks of 1 MiB make up the line. A write may take only a part, so the inner loop goes
    // on from `done` until the chunk is out.
    for (int i = 0; ok && i < 1024; ++i)
      for (std::size_t done = 0; ok && done < chunk.size();) {
        const ssize_t n = write(pipeFds[1], chunk.data() + done, chunk.size() - done);
        ok = n > 0;
        done += ok ? static_cast<std::size_t>(n) : 0;
      }
    ok = ok && write(pipeFds[1], last.data(), last.size()) == static_cast<ssize_t>(last.size());
    _exit(ok ? 0 : 1);
  }
  close(pipeFds[1]);
  const pid_t pid = StartProgram({VU_SELECT_PATH}, fScratch, pipeFds[0], fScratch.Path(), AlarmInAMinute);
  close(pipeFds[0]);
  struct rusage usage {};
  const RunResult r = FinishProgram(pid, fScratch, &usage);
  int status = 0;
  ASSERT_EQ(waitpid(generator, &status, 0), generator);
  EXPECT_EQ(r.fStatus, 1) << r.fErr;
  const std::vector<std::string> out = r.OutLines();
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[1], "{\"line\": 2, \"error\": \"line longer than 67108864 bytes\"}");
  EXPECT_EQ(int64_t(ParseJson(fParser, out[2])["id"]), 3);
  EXPECT_NE(r.fErr.find("-:2: line longer than 67108864 bytes"), std::string::npos) << r.fErr;
  if (!kSanitized) {
    // Linux gives ru_maxrss in KiB, so the bound is 256 MiB, a quarter of the length of the line.
    EXPECT_LE(usage.ru_maxrss, 256 * 1024) << "peak resident set in KiB";
  }
}

// Memory that runs out (here: a limit on the address space, hit by a line
// of 40 MiB) stops the run with exit status 2 and the reason, after the
// results of every complete line before it and the summary.
TEST_F(Tools, OutOfMemoryStopsTheRunAfterTheCompleteLines) {
  if (kSanitized) GTEST_SKIP() << "the sanitizers reserve more address space than the limit";
  // 40 MiB is below the limit of 64 MiB for one line, so the line is accepted and it is the memory
  // for handling it that runs out at 250 MiB of address space.
  const std::string big = "{\"id\": 2, \"gps_second\": 1, \"pad\": \"" + std::string(40u << 20, 'x') +
                          "\", \"stations\": []}";
  const std::string file = Write("big.jsonl", {GoodEvent(1, false), big, GoodEvent(3, false)});
  const RunResult r = Select({"--summary", file}, "/dev/null", [] {
    const struct rlimit limit = {250u << 20, 250u << 20};
    setrlimit(RLIMIT_AS, &limit);
  });
  EXPECT_EQ(r.fStatus, 2) << r.fErr;
  ASSERT_EQ(r.OutLines().size(), 1u) << r.fErr;
  EXPECT_EQ(int64_t(ParseJson(fParser, r.OutLines()[0])["id"]), 1);
  EXPECT_NE(r.fErr.find(":2: the run stops here: out of memory (std::bad_alloc); the results of every line before "
                        "it are written"),
            std::string::npos)
      << r.fErr;
  EXPECT_NE(r.fErr.find("  events read:      1 (0 bad lines)\n"), std::string::npos) << r.fErr;
}

// Names of files and what the lines hold reach standard error escaped.
TEST_F(Tools, FileNamesAndKeysReachTheTerminalEscaped) {
  // The name holds a real line end and an escape character and imitates the "file:line:" form of a
  // message. Printed as it is, it could pass for a message of its own or change the terminal's
  // colours.
  const std::string name = "ev\n\x1b[31mil:9: forged.jsonl";
  // The key carries its control characters as JSON escapes, so the file itself is plain text
  // there; they become control characters when the key is decoded, and the message must escape
  // them again.
  const std::string file = fScratch.Write(name, "{\"id\": 1, \"gps_second\": 1, \"k\\u001b]0;x\\u0007\": nan, "
                                                "\"stations\": []}\n");
  const RunResult r = Select({file, "missing\r\x1b[2J"});
  // The missing second file stops the run with status 2. The good name alone is read below, where
  // its "nan" makes it a bad line with status 1.
  EXPECT_EQ(r.fStatus, 2);
  EXPECT_EQ(r.fErr.find('\x1b'), std::string::npos) << r.fErr;
  EXPECT_NE(r.fErr.find("cannot read missing\\r\\x1b[2J"), std::string::npos) << r.fErr;
  const RunResult bad = Select({file});
  EXPECT_EQ(bad.fStatus, 1);
  EXPECT_EQ(bad.fErr.find('\x1b'), std::string::npos) << bad.fErr;
  EXPECT_EQ(bad.fErr.find('\x07'), std::string::npos) << bad.fErr;
  EXPECT_NE(bad.fErr.find("ev\\n\\x1b[31mil:9: forged.jsonl:1: k\\x1b]0;x\\x07: nan is not allowed"),
            std::string::npos)
      << bad.fErr;
  // A line end from the file name would raise the count, so the number of line ends shows that
  // each message stays on one line.
  EXPECT_EQ(std::count(bad.fErr.begin(), bad.fErr.end(), '\n'), 2) << "one line per message: " << bad.fErr;
}

TEST_F(Tools, AFailedTableWriteExitsTwo) {
  const std::string good = Write("good.jsonl", {GoodEvent(1, false)});
  // /dev/full can be opened but refuses every write as if the disk were full, so the error comes
  // up when the tables are written and not when they are created. The links give it the .csv names
  // that the option needs.
  for (const char* name : {"full.csv", "full.stations.csv"})
    fs::create_symlink("/dev/full", fScratch.Path() / name);
  const RunResult r = Select({"--output", (fScratch.Path() / "full.csv").string(), good});
  EXPECT_EQ(r.fStatus, 2);
  EXPECT_NE(r.fErr.find("vu-select: writing " + (fScratch.Path() / "full.csv").string() + " failed"),
            std::string::npos)
      << r.fErr;
}

}  // namespace

namespace {

// The summary's time line differs from run to run.
std::string WithoutTimes(const std::string& err) {
  // Drops the lines that start with "  time:" and keeps everything else in order, so that two runs
  // can be compared by the rest of their messages.
  std::istringstream in(err);
  std::string kept;
  for (std::string line; std::getline(in, line);)
    if (line.rfind("  time:", 0) != 0) kept += line + "\n";
  return kept;
}

// GoodEvent on the test tanks 644, 648 and 944 (ordinary stations before
// 2009-04-01, bad after it when the first event of the run is dated after
// it), at a GPS second.
std::string TankEvent(unsigned id, unsigned second) {
  // Each replacement hits the first match in the line. An event id that begins with 101 to 104
  // would be found before the station of that number, so callers use ids such as 1 and 8005.
  std::string line = GoodEvent(id, true, second);
  for (const auto& [from, to] : {std::pair{"\"id\": 101", "\"id\": 644"}, std::pair{"\"id\": 102", "\"id\": 648"},
                                 std::pair{"\"id\": 103", "\"id\": 944"}, std::pair{"\"id\": 104", "\"id\": 45"}})
    line.replace(line.find(from), std::string(from).size(), to);
  return line;
}

}  // namespace

// Worker threads write what one job writes: result lines, tables,
// displays, the messages on standard error in input order, the summary and
// the exit status, whatever the selection and the options, also where the
// first event's date decides the configuration of the run.
TEST_F(Tools, JobsWriteWhatOneJobWrites) {
  // 2009-03-28 to 2009-04-05: the test-tank date (GPS second 922579215)
  // falls inside.
  const RunResult sim = Sim({"--events", "400", "--seed", "11", "--start", "2009-03-28", "--days", "8", "--out", "sim"});
  ASSERT_EQ(sim.fStatus, 0) << sim.fErr;
  std::vector<std::string> simulated;
  {
    std::ifstream in(fScratch.Path() / "sim" / "events.jsonl");
    for (std::string line; std::getline(in, line);) simulated.push_back(line);
  }
  ASSERT_EQ(simulated.size(), 400u);
  // One day, 86400 s, on each side of the test-tank date.
  const unsigned before = 922579215 - 86400, after = 922579215 + 86400;
  // The PMT masks leave no PMT: the quality cuts print the event's error
  // word (the library's own line on standard output).
  std::string masked = GoodEvent(9001, true, after);
  // The text ends in the closing braces of station, list and event, so three characters from the
  // end is just inside the last station record.
  masked.insert(masked.size() - 3, ", \"pmt\": {\"good_mask\": 0, \"good_mask2\": 0}");
  masked.insert(1, "\"quality_cuts\": true, \"error_mask\": 77, ");
  std::vector<std::string> lines;
  // Spreads special lines among the simulated ones at different intervals, so that they meet the
  // border between pieces of work in different places. The first additions are a tank event with
  // id 8005 after index 5, dated before the change, and a broken line after index 7.
  for (std::size_t i = 0; i < simulated.size(); ++i) {
    lines.push_back(simulated[i]);
    if (i % 37 == 5) lines.push_back(TankEvent(static_cast<unsigned>(8000 + i), i % 2 ? before : after));
    if (i % 53 == 7) lines.push_back("{\"id\": " + std::to_string(7000 + i) + ", \"stations\": [");
    if (i % 61 == 9) lines.push_back("");
    if (i % 71 == 11) lines.push_back(masked);
    if (i == 150) lines.push_back(GoodEvent(9100, true, 800000000));  // outside the status file
  }
  // The first event dated before the test-tank date, and after it.
  std::vector<std::string> tankFirst = lines;
  // The added event comes first and is dated after the change, which decides the configuration of
  // the whole run; in the other file the first event is a simulated one from 2009-03-28.
  tankFirst.insert(tankFirst.begin(), TankEvent(1, after));
  const std::string early = Write("early.jsonl", lines);
  const std::string late = Write("late.jsonl", tankFirst);
  const std::string status = (fScratch.Path() / "sim" / "T2Life.txt").string();
  // Its ranges out of time order: the status reader's answers depend on
  // the order of the questions, and the run is one job.
  std::string disordered;
  {
    std::ifstream in(status);
    std::vector<std::string> statusLines;
    for (std::string line; std::getline(in, line);) statusLines.push_back(line);
    // Swaps the second line with the middle one. The ranges themselves stay correct and complete,
    // only their order changes.
    std::swap(statusLines[1], statusLines[statusLines.size() / 2]);
    for (const std::string& line : statusLines) disordered += line + "\n";
  }
  const std::string shuffled = fScratch.Write("disordered.txt", disordered);

  const std::vector<std::vector<std::string>> optionSets = {
      {"--t2life", status, "--summary"},
      {"--t2life", status, "--selection", "topdown", "--explain", "--summary", "--search-budget", "50"},
      {"--t2life", status, "--selection", "experimental", "--quality-cuts", "--use-ea", "--use-doublets",
       "--bad-station", "102", "--check-t2"},
      {"--t2life", status, "--selection", "none", "--no-truth", "--station-key", "index", "--literal"},
      {"--t2life", status, "--fail-fast"},
      {"--t2life", status, "--output", "tables.csv", "--display", "svg", "--display-sheet", "sheet.html",
       "--display-limit", "30", "--summary"},
      {"--t2life", shuffled, "--summary"},
      {"--t2life", status, "--debug"},
      {"--summary"},
  };
  // Two inputs, nine option sets and three job counts make 54 runs. "1" has to come first in the
  // list of job counts, because its output is the reference for the others.
  for (const std::string& input : {early, late}) {
    for (const std::vector<std::string>& options : optionSets) {
      std::map<std::string, std::string> firstFiles;
      RunResult first;
      for (const char* jobs : {"1", "3", "0"}) {
        std::vector<std::string> args = options;
        args.insert(args.begin(), {"--jobs", jobs});
        args.push_back(input);
        const RunResult r = Select(args);
        std::map<std::string, std::string> files;
        // Collects whatever the run wrote, by file name; runs without table or display options
        // leave the map empty. Everything is then removed, so that a later run that fails to write
        // a file is not compared with the leftovers of an earlier one.
        for (const char* name : {"tables.csv", "tables.stations.csv", "sheet.html"})
          if (fs::exists(fScratch.Path() / name)) files[name] = ReadFile(fScratch.Path() / name);
        if (fs::exists(fScratch.Path() / "svg"))
          for (const fs::directory_entry& entry : fs::directory_iterator(fScratch.Path() / "svg"))
            files[entry.path().filename().string()] = ReadFile(entry.path());
        std::error_code ignored;
        for (const char* name : {"tables.csv", "tables.stations.csv", "sheet.html", "svg"})
          fs::remove_all(fScratch.Path() / name, ignored);
        const std::string what = fmt::format("--jobs {} {} on {}", jobs, fmt::join(options, " "), input);
        if (std::string(jobs) == "1") {
          first = r;
          firstFiles = files;
          // Guards against equal but nearly empty outputs. The shortest run is --fail-fast on the
          // early file: eight simulated events, the tank event 8005 and the first broken line make
          // exactly 10 results.
          EXPECT_GE(r.OutLines().size(), 10u) << what << "\n" << r.fErr;
          continue;
        }
        // Recognises the option set by its fourth entry, so the selection must keep its place in
        // the list. Only this set has --quality-cuts, which make the library print the error word
        // 77; with several jobs it has to arrive on standard error as well.
        if (options.size() > 3 && options[3] == "experimental") {
          EXPECT_NE(r.fErr.find("error mask 77\n"), std::string::npos) << what << "\n" << r.fErr;
        }
        EXPECT_EQ(r.fStatus, first.fStatus) << what;
        EXPECT_EQ(r.fOut, first.fOut) << what;
        EXPECT_EQ(WithoutTimes(r.fErr), WithoutTimes(first.fErr)) << what;
        EXPECT_EQ(files, firstFiles) << what;
      }
    }
  }
  // Overlapping ranges, asked for back in time: the reader that cached the
  // second range answers for 1700 from it (dead), a fresh one from the
  // first (alive).  Such a file is read by one reader, as with one job.
  const std::string overlapping = fScratch.Write("overlapping.txt", "1000 2000 1 1 1 1\n1500 3000 0 0 0 0\n");
  std::vector<std::string> backAndForth;
  // Odd ids ask for second 2500 and even ones for 1700, starting with 2500, so a single reader has
  // cached the second range before it is first asked for 1700.
  for (unsigned id = 1; id <= 300; ++id) backAndForth.push_back(GoodEvent(id, true, id % 2 ? 2500 : 1700));
  const std::string backwards = Write("backwards.jsonl", backAndForth);
  const RunResult oneJob = Select({"--t2life", overlapping, backwards});
  EXPECT_EQ(oneJob.fOut.find("\"selected\": true"), std::string::npos) << "every station is dead";
  const RunResult threeJobs = Select({"--t2life", overlapping, "--jobs", "3", backwards});
  EXPECT_EQ(threeJobs.fOut, oneJob.fOut);
  EXPECT_EQ(threeJobs.fErr, oneJob.fErr);

  // The tank events pass T4 only when the first event comes before the
  // test-tank date.
  const auto tankT4 = [&](const std::string& input) {
    // Joins the "t4" values of all result lines with id 8005, a tank event dated before the
    // change. The comma in the search text keeps longer ids from matching. The same event must
    // give a different value in the two files, since just the first event differs.
    std::string words;
    for (const std::string& line : Select({"--jobs", "4", input}).OutLines())
      if (line.find("\"id\": 8005,") != std::string::npos) words += std::to_string(int64_t(ParseJson(fParser, line)["t4"]));
    return words;
  };
  EXPECT_NE(tankT4(early), tankT4(late));
}
