// The station-status file read through an index of its lines: the line a
// literal scan (T2LifeLiteral.cpp) would stop at is found in O(log lines)
// among the lines read so far, and only lines never read before are read
// from the file, by the literal scan itself.  The answers, the range
// bounds, the read position, fLineNumber and every diagnostic line are those
// of the literal scan; docs/algorithms.md, "Status-file look-up", has the
// proof.
#include "T2Life.h"

#include "T2LifeIndex.h"
#include "T2LifeScanner.h"
#include "kRy.h"

#include <algorithm>
#include <exception>

const std::vector<unsigned>& T2Life::IndexedValidStations(unsigned second) {
  try {
    // The scan starts at line `from`, where the read position stands.
    const std::size_t from = fLineNumber;
    if (from > fIndex->Size() && !IndexUpTo(from)) return ReadFailed();
    const std::size_t stop = fIndex->FirstStop(from, second);
    if (kRy::gDebug)
      fIndex->ForBadLines(from, std::min(stop, fIndex->Size()), [](std::size_t i) { vu::ReportSkippedLine(i + 1); });
    if (stop < fIndex->Size()) {
      const vu::T2LifeIndex::Line& line = fIndex->At(stop);
      if (second < line.start) return NoCoveringRange(second, line.start, line.end);
      return IndexedLine(stop);
    }
    // Past the lines read so far: read on with the literal scan itself.
    const vu::T2LifeIndex::Line* last = fIndex->LastGood(from, fIndex->Size());
    if (from < fIndex->Size()) {
      fFile.seekg(static_cast<std::streamoff>(fIndex->OffsetOf(fIndex->Size())));
      if (fFile.fail()) return ReadFailed();
    }
    fLineNumber = static_cast<unsigned>(fIndex->Size());
    return Scan(second, last ? last->start : 0, last ? last->end : 0, fIndex.get());
  } catch (const std::exception&) {
    return ReadFailed();
  }
}

// The covering line `i`, read again for its status values; the read
// position then stands after it, as after the literal scan.
const std::vector<unsigned>& T2Life::IndexedLine(std::size_t i) {
  const vu::T2LifeIndex::Line& line = fIndex->At(i);
  if (fIndex->OffsetOf(fLineNumber) != line.offset) {
    fFile.seekg(static_cast<std::streamoff>(line.offset));
    if (fFile.fail()) return ReadFailed();
  }
  vu::LineScanner scanner(*fFile.rdbuf());
  unsigned start = 0;
  unsigned end = 0;
  if (!scanner.ReadRange(start, end) || start != line.start || end != line.end)
    return ReadFailed();  // the file changed under the reader
  fStartSecond = start;
  fEndSecond = end;
  vu::ReadStatuses(scanner, fValidStations);
  fLineNumber = static_cast<unsigned>(i + 1);
  return fValidStations;
}

// Adds to the index, silently, the lines the literal scan has read beyond
// it (when the two strategies take turns on one reader).  False when the
// file ends first.
bool T2Life::IndexUpTo(std::size_t lines) {
  fFile.seekg(static_cast<std::streamoff>(fIndex->OffsetOf(fIndex->Size())));
  if (fFile.fail()) return false;
  while (fIndex->Size() < lines) {
    const std::uint64_t offset = fIndex->OffsetOf(fIndex->Size());
    vu::LineScanner scanner(*fFile.rdbuf());
    if (scanner.AtEndOfFile()) return false;
    unsigned start = 0;
    unsigned end = 0;
    const bool good = scanner.ReadRange(start, end);
    scanner.SkipRestOfLine();
    fIndex->Append({offset, good, good ? start : 0, good ? end : 0}, scanner.Consumed());
  }
  return true;
}
