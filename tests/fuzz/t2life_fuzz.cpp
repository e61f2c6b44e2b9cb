// Feeds arbitrary bytes to the station-status reader as its file and asks
// for a fixed series of seconds (in range, cached, forward, backward, in
// gaps, past the end), then for the bounds of every range it answered.
// Every answer must be empty or a vector of at least 1601 entries whose ids
// 0 to 100 are 0, and a literal reader and an indexed one on the same file
// must give the same answers, ranges, read positions and diagnostics.
#include "ReaderState.h"
#include "T2Life.h"
#include "kRy.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <iostream>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace {

// The readers take a path, so every input becomes a file, written in
// place: an anonymous file in memory (/proc/self/fd/N of a memfd) where the
// system has one, else one file on a shared-memory file system (or in the
// temporary directory), truncated and written again for each input.
class InputFile {
public:
  InputFile() {
#ifdef MFD_CLOEXEC
    fFd = memfd_create("vu-t2life-fuzz", MFD_CLOEXEC);
    if (fFd >= 0) fPath = "/proc/self/fd/" + std::to_string(fFd);
#endif
    if (fFd < 0) {
      std::error_code error;
      const std::filesystem::path directory =
          std::filesystem::is_directory("/dev/shm", error) ? "/dev/shm" : std::filesystem::temp_directory_path();
      fPath = (directory / ("vu-t2life-fuzz-" + std::to_string(getpid()) + ".txt")).string();
      fFd = open(fPath.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      fNamed = true;
    }
    if (fFd < 0) {
      std::perror("t2life_fuzz: cannot make the input file");
      std::abort();
    }
  }
  ~InputFile() {
    close(fFd);
    if (fNamed) std::remove(fPath.c_str());
  }
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  // The file now holds exactly these bytes; returns its path.
  const std::string& Hold(const std::uint8_t* data, std::size_t size) {
    if (ftruncate(fFd, 0) != 0) Fail();
    for (std::size_t done = 0; done < size;) {
      const ssize_t written = pwrite(fFd, data + done, size - done, static_cast<off_t>(done));
      if (written <= 0) Fail();
      done += static_cast<std::size_t>(written);
    }
    return fPath;
  }

private:
  [[noreturn]] static void Fail() {
    std::perror("t2life_fuzz: cannot write the input file");
    std::abort();
  }

  int fFd = -1;
  bool fNamed = false;
  std::string fPath;
};

void Check(const std::vector<unsigned>& alive) {
  if (alive.empty()) return;
  if (alive.size() < T2Life::kMinStations) std::abort();
  for (unsigned id = 0; id < T2Life::kFirstStationId; ++id)
    if (alive[id] != 0) std::abort();
}

// One request under one strategy, checked on its own.
vucheck::ReaderState Ask(T2Life& reader, unsigned second, bool literal) {
  vucheck::ReaderState state = vucheck::AskReader(reader, second, literal);
  Check(state.alive);
  // A second inside the range just answered must give the same vector.
  if (reader.fStartSecond < reader.fEndSecond && !(reader.fStartSecond <= second && second < reader.fEndSecond))
    std::abort();
  return state;
}

constexpr unsigned kSeconds[] = {1500, 1999, 2000, 2500, 3500, 1500, 0,   4294967295u, 1000,
                                 999,  3000, 3999, 1,    7,    5,    100, 4294967294u, 1500};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The diagnostics go to a string stream for each request (AskReader):
  // without the tie to std::cout and the flush after every output, writing
  // them costs no system call.
  std::cerr.tie(nullptr);
  std::cerr.unsetf(std::ios::unitbuf);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static InputFile input;
  const std::string& path = input.Hold(data, size);
  T2Life literal(path);
  T2Life indexed(path);
  kRy::gDebug = 1;
  std::vector<unsigned> seconds(std::begin(kSeconds), std::end(kSeconds));
  for (std::size_t i = 0; i < seconds.size() && i < 32; ++i) {
    if (!(Ask(literal, seconds[i], true) == Ask(indexed, seconds[i], false))) std::abort();
    if (literal.fStartSecond < literal.fEndSecond) {
      seconds.push_back(literal.fStartSecond - 1);
      seconds.push_back(literal.fEndSecond);
    }
  }
  return 0;
}
