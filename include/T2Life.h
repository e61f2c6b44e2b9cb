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

#include <cstddef>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace vu {
class T2LifeIndex;
}

class T2Life {
public:
  // Entries of a non-empty status vector: at least ids 0 to 1600.
  static constexpr unsigned kMinStations = 1601;
  // Ids below this have no status in the file and are always 0.
  static constexpr unsigned kFirstStationId = 101;

  // Opens `path` for reading; the object is usable whether or not the file
  // could be opened (without a file every request gives an empty vector).
  // Opening never waits: a FIFO (a pipe) is read from the writers connected
  // when it is opened, and reads as an empty file when there is none.  Only
  // regular files and FIFOs are read; a directory or a device (which may
  // never end) counts as a file that cannot be opened.
  explicit T2Life(const std::string& path);
  ~T2Life();
  T2Life(const T2Life&) = delete;
  T2Life& operator=(const T2Life&) = delete;

  // The process-wide reader of "T2Life.txt" in the working directory,
  // created on the first call and kept until the process ends; or the
  // calling thread's own reader, when gfThreadT2Life holds one.
  static T2Life* GetT2Life();

  // Status vector for a GPS second, indexed by station id: empty when there
  // is no status information (no file, or a file that cannot be read or
  // rewound), 1601 or more entries otherwise, all zero when no range of the
  // file covers the second.  The reference stays valid, and its contents
  // unchanged, until the next call.  Lines are found by scanning the file
  // from the line after the last one used, or from its start for an
  // earlier second (kVu::LiteralSearchInUse), or by an index of the lines
  // read so far, with the same answers, read positions and diagnostics
  // (the default).  The file is taken to stay as it is while it is open; a
  // file that grows is read on.
  const std::vector<unsigned>& GetValidStations(unsigned second);

  unsigned fStartSecond = 0;  // the cached range: fStartSecond <= s < fEndSecond
  unsigned fEndSecond = 0;    // both 0 (empty range) when nothing is cached
  std::ifstream fFile;        // read position carries over from call to call
  std::vector<unsigned> fValidStations;

  // The process-wide reader; null until the first GetT2Life(), which then
  // creates it.  A reader stored here instead serves every later request
  // (tests use this for files of their own); it must outlive its use.
  static T2Life* gfT2Life;
  // A reader stored here serves every later request of the thread that
  // stored it, in place of the process-wide one; null (the default) in
  // every thread leaves all requests to gfT2Life.  A tool that selects
  // events on several threads gives each its own reader, as a reader is not
  // safe from two threads at once.  It must outlive its use.
  static thread_local T2Life* gfThreadT2Life;

private:
  const std::vector<unsigned>& LiteralValidStations(unsigned second);
  const std::vector<unsigned>& IndexedValidStations(unsigned second);
  const std::vector<unsigned>& IndexedLine(std::size_t line);
  const std::vector<unsigned>& Scan(unsigned second, unsigned lineStart, unsigned lineEnd, vu::T2LifeIndex* index);
  bool IndexUpTo(std::size_t lines);
  void Rewind();
  const std::vector<unsigned>& NoCoveringRange(unsigned second, unsigned lineStart, unsigned lineEnd);
  const std::vector<unsigned>& ReadFailed();

  // Lines read since the start of the file: the read position is at the
  // start of the next line, or at the end of the file.
  unsigned fLineNumber = 0;
  std::unique_ptr<vu::T2LifeIndex> fIndex;  // the lines read so far, for the indexed reader
};

// Status vector of the reader of T2Life::GetT2Life for a GPS second (see
// T2Life::GetValidStations).
const std::vector<unsigned>& StationsStatusFromT2Files(unsigned second);

#endif
