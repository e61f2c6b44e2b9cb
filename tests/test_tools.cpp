// vu-select and vu-sim run end to end on small files: exit status, result
// lines on standard output, messages on standard error, determinism of the
// simulator and the event displays of a simulated run.
#include "TestSupport.h"

#include "Direction.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <simdjson.h>
#include <zlib.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct RunResult {
  int fStatus = -1;  // exit status; -1 when the program did not exit normally
  std::string fOut, fErr;

  std::vector<std::string> OutLines() const {
    std::vector<std::string> lines;
    std::istringstream in(fOut);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
};

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs `args` (program first) with standard input from `input`, in `cwd`.
RunResult RunProgram(const std::vector<std::string>& args, const vutest::ScratchDir& scratch,
              const std::string& input = "/dev/null", const fs::path& cwd = {}) {
  const fs::path outPath = scratch.Path() / "run.out", errPath = scratch.Path() / "run.err";
  const pid_t pid = fork();
  if (pid == 0) {
    const int in = open(input.c_str(), O_RDONLY);
    const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(127);
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(127);
    std::vector<char*> argv;
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  RunResult result;
  int status = 0;
  if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) result.fStatus = WEXITSTATUS(status);
  result.fOut = ReadFile(outPath);
  result.fErr = ReadFile(errPath);
  return result;
}

// A compact vertical shower on three neighbouring stations, optionally
// with a core, and one distant accidental station.
std::string GoodEvent(unsigned id, bool withCore) {
  std::string line = "{\"id\": " + std::to_string(id) + ", \"gps_second\": 1000000000";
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
  for (const auto& s : stations)
    line += std::string(s.id == 101 ? "" : ", ") + "{\"id\": " + std::to_string(s.id) + ", \"x\": " +
            std::to_string(s.x) + ", \"y\": " + std::to_string(s.y) +
            ", \"z\": 1400, \"trigger_bits\": 514, \"trigger_type\": 3, \"tot\": true, \"gps_nanosecond\": " +
            std::to_string(s.ns) + ", \"signal\": 20, \"truth\": \"" + s.truth + "\"}";
  return line + "]}";
}

simdjson::dom::element ParseJson(simdjson::dom::parser& parser, const std::string& line) {
  simdjson::dom::element element;
  const auto error = parser.parse(line).get(element);
  EXPECT_EQ(error, simdjson::SUCCESS) << line;
  return element;
}

class Tools : public ::testing::Test {
protected:
  RunResult Select(std::vector<std::string> args, const std::string& input = "/dev/null") {
    args.insert(args.begin(), VU_SELECT_PATH);
    // Never the working directory's T2 life file: a scratch directory has none.
    return RunProgram(args, fScratch, input, fScratch.Path());
  }
  RunResult Sim(std::vector<std::string> args) {
    args.insert(args.begin(), VU_SIM_PATH);
    return RunProgram(args, fScratch, "/dev/null", fScratch.Path());
  }
  std::string Write(const std::string& name, const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return fScratch.Write(name, text);
  }

  vutest::ScratchDir fScratch;
  simdjson::dom::parser fParser;
};

TEST_F(Tools, BadLinesAreReportedInPlaceAndTheRunGoesOn) {
  const std::string file =
      Write("mixed.jsonl", {GoodEvent(1, false), "", "{\"gps_second\": 1, \"stations\": []}", GoodEvent(2, true),
                            "{not json", "   "});
  const RunResult r = Select({file});
  EXPECT_EQ(r.fStatus, 1);
  const std::vector<std::string> lines = r.OutLines();
  ASSERT_EQ(lines.size(), 4u) << r.fOut;
  EXPECT_EQ(int64_t(ParseJson(fParser, lines[0])["id"]), 1);
  EXPECT_EQ(lines[1], "{\"line\": 3, \"error\": \"id: missing (required)\"}");
  EXPECT_EQ(int64_t(ParseJson(fParser, lines[2])["id"]), 2);
  EXPECT_EQ(int64_t(ParseJson(fParser, lines[3])["line"]), 5);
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
  EXPECT_EQ(second["posterior"].error(), simdjson::NO_SUCH_FIELD) << "posterior only for an event with a core";

  const RunResult byIndex = Select({"--station-key", "index", "--selection", "none", file});
  EXPECT_EQ(byIndex.fStatus, 0) << byIndex.fErr;
  EXPECT_NE(byIndex.fOut.find("\"selection\": \"none\""), std::string::npos);
  // T4 alone sets no station aside: the distant station stays a candidate.
  EXPECT_NE(byIndex.fOut.find("\"candidate\": [0, 1, 2, 3]"), std::string::npos) << byIndex.fOut;

  // Every selection keeps the shower and sets the distant station aside.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"--selection", "topdown"}, {"--selection", "topdown", "--topdown-new-triggers"},
           {"--selection", "experimental"}}) {
    std::vector<std::string> withFile = args;
    withFile.push_back(file);
    const RunResult other = Select(withFile);
    EXPECT_EQ(other.fStatus, 0) << args[1] << "\n" << other.fErr;
    ASSERT_EQ(other.OutLines().size(), 2u) << args[1];
    simdjson::dom::element result = ParseJson(fParser, other.OutLines()[0]);
    EXPECT_EQ(std::string_view(result["selection"]), args[1]);
    EXPECT_TRUE(bool(result["selected"])) << other.fOut;
    EXPECT_NE(other.fOut.find("\"candidate\": [101, 102, 103]"), std::string::npos) << other.fOut;
  }

  // Standard input, with no file or with "-", gives the same lines.
  EXPECT_EQ(Select({}, file).fOut, r.fOut);
  EXPECT_EQ(Select({"-"}, file).fOut, r.fOut);
}

TEST_F(Tools, StandardOutputCarriesOnlyResultLines) {
  // Quality masks 0 and 0 make the library write its "error mask" line.
  std::string event = GoodEvent(3, false);
  const std::string pmt = ", \"pmt\": {\"good_mask\": 0, \"good_mask2\": 0}}";
  event.replace(event.find("}, {\"id\": 102"), 1, pmt);
  event.replace(event.find(", \"stations\""), 0, ", \"quality_cuts\": true, \"error_mask\": 5");
  const std::string file = Write("cuts.jsonl", {event});
  const RunResult r = Select({"--quality-cuts", "--summary", file});
  EXPECT_EQ(r.fStatus, 0) << r.fErr;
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

TEST_F(Tools, UnusableOptionsAndFilesExitTwo) {
  const std::string good = Write("good.jsonl", {GoodEvent(1, false)});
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
  };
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
  const std::string events = Write("events.jsonl", {GoodEvent(1, false), GoodEvent(2, false)});
  const fs::path target = fScratch.Write("precious.txt", "precious\n");
  const fs::path real = fScratch.Path() / "real";
  fs::create_directory(real);
  fs::create_directory_symlink(real, fScratch.Path() / "svg");
  fs::create_symlink(target, real / "event-1.svg");
  fs::create_symlink(fScratch.Path() / "created.txt", real / "event-2.svg");
  fs::create_symlink(target, fScratch.Path() / "sheet.html");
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
  std::vector<std::string> lines;
  for (unsigned id = 1; id <= 102; ++id) lines.push_back(GoodEvent(id, false));
  const std::string events = Write("many.jsonl", lines);
  const std::string notice = "vu-select: display limit reached: ";
  const struct {
    std::vector<std::string> fLimit;
    long fDrawn;
  } cases[] = {{{}, 100}, {{"--display-limit", "0"}, 102}, {{"--display-limit", "102"}, 102},
               {{"--display-limit", "5"}, 5}, {{"--display-limit", "18446744073709551615"}, 102}};
  int run = 0;
  for (const auto& c : cases) {
    const std::string dir = "svg" + std::to_string(++run);
    std::vector<std::string> args = c.fLimit;
    args.insert(args.end(), {"--display", dir, events});
    const RunResult r = Select(args);
    EXPECT_EQ(r.fStatus, 0) << r.fErr;
    EXPECT_EQ(std::distance(fs::directory_iterator(fScratch.Path() / dir), fs::directory_iterator()), c.fDrawn)
        << dir;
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
  for (const char* value : {"18446744073709551616", "100000000000000000000000", "1e23", "-1", "-0", "+5", "abc",
                            "0x10", "3.5", " 7", ""}) {
    const RunResult r = Select({"--display-limit", value, "--display", "svg", events});
    EXPECT_EQ(r.fStatus, 2) << value;
    EXPECT_EQ(r.fOut, "") << value;
    EXPECT_NE(r.fErr.find(fmt::format("--display-limit: expected a whole number 0..18446744073709551615, not \"{}\"",
                                      value)),
              std::string::npos)
        << r.fErr;
    EXPECT_FALSE(fs::exists(fScratch.Path() / "svg")) << value;
  }
}

TEST_F(Tools, SimulatorIsDeterministicForASeed) {
  const auto simulate = [&](const std::string& dir, const std::string& seed) {
    const RunResult r = Sim({"--events", "40", "--days", "2", "--seed", seed, "--out", dir});
    EXPECT_EQ(r.fStatus, 0) << r.fErr;
    EXPECT_EQ(r.fOut, "");
    return std::make_pair(ReadFile(fScratch.Path() / dir / "events.jsonl"),
                          ReadFile(fScratch.Path() / dir / "T2Life.txt"));
  };
  const auto first = simulate("a", "5");
  EXPECT_EQ(simulate("b", "5"), first);
  EXPECT_NE(simulate("c", "6").first, first.first);

  // One status line per hour, each with the range and one status per
  // station; events in increasing GPS second, every station with its truth.
  std::istringstream status(first.second);
  int hours = 0;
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
    EXPECT_GE(uint64_t(event["gps_second"]), last);
    last = uint64_t(event["gps_second"]);
    for (simdjson::dom::element station : event["stations"].get_array())
      EXPECT_EQ(station["truth"].is_string(), true);
  }
  EXPECT_EQ(count, 40u);

  for (const std::vector<std::string>& bad : std::vector<std::vector<std::string>>{
           {"--rings", "0"}, {"--start", "1970-01-01"}, {"--start", "2012-02-30"}, {"--days", "0"},
           {"--events", "many"}, {"--events", "-5"}, {"--seed", "-1"}, {"--out", (fScratch.Path() / "plain").string() + "/x"}}) {
    fScratch.Write("plain", "x");
    EXPECT_EQ(Sim(bad).fStatus, 2) << bad[0] << " " << bad[1];
  }
}

TEST_F(Tools, SimulatedRunWithSummaryAndDisplays) {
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
  xmllint.insert(xmllint.end(), svgs.begin(), svgs.end());
  const RunResult lint = RunProgram(xmllint, fScratch);
  EXPECT_EQ(lint.fStatus, 0) << lint.fErr;
  EXPECT_EQ(lint.fErr, "");

  const RunResult limited = Select({"--t2life", (sim / "T2Life.txt").string(), "--display", (sim / "few").string(),
                                    "--display-limit", "3", (sim / "events.jsonl").string()});
  EXPECT_EQ(limited.fStatus, 0);
  EXPECT_EQ(std::distance(fs::directory_iterator(sim / "few"), fs::directory_iterator()), 3);
}

TEST_F(Tools, SimulatorCountsTheRecordsItWritesAndWritesTheLayout) {
  // Every event has a duplicated record and accidental stations, so that
  // some duplicated records are accidental ones.
  const RunResult r = Sim({"--events", "30", "--days", "1", "--accidentals", "3", "--duplicate-fraction", "1",
                           "--out", "sim"});
  ASSERT_EQ(r.fStatus, 0) << r.fErr;
  const std::string events = ReadFile(fScratch.Path() / "sim" / "events.jsonl");
  std::map<uint64_t, std::array<double, 3>> layout;
  std::istringstream csv(ReadFile(fScratch.Path() / "sim" / "array.csv"));
  std::string line;
  std::getline(csv, line);
  EXPECT_EQ(line, "id,x,y,z");
  for (uint64_t id; std::getline(csv, line);) {
    std::array<double, 3> position{};
    ASSERT_EQ(std::sscanf(line.c_str(), "%" SCNu64 ",%lf,%lf,%lf", &id, &position[0], &position[1], &position[2]), 4)
        << line;
    layout[id] = position;
  }
  EXPECT_EQ(layout.size(), 469u);
  EXPECT_EQ(layout.begin()->first, 101u);

  uint64_t records = 0, accidental = 0, duplicatedAccidental = 0;
  std::istringstream lines(events);
  for (std::string text; std::getline(lines, text);) {
    std::set<uint64_t> seen;
    for (simdjson::dom::element station : ParseJson(fParser, text)["stations"].get_array()) {
      ++records;
      const uint64_t id = uint64_t(station["id"]);
      const bool isAccidental = std::string_view(station["truth"]) == "accidental";
      accidental += isAccidental;
      duplicatedAccidental += isAccidental && !seen.insert(id).second;
      ASSERT_EQ(layout.count(id), 1u) << id;
      EXPECT_EQ(double(station["x"]), layout[id][0]) << id;
      EXPECT_EQ(double(station["y"]), layout[id][1]) << id;
      EXPECT_EQ(double(station["z"]), layout[id][2]) << id;
    }
  }
  EXPECT_GT(duplicatedAccidental, 0u) << "the fixture must duplicate an accidental record";
  EXPECT_NE(r.fErr.find(fmt::format("({} station records, {} accidental)", records, accidental)), std::string::npos)
      << r.fErr;
}

// Without timing noise and with a nearly flat front, the fitted direction
// is the simulated one: both count the azimuth the same way.
TEST_F(Tools, FittedAndSimulatedDirectionsShareTheirConvention) {
  ASSERT_EQ(Sim({"--events", "60", "--days", "1", "--time-jitter", "0", "--time-jitter-per-km", "0", "--curvature",
                 "1e9", "--accidentals", "0", "--log10-energy-min", "19.5", "--out", "sim"})
                .fStatus,
            0);
  const fs::path sim = fScratch.Path() / "sim";
  const RunResult r = Select({"--t2life", (sim / "T2Life.txt").string(), (sim / "events.jsonl").string()});
  ASSERT_EQ(r.fStatus, 0) << r.fErr;
  std::istringstream events(ReadFile(sim / "events.jsonl"));
  simdjson::dom::parser eventParser;
  int compared = 0;
  for (const std::string& result : r.OutLines()) {
    std::string event;
    std::getline(events, event);
    simdjson::dom::element out = ParseJson(fParser, result);
    simdjson::dom::element mc = ParseJson(eventParser, event)["mc"];
    const std::optional<vuio::ZenithAzimuth> fitted =
        vuio::ZenithAzimuthOf(double(out["shower"]["u"]), double(out["shower"]["v"]));
    if (!bool(out["selected"]) || !fitted || double(mc["zenith"]) < 20) continue;
    ++compared;
    EXPECT_NEAR(fitted->fZenith, double(mc["zenith"]), 1.5) << event;
    const double difference = std::remainder(fitted->fAzimuth - double(mc["azimuth"]), 360);
    EXPECT_LT(std::fabs(difference), 3) << fitted->fAzimuth << " " << double(mc["azimuth"]);
  }
  EXPECT_GT(compared, 20);
}

// A PNG screenshot decoded to its distinct colours (8-bit RGB or RGBA, not
// interlaced), with the count of pixels of each.
std::map<uint32_t, uint64_t> PngColours(const std::string& png, std::string& error) {
  std::map<uint32_t, uint64_t> colours;
  if (png.size() < 8 || png.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) {
    error = "not a PNG file";
    return colours;
  }
  const auto be32 = [&](std::size_t at) {
    return uint32_t(uint8_t(png[at])) << 24 | uint32_t(uint8_t(png[at + 1])) << 16 |
           uint32_t(uint8_t(png[at + 2])) << 8 | uint32_t(uint8_t(png[at + 3]));
  };
  uint32_t width = 0, height = 0, channels = 0;
  std::string data;
  for (std::size_t at = 8; at + 8 <= png.size();) {
    const uint32_t length = be32(at);
    const std::string type = png.substr(at + 4, 4);
    if (type == "IHDR") {
      width = be32(at + 8);
      height = be32(at + 12);
      const int depth = png[at + 16], colourType = png[at + 17], interlace = png[at + 20];
      channels = colourType == 2 ? 3 : colourType == 6 ? 4 : 0;
      if (depth != 8 || channels == 0 || interlace != 0) {
        error = "unexpected PNG format";
        return colours;
      }
    } else if (type == "IDAT") {
      data += png.substr(at + 8, length);
    }
    at += 12 + std::size_t(length);
  }
  const std::size_t stride = std::size_t(width) * channels;
  std::vector<unsigned char> raw((stride + 1) * height);
  uLongf rawSize = raw.size();
  if (uncompress(raw.data(), &rawSize, reinterpret_cast<const Bytef*>(data.data()), data.size()) != Z_OK ||
      rawSize != raw.size()) {
    error = "PNG data do not inflate";
    return colours;
  }
  std::vector<unsigned char> previous(stride, 0), row(stride);
  for (uint32_t y = 0; y < height; ++y) {
    const unsigned char filter = raw[y * (stride + 1)];
    const unsigned char* in = &raw[y * (stride + 1) + 1];
    for (std::size_t i = 0; i < stride; ++i) {
      const int a = i >= channels ? row[i - channels] : 0, b = previous[i], c = i >= channels ? previous[i - channels] : 0;
      int predictor = 0;
      if (filter == 1) predictor = a;
      if (filter == 2) predictor = b;
      if (filter == 3) predictor = (a + b) / 2;
      if (filter == 4) {
        const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
        predictor = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      }
      row[i] = static_cast<unsigned char>(in[i] + predictor);
    }
    for (std::size_t x = 0; x < width; ++x)
      ++colours[uint32_t(row[x * channels]) << 16 | uint32_t(row[x * channels + 1]) << 8 | row[x * channels + 2]];
    previous = row;
  }
  return colours;
}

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
    EXPECT_NE(sheet.find(fmt::format("<section id=\"{}\">\n<svg ", anchor)), std::string::npos) << anchor;
    EXPECT_NE(sheet.find(fmt::format("<a href=\"#{}\">", anchor)), std::string::npos) << anchor;
    EXPECT_NE(sheet.find(fmt::format("marker-end=\"url(#{}-arrow", anchor)), std::string::npos) << anchor;
  }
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
  const auto chromium = [&](const std::string& profile, std::vector<std::string> what) {
    std::vector<std::string> args = {CHROMIUM_PATH, "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                                     "--disable-background-networking", "--disable-component-update",
                                     "--disable-sync", "--enable-logging=stderr", "--v=0",
                                     "--user-data-dir=" + (fScratch.Path() / profile).string()};
    if (geteuid() == 0) args.push_back("--no-sandbox");
    args.insert(args.end(), what.begin(), what.end());
    args.push_back("file://" + In("sheet.html"));
    return RunProgram(args, fScratch);
  };
  const RunResult dom = chromium("profile-dom", {"--dump-dom"});
  ASSERT_EQ(dom.fStatus, 0) << dom.fErr;
  EXPECT_EQ(dom.fErr.find(":CONSOLE"), std::string::npos) << dom.fErr;
  std::size_t drawings = 0;
  for (std::size_t at = dom.fOut.find("<svg "); at != std::string::npos; at = dom.fOut.find("<svg ", at + 1))
    ++drawings;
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
  EXPECT_EQ(pixels, 1100u * 1400u);
  EXPECT_LT(white, pixels * 95 / 100) << "the screenshot is nearly blank";
  EXPECT_GT(colours.size(), 50u) << "too few colours for a drawing";
  // The candidates' fill, as drawn in the first picture.
  EXPECT_GT(colours.count(0x009e73) ? colours.at(0x009e73) : 0, 200u);
}

}  // namespace
