// A square-cell index of station positions for the fast searches: the
// stations that may lie within a given reach of a station, in x and in y,
// are those of its own cell and of the eight cells around it.
#ifndef VU_SRC_CELLINDEX_H
#define VU_SRC_CELLINDEX_H

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vu {

struct Point {
  double x;  // m
  double y;  // m
};

class CellIndex {
public:
  // Points with a coordinate larger than this in magnitude are kept
  // outside the cells, and every query looks at them.  Below it, the
  // rounding of a cell number is at most 1.2e-4 m of position.
  static constexpr double kLargestCoordinate = 1e12;  // m
  // A reach beyond this, or one that is not a number, uses no cells: every
  // query looks at every point.
  static constexpr double kLargestReach = 1e9;  // m
  // Cells are this much wider than the reach, room for the rounding of
  // cell numbers and of the distance and crown tests.
  static constexpr double kCellMargin = 1;  // m
  // Side of the close cells: two points whose close cells are the same or
  // touch (the 3 x 3 close cells around one) are less than
  // 2 x 35 x sqrt(2) = 99 m apart, too close to be separated.
  static constexpr double kCloseCell = 35;  // m

  CellIndex(const std::vector<Point>& points, double reach) : fPlace(points.size(), Place::kAbsent) {
    const bool cells = reach <= kLargestReach;
    const double cell = std::max(reach, 0.0) + kCellMargin;
    fKeys.resize(points.size());
    fCloseKeys.resize(points.size());
    std::vector<std::size_t> inCells;
    for (std::size_t p = 0; p < points.size(); ++p) {
      const Point& point = points[p];
      if (!std::isfinite(point.x) || !std::isfinite(point.y)) continue;
      fPresent.push_back(p);
      if (!cells || std::fabs(point.x) > kLargestCoordinate || std::fabs(point.y) > kLargestCoordinate) {
        fPlace[p] = Place::kOutside;
        fOutside.push_back(p);
        continue;
      }
      fPlace[p] = Place::kCell;
      fKeys[p] = {static_cast<std::int64_t>(std::floor(point.y / cell)),
                  static_cast<std::int64_t>(std::floor(point.x / cell))};
      fCloseKeys[p] = {static_cast<std::int64_t>(std::floor(point.y / kCloseCell)),
                       static_cast<std::int64_t>(std::floor(point.x / kCloseCell))};
      inCells.push_back(p);
    }
    if (!inCells.empty()) Fill(inCells);
  }

  // Calls visit(q) for every point q != p that may lie within the reach of
  // point p in both coordinates, in no particular order, and stops as soon
  // as visit returns true; returns whether it stopped.  A point with a
  // coordinate that is not finite neither visits nor is visited.
  template <class Visit>
  bool AnyNear(std::size_t p, Visit visit) const {
    switch (fPlace[p]) {
      case Place::kAbsent:
        return false;
      case Place::kOutside:
        for (const std::size_t q : fPresent)
          if (q != p && visit(q)) return true;
        return false;
      case Place::kCell:
        break;
    }
    const Key& key = fKeys[p];
    for (std::int64_t row = key.row - 1; row <= key.row + 1; ++row) {
      // The three cells of a row follow each other in fOrder.
      std::size_t begin = 0;
      std::size_t end = 0;
      RowRange(row, key.column - 1, key.column + 1, begin, end);
      for (std::size_t e = begin; e < end; ++e)
        if (fOrder[e] != p && visit(fOrder[e])) return true;
    }
    for (const std::size_t q : fOutside)
      if (visit(q)) return true;
    return false;
  }

  // The same as AnyNear, except that the points of the 3 x 3 close cells
  // around p's own may be left out: none of them is 100 m or more from p
  // (docs/algorithms.md, "Close cells").  For searches in which a pair
  // closer than 100 m never counts.
  template <class Visit>
  bool AnyApart(std::size_t p, Visit visit) const {
    if (fPlace[p] != Place::kCell) return AnyNear(p, visit);
    const Key& key = fKeys[p];
    const Key& close = fCloseKeys[p];
    for (std::int64_t row = key.row - 1; row <= key.row + 1; ++row)
      for (std::int64_t column = key.column - 1; column <= key.column + 1; ++column) {
        std::size_t begin = 0;
        std::size_t end = 0;
        RowRange(row, column, column, begin, end);
        if (end - begin <= kSmallCell) {
          for (std::size_t e = begin; e < end; ++e)
            if (fOrder[e] != p && visit(fOrder[e])) return true;
          continue;
        }
        // A large cell is in close-cell order in fCloseOrder: the points
        // near p are three runs of it, one per close row.
        for (std::int64_t closeRow = close.row - 1; closeRow <= close.row + 1; ++closeRow) {
          const std::size_t skipBegin = CloseBound(begin, end, {closeRow, close.column - 1});
          for (std::size_t e = begin; e < skipBegin; ++e)
            if (fCloseOrder[e] != p && visit(fCloseOrder[e])) return true;
          begin = CloseBound(skipBegin, end, {closeRow, close.column + 2});
        }
        for (std::size_t e = begin; e < end; ++e)
          if (fCloseOrder[e] != p && visit(fCloseOrder[e])) return true;
      }
    for (const std::size_t q : fOutside)
      if (visit(q)) return true;
    return false;
  }

private:
  enum class Place : unsigned char { kAbsent, kCell, kOutside };
  struct Key {
    std::int64_t row;     // floor(y / cell)
    std::int64_t column;  // floor(x / cell)
    bool operator<(const Key& other) const {
      return row < other.row || (row == other.row && column < other.column);
    }
  };

  // Puts the points in cell order: by a table of every cell of their
  // bounding box when it is small, else by sorting their keys.
  void Fill(const std::vector<std::size_t>& inCells) {
    fFirst = fLast = fKeys[inCells.front()];
    for (const std::size_t p : inCells) {
      fFirst = {std::min(fFirst.row, fKeys[p].row), std::min(fFirst.column, fKeys[p].column)};
      fLast = {std::max(fLast.row, fKeys[p].row), std::max(fLast.column, fKeys[p].column)};
    }
    const auto rows = static_cast<std::uint64_t>(fLast.row - fFirst.row) + 1;
    const auto columns = static_cast<std::uint64_t>(fLast.column - fFirst.column) + 1;
    const std::uint64_t most = kCellsPerPoint * inCells.size() + kFewCells;
    if (rows <= most && columns <= most && rows * columns <= most) {
      fColumns = static_cast<std::size_t>(columns);
      fCellStart.assign(static_cast<std::size_t>(rows * columns) + 1, 0);
      for (const std::size_t p : inCells) ++fCellStart[CellOf(fKeys[p]) + 1];
      for (std::size_t c = 1; c < fCellStart.size(); ++c) fCellStart[c] += fCellStart[c - 1];
      fOrder.resize(inCells.size());
      std::vector<std::size_t> next(fCellStart.begin(), fCellStart.end() - 1);
      for (const std::size_t p : inCells) fOrder[next[CellOf(fKeys[p])]++] = p;
      SortLargeCells();
      return;
    }
    fOrder = inCells;
    std::sort(fOrder.begin(), fOrder.end(), [this](std::size_t a, std::size_t b) {
      return fKeys[a] < fKeys[b] || (!(fKeys[b] < fKeys[a]) && a < b);
    });
    SortLargeCells();
  }

  // fCloseOrder: fOrder with the points of each cell of more than
  // kSmallCell points in close-cell order; empty when there is no such
  // cell.  The cells of fOrder are its runs of equal keys.
  void SortLargeCells() {
    for (std::size_t begin = 0, end = 0; begin < fOrder.size(); begin = end) {
      end = begin + 1;
      while (end < fOrder.size() && !(fKeys[fOrder[begin]] < fKeys[fOrder[end]])) ++end;
      if (end - begin <= kSmallCell) continue;
      if (fCloseOrder.empty()) fCloseOrder = fOrder;
      std::sort(fCloseOrder.begin() + static_cast<std::ptrdiff_t>(begin),
                fCloseOrder.begin() + static_cast<std::ptrdiff_t>(end),
                [this](std::size_t a, std::size_t b) { return CloseBefore(a, b); });
    }
  }

  // Order of the points of one cell: by close row, close column and point.
  bool CloseBefore(std::size_t a, std::size_t b) const {
    return fCloseKeys[a] < fCloseKeys[b] || (!(fCloseKeys[b] < fCloseKeys[a]) && a < b);
  }

  // The first entry of fCloseOrder[begin, end), one cell in close-cell order,
  // whose close key is not below `close`.
  std::size_t CloseBound(std::size_t begin, std::size_t end, const Key& close) const {
    return static_cast<std::size_t>(
        std::lower_bound(fCloseOrder.begin() + static_cast<std::ptrdiff_t>(begin),
                         fCloseOrder.begin() + static_cast<std::ptrdiff_t>(end), close,
                         [this](std::size_t point, const Key& k) { return fCloseKeys[point] < k; }) -
        fCloseOrder.begin());
  }

  std::size_t CellOf(const Key& key) const {
    return static_cast<std::size_t>(key.row - fFirst.row) * fColumns + static_cast<std::size_t>(key.column - fFirst.column);
  }

  // The entries of fOrder in the cells (row, first) to (row, last).
  void RowRange(std::int64_t row, std::int64_t first, std::int64_t last, std::size_t& begin, std::size_t& end) const {
    begin = end = 0;
    if (row < fFirst.row || row > fLast.row) return;
    if (!fCellStart.empty()) {
      first = std::max(first, fFirst.column);
      last = std::min(last, fLast.column);
      if (first > last) return;
      begin = fCellStart[CellOf({row, first})];
      end = fCellStart[CellOf({row, last}) + 1];
      return;
    }
    const auto before = [this](std::size_t point, const Key& key) { return fKeys[point] < key; };
    begin = static_cast<std::size_t>(
        std::lower_bound(fOrder.begin(), fOrder.end(), Key{row, first}, before) - fOrder.begin());
    end = static_cast<std::size_t>(
        std::lower_bound(fOrder.begin() + static_cast<std::ptrdiff_t>(begin), fOrder.end(), Key{row, last + 1}, before) -
        fOrder.begin());
  }

  // A table of cells is used when it has at most this many cells per point
  // in cells, and a few more.
  static constexpr std::uint64_t kCellsPerPoint = 8;
  static constexpr std::uint64_t kFewCells = 64;
  // Cells of at most this many points are looked through whole by
  // AnyApart, and need no close-cell order.
  static constexpr std::size_t kSmallCell = 32;

  std::vector<Place> fPlace;
  std::vector<Key> fKeys;
  std::vector<Key> fCloseKeys;  // floor(y / kCloseCell), floor(x / kCloseCell)
  std::vector<std::size_t> fOrder;      // points in cells, by row, column and point
  std::vector<std::size_t> fCloseOrder;  // the same, large cells by close row, close column and point
  Key fFirst{0, 0};                     // smallest row and column of a point
  Key fLast{0, 0};                      // largest
  std::vector<std::size_t> fCellStart;  // table of cells: first entry of fOrder of each cell, row by row
  std::size_t fColumns = 0;
  std::vector<std::size_t> fOutside;  // finite points outside the cells
  std::vector<std::size_t> fPresent;  // every finite point
};

}  // namespace vu

#endif
