// What the T4, seed and bottom-up searches need of each candidate, read once
// per search, and the pair tests they share.
#ifndef VU_SRC_CANDIDATETABLE_H
#define VU_SRC_CANDIDATETABLE_H

#include "StationGeometry.h"
#include "TRyEvent.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vu {

struct Candidate {
  double x;
  double y;
  double seconds;   // station time in seconds, for the pair tests
  double ns;        // station time in ns, for plane fronts
  float signal;     // VEM
  bool eligible;    // ordinary trigger tag (0 or 20), or the T3 is an FD trigger
  bool highType;    // trigger type 3 or more
};

class CandidateTable {
public:
  CandidateTable(const std::vector<TCalibStation*>& candidates, bool fdTrigger) {
    fCandidates.reserve(candidates.size());
    for (const TCalibStation* station : candidates) {
      const bool ordinaryTag = station->fTriggerTag == 0 || station->fTriggerTag == 20;
      fCandidates.push_back({station->fX, station->fY, StationTimeSeconds(*station), StationTimeNs(*station),
                             station->SigInVEM(), ordinaryTag || fdTrigger, station->TriggerType() >= 3});
    }
  }

  std::size_t size() const { return fCandidates.size(); }
  const Candidate& operator[](std::size_t position) const { return fCandidates[position]; }

  double Distance(std::size_t a, std::size_t b) const {
    return HorizontalDistance(fCandidates[a].x, fCandidates[a].y, fCandidates[b].x, fCandidates[b].y);
  }
  // A distance that is not a number is beyond every limit.
  bool Within(std::size_t a, std::size_t b, double limit) const { return Distance(a, b) <= limit; }
  // A distance that is not a number is beyond no limit.
  bool NotBeyond(std::size_t a, std::size_t b, double limit) const { return !(Distance(a, b) > limit); }
  bool Compatible(std::size_t a, std::size_t b) const {
    return IsTimeCompatible(Distance(a, b), TimeDifferenceNs(fCandidates[a].seconds, fCandidates[b].seconds));
  }
  bool Separated(std::size_t a, std::size_t b) const { return IsSeparated(Distance(a, b)); }
  bool Eligible(std::size_t a) const { return fCandidates[a].eligible; }
  bool EligibleHigh(std::size_t a) const { return fCandidates[a].eligible && fCandidates[a].highType; }

private:
  std::vector<Candidate> fCandidates;
};

// The candidates of a table in square cells of side 1.25 * limit, so that
// the candidates not beyond `limit` of one of them are found among its nine
// cells.  A candidate with a coordinate that is not a number, infinite or
// beyond kCellRange has no cell (its distances can be not a number, which
// is beyond no limit): every look-up tests it, and a look-up from it tests
// every candidate.
//
// Why nine cells suffice, for coordinates within kCellRange and a limit of
// at least 1 m: a computed distance of at most `limit` means a coordinate
// difference of at most limit * (1 + 4 * 2^-53); the computed quotients
// x / side are each within 1e9 / 1.25 * 2^-53 < 1e-6 of the exact ones, so
// the two quotients differ by less than 0.8 + 1e-6 + 1e-6 < 1 and their
// floors by at most 1.
class CandidateCells {
public:
  static constexpr double kCellRange = 1e9;  // m

  CandidateCells(const CandidateTable& table, double limit)
      : fTable(table), fLimit(limit), fSide(1.25 * limit), fCells(table.size()) {
    for (std::size_t position = 0; position < table.size(); ++position) {
      Cell& cell = fCells[position];
      cell.hasCell = HasCell(table[position]);
      if (!cell.hasCell) {
        fWithoutCell.push_back(position);
        continue;
      }
      cell.x = static_cast<std::int64_t>(std::floor(table[position].x / fSide));
      cell.y = static_cast<std::int64_t>(std::floor(table[position].y / fSide));
      fEntries.push_back({cell.x, cell.y, position});
    }
    std::sort(fEntries.begin(), fEntries.end());
  }

  // Replaces `out` by every position b != a with NotBeyond(a, b, limit), in
  // ascending order.
  void NotBeyond(std::size_t a, std::vector<std::size_t>& out) const {
    out.clear();
    const Cell& cell = fCells[a];
    if (!cell.hasCell) {
      for (std::size_t b = 0; b < fTable.size(); ++b) Test(a, b, out);
      return;
    }
    // The three cells of each of the three columns follow each other in
    // fEntries.
    for (std::int64_t x = cell.x - 1; x <= cell.x + 1; ++x) {
      for (auto entry = std::lower_bound(fEntries.begin(), fEntries.end(), Entry{x, cell.y - 1, 0});
           entry != fEntries.end() && entry->x == x && entry->y <= cell.y + 1; ++entry)
        Test(a, entry->position, out);
    }
    for (const std::size_t b : fWithoutCell) Test(a, b, out);
    std::sort(out.begin(), out.end());
  }

private:
  struct Cell {
    std::int64_t x = 0;
    std::int64_t y = 0;
    bool hasCell = false;
  };
  struct Entry {
    std::int64_t x;
    std::int64_t y;
    std::size_t position;
    bool operator<(const Entry& other) const {
      if (x != other.x) return x < other.x;
      if (y != other.y) return y < other.y;
      return position < other.position;
    }
  };

  static bool HasCell(const Candidate& candidate) {
    return std::fabs(candidate.x) <= kCellRange && std::fabs(candidate.y) <= kCellRange;
  }
  void Test(std::size_t a, std::size_t b, std::vector<std::size_t>& out) const {
    if (b != a && fTable.NotBeyond(a, b, fLimit)) out.push_back(b);
  }

  const CandidateTable& fTable;
  double fLimit;
  double fSide;
  std::vector<Cell> fCells;
  std::vector<Entry> fEntries;
  std::vector<std::size_t> fWithoutCell;
};

}  // namespace vu

#endif
