/*
 * Scans a status file block by block through a small state machine, so a line or a field may
 * straddle two reads, and gathers counts, extremes and an order flag. ScanStatusFile feeds the
 * blocks to RangeScanner and calls Finish after the last one, because a last line without a line
 * break is counted only there. Apart from that, CoverageOfLastEvent interprets the state in which
 * the thread's T2Life reader was left, and CoverageTally sums such answers.
 */
#include "StatusFile.h"

#include "OutputFile.h"
#include "T2Life.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <unistd.h>
#include <cstring>
#include <memory>
#include <vector>

namespace vuio {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// Reads the first two fields of each line, a byte at a time, and skips the
// rest of the line.
class RangeScanner {
public:
  explicit RangeScanner(StatusFileScan& scan) : fScan(scan) {}

  void Feed(const char* data, std::size_t size) {
    const char* const end = data + size;
    while (data < end) {
      if (fRestOfLine) {
        const void* newline = std::memchr(data, '\n', static_cast<std::size_t>(end - data));
        if (!newline) return;
        // Stops on the newline instead of passing it: Take must see it to count the line and clear
        // fRestOfLine.
        data = static_cast<const char*>(newline);
      }
      Take(*data++);
    }
  }

  void Finish() {
    if (fFieldStarted || fFields > 0 || fRestOfLine) Take('\n');
  }

private:
  void Take(char c) {
    if (c == '\n') {
      if (fFieldStarted) EndField();
      EndLine();
      return;
    }
    if (IsBlank(c)) {
      if (fFieldStarted) EndField();
      return;
    }
    if (!fFieldStarted) {
      fFieldStarted = true;
      fFieldGood = true;
      fDigits = false;
      fValue = 0;
      // One leading plus is allowed: "+12" reads as 12, while "+" alone has no digit and "-1" is
      // bad.
      if (c == '+') return;
    }
    if (c < '0' || c > '9') {
      fFieldGood = false;
    } else {
      fDigits = true;
      // The cap keeps a long run of digits from wrapping round to a small number; it lies above
      // UINT_MAX, so EndField still refuses the field.
      fValue = std::min<std::uint64_t>(fValue * 10 + static_cast<std::uint64_t>(c - '0'), std::uint64_t{1} << 40);
    }
  }

  void EndField() {
    fFieldStarted = false;
    const bool good = fFieldGood && fDigits && fValue <= UINT_MAX;
    if (!good) {
      fBadLine = true;
      fRestOfLine = true;
      return;
    }
    // The index stays below 2, since the second good field sets fRestOfLine and Feed then jumps to
    // the newline.
    fNumbers[fFields++] = static_cast<unsigned>(fValue);
    if (fFields == 2) fRestOfLine = true;
  }

  void EndLine() {
    if (fFields == 2) {
      AddRange(fNumbers[0], fNumbers[1]);
    } else if (fBadLine || fFields > 0) {
      ++fScan.fSkipped;
    }
    fFields = 0;
    fBadLine = false;
    fRestOfLine = false;
    fFieldStarted = false;
  }

  void AddRange(unsigned start, unsigned end) {
    // Compared before fLargest takes in this line, and for empty ranges too: after "10 20", a
    // start of 20 keeps the order and 15 breaks it.
    if (start < fLargest) fScan.fOrdered = false;
    fLargest = std::max({fLargest, start, end});
    if (start >= end) {
      ++fScan.fEmpty;
      return;
    }
    if (fScan.fRanges == 0) {
      fScan.fFirst = start;
      fScan.fLast = end;
    } else {
      // After 10-20, a start of 25 is a gap, 15 is disorder and 20 is neither. Empty ranges
      // returned above and leave fPreviousEnd alone.
      fScan.fGaps += start > fPreviousEnd;
      fScan.fDisorder += start < fPreviousEnd;
      fScan.fFirst = std::min(fScan.fFirst, start);
      fScan.fLast = std::max(fScan.fLast, end);
    }
    ++fScan.fRanges;
    fPreviousEnd = end;
  }

  StatusFileScan& fScan;
  bool fRestOfLine = false;  // the fields that matter are read, or the line is bad
  bool fFieldStarted = false, fFieldGood = false, fDigits = false, fBadLine = false;
  std::uint64_t fValue = 0;
  int fFields = 0;
  unsigned fNumbers[2] = {0, 0};
  unsigned fPreviousEnd = 0;
  unsigned fLargest = 0;  // the largest integer of the range lines so far
};

}  // namespace

StatusFileScan ScanStatusFile(const std::string& path) {
  StatusFileScan scan;
  FileDescriptor fd;
  if (!OpenForReading(path, kRegularFile, fd, scan.fProblem)) return scan;
  RangeScanner scanner(scan);
  std::vector<char> buffer(1u << 16);
  for (;;) {
    const ssize_t n = read(fd.Get(), buffer.data(), buffer.size());
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      scan.fProblem = std::strerror(errno);
      // fReadable stays false, though the counts of the blocks already fed remain in the scan.
      return scan;
    }
    scanner.Feed(buffer.data(), static_cast<std::size_t>(n));
  }
  scanner.Finish();
  scan.fReadable = true;
  return scan;
}

Coverage CoverageOfLastEvent() {
  // The event's construction asked this reader already.
  const T2Life* reader = T2Life::GetT2Life();
  if (!reader || reader->fValidStations.empty()) return Coverage::kNoStatus;
  if (reader->fStartSecond == 0 && reader->fEndSecond == 0) return Coverage::kUncovered;
  return Coverage::kCovered;
}

void CoverageTally::Add(Coverage coverage, unsigned second) {
  switch (coverage) {
    case Coverage::kNoStatus: ++fNoStatus; break;
    case Coverage::kCovered: ++fCovered; break;
    case Coverage::kUncovered:
      // The count, still zero at the first uncovered event, makes that second both extremes; hence
      // it is raised last.
      fFirstUncovered = fUncovered == 0 ? second : std::min(fFirstUncovered, second);
      fLastUncovered = fUncovered == 0 ? second : std::max(fLastUncovered, second);
      ++fUncovered;
      break;
  }
}

}  // namespace vuio
