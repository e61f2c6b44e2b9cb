// Reader of the station-status file "T2Life.txt": for ranges of GPS seconds,
// which stations were alive (sending their second-level triggers).
//
// Each line of the file is one range:
//   start end s101 s102 s103 ...
// start and end are unsigned GPS seconds (start <= second < end); then come
// signed integer statuses of station ids 101, 102, ... in this order,
// non-zero meaning alive.  Reading of the statuses stops at the end of the
// line or at the first token that is not an int.  Lines are read in file
// order; ranges are expected in increasing time order, without overlap.
// A line that does not start with two unsigned integers is skipped.
#ifndef VU_T2LIFE_H
#define VU_T2LIFE_H

#include <fstream>
#include <string>
#include <vector>

class T2Life {
public:
  // Entries of a non-empty status vector: at least ids 0 to 1600.
  static constexpr unsigned kMinStations = 1601;
  // Ids below this have no status in the file and are always 0.
  static constexpr unsigned kFirstStationId = 101;

  // Opens `path` for reading; the object is usable whether or not the file
  // could be opened (without a file every request gives an empty vector).
  explicit T2Life(const std::string& path);
  T2Life(const T2Life&) = delete;
  T2Life& operator=(const T2Life&) = delete;

  // The process-wide reader of "T2Life.txt" in the working directory,
  // created on the first call and kept until the process ends.
  static T2Life* GetT2Life();

  // Status vector for a GPS second, indexed by station id: empty when there
  // is no status information (no file), 1601 or more entries otherwise, all
  // zero when no range of the file covers the second.  The reference stays
  // valid, and its contents unchanged, until the next call.
  const std::vector<unsigned>& GetValidStations(unsigned second);

  unsigned fStartSecond = 0;  // the cached range: fStartSecond <= s < fEndSecond
  unsigned fEndSecond = 0;    // both 0 (empty range) when nothing is cached
  std::ifstream fFile;        // read position carries over from call to call
  std::vector<unsigned> fValidStations;

  // The process-wide reader; null until the first GetT2Life(), which then
  // creates it.  A reader stored here instead serves every later request
  // (tests use this for files of their own); it must outlive its use.
  static T2Life* gfT2Life;

private:
  void Rewind();
  const std::vector<unsigned>& NoCoveringRange(unsigned second, unsigned lineStart, unsigned lineEnd);

  unsigned fLineNumber = 0;  // lines read since the start of the file, for diagnostics
};

// Status vector of the process-wide reader for a GPS second (see
// T2Life::GetValidStations).
const std::vector<unsigned>& StationsStatusFromT2Files(unsigned second);

#endif
