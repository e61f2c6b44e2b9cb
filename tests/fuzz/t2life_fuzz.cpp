// Feeds arbitrary bytes to the station-status reader as its file and asks
// for a fixed series of seconds (in range, cached, forward, backward, in
// gaps, past the end), then for the bounds of every range it answered.
// Every answer must be empty or a vector of at least 1601 entries whose ids
// 0 to 100 are 0, and a literal reader and an indexed one on the same file
// must give the same answers, ranges, read positions and diagnostics.
#include "T2Life.h"
#include "kRy.h"
#include "kVu.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <ios>
#include <iostream>
#include <streambuf>
#include <string>
#include <linux/fs.h>
#include <sys/ioctl.h>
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
#ifdef FS_IOC_SETFLAGS
    // Without access times: the readers read the file tens of times per
    // input, and the file system would note the time of every read.
    if (fFd >= 0) {
      int attributes = 0;
      if (ioctl(fFd, FS_IOC_GETFLAGS, &attributes) == 0) {
        attributes |= FS_NOATIME_FL;
        ioctl(fFd, FS_IOC_SETFLAGS, &attributes);
      }
    }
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

// Collects what a reader writes to the standard error stream, kept from
// request to request without freeing its memory.
class Capture : public std::streambuf {
public:
  const std::string& Text() const { return fText; }
  void Clear() { fText.clear(); }

protected:
  int_type overflow(int_type c) override {
    if (!traits_type::eq_int_type(c, traits_type::eof())) fText.push_back(traits_type::to_char_type(c));
    return traits_type::not_eof(c);
  }
  std::streamsize xsputn(const char* text, std::streamsize count) override {
    fText.append(text, static_cast<std::size_t>(count));
    return count;
  }

private:
  std::string fText;
};

// One reader under one strategy and what its last request left behind: the
// answer (the reader's own vector, valid until its next request), the
// range, the read position, the stream state and the diagnostics.
struct Asked {
  T2Life& reader;
  bool literal;
  Capture diagnostics;
  std::streamoff position = 0;

  const std::vector<unsigned>& Ask(unsigned second) {
    kVu::UseLiteralSearch(literal ? 1 : 0);
    diagnostics.Clear();
    std::streambuf* const err = std::cerr.rdbuf(&diagnostics);
    const std::vector<unsigned>& alive = reader.GetValidStations(second);
    std::cerr.rdbuf(err);
    Check(alive);
    // A second inside the range just answered must give the same vector.
    if (reader.fStartSecond < reader.fEndSecond && !(reader.fStartSecond <= second && second < reader.fEndSecond))
      std::abort();
    position = reader.fFile.tellg();
    return alive;
  }
};

bool SameState(const Asked& a, const Asked& b) {
  return a.reader.fStartSecond == b.reader.fStartSecond && a.reader.fEndSecond == b.reader.fEndSecond &&
         a.position == b.position && a.reader.fFile.fail() == b.reader.fFile.fail() &&
         a.diagnostics.Text() == b.diagnostics.Text();
}

constexpr unsigned kSeconds[] = {1500, 1999, 2000, 2500, 3500, 1500, 0,   4294967295u, 1000,
                                 999,  3000, 3999, 1,    7,    5,    100, 4294967294u, 1500};
constexpr std::size_t kMaxRequests = 32;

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
  T2Life literalReader(path);
  T2Life indexedReader(path);
  Asked literal{literalReader, true, {}};
  Asked indexed{indexedReader, false, {}};
  kRy::gDebug = 1;
  // The fixed seconds, then the bounds of every range answered.
  unsigned seconds[kMaxRequests];
  std::size_t count = 0;
  for (unsigned second : kSeconds) seconds[count++] = second;
  for (std::size_t i = 0; i < count; ++i) {
    if (!(literal.Ask(seconds[i]) == indexed.Ask(seconds[i])) || !SameState(literal, indexed)) std::abort();
    const unsigned start = literalReader.fStartSecond, end = literalReader.fEndSecond;
    if (start < end)
      for (unsigned bound : {start - 1, end})
        if (count < kMaxRequests) seconds[count++] = bound;
  }
  return 0;
}
