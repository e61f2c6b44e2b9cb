// The station-status file read literally: from the line after the last one
// used (or from the start of the file, after the rewind for an earlier
// second), line by line until a range covers the second or lies beyond it.
// The reference for T2LifeIndexed.cpp, which reads the lines it has never
// read with the same scan.
#include "T2Life.h"

#include "T2LifeIndex.h"
#include "T2LifeScanner.h"

#include <exception>

const std::vector<unsigned>& T2Life::LiteralValidStations(unsigned second) {
  return Scan(second, 0, 0, nullptr);
}

// Reads lines from the read position on.  lineStart and lineEnd are the
// range of the last good line read, shown when no range covers the second.
// `index`, when given, learns every line read: where it starts, whether it
// starts with two unsigned integers, its range and its length (a line
// beyond the second is then read to its end).
const std::vector<unsigned>& T2Life::Scan(unsigned second, unsigned lineStart, unsigned lineEnd,
                                          vu::T2LifeIndex* index) {
  try {
    for (;;) {
      vu::LineScanner line(*fFile.rdbuf());
      if (line.AtEndOfFile()) return NoCoveringRange(second, lineStart, lineEnd);
      ++fLineNumber;
      const std::uint64_t offset = index ? index->OffsetOf(index->Size()) : 0;
      const auto learn = [&](bool good, unsigned start, unsigned end) {
        if (index) index->Append({offset, good, start, end}, line.Consumed());
      };
      unsigned start = 0;
      unsigned end = 0;
      if (!line.ReadRange(start, end)) {
        vu::ReportSkippedLine(fLineNumber);
        line.SkipRestOfLine();
        learn(false, 0, 0);
        continue;
      }
      lineStart = start;
      lineEnd = end;
      if (second < start) {
        if (index) {
          line.SkipRestOfLine();
          learn(true, start, end);
        }
        return NoCoveringRange(second, lineStart, lineEnd);
      }
      if (second >= end) {
        line.SkipRestOfLine();
        learn(true, start, end);
        continue;
      }

      fStartSecond = start;
      fEndSecond = end;
      vu::ReadStatuses(line, fValidStations);
      learn(true, start, end);
      return fValidStations;
    }
  } catch (const std::exception&) {
    return ReadFailed();
  }
}
