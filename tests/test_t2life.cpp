// The station-status file reader.
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::string_literals;
using Vector = std::vector<unsigned>;

// Each test writes a status file into its own scratch directory, opens a T2Life on it and compares
// the returned vector with Expected. Two results must be kept apart: a readable file that does not
// cover the second gives 1601 zeros, while a stream that cannot be read gives an empty vector.
class T2LifeReader : public vutest::KVuStateTest {
protected:
  std::string File(const std::string& content) { return fDir.Write("status.txt", content); }

  // The vector that a line "start end <statuses>" gives.
  static Vector Expected(const Vector& statuses) {
    // The first status belongs to id 101, so 101 zeros stand before it: {1, 0, 1} puts 1 at index
    // 101, 0 at 102 and 1 at 103.
    Vector expected(101, 0);
    expected.insert(expected.end(), statuses.begin(), statuses.end());
    // Only short vectors are padded. Without the size check, resize would cut off the statuses of
    // a line that reaches beyond kMinStations.
    if (expected.size() < T2Life::kMinStations) expected.resize(T2Life::kMinStations, 0);
    return expected;
  }

  vutest::ScratchDir fDir;
};

TEST_F(T2LifeReader, CoveredSecondGivesTheLineFromId101AndIsCached) {
  T2Life reader(File("1000 2000 1 0 1\n"));
  EXPECT_EQ(reader.GetValidStations(1500), Expected({1, 0, 1}));
  EXPECT_EQ(reader.fStartSecond, 1000u);
  EXPECT_EQ(reader.fEndSecond, 2000u);

  // The file position is taken before the second request, because an equal vector alone would not
  // show whether the line was read again.
  const auto position = reader.fFile.tellg();
  const Vector& cached = reader.GetValidStations(1999);
  EXPECT_EQ(&cached, &reader.fValidStations) << "the reader's own vector, not a copy";
  EXPECT_EQ(cached, Expected({1, 0, 1}));
  EXPECT_EQ(reader.fFile.tellg(), position) << "a second inside the cached range reads nothing";

  // Second 2000 is not covered by 1000-2000 and no line follows. The miss also clears the cached
  // range to 0-0, which the next requests depend on.
  EXPECT_EQ(reader.GetValidStations(2000), Vector(1601, 0)) << "the end of a range is exclusive";
  EXPECT_EQ(reader.fStartSecond, 0u);
  EXPECT_EQ(reader.fEndSecond, 0u);
}

TEST_F(T2LifeReader, GapsRewindsAndTheEndOfTheFile) {
  kRy::gDebug = 1;
  T2Life reader(File("1000 2000 1 1\n3000 4000 0 1 1\n"));
  EXPECT_EQ(reader.GetValidStations(1500), Expected({1, 1}));

  testing::internal::CaptureStderr();
  // The search stops at the first line that starts after 2500, so the message names 3000-4000
  // although that line was not used.
  EXPECT_EQ(reader.GetValidStations(2500), Vector(1601, 0));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "2500 out of range in T2Life. Why? (3000-4000)\n");

  testing::internal::CaptureStderr();
  // The miss left the range at 0-0, so 3500 does not count as a step backwards. The file is reread
  // without the rewind message.
  EXPECT_EQ(reader.GetValidStations(3500), Expected({0, 1, 1})) << "read again from the start";
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

  testing::internal::CaptureStderr();
  // Now 3000-4000 is cached and 1500 lies before its start, which is the case that reports a
  // rewind.
  EXPECT_EQ(reader.GetValidStations(1500), Expected({1, 1}));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Rewinding T2Life file. Why?\n");

  // Past the last range the whole file is read; later requests must still
  // find their lines.
  testing::internal::CaptureStderr();
  EXPECT_EQ(reader.GetValidStations(4000000000u), Vector(1601, 0));
  EXPECT_EQ(reader.GetValidStations(999), Vector(1601, 0));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "4000000000 out of range in T2Life. Why? (3000-4000)\n999 out of range in T2Life. Why? (1000-2000)\n");
  kRy::gDebug = 0;
  // With gDebug back at 0 the same rereads are silent. 3999 and 1000 are the last and first
  // seconds of their ranges.
  EXPECT_EQ(reader.GetValidStations(3999), Expected({0, 1, 1}));
  EXPECT_EQ(reader.GetValidStations(1000), Expected({1, 1}));
}

TEST_F(T2LifeReader, DiagnosticsOnlyWhenDebugging) {
  // Nothing here sets gDebug, so the test needs it at zero on entry. The requests cover a hit, a
  // step back and a second past the end, and then a reader is built on a missing file.
  T2Life reader(File("1000 2000 1\n"));
  testing::internal::CaptureStderr();
  reader.GetValidStations(1500);
  reader.GetValidStations(500);
  reader.GetValidStations(5000);
  T2Life missing((fDir.Path() / "none.txt").string());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(T2LifeReader, MissingFileGivesNoInformation) {
  kRy::gDebug = 3;
  testing::internal::CaptureStderr();
  T2Life reader((fDir.Path() / "none.txt").string());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "No T2 Life file found. Will run Without!\n");
  testing::internal::CaptureStderr();
  // The vector is empty, not 1601 zeros, and stepping back from 1500 to 100 prints no rewind
  // message because there is no file to rewind.
  for (unsigned second : {0u, 1500u, 100u, 4294967295u}) EXPECT_TRUE(reader.GetValidStations(second).empty());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(T2LifeReader, LongLineGivesALongerVector) {
  std::string line = "1000 2000";
  Vector statuses;
  // The statuses repeat 0 1 1. With the 101 leading zeros, 1700 of them give 1801 entries, more
  // than the 1601 of a miss, so nothing may be padded or cut.
  for (unsigned k = 0; k < 1700; ++k) {
    line += k % 3 ? " 1" : " 0";
    statuses.push_back(k % 3 ? 1 : 0);
  }
  T2Life reader(File(line));  // no line end at the end of the file
  const Vector& alive = reader.GetValidStations(1000);
  EXPECT_EQ(alive.size(), 1801u);
  EXPECT_EQ(alive, Expected(statuses));
}

TEST_F(T2LifeReader, StatusValuesEndAtTheFirstTokenThatIsNotAnInt) {
  // Tokens are read as int and stored as unsigned, so -1 becomes 4294967295. A token must be valid
  // as a whole: 12abc and 1.5 end the list instead of giving 12 or 1, and so does 2147483648, one
  // above the int range. The s suffix keeps the text after the embedded zero byte.
  const struct {
    std::string line;
    Vector statuses;
  } cases[] = {
      {"1000 2000 1 0 1\r\n", {1, 0, 1}},
      {"1000\t2000  \t 2 \v 3\f4 \r\r\n", {2, 3, 4}},
      {"1000 2000 -1 +5 -0 7", {4294967295u, 5, 0, 7}},
      {"1000 2000 1 x 1\n", {1}},
      {"1000 2000 1 12abc 1\n", {1}},
      {"1000 2000 1 1.5 1\n", {1}},
      {"1000 2000 1 - 1\n", {1}},
      {"1000 2000 2147483647 -2147483648 1\n", {2147483647u, 2147483648u, 1}},
      {"1000 2000 1 2147483648 1\n", {1}},
      {"1000 2000 1 -2147483649 1\n", {1}},
      {"1000 2000 1 99999999999999999999999999999 1\n", {1}},
      {"1000 2000 0000000000000000000000000000003 1\n", {3, 1}},
      {"1000 2000\n", {}},
      {"1000 2000 1 \0 1\n"s, {1}},
  };
  for (const auto& c : cases) {
    T2Life reader(File(c.line));
    EXPECT_EQ(reader.GetValidStations(1500), Expected(c.statuses)) << c.line;
  }
}

TEST_F(T2LifeReader, LineWithoutTwoUnsignedIntegersIsSkipped) {
  // These fail by having too few numbers, a minus sign, trailing letters or a value above
  // 4294967295. Blank lines count as bad lines too.
  const std::string badStarts[] = {
      "\n", "   \r\n", "1500\n", "abc 1000 2000 1\n", "-1 2000 1\n", "1000 -2000 1\n", "1000 2000x 1\n",
      "4294967296 4294967297 1\n", "1000 99999999999999999999 1\n", "\x01\xff\x00\x7f 1\n"s,
  };
  for (const std::string& bad : badStarts) {
    kRy::gDebug = 0;
    // The bad line sits between two good ones, so reading 1500 proves that the search goes on past
    // it.
    T2Life reader(File("1000 1200 5\n" + bad + "1400 2000 1 1\n"));
    EXPECT_EQ(reader.GetValidStations(1100), Expected({5})) << bad;
    EXPECT_EQ(reader.GetValidStations(1500), Expected({1, 1})) << bad;

    kRy::gDebug = 1;
    testing::internal::CaptureStderr();
    EXPECT_EQ(reader.GetValidStations(1300), Vector(1601, 0)) << bad;
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Rewinding T2Life file. Why?\n"
              "Skipping line 2 of T2Life file: it does not start with two unsigned integers\n"
              "1300 out of range in T2Life. Why? (1400-2000)\n")
        << bad;
  }
  // The largest values of the range fields are accepted.
  T2Life reader(File("+4294967294 4294967295 9\n"));
  // The end is exclusive, so this range covers the single second 4294967294.
  EXPECT_EQ(reader.GetValidStations(4294967294u), Expected({9}));
}

TEST_F(T2LifeReader, FilesWithoutAnyCoveringLine) {
  kRy::gDebug = 1;
  // The length 11 is given explicitly because the third content starts with zero bytes, where a
  // plain C string would end.
  for (const std::string& content : {std::string(), std::string("\n\n"), std::string("\0\0\xff garbage", 11)}) {
    T2Life reader(File(content));
    testing::internal::CaptureStderr();
    EXPECT_EQ(reader.GetValidStations(1500), Vector(1601, 0));
    const std::string diagnostics = testing::internal::GetCapturedStderr();
    // The message is searched for, not compared whole, because notes on skipped lines may come
    // before it. 0-0 shows that no range was read.
    EXPECT_NE(diagnostics.find("1500 out of range in T2Life. Why? (0-0)\n"), std::string::npos) << diagnostics;
  }
}

TEST_F(T2LifeReader, ReadErrorGivesNoInformationWithoutThrowing) {
  // A regular file that opens, but reading it fails.
  kRy::gDebug = 1;
  T2Life reader("/proc/self/mem");
  ASSERT_TRUE(reader.fFile.is_open());
  testing::internal::CaptureStderr();
  for (unsigned second : {1500u, 100u, 5000u}) EXPECT_TRUE(reader.GetValidStations(second).empty());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(reader.fFile.fail());
  EXPECT_EQ(reader.fStartSecond, 0u);
  EXPECT_EQ(reader.fEndSecond, 0u);
}

TEST_F(T2LifeReader, StreamThatCannotRewindGivesNoInformationOnceItMust) {
  // A pipe is read forward; the first rewind fails, and that request and
  // every later one have no information.
  kRy::gDebug = 1;
  const std::string path = (fDir.Path() / "pipe").string();
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  // The test holds a writer (opened read-write, which never waits) while
  // the reader opens the pipe.
  const int writer = open(path.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  const std::string text = "1000 2000 1\n3000 4000 0 1\n";
  // The 26 bytes wait in the pipe until the reader takes them.
  ASSERT_EQ(write(writer, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  T2Life reader(path);
  // The writer is closed only after the reader has opened the pipe, since unread data is lost once
  // no descriptor is left. With no writer remaining, the reader meets an end of file instead of
  // waiting.
  close(writer);
  EXPECT_EQ(reader.GetValidStations(1500), Expected({1}));
  EXPECT_EQ(reader.GetValidStations(3500), Expected({0, 1}));
  testing::internal::CaptureStderr();
  // 1500 lies before the cached 3000-4000 and needs a rewind, which a pipe cannot do.
  EXPECT_TRUE(reader.GetValidStations(1500).empty());
  EXPECT_EQ(reader.fStartSecond, 0u);
  EXPECT_EQ(reader.fEndSecond, 0u);
  // 3500 was answered before, but the failure is permanent, and the rewind message is not
  // repeated.
  EXPECT_TRUE(reader.GetValidStations(3500).empty());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Rewinding T2Life file. Why?\n");
}

// Nothing the path names stalls the reader: a FIFO without a writer is an
// empty file, a device (which may never end) or a directory no file at all.
TEST_F(T2LifeReader, FifoWithoutWriterDeviceAndDirectoryNeverStall) {
  const std::string fifo = (fDir.Path() / "fifo").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  T2Life unwritten(fifo);
  EXPECT_TRUE(unwritten.fFile.is_open());
  EXPECT_EQ(unwritten.GetValidStations(1500), Vector(1601, 0));
  for (const std::string& path : {std::string("/dev/zero"), std::string("/dev/null"), fDir.Path().string()}) {
    T2Life refused(path);
    EXPECT_FALSE(refused.fFile.is_open()) << path;
    EXPECT_TRUE(refused.fFile.fail()) << path;
    EXPECT_TRUE(refused.GetValidStations(1500).empty()) << path;
  }
}

TEST_F(T2LifeReader, ProcessWideReaderOpensT2LifeTxtInTheWorkingDirectory) {
  // The reader lives as long as the process, so its creation can be tested only if nothing has
  // made it yet.
  if (T2Life::gfT2Life) GTEST_SKIP() << "the process-wide reader exists already";
  fDir.Write("T2Life.txt", "1000 2000 0 1\n");
  const std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(fDir.Path());
  const Vector& alive = StationsStatusFromT2Files(1500);
  // The directory is restored before the first assertion, so a failing ASSERT cannot leave later
  // tests in the scratch directory.
  std::filesystem::current_path(previous);

  ASSERT_NE(T2Life::gfT2Life, nullptr);
  EXPECT_EQ(T2Life::GetT2Life(), T2Life::gfT2Life);
  EXPECT_EQ(&alive, &T2Life::gfT2Life->fValidStations);
  EXPECT_EQ(alive, Expected({0, 1}));
  EXPECT_EQ(&StationsStatusFromT2Files(1200), &alive) << "one reader, kept open, whatever the working directory";
}

}  // namespace
