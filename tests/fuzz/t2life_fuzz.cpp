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
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// The readers take a path, so every input becomes a file: in memory when the
// system has a shared-memory file system, which keeps the runs fast.
std::filesystem::path FuzzDirectory() {
  std::error_code error;
  if (std::filesystem::is_directory("/dev/shm", error)) return "/dev/shm";
  return std::filesystem::temp_directory_path();
}

const std::string& InputPath() {
  static const std::string path =
      (FuzzDirectory() / ("vu-t2life-fuzz-" + std::to_string(getpid()) + ".txt")).string();
  return path;
}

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

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  {
    std::ofstream file(InputPath(), std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  T2Life literal(InputPath());
  T2Life indexed(InputPath());
  std::remove(InputPath().c_str());  // the open readers keep the contents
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
