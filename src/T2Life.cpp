// Reader of the station-status file "T2Life.txt": construction, the cached
// range, and the steps both strategies share (T2LifeLiteral.cpp,
// T2LifeIndexed.cpp).
#include "T2Life.h"

#include "T2LifeIndex.h"
#include "T2LifeScanner.h"
#include "VersionCheck.h"
#include "kRy.h"
#include "kVu.h"

#include <ext/stdio_filebuf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <iostream>
#include <string>

namespace {

const char kFileName[] = "T2Life.txt";

// Opens the status file into `file`, or leaves `file` failed.  The file is
// opened without waiting, so that a FIFO without a writer cannot stall the
// process: a FIFO gives what the writers connected at the opening write,
// and reads as empty when there is none.  Only a regular file or a FIFO
// (a pipe) is read: a directory or device (which may never end) counts as
// a file that cannot be opened.
void OpenStatusFile(std::ifstream& file, const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  struct stat info {};
  const bool readable = fd >= 0 && fstat(fd, &info) == 0 && (S_ISREG(info.st_mode) || S_ISFIFO(info.st_mode));
  const int flags = readable ? fcntl(fd, F_GETFL) : -1;
  if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    if (fd >= 0) close(fd);
    file.setstate(std::ios::failbit);
    return;
  }
  // The stream takes the descriptor over and closes it with itself.
  __gnu_cxx::stdio_filebuf<char> opened(fd, std::ios::in | std::ios::binary);
  if (!opened.is_open()) {
    close(fd);
    file.setstate(std::ios::failbit);
    return;
  }
  file.rdbuf()->swap(opened);
}

}  // namespace

T2Life* T2Life::gfT2Life = nullptr;
thread_local T2Life* T2Life::gfThreadT2Life = nullptr;

T2Life::T2Life(const std::string& path) : fIndex(std::make_unique<vu::T2LifeIndex>()) {
  OpenStatusFile(fFile, path);
  if (!fFile.is_open() && kRy::gDebug) std::cerr << "No T2 Life file found. Will run Without!" << std::endl;
}

T2Life::~T2Life() = default;

T2Life* T2Life::GetT2Life() {
  if (gfThreadT2Life) return gfThreadT2Life;
  if (!gfT2Life) {
    static T2Life reader(kFileName);
    gfT2Life = &reader;
  }
  return gfT2Life;
}

const std::vector<unsigned>& T2Life::GetValidStations(unsigned second) {
  if (fStartSecond <= second && second < fEndSecond) return fValidStations;
  fValidStations.clear();
  if (!fFile.is_open() || fFile.fail()) return fValidStations;
  if (second < fStartSecond) {
    Rewind();
    if (kRy::gDebug) std::cerr << "Rewinding T2Life file. Why?" << std::endl;
    if (fFile.fail()) return ReadFailed();
  }
  return kVu::LiteralSearchInUse ? LiteralValidStations(second) : IndexedValidStations(second);
}

// The error state is cleared first: a stream left failed by reading to the
// end would otherwise fail every later read.  A stream that cannot seek
// (a pipe) stays failed, and every later request has no information.
void T2Life::Rewind() {
  fFile.clear();
  fFile.seekg(0);
  fLineNumber = 0;
}

// No range covers the second: every station counts as not alive.  The cache
// is emptied and the next request reads from the start of the file.
const std::vector<unsigned>& T2Life::NoCoveringRange(unsigned second, unsigned lineStart, unsigned lineEnd) {
  if (kRy::gDebug)
    std::cerr << second << " out of range in T2Life. Why? (" << lineStart << "-" << lineEnd << ")" << std::endl;
  fStartSecond = 0;
  fEndSecond = 0;
  Rewind();
  fValidStations.assign(kMinStations, 0);
  return fValidStations;
}

// Reading the file failed (a directory, an unreadable device), or it could
// not be rewound (a pipe): no information now, and the failed stream gives
// none later either.
const std::vector<unsigned>& T2Life::ReadFailed() {
  fFile.setstate(std::ios::badbit);
  fStartSecond = 0;
  fEndSecond = 0;
  fValidStations.clear();
  return fValidStations;
}

void vu::ReadStatuses(LineScanner& line, std::vector<unsigned>& alive) {
  alive.assign(T2Life::kFirstStationId, 0);
  int status = 0;
  while (line.ReadInt(status)) alive.push_back(static_cast<unsigned>(status));
  line.SkipRestOfLine();
  if (alive.size() < T2Life::kMinStations) alive.resize(T2Life::kMinStations, 0);
}

void vu::ReportSkippedLine(std::uint64_t number) {
  if (kRy::gDebug)
    std::cerr << "Skipping line " << number << " of T2Life file: it does not start with two unsigned integers"
              << std::endl;
}

const std::vector<unsigned>& StationsStatusFromT2Files(unsigned second) {
  return T2Life::GetT2Life()->GetValidStations(second);
}
