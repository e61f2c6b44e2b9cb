// The lines of the station-status file read so far, for the indexed reader
// (T2LifeIndexed.cpp): where each starts, whether it starts with two
// unsigned integers and which range it gives, with a tree of the largest
// range bounds so that the line a scan would stop at is found in
// O(log lines).
#ifndef VU_SRC_T2LIFEINDEX_H
#define VU_SRC_T2LIFEINDEX_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vu {

// Values appended one by one, and the first value from a position on that
// exceeds a bound, in O(log n): the largest value of every block of 2^k
// values, for every k.
class MaximumTree {
public:
  void Append(unsigned value) {
    fLevels.front().push_back(value);
    std::size_t i = fLevels.front().size() - 1;
    for (std::size_t k = 1;; ++k) {
      if (k == fLevels.size()) {
        const std::vector<unsigned>& top = fLevels[k - 1];
        if (top.size() < 2) return;
        fLevels.push_back({std::max(top[0], top[1])});
        return;
      }
      const std::size_t parent = i / 2;
      std::vector<unsigned>& level = fLevels[k];
      if (parent == level.size())
        level.push_back(value);
      else
        level[parent] = std::max(level[parent], value);
      i = parent;
    }
  }

  // The first position at or after `from` whose value exceeds `bound`, or
  // the number of values when there is none.
  std::size_t FirstAbove(std::size_t from, unsigned bound) const {
    const std::size_t size = fLevels.front().size();
    std::size_t k = 0;
    std::size_t i = from;
    for (;;) {
      if (i >= fLevels[k].size()) return size;
      if (fLevels[k][i] > bound) break;
      ++i;
      // Block i starts a pair whose parent lies wholly after `from`.
      if (i % 2 == 0 && k + 1 < fLevels.size()) {
        i /= 2;
        ++k;
      }
    }
    for (; k > 0; --k) {
      i *= 2;
      if (!(fLevels[k - 1][i] > bound)) ++i;
    }
    return i;
  }

private:
  std::vector<std::vector<unsigned>> fLevels = std::vector<std::vector<unsigned>>(1);
};

class T2LifeIndex {
public:
  struct Line {
    std::uint64_t offset;  // of its first byte in the file
    bool good;             // starts with two unsigned integers
    unsigned start;        // its range, when good
    unsigned end;
  };

  std::size_t Size() const { return fLines.size(); }
  const Line& At(std::size_t i) const { return fLines[i]; }
  // Where line i starts; for i = Size(), where the lines read so far end.
  std::uint64_t OffsetOf(std::size_t i) const { return i < fLines.size() ? fLines[i].offset : fEnd; }

  void Append(const Line& line, std::uint64_t length) {
    if (line.good) {
      fLastGood.push_back(static_cast<std::ptrdiff_t>(fLines.size()));
      fStops.Append(std::max(line.start, line.end));
    } else {
      fBad.push_back(fLines.size());
      fLastGood.push_back(fLines.empty() ? -1 : fLastGood.back());
      fStops.Append(0);
    }
    fLines.push_back(line);
    fEnd = line.offset + length;
  }

  // The first line from `from` on at which a scan for `second` stops: a
  // good line with second < start (no range covers the second) or
  // start <= second < end (its range does); Size() when there is none.
  // A scan goes past bad lines and past good ones with second >= end and
  // second >= start, that is with second >= max(start, end).
  std::size_t FirstStop(std::size_t from, unsigned second) const { return fStops.FirstAbove(from, second); }

  // Calls report(i) for every bad line i with from <= i < to, in order.
  template <class Report>
  void ForBadLines(std::size_t from, std::size_t to, Report report) const {
    for (auto it = std::lower_bound(fBad.begin(), fBad.end(), from); it != fBad.end() && *it < to; ++it) report(*it);
  }

  // The last good line before `to` if it lies at or after `from`, else null.
  const Line* LastGood(std::size_t from, std::size_t to) const {
    if (to == 0) return nullptr;
    const std::ptrdiff_t last = fLastGood[to - 1];
    return last >= static_cast<std::ptrdiff_t>(from) ? &fLines[static_cast<std::size_t>(last)] : nullptr;
  }

private:
  std::vector<Line> fLines;
  std::vector<std::size_t> fBad;            // bad lines, in order
  std::vector<std::ptrdiff_t> fLastGood;    // per line, the last good line up to it, or -1
  MaximumTree fStops;                       // per line, max(start, end) when good, else 0
  std::uint64_t fEnd = 0;
};

}  // namespace vu

#endif
