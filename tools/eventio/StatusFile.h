// What vu-select tells about the station-status file: a look at the file
// before the run, and per event whether the file covered its second.  Only
// reads; the library's reader alone decides which stations are alive.
#ifndef VU_TOOLS_STATUSFILE_H
#define VU_TOOLS_STATUSFILE_H

#include <cstdint>
#include <string>

namespace vuio {

// The range fields of a status file (format in T2Life.h): each line's
// first two fields, read as the library's reader reads them.
struct StatusFileScan {
  bool fReadable = false;
  std::string fProblem;  // why the file could not be read
  std::uint64_t fRanges = 0;   // lines starting with two unsigned integers, start < end
  std::uint64_t fEmpty = 0;    // such lines with start >= end: they cover nothing
  std::uint64_t fSkipped = 0;  // non-blank lines not starting with two unsigned integers
  std::uint64_t fGaps = 0;     // ranges starting after the end of the range before
  std::uint64_t fDisorder = 0;  // ranges starting before the end of the range before
  // Every line that starts with two unsigned integers starts at or after
  // both integers of each line before it.  The reader's answer for a second
  // then does not depend on the seconds it was asked for before: a line
  // covers the second, stops the scan for it (the second lies before its
  // start) or is passed over (the second lies at or after both integers),
  // the lines passed over are the first ones of the file, and the reader
  // always starts a scan at the start of the file or after a line passed
  // over.  So readers of their own on several threads answer as one would.
  bool fOrdered = true;
  unsigned fFirst = 0;  // earliest start of a range
  unsigned fLast = 0;   // latest end of a range (exclusive)
};

StatusFileScan ScanStatusFile(const std::string& path);

// What the status reader of this thread (T2Life::GetT2Life) gave the event
// constructed last.
enum class Coverage {
  kNoStatus,   // no status information: no station marked dead
  kCovered,    // a range of the file covered the event's second
  kUncovered,  // no range did: every station counts as dead
};
Coverage CoverageOfLastEvent();

struct CoverageTally {
  std::uint64_t fCovered = 0, fUncovered = 0, fNoStatus = 0;
  unsigned fFirstUncovered = 0, fLastUncovered = 0;  // earliest and latest uncovered second

  void Add(Coverage coverage, unsigned second);
};

}  // namespace vuio

#endif
