// vu-select and vu-sim run end to end on small files: exit status, result
// lines on standard output, messages on standard error, determinism of the
// simulator and the event displays of a simulated run.
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <simdjson.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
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
      {"--output", "results.txt", good},
      {"--output", plainFile + "/results.h5", good},
      {"--output", plainFile + "/results.csv", good},
  };
  for (const std::vector<std::string>& args : cases) {
    const RunResult r = Select(args);
    EXPECT_EQ(r.fStatus, 2) << args[0] << " " << (args.size() > 1 ? args[1] : "") << "\n" << r.fErr;
    EXPECT_EQ(r.fOut, "") << args[0];
    EXPECT_FALSE(r.fErr.empty()) << args[0];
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
  const RunResult r = Select({"--summary", "--t2life", (sim / "T2Life.txt").string(), "--display",
                              (sim / "svg").string(), (sim / "events.jsonl").string()});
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

// Angle in degrees between two arrival directions given by zenith and
// azimuth in degrees.
double Separation(double zenithA, double azimuthA, double zenithB, double azimuthB) {
  const double d = 3.14159265358979323846 / 180;
  const double cosine = std::sin(zenithA * d) * std::sin(zenithB * d) * std::cos((azimuthA - azimuthB) * d) +
                        std::cos(zenithA * d) * std::cos(zenithB * d);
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
    ASSERT_GE(separations.size(), 40u) << selection;
    std::sort(separations.begin(), separations.end());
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
  const std::string bad = Write("bad.jsonl", {"{\"id\": 77, \"gps_second\": 1, \"stations\": 5}", GoodEvent(78, true)});
  const fs::path h5 = fScratch.Path() / "run.h5", csv = fScratch.Path() / "run.csv";
  const RunResult r = Select({"--t2life", (sim / "T2Life.txt").string(), "--output", h5.string(), "--output",
                              csv.string(), (sim / "events.jsonl").string(), bad});
  EXPECT_EQ(r.fStatus, 1) << r.fErr;
  ASSERT_EQ(r.OutLines().size(), 32u);
  const std::string results = fScratch.Write("results.jsonl", r.fOut);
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
assert cs["reason"].isna().all() and (st["reason"] == b"").all()
print("tables hold", len(ev), "events and", len(st), "stations")
)");
  const RunResult python =
      RunProgram({PYTHON_PATH, check, h5.string(), csv.string(), (fScratch.Path() / "run.stations.csv").string(),
                  results},
                 fScratch);
  EXPECT_EQ(python.fStatus, 0) << python.fErr;
  EXPECT_EQ(python.fOut.rfind("tables hold 31 events and ", 0), 0u) << python.fOut << python.fErr;
}

// A table that cannot be written to the end stops the run like a failed
// write of the result lines.
TEST_F(Tools, AFailedTableWriteExitsTwo) {
  const std::string good = Write("good.jsonl", {GoodEvent(1, false)});
  for (const char* name : {"full.csv", "full.stations.csv"})
    fs::create_symlink("/dev/full", fScratch.Path() / name);
  const RunResult r = Select({"--output", (fScratch.Path() / "full.csv").string(), good});
  EXPECT_EQ(r.fStatus, 2);
  EXPECT_NE(r.fErr.find("vu-select: writing " + (fScratch.Path() / "full.csv").string() + " failed"),
            std::string::npos)
      << r.fErr;
}

}  // namespace
