// The posterior tests with bounded work and the answers of the literal
// strategy (PosteriorLiteral.cpp).  docs/algorithms.md, "Posterior tests",
// holds the proofs; the comments name the steps.
//
// - OldIsICRC2005Posterior keeps the three smallest distinct distances while
//   it gathers, instead of storing every station and scanning three times.
// - The two triangle tests ask only whether some triangle of the gathered
//   stations answers: each unordered triangle is tried once per cyclic
//   order, and the search stops at the first that answers.  For a handful of
//   stations the triangles are enumerated directly over neighbour masks.
// - For many stations the 64 nearest the point are searched first, and
//   records at one position are taken together.  Then an angular index
//   decides the triangles whose edge tests rounding cannot change by their
//   angles about the point, and tries one by one only the triangles
//   rounding may decide: those with an edge whose line passes the point
//   closer than 2^-40 times the distance of its farther end, with an edge
//   shorter than 2^-149 m, or with an angle below 2^-48.
#include "Posterior.h"

#include "GridCuts.h"
#include "kVu.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <tuple>
#include <utility>
#include <vector>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#endif

namespace vu::posterior {

namespace {

// OldIsICRC2005Posterior.

// The three smallest distinct distances offered so far that are below
// 1700 m, each with the position of the first station offered at it.
class ThreeNearest {
public:
  void Offer(double distance, const Point& position) {
    if (!(distance < kOldDistance)) return;
    std::size_t place = 0;
    while (place < fCount && fHeld[place].distance < distance) ++place;
    if (place < fCount && fHeld[place].distance == distance) return;  // the first one stays
    if (place == kKept) return;
    for (std::size_t k = std::min(fCount, kKept - 1); k > place; --k) fHeld[k] = fHeld[k - 1];
    fHeld[place] = {distance, position};
    if (fCount < kKept) ++fCount;
  }

  // The position at the k-th smallest distance, or `fallback` when fewer
  // than k + 1 distinct distances were offered.
  const Point& Pick(std::size_t k, const Point& fallback) const { return k < fCount ? fHeld[k].position : fallback; }

private:
  static constexpr std::size_t kKept = 3;
  struct Held {
    double distance;
    Point position;
  };
  Held fHeld[kKept] = {};
  std::size_t fCount = 0;
};

// Gathering of the stations within a number of crowns of the point.

// Positions, and their crowns about the point, in list order: in place for
// the usual handful, on the heap beyond.
class Gathered {
public:
  static constexpr std::size_t kInPlace = 64;

  void Add(const Point& position, int crown) {
    if (fSize == kInPlace) {
      fHeapPositions.assign(fPositions, fPositions + kInPlace);
      fHeapCrowns.assign(fCrowns, fCrowns + kInPlace);
    }
    if (fSize < kInPlace) {
      fPositions[fSize] = position;
      fCrowns[fSize] = crown;
    } else {
      fHeapPositions.push_back(position);
      fHeapCrowns.push_back(crown);
    }
    ++fSize;
  }

  std::size_t Size() const { return fSize; }
  const Point* Positions() const { return fSize <= kInPlace ? fPositions : fHeapPositions.data(); }
  const int* Crowns() const { return fSize <= kInPlace ? fCrowns : fHeapCrowns.data(); }

private:
  Point fPositions[kInPlace];
  int fCrowns[kInPlace];
  std::size_t fSize = 0;
  std::vector<Point> fHeapPositions;
  std::vector<int> fHeapCrowns;
};

struct Reciprocals {
  double row, doubleRow, column;
};

constexpr Reciprocals ReciprocalsOf(const Grid& grid) {
  return {1 / grid.rowSpacing, 1 / grid.doubleRowSpacing, 1 / grid.columnSpacing};
}

constexpr Reciprocals kRegularReciprocals = ReciprocalsOf(kRegularGrid);
constexpr Reciprocals kInfillReciprocals = ReciprocalsOf(kInfillGrid);

// The crown of (x1, y1) and (x2, y2) as far as the tests ask: 1 for at most
// one crown (kVu::Crown(x1, x2, y1, y2, infill) <= 1), 2 for two, 3 for
// more.  The crown's measure v (the larger of the row count and the step
// count) is estimated with products instead of its three divisions; only an
// estimate within 2^-40 of a threshold (1.2 or 2.2) needs the exact crown.
// A difference that is not a number gives an estimate that is not one
// either, and so the exact answer.
inline int CrownClass(double x1, double x2, double y1, double y2, bool infill) {
  const Reciprocals& per = infill ? kInfillReciprocals : kRegularReciprocals;
  const double ay = std::fabs(y1 - y2);
  const double ax = std::fabs(x1 - x2);
  const double rows = ay * per.row;
  const double steps = ay * per.doubleRow + ax * per.column;
  const double v = rows > steps ? rows : steps;
  for (int crowns = 1; crowns <= 2; ++crowns) {
    const double limit = crowns + 0.2;
    if (v < limit * (1 - 0x1p-40)) return crowns;
    if (!(v > limit * (1 + 0x1p-40))) {
      const int crown = kVu::Crown(x1, x2, y1, y2, infill);
      return crown <= 1 ? 1 : crown <= 2 ? 2 : 3;
    }
  }
  return 3;
}

int CrownClass(const Point& a, const Point& b, bool infill) {
  return CrownClass(a.x, b.x, a.y, b.y, infill);
}

// Gathers the stations of `lists` within `crowns` crowns of the point, with
// their crown class about it (the tests ask no more than whether a crown is
// at most 1).
// At most GatheredLimit() of them; true when there were more.
template <class Lists>
bool Gather(const Point& point, const Lists& lists, int crowns, bool infill, Gathered& out) {
  const std::size_t limit = GatheredLimit();
  for (const StationList* list : lists) {
    for (const TCalibStation* station : *list) {
      const int crown = CrownClass(point.x, station->fX, point.y, station->fY, infill);
      if (crown > crowns) continue;
      if (out.Size() == limit) return true;
      out.Add({station->fX, station->fY}, crown);
    }
  }
  return false;
}

// Either cyclic order of the triangle (a, b, c) contains p.
bool EitherOrderInside(const Point& p, const Point& a, const Point& b, const Point& c) {
  return IsInside(p, a, b, c) || IsInside(p, a, c, b);
}

// The direct searches over neighbour masks, for at most 64 positions.

using Mask = std::uint64_t;

Mask Bit(std::size_t i) {
  return Mask{1} << i;
}

template <class Visit>
bool AnyBit(Mask mask, Visit visit) {
  while (mask != 0) {
    const auto i = static_cast<std::size_t>(__builtin_ctzll(mask));
    if (visit(i)) return true;
    mask &= mask - 1;
  }
  return false;
}

bool GridDirect(const Point& p, const Point* q, std::size_t n, bool infill) {
  Mask neighbours[Gathered::kInPlace];
  std::fill(neighbours, neighbours + n, Mask{0});
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = i + 1; j < n; ++j)
      if (CrownClass(q[i], q[j], infill) == 1) {
        neighbours[i] |= Bit(j);
        neighbours[j] |= Bit(i);
      }
  for (std::size_t i = 0; i < n; ++i) {
    const Mask later = ~Mask{0} << i << 1;  // positions after i
    if (AnyBit(neighbours[i] & later, [&](std::size_t j) {
          return AnyBit(neighbours[i] & neighbours[j] & (~Mask{0} << j << 1),
                        [&](std::size_t k) { return EitherOrderInside(p, q[i], q[j], q[k]); });
        }))
      return true;
  }
  return false;
}

// The crown classes the graded test needs, computed on first use: for a
// position next to the point (crown at most 1 about it), which positions
// lie within one and within two crowns of it.
class CloseRows {
public:
  CloseRows(const Point* q, const int* crownOfPoint, std::size_t n, bool infill) : fQ(q), fN(n), fInfill(infill) {
    for (std::size_t i = 0; i < n; ++i)
      if (crownOfPoint[i] <= 1) fClose |= Bit(i);
  }

  Mask Close() const { return fClose; }
  Mask Within1(std::size_t i) {
    Fill(i);
    return fWithin1[i];
  }
  Mask Within2(std::size_t i) {
    Fill(i);
    return fWithin2[i];
  }

private:
  void Fill(std::size_t i) {
    if ((fKnown & Bit(i)) != 0) return;
    fKnown |= Bit(i);
    fWithin1[i] = 0;
    fWithin2[i] = 0;
    for (std::size_t j = 0; j < fN; ++j) {
      if (j == i) continue;
      int crown = 0;
      if ((fKnown & Bit(j)) != 0)  // crowns are symmetric
        crown = (fWithin1[j] & Bit(i)) != 0 ? 1 : (fWithin2[j] & Bit(i)) != 0 ? 2 : 3;
      else
        crown = CrownClass(fQ[i], fQ[j], fInfill);
      if (crown <= 2) fWithin2[i] |= Bit(j);
      if (crown == 1) fWithin1[i] |= Bit(j);
    }
  }

  const Point* fQ;
  std::size_t fN;
  bool fInfill;
  Mask fClose = 0;  // positions within one crown of the point
  Mask fKnown = 0;  // rows filled
  Mask fWithin1[Gathered::kInPlace];
  Mask fWithin2[Gathered::kInPlace];
};

int GradedDirect(const Point& p, const Point* q, const int* crownOfPoint, std::size_t n, bool infill) {
  CloseRows rows(q, crownOfPoint, n, infill);
  const Mask all = n == 64 ? ~Mask{0} : Bit(n) - 1;
  // Close bases (u, v), u < v: both next to the point and to each other.
  const auto forCloseBases = [&](auto visit) {
    return AnyBit(rows.Close(), [&](std::size_t u) {
      return AnyBit(rows.Within1(u) & rows.Close() & (~Mask{0} << u << 1), [&](std::size_t v) { return visit(u, v); });
    });
  };
  const auto insideOver = [&](std::size_t u, std::size_t v, Mask apexes) {
    return AnyBit(apexes & all & ~(Bit(u) | Bit(v)), [&](std::size_t l) { return IsInside(p, q[u], q[v], q[l]); });
  };
  if (forCloseBases([&](std::size_t u, std::size_t v) { return insideOver(u, v, rows.Within1(u) & rows.Within1(v)); }))
    return 1;
  if (forCloseBases([&](std::size_t u, std::size_t v) {
        const Mask onlyTwoU = rows.Within2(u) & ~rows.Within1(u);
        const Mask onlyTwoV = rows.Within2(v) & ~rows.Within1(v);
        return insideOver(u, v, (rows.Within1(u) & onlyTwoV) | (onlyTwoU & rows.Within1(v)));
      }))
    return 2;
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = i + 1; j < n; ++j)
      for (std::size_t k = j + 1; k < n; ++k)
        if (EitherOrderInside(p, q[i], q[j], q[k])) return 3;
  return 0;
}

// The angular index, for many positions.

// A monotone measure of the direction of (dx, dy) in [0, 4] (4 only by
// rounding, the direction of 0): 0 along +x, 1 along +y, 2 along -x, 3 along
// -y; its changes lie between half and the whole of the change of the
// angle, and the opposite direction adds 2.  0 for the zero vector.
double PseudoAngle(double dx, double dy) {
  if (dx == 0 && dy == 0) return 0;
  if (dy >= 0) return dx >= 0 ? dy / (dx + dy) : 1 - dx / (dy - dx);
  return dx < 0 ? 2 - dy / (-dx - dy) : 3 + dx / (dx - dy);
}

// Thresholds of the triangles rounding may decide (docs/algorithms.md).
constexpr double kNearLine = 0x1p-40;      // distance of the point from an edge's line, per length of the longer ray
constexpr double kShortEdge = 0x1p-150;    // metres
constexpr double kThinAngle = 0x1p-48;     // radians
constexpr double kThinWindow = kThinAngle + 0x1p-47;  // in pseudo-angle, with room for its rounding
// A thin triangle whose shortest side is at least kShortSide times its
// middle one has angles below 2^-27.3 rad at both ends of its longest side:
// from its corner first in angular order about the point, the directions
// to the other two are the same or opposite within this, in pseudo-angle
// modulo 2, with room for rounding.
constexpr double kShortSide = 0x1p-20;
constexpr double kLineWindow = 0x1p-27;
// From its corner first in angular order about the point, a thin triangle
// has the directions to the other two within this times 1 + far / near of
// each other, in pseudo-angle modulo 2 (far and near their lengths in
// |dx| + |dy|), with room for rounding; from the corner of its smallest
// angle, within this.
constexpr double kPairWindow = 0x1.2p-47;
constexpr double kVertexWindow = 0x1.1p-47;
constexpr double kGapFloor = 0x1p-44;      // pseudo-angle gaps of decided triangles exceed 2^-42
// A thin triangle without a fragile pair whose computed orientation exceeds
// this times the product of its two longest sides, plus the second, has
// exact edge tests.
constexpr double kExactOrientation = 0x1p-50;
constexpr double kTinyOrientation = 0x1p-1000;
// The largest of the three pseudo-angle gaps of a triangle about the point
// is at least 4/3; computed, it is at least this.
constexpr double kLargestGapFloor = 4.0 / 3 - 0x1p-44;

// The set bits of a word, without the library call the portable build makes
// of __builtin_popcountll.
inline std::uint32_t PopCount(Mask m) {
  m = m - ((m >> 1) & 0x5555555555555555u);
  m = (m & 0x3333333333333333u) + ((m >> 2) & 0x3333333333333333u);
  m = (m + (m >> 4)) & 0x0f0f0f0f0f0f0f0fu;
  return static_cast<std::uint32_t>((m * 0x0101010101010101u) >> 56);
}

// Rows of bits over the positions in angular order about the point.
class BitRows {
public:
  BitRows() = default;
  BitRows(std::size_t rows, std::size_t columns) : fWords((columns + 63) / 64), fBits(rows * fWords, 0) {}
  void SetWord(std::size_t row, std::size_t word, Mask bits) { fBits[row * fWords + word] = bits; }
  bool Test(std::size_t row, std::size_t column) const {
    return (fBits[row * fWords + column / 64] >> (column % 64)) & 1;
  }
  Mask Word(std::size_t row, std::size_t word) const { return fBits[row * fWords + word]; }

  // Counts the bits before each word, for AnyIn; once every bit is set.
  void Count() {
    fBefore.assign(fBits.size(), 0);
    for (std::size_t start = 0; start < fBits.size(); start += fWords) {
      std::uint32_t before = 0;
      for (std::size_t w = 0; w < fWords; ++w) {
        fBefore[start + w] = before;
        before += PopCount(fBits[start + w]);
      }
    }
  }
  // The first column in [first, end) with its bit set in `row`, or `end`.
  std::size_t FirstIn(std::size_t row, std::size_t first, std::size_t end) const {
    const std::size_t start = row * fWords;
    for (std::size_t c = first; c < end;) {
      const std::size_t w = c / 64;
      const Mask bits = fBits[start + w] & (~Mask{0} << (c % 64));
      if (bits != 0) return std::min(end, w * 64 + static_cast<std::size_t>(__builtin_ctzll(bits)));
      c = (w + 1) * 64;
    }
    return end;
  }
  // The last column in [first, end) with its bit set in `row`, or `end`.
  std::size_t LastIn(std::size_t row, std::size_t first, std::size_t end) const {
    const std::size_t start = row * fWords;
    for (std::size_t c = end; c > first;) {
      const std::size_t w = (c - 1) / 64;
      Mask bits = fBits[start + w] & (~Mask{0} >> (63 - (c - 1) % 64));
      if (w == first / 64) bits &= ~Mask{0} << (first % 64);
      if (bits != 0) return w * 64 + 63 - static_cast<std::size_t>(__builtin_clzll(bits));
      c = w * 64;
    }
    return end;
  }
  // Whether `row` has a bit set in the columns [first, end): the two end
  // words under their masks, the words between by the counts before them.
  bool AnyIn(std::size_t row, std::size_t first, std::size_t end) const {
    if (first >= end) return false;
    const std::size_t start = row * fWords;
    const std::size_t w1 = first / 64;
    const std::size_t w2 = (end - 1) / 64;
    const Mask from = ~Mask{0} << (first % 64);
    const Mask upTo = ~Mask{0} >> (63 - (end - 1) % 64);
    if (w1 == w2) return (fBits[start + w1] & from & upTo) != 0;
    return (fBits[start + w1] & from) != 0 || (fBits[start + w2] & upTo) != 0 ||
           fBefore[start + w2] != fBefore[start + w1 + 1];
  }

private:

  std::size_t fWords = 0;
  std::vector<Mask> fBits;
  std::vector<std::uint32_t> fBefore;
};

// Where the words of an edge's third corners have their bits: anywhere, in
// the within-one rows of both ends of the edge, or of either.
enum class Within1Bound { kNone, kBoth, kEither };

class AngularIndex {
public:
  AngularIndex(const Point& p, const Point* q, std::size_t n, bool infill, int rowCrowns)
      : fP(p), fQ(q), fN(n), fAngle(n), fRank(n), fByRank(n) {
    for (std::size_t i = 0; i < n; ++i) fAngle[i] = PseudoAngle(q[i].x - p.x, q[i].y - p.y);
    for (std::size_t i = 0; i < n; ++i) fByRank[i] = i;
    std::sort(fByRank.begin(), fByRank.end(),
              [&](std::size_t a, std::size_t b) { return fAngle[a] < fAngle[b] || (fAngle[a] == fAngle[b] && a < b); });
    fSorted.resize(n);
    for (std::size_t r = 0; r < n; ++r) {
      fRank[fByRank[r]] = r;
      fSorted[r] = fAngle[fByRank[r]];
    }
    FillRows(infill, rowCrowns);
    FindFragilePairs();
    FindArcEnds(rowCrowns);
  }

  std::size_t Size() const { return fN; }
  const Point& At(std::size_t i) const { return fQ[i]; }
  std::size_t Rank(std::size_t i) const { return fRank[i]; }
  bool Within1(std::size_t i, std::size_t j) const { return fWithin1.Test(i, fRank[j]); }
  bool Within2(std::size_t i, std::size_t j) const { return fWithin2.Test(i, fRank[j]); }
  const BitRows& Within1Rows() const { return fWithin1; }
  const BitRows& Within2Rows() const { return fWithin2; }
  const BitRows& ExactlyTwoRows() const { return fExactlyTwo; }
  // Calls visit(i, j) for every fragile pair, i < j, until visit answers
  // true.
  template <class Visit>
  bool AnyFragilePair(Visit visit) const {
    for (std::size_t i = 0; i < fN; ++i) {
      for (std::size_t w = (i + 1) / 64; w < fFragileWords; ++w) {
        Mask bits = fFragile[i * fFragileWords + w];
        if (w == (i + 1) / 64) bits &= ~Mask{0} << ((i + 1) % 64);
        while (bits != 0) {
          const auto bit = static_cast<std::size_t>(__builtin_ctzll(bits));
          if (visit(i, w * 64 + bit)) return true;
          bits &= bits - 1;
        }
      }
    }
    return false;
  }

  // Calls visit(a, b, c) for every triple with an angle below 2^-48 (and
  // perhaps a few more) whose edge tests rounding may decide, found from a
  // corner a among the directions to other positions that share buckets of
  // pseudo-angle, until visit answers true (docs/algorithms.md).
  // With `rows`, only the triples whose corners b and c both lie in row a
  // of it are visited.
  template <class Visit>
  bool AnyThinTriple(const BitRows* rows, Visit visit) const;

  // For every edge (a, b) with b in row a of `baseRow`, less than half a
  // turn counterclockwise from a about the point (each unordered pair once),
  // calls visit(a, b, c) for the positions c whose bit is set in
  // `word(a, b, w)` and whose angle lies strictly inside the arc opposite
  // the edge, from a + 2 to b + 2 in pseudo-angle, until visit answers true.
  // Edges whose angular gap lies within kGapFloor of 0 or 2 are left out: no
  // decided triangle has one.  An edge is also skipped when
  // `mayHold(oneA, twoA, oneB, twoB)` answers false, each of them telling
  // whether the within-one or exactly-two row of a or of b has a bit in the
  // arc: the words are then known to hold no bit there.  `baseRow(a, w)`
  // are the words (over ranks) of row a, and every word of an edge from a
  // has its bits in row a of `apexRows` (when given): edges whose arc holds
  // no bit of that row are passed over without a look.  With `within1`, the
  // words of an edge have their bits in the within-one rows of both ends
  // (kBoth) or of one of them (kEither): only the steps of the arc where
  // those rows may have a bit are looked at.
  template <class BaseRow, class Word, class Visit, class MayHold>
  bool AnyOppositeArc(BaseRow baseRow, const BitRows* apexRows, Word word, Visit visit, MayHold mayHold,
                      double smallestTurn, Within1Bound within1) const {
    for (std::size_t ra = 0; ra < fN; ++ra) {
      const std::size_t a = fByRank[ra];
      // Angles unwrapped from a's: step k stands for rank (ra + k) mod n.
      const auto unwrapped = [&](std::size_t k) {
        const std::size_t r = ra + k;
        return r < fN ? fSorted[r] : fSorted[r - fN] + 4;
      };
      // The first step in [lo, fN) at which `holds(k)` turns true (it is
      // false, then true: the unwrapped angles grow with the step).
      const auto firstStep = [&](std::size_t lo, auto holds) {
        for (std::size_t hi = fN; lo < hi;) {
          const std::size_t mid = lo + (hi - lo) / 2;
          if (holds(mid))
            hi = mid;
          else
            lo = mid + 1;
        }
        return lo;
      };
      const double from = fSorted[ra] + 2;
      const std::size_t first = firstStep(1, [&](std::size_t k) { return unwrapped(k) > from; });
      // The edges of turn at least `smallestTurn` and at most 2 - kGapFloor.
      std::size_t kb = firstStep(1, [&](std::size_t k) { return !(unwrapped(k) - fSorted[ra] < smallestTurn); });
      const std::size_t kbEnd = firstStep(kb, [&](std::size_t k) { return unwrapped(k) - fSorted[ra] > 2 - kGapFloor; });
      if (apexRows != nullptr) {
        // The arc of the edge to step kb ends before the first step at or
        // after `to`; it holds the first bit of a's apex row past `from`
        // exactly when that bit's angle is below `to`.
        std::size_t apex = fN;
        VisitBits(ra + first < fN ? ra + first : ra + first - fN, ra + first < fN ? fN : ra,
                  [&](std::size_t w) { return apexRows->Word(a, w); },
                  [&](std::size_t r) { apex = r >= ra ? r - ra : r + fN - ra; return true; });
        if (apex == fN && ra + first < fN)
          VisitBits(0, ra, [&](std::size_t w) { return apexRows->Word(a, w); },
                    [&](std::size_t r) { apex = r + fN - ra; return true; });
        if (apex == fN) continue;
        const double apexAngle = unwrapped(apex);
        kb = firstStep(kb, [&](std::size_t k) { return apexAngle < unwrapped(k) + 2; });
      }
      if (kb >= kbEnd) continue;
      std::size_t end = first;
      std::size_t firstBit[2] = {kUnknown, kUnknown};  // per row of a, see FirstStepWithBit
      const auto firstOf = [&](int which) {
        if (firstBit[which] == kUnknown) firstBit[which] = FirstStepWithBit(which == 0 ? fWithin1 : fExactlyTwo, ra, first);
        return firstBit[which];
      };
      const auto edge = [&](std::size_t rb) {
        const std::size_t step = rb >= ra ? rb - ra : rb + fN - ra;
        const std::size_t b = fByRank[rb];
        const double to = unwrapped(step) + 2;
        while (end < fN && unwrapped(end) < to) ++end;
        const auto wordAB = [&](std::size_t w) { return word(a, b, w); };
        const auto visitC = [&](std::size_t c) { return visit(a, b, c); };
        const std::size_t from0 = ra + first;
        const std::size_t end0 = ra + end;
        const bool endOfB = fArcEnd[rb] == (end0 < fN ? end0 : end0 - fN);
        // Whether the within-one (one) and exactly-two (two) rows of the
        // edge's ends have a bit in the arc: rows of a by their first bit in
        // the arc's steps; rows of b by their last bit before the arc's end,
        // where that end is b's own, else by the counts.
        const auto inArc = [&](const BitRows& rows, std::size_t row) {
          if (end0 <= fN) return rows.AnyIn(row, from0, end0);
          if (from0 >= fN) return rows.AnyIn(row, from0 - fN, end0 - fN);
          return rows.AnyIn(row, from0, fN) || rows.AnyIn(row, 0, end0 - fN);
        };
        const auto oneA = [&] { return firstOf(0) < end; };
        const auto twoA = [&] { return firstOf(1) < end; };
        const auto oneB = [&] { return endOfB ? fBackToBit[0][rb] <= end - first : inArc(fWithin1, b); };
        const auto twoB = [&] { return endOfB ? fBackToBit[1][rb] <= end - first : inArc(fExactlyTwo, b); };
        if (!mayHold(oneA, twoA, oneB, twoB)) return false;
        const auto visitSteps = [&](std::size_t s0, std::size_t s1) {
          if (s0 >= s1) return false;
          const std::size_t r0 = ra + s0;
          const std::size_t r1 = ra + s1;
          if (r1 <= fN) return VisitRanks(r0, r1, wordAB, visitC);
          if (r0 >= fN) return VisitRanks(r0 - fN, r1 - fN, wordAB, visitC);
          return VisitRanks(r0, fN, wordAB, visitC) || VisitRanks(0, r1 - fN, wordAB, visitC);
        };
        if (within1 == Within1Bound::kNone) return visitSteps(first, end);
        // The steps of the arc where a's within-one row may have a bit (from
        // its first one there) and b's (up to its last one, where the arc's
        // end is b's own).
        const std::size_t fromA = std::min(firstOf(0), end);
        const std::size_t back = fBackToBit[0][rb];
        const std::size_t toB = !endOfB ? end : back <= end - first ? end - back + 1 : first;
        if (within1 == Within1Bound::kBoth) return visitSteps(std::max(first, fromA), std::min(end, toB));
        if (toB >= fromA) return visitSteps(first, end);
        return visitSteps(first, toB) || visitSteps(fromA, end);
      };
      // The candidate ends b in step order: ranks ra + kb up to ra + kbEnd,
      // around the circle.
      const auto rowWord = [&](std::size_t w) { return baseRow(a, w); };
      // Ends b after a in rank order have their arc's end where b's own is
      // (docs/algorithms.md), so that the last bits of their rows before it
      // bound, block by block, what the rows of b have in the arcs: a block
      // whose edges all fail `mayHold` on these bounds (it only combines
      // its answers with "and" and "or"), and on the rows of a up to the
      // arc of the block's last edge, is passed over.
      const std::size_t lo = ra + kb;
      const std::size_t hi = ra + kbEnd;
      const std::size_t unwrappedEnd = std::min(hi, fN);
      const auto unwrappedRowWord = [&](std::size_t w) {
        Mask bits = baseRow(a, w);
        if (w == lo / 64) bits &= ~Mask{0} << (lo % 64);
        if (w == unwrappedEnd / 64) bits &= (Mask{1} << (unwrappedEnd % 64)) - 1;
        if (bits == 0) return bits;
        const auto rbLast = static_cast<std::size_t>(w * 64 + 63 - static_cast<std::size_t>(__builtin_clzll(bits)));
        const std::size_t lastEnd = fArcEnd[rbLast] > ra ? fArcEnd[rbLast] - ra : fArcEnd[rbLast] + fN - ra;
        const auto start = static_cast<std::int64_t>(ra + first);
        const auto oneA = [&] { return firstOf(0) < lastEnd; };
        const auto twoA = [&] { return firstOf(1) < lastEnd; };
        const auto oneB = [&] { return fBlockLastBit[0][w] >= start; };
        const auto twoB = [&] { return fBlockLastBit[1][w] >= start; };
        return mayHold(oneA, twoA, oneB, twoB) ? bits : Mask{0};
      };
      if (hi <= fN) {
        if (VisitBits(lo, hi, unwrappedRowWord, edge)) return true;
      } else if (lo >= fN) {
        if (VisitBits(lo - fN, hi - fN, rowWord, edge)) return true;
      } else if (VisitBits(lo, fN, unwrappedRowWord, edge) || VisitBits(0, hi - fN, rowWord, edge)) {
        return true;
      }
    }
    return false;
  }

  // Calls visit(c) for every position c with the bit set in `word(w)`,
  // until visit answers true.
  template <class Word, class Visit>
  bool AnyOf(Word word, Visit visit) const {
    return VisitRanks(0, fN, word, visit);
  }

private:
  template <class Word, class Visit>
  bool VisitRanks(std::size_t first, std::size_t end, Word word, Visit visit) const {
    return VisitBits(first, end, word, [&](std::size_t r) { return visit(fByRank[r]); });
  }

  // Calls visit(r) for the ranks r in [first, end) whose bit is set in
  // `word(r / 64)`, in rank order, until visit answers true.
  template <class Word, class Visit>
  bool VisitBits(std::size_t first, std::size_t end, Word word, Visit visit) const {
    for (std::size_t r = first; r < end;) {
      const std::size_t w = r / 64;
      Mask bits = word(w) & (~Mask{0} << (r % 64));
      const std::size_t wordEnd = (w + 1) * 64;
      if (end < wordEnd) bits &= (Mask{1} << (end % 64)) - 1;
      while (bits != 0) {
        const auto bit = static_cast<std::size_t>(__builtin_ctzll(bits));
        if (visit(w * 64 + bit)) return true;
        bits &= bits - 1;
      }
      r = wordEnd;
    }
    return false;
  }

  // The ranks, in order, of the positions with another whose differences
  // from it are at most 2 kShortSide times `span` in x and in y: the ends of
  // the short sides.  Found along the x order.
  std::vector<std::uint32_t> ShortSideEnds(const std::vector<double>& xs, const std::vector<double>& ys,
                                           double span) const {
    const double reach = 2 * kShortSide * span;
    std::vector<std::uint32_t> byX(fN);
    for (std::size_t r = 0; r < fN; ++r) byX[r] = static_cast<std::uint32_t>(r);
    std::sort(byX.begin(), byX.end(), [&](std::uint32_t i, std::uint32_t j) { return xs[i] < xs[j]; });
    std::vector<bool> end(fN, false);
    for (std::size_t s = 0; s < fN; ++s)
      for (std::size_t t = s + 1; t < fN && xs[byX[t]] - xs[byX[s]] <= reach; ++t)
        if (std::fabs(ys[byX[t]] - ys[byX[s]]) <= reach) end[byX[s]] = end[byX[t]] = true;
    std::vector<std::uint32_t> ends;
    for (std::size_t r = 0; r < fN; ++r)
      if (end[r]) ends.push_back(static_cast<std::uint32_t>(r));
    return ends;
  }

  static constexpr std::size_t kUnknown = ~std::size_t{0};

  // The first step k in [first, fN) from rank ra whose rank, (ra + k) mod
  // fN, has its bit set in the row of the position at rank ra; fN if none.
  std::size_t FirstStepWithBit(const BitRows& rows, std::size_t ra, std::size_t first) const {
    const std::size_t row = fByRank[ra];
    if (ra + first < fN) {
      const std::size_t r = rows.FirstIn(row, ra + first, fN);
      if (r < fN) return r - ra;
      const std::size_t wrapped = rows.FirstIn(row, 0, ra);
      return wrapped < ra ? wrapped + fN - ra : fN;
    }
    const std::size_t r = rows.FirstIn(row, ra + first - fN, ra);
    return r < ra ? r + fN - ra : fN;
  }

  // For every rank rb, the end of the arcs opposite the edges to it as seen
  // from rb itself (the rank of the first step k >= 1 whose angle, unwrapped
  // from rb's, is not below fl(angle + 2); rb for none), and for the
  // within-one and exactly-two rows of the position at rb, how many ranks
  // back from that end, around the circle, the nearest bit lies (1 to fN;
  // fN + 1 for none).  An arc that ends there, with fewer than fN ranks,
  // holds a bit of the row exactly when it holds that many ranks.
  void FindArcEnds(int rowCrowns) {
    fArcEnd.assign(fN, 0);
    for (std::size_t rb = 0; rb < fN; ++rb) {
      const double to = fSorted[rb] + 2;
      std::size_t lo = 1;
      for (std::size_t hi = fN; lo < hi;) {
        const std::size_t mid = lo + (hi - lo) / 2;
        const double angle = rb + mid < fN ? fSorted[rb + mid] : fSorted[rb + mid - fN] + 4;
        if (angle < to)
          lo = mid + 1;
        else
          hi = mid;
      }
      fArcEnd[rb] = rb + lo < fN ? rb + lo : rb + lo - fN;
    }
    const auto backs = [&](const BitRows& rows) {
      std::vector<std::size_t> back(fN);
      for (std::size_t rb = 0; rb < fN; ++rb) {
        const std::size_t row = fByRank[rb];
        const std::size_t e = fArcEnd[rb];
        const std::size_t below = rows.LastIn(row, 0, e);
        const std::size_t above = below < e ? below : rows.LastIn(row, e, fN);
        back[rb] = below < e ? e - below : above < fN ? e + fN - above : fN + 1;
      }
      return back;
    };
    fBackToBit[0] = backs(fWithin1);
    if (rowCrowns >= 2) fBackToBit[1] = backs(fExactlyTwo);
    // Per block of 64 ranks, the largest rank, unwrapped from each rank rb
    // of the block (ranks below rb count n more), of the nearest bit of its
    // row before its own arc end (a very low one for none).
    const auto blockLast = [&](const std::vector<std::size_t>& back) {
      std::vector<std::int64_t> last((fN + 63) / 64, std::numeric_limits<std::int64_t>::min());
      for (std::size_t rb = 0; rb < fN; ++rb) {
        const std::size_t end = fArcEnd[rb] > rb ? fArcEnd[rb] : fArcEnd[rb] + fN;
        const auto bit = static_cast<std::int64_t>(end) - static_cast<std::int64_t>(back[rb]);
        last[rb / 64] = std::max(last[rb / 64], bit);
      }
      return last;
    };
    fBlockLastBit[0] = blockLast(fBackToBit[0]);
    if (rowCrowns >= 2) fBlockLastBit[1] = blockLast(fBackToBit[1]);
  }

  // Buckets of pseudo-angle of the thin search about each corner.
  static constexpr std::uint32_t kThinBuckets = kDirectionBuckets;

  // Every row word by word, in rank order: the estimates of CrownClass
  // without branches, the exact crown only where an estimate lies near a
  // threshold or is not a number.  A position is not in its own rows.
  // Crowns are symmetric: the words of ranks from the row's own block of 64
  // on are computed, the others are the transposed blocks of the rows of
  // lower ranks.
  void FillRows(bool infill, int rowCrowns) {
    fWithin1 = BitRows(fN, fN);
    if (rowCrowns >= 2) {
      fWithin2 = BitRows(fN, fN);
      fExactlyTwo = BitRows(fN, fN);
    }
    const Reciprocals& per = infill ? kInfillReciprocals : kRegularReciprocals;
    std::vector<double> xs(fN), ys(fN);
    for (std::size_t r = 0; r < fN; ++r) {
      xs[r] = fQ[fByRank[r]].x;
      ys[r] = fQ[fByRank[r]].y;
    }
    const double limit1 = 1 + 0.2;
    const double limit2 = 2 + 0.2;
    const double below1 = limit1 * (1 - 0x1p-40);
    const double above1 = limit1 * (1 + 0x1p-40);
    const double below2 = limit2 * (1 - 0x1p-40);
    const double above2 = limit2 * (1 + 0x1p-40);
    const std::size_t words = (fN + 63) / 64;
    // The bounding box of each block of 64 ranks.
    std::vector<double> loX(words, HUGE_VAL), hiX(words, -HUGE_VAL), loY(words, HUGE_VAL), hiY(words, -HUGE_VAL);
    for (std::size_t r = 0; r < fN; ++r) {
      loX[r / 64] = std::min(loX[r / 64], xs[r]);
      hiX[r / 64] = std::max(hiX[r / 64], xs[r]);
      loY[r / 64] = std::min(loY[r / 64], ys[r]);
      hiY[r / 64] = std::max(hiY[r / 64], ys[r]);
    }
    // The least and the largest |fl(c - t)| for t in [lo, hi] (fl(c - t)
    // falls as t grows).
    const auto leastApart = [](double c, double lo, double hi) {
      const double below = c - hi;
      const double above = c - lo;
      return below >= 0 ? below : above <= 0 ? -above : 0.0;
    };
    const auto mostApart = [](double c, double lo, double hi) { return std::max(std::fabs(c - lo), std::fabs(c - hi)); };
    const auto measure = [&](double ay, double ax) {
      const double rows = ay * per.row;
      const double steps = ay * per.doubleRow + ax * per.column;
      return rows > steps ? rows : steps;
    };
    for (std::size_t r = 0; r < fN; ++r) {
      const std::size_t i = fByRank[r];
      const double x = xs[r];
      const double y = ys[r];
      for (std::size_t w = r / 64; w < words; ++w) {
        const std::size_t begin = w * 64;
        const std::size_t count = std::min<std::size_t>(64, fN - begin);
        Mask one = 0;
        Mask two = 0;
        Mask near = 0;
        // The estimate grows with |dx| and |dy|: bounds over the block's box
        // that decide every pair of it in one class decide the word.
        const double most = measure(mostApart(y, loY[w], hiY[w]), mostApart(x, loX[w], hiX[w]));
        const double least = measure(leastApart(y, loY[w], hiY[w]), leastApart(x, loX[w], hiX[w]));
        const Mask all = count == 64 ? ~Mask{0} : (Mask{1} << count) - 1;
        const bool allFirst = most < below1;
        const bool allSecond = above1 < least && most < below2;
        const bool allBeyond = least > above2;
        if (allFirst || allSecond) two = all;
        if (allFirst) one = all;
        for (std::size_t k = 0; k < (allFirst || allSecond || allBeyond ? 0 : count); ++k) {
          const double ay = std::fabs(y - ys[begin + k]);
          const double ax = std::fabs(x - xs[begin + k]);
          const double rows = ay * per.row;
          const double steps = ay * per.doubleRow + ax * per.column;
          const double v = rows > steps ? rows : steps;
          const bool first = v < below1;
          const bool second = above1 < v && v < below2;
          const bool beyond = v > above2;
          one |= Mask{first} << k;
          two |= Mask{first || second} << k;
          near |= Mask{!(first || second || beyond)} << k;
        }
        while (near != 0) {
          const auto k = static_cast<std::size_t>(__builtin_ctzll(near));
          near &= near - 1;
          const int crown = kVu::Crown(x, xs[begin + k], y, ys[begin + k], infill);
          if (crown <= 1) one |= Mask{1} << k;
          if (crown <= 2) two |= Mask{1} << k;
        }
        if (r / 64 == w) {
          one &= ~(Mask{1} << (r % 64));
          two &= ~(Mask{1} << (r % 64));
        }
        fWithin1.SetWord(i, w, one);
        if (rowCrowns >= 2) fWithin2.SetWord(i, w, two);
      }
    }
    MirrorBlocks(fWithin1);
    if (rowCrowns >= 2) {
      MirrorBlocks(fWithin2);
      for (std::size_t i = 0; i < fN; ++i)
        for (std::size_t w = 0; w < words; ++w) fExactlyTwo.SetWord(i, w, fWithin2.Word(i, w) & ~fWithin1.Word(i, w));
    }
    fWithin1.Count();
    if (rowCrowns >= 2) fExactlyTwo.Count();
  }

  // Bit l of block[k] becomes bit k of block[l].
  static void Transpose(Mask* block) {
    Mask m = 0x00000000ffffffffu;
    for (unsigned j = 32; j != 0; j >>= 1, m ^= m << j) {
      for (unsigned k = 0; k < 64; k = ((k | j) + 1) & ~j) {
        const Mask t = ((block[k] >> j) ^ block[k | j]) & m;
        block[k] ^= t << j;
        block[k | j] ^= t;
      }
    }
  }

  // The words of ranks in blocks before the row's own, from the rows of
  // those ranks: word W of the rows of ranks 64 R + k (W < R) is the
  // transpose of word R of the rows of ranks 64 W + l.
  void MirrorBlocks(BitRows& rows) const {
    const std::size_t words = (fN + 63) / 64;
    Mask block[64];
    for (std::size_t big = 1; big < words; ++big) {
      for (std::size_t small = 0; small < big; ++small) {
        for (std::size_t l = 0; l < 64; ++l) {
          const std::size_t r = small * 64 + l;
          block[l] = r < fN ? rows.Word(fByRank[r], big) : 0;
        }
        Transpose(block);
        for (std::size_t k = 0; k < 64 && big * 64 + k < fN; ++k) rows.SetWord(fByRank[big * 64 + k], small, block[k]);
      }
    }
  }

  bool Fragile(std::size_t i, std::size_t j) const {
    if (j < i) std::swap(i, j);
    return (fFragile[i * fFragileWords + j / 64] >> (j % 64)) & 1;
  }

  // False when the triangle's orientation is far above its rounding: then
  // without a fragile pair its edge tests are all exact, so that it answers
  // no question, and with one the fragile search has tested it already for
  // every question the thin search asks (docs/algorithms.md, "thin
  // triangles that rounding cannot decide").
  bool RoundingMayDecide(std::size_t a, std::size_t b, std::size_t c) const {
    const double abx = fQ[b].x - fQ[a].x;
    const double aby = fQ[b].y - fQ[a].y;
    const double acx = fQ[c].x - fQ[a].x;
    const double acy = fQ[c].y - fQ[a].y;
    const double bcx = fQ[c].x - fQ[b].x;
    const double bcy = fQ[c].y - fQ[b].y;
    double longest = abx * abx + aby * aby;
    double second = acx * acx + acy * acy;
    double third = bcx * bcx + bcy * bcy;
    if (second > longest) std::swap(second, longest);
    if (third > second) std::swap(third, second);
    if (second > longest) std::swap(second, longest);
    const double orientation = abx * acy - aby * acx;
    return !(std::fabs(orientation) > kExactOrientation * std::sqrt(longest * second) + kTinyOrientation);
  }

  // Pairs whose edge tests rounding may decide: shorter than 2^-150 m, or
  // with the point within 2^-40 of the longer of its distances from the
  // two ends of the edge's line.
  //
  // Only pairs seen from the point in nearly the same or the opposite
  // direction, or with an end very near it, can be fragile: the pairs are
  // looked for from each position i among the directions within
  // `FragileWindow(i)` of its own and of the opposite one.
  void FindFragilePairs() {
    fFragileWords = (fN + 63) / 64;
    fFragile.assign(fN * fFragileWords, 0);
    std::vector<double> reach(fN);
    for (std::size_t i = 0; i < fN; ++i) reach[i] = std::sqrt(SquaredDistance(fP, fQ[i]));
    const double farthest = *std::max_element(reach.begin(), reach.end());
    const auto test = [&](std::size_t i, std::size_t j) {
      if (j < i) std::swap(i, j);
      const double dx = fQ[j].x - fQ[i].x;
      const double dy = fQ[j].y - fQ[i].y;
      const double length = std::sqrt(dx * dx + dy * dy);
      const double cross = (fP.y - fQ[i].y) * dx - (fP.x - fQ[i].x) * dy;
      if (length < 2 * kShortEdge || std::fabs(cross) <= kNearLine * length * std::max(reach[i], reach[j]))
        fFragile[i * fFragileWords + j / 64] |= Mask{1} << (j % 64);
    };
    for (std::size_t i = 0; i < fN; ++i) {
      const double window = FragileWindow(reach[i], farthest);
      if (!(window < 1)) {
        for (std::size_t j = 0; j < fN; ++j)
          if (j != i) test(i, j);
        continue;
      }
      for (const double centre : {fAngle[i], fAngle[i] + 2}) {
        for (const double shift : {-4.0, 0.0, 4.0}) {
          const double lo = centre - window + shift;
          const double hi = centre + window + shift;
          if (hi < 0 || lo > 4) continue;
          for (auto r = static_cast<std::size_t>(std::lower_bound(fSorted.begin(), fSorted.end(), lo) - fSorted.begin());
               r < fN && fSorted[r] <= hi; ++r)
            if (fByRank[r] != i) test(i, fByRank[r]);
        }
      }
    }
  }

  // The half-width, in pseudo-angle, of the windows about the direction of
  // a position at `reach` from the point (and about the opposite direction)
  // that hold the directions of every fragile pair whose nearer end it is;
  // `farthest` is the largest reach.  Not below 1 (the whole circle) for a
  // reach below 2^-400 m.
  static double FragileWindow(double reach, double farthest) {
    if (!(reach >= 0x1p-400)) return 4;
    return 1.6 * (0x1p-38 * 1.01 * farthest + 0x1p-148) / (0.99 * reach) + 0x1p-47;
  }

  Point fP;
  const Point* fQ;
  std::size_t fN;
  std::vector<double> fAngle;     // pseudo-angle about the point, per position
  std::vector<std::size_t> fRank;  // place in angular order, per position
  std::vector<std::size_t> fByRank;
  std::vector<double> fSorted;    // the angles in angular order
  BitRows fWithin1;               // crown at most 1, per position over ranks
  BitRows fWithin2;               // crown at most 2 (graded test only)
  BitRows fExactlyTwo;            // crown exactly 2 (graded test only)
  std::size_t fFragileWords = 0;
  std::vector<Mask> fFragile;     // bit j of row i (i < j): the pair is fragile
  std::vector<std::size_t> fArcEnd;         // per rank, see FindArcEnds
  std::vector<std::size_t> fBackToBit[2];  // per rank: within-one, exactly-two rows
  std::vector<std::int64_t> fBlockLastBit[2];  // per block of ranks, see FindArcEnds
};

// The bucket table of the thin search about one corner, a byte per bucket
// (byte k + 1 for bucket k): bit 0 when a direction took the bucket, bit 1
// when it is shared (taken twice, or taken and a neighbour taken, around
// the circle).  A direction reads the bytes of its bucket and both
// neighbours at once; across the seam of the circle (the buckets 0 and
// kBuckets - 1) Seam looks once.  Buckets from kBuckets + 8 on are never
// shared: a direction left out may carry such a key (kNone).
template <std::uint32_t kBuckets>
class BucketMarks {
public:
  static constexpr std::uint32_t kNone = kBuckets + 8;

  // Takes bucket k; when it or a neighbour was taken, marks the three
  // shared (and says so).  Once per direction: kept in the caller's loop.
  [[gnu::always_inline]] bool Take(std::uint32_t k) {
    std::uint32_t near = 0;  // the bytes of the buckets k - 1, k, k + 1 and k + 2
    std::memcpy(&near, fMarks.data() + k, sizeof near);
    const bool shared = (near & kTakenOfThree) != 0;
    if (shared) Share(k);
    fMarks[k + 1] = static_cast<unsigned char>(fMarks[k + 1] | 1u);
    return shared;
  }
  // Take for each of n keys, most of them that of the key before (on
  // stations nearly on one line): those are not read from the table again,
  // which the one before has just written, and share the bucket once, with
  // the marks that Take leaves.
  void TakeRun(const std::uint32_t* keys, std::size_t n) {
    std::uint32_t last = kNone;
    bool shared = false;
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint32_t k = keys[i];
      if (k != last) {
        shared = Take(k);
        last = k;
      } else if (!shared) {
        Share(k);
        shared = true;
      }
    }
  }
  // Once every direction is taken: the buckets 0 and kBuckets - 1, both
  // taken, are shared.
  void Seam() {
    if ((fMarks[1] & fMarks[kBuckets] & 1u) != 0) Share(0);
  }
  // Whether bucket k is shared, letting go of the direction's mark in it
  // (the shared mark stays until Done, for the other directions there).
  [[gnu::always_inline]] bool Release(std::uint32_t k) {
    const unsigned mark = fMarks[k + 1];
    fMarks[k + 1] = static_cast<unsigned char>(mark & 2u);
    return (mark & 2u) != 0;
  }
  // Once every direction is released: clears the shared buckets.
  void Done() {
    for (const std::uint32_t m : fSharedKeys) fMarks[m + 1] = 0;
    fSharedKeys.clear();
  }

private:
  // Bit 0 of the first three bytes of a word read from memory.
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  static constexpr std::uint32_t kTakenOfThree = 0x01010100u;
#else
  static constexpr std::uint32_t kTakenOfThree = 0x00010101u;
#endif

  [[gnu::noinline]] void Share(std::uint32_t k) {
    const std::uint32_t below = k == 0 ? kBuckets - 1 : k - 1;
    const std::uint32_t above = k == kBuckets - 1 ? 0 : k + 1;
    for (const std::uint32_t m : {below, k, above}) {
      fMarks[m + 1] = static_cast<unsigned char>(fMarks[m + 1] | 2u);
      fSharedKeys.push_back(m);
    }
  }

  std::vector<unsigned char> fMarks = std::vector<unsigned char>(kBuckets + 16, 0);
  std::vector<std::uint32_t> fSharedKeys;
};

// PseudoAngle without branches on the quadrant, so that it runs on several
// directions at once: the same value from the same operations on the same
// operands (each quadrant's denominator is |dx| + |dy| exactly, each
// numerator one of |dx|, |dy| up to its sign, 0 + t is t and 1 - t is
// 1 + (-t)).  Not a number for the zero vector.
inline double QuadrantFreePseudoAngle(double dx, double dy) {
  const double ax = std::fabs(dx);
  const double ay = std::fabs(dy);
  const bool up = dy >= 0;
  const bool right = dx >= 0;
  const double base = up ? (right ? 0.0 : 1.0) : (right ? 3.0 : 2.0);
  return base + (up == right ? ay : ax) / (ax + ay);
}

// The same angle modulo 2 when `lines` (θ - 2 for θ >= 2, exact).
inline double DirectionAngle(double dx, double dy, bool lines) {
  const double turn = QuadrantFreePseudoAngle(dx, dy);
  return lines && turn >= 2 ? turn - 2 : turn;
}

}  // namespace

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// DirectionKeys four directions at a time, for processors that have the
// 256-bit instructions (asked at run time: the build itself targets every
// x86-64), with the operations of DirectionAngle on the same operands in
// every lane: the base as 2 (below the x axis) plus 1 (where the signs of dx
// and dy differ as the quadrant's numerator turns), the numerator chosen by
// a mask, and 2 or 0 subtracted (θ - 0 is θ, also for a NaN).  The keys are
// truncated as the single conversion does (the products lie in [0,
// kDirectionBuckets]; 0 for an angle out of range).  Returns how many
// directions it did (a multiple of 4), their bits in `inRange`.
[[gnu::target("avx2")]] std::size_t DirectionKeysWide(const Point& from, const double* xs, const double* ys,
                                                      std::size_t n, bool lines, double* angles, std::uint32_t* keys,
                                                      Mask& inRange) {
  const double period = lines ? 2 : 4;
  const double perUnit = kDirectionBuckets / period;
  const __m256d fromX = _mm256_set1_pd(from.x);
  const __m256d fromY = _mm256_set1_pd(from.y);
  const __m256d zero = _mm256_setzero_pd();
  const __m256d sign = _mm256_set1_pd(-0.0);
  const __m256d one = _mm256_set1_pd(1);
  const __m256d two = _mm256_set1_pd(2);
  const __m256d shift = lines ? two : zero;
  const __m256d top = _mm256_set1_pd(period);
  const __m256d scale = _mm256_set1_pd(perUnit);
  const __m128i keyMask = _mm_set1_epi32(static_cast<int>(kDirectionBuckets - 1));
  std::size_t r = 0;
  for (; r + 4 <= n; r += 4) {
    const __m256d dx = _mm256_sub_pd(_mm256_loadu_pd(xs + r), fromX);
    const __m256d dy = _mm256_sub_pd(_mm256_loadu_pd(ys + r), fromY);
    const __m256d ax = _mm256_andnot_pd(sign, dx);
    const __m256d ay = _mm256_andnot_pd(sign, dy);
    const __m256d up = _mm256_cmp_pd(dy, zero, _CMP_GE_OS);
    const __m256d right = _mm256_cmp_pd(dx, zero, _CMP_GE_OS);
    const __m256d differ = _mm256_xor_pd(up, right);
    const __m256d base = _mm256_add_pd(_mm256_andnot_pd(up, two), _mm256_and_pd(differ, one));
    const __m256d numerator = _mm256_or_pd(_mm256_and_pd(differ, ax), _mm256_andnot_pd(differ, ay));
    const __m256d turn = _mm256_add_pd(base, _mm256_div_pd(numerator, _mm256_add_pd(ax, ay)));
    const __m256d t = _mm256_sub_pd(turn, _mm256_and_pd(_mm256_cmp_pd(turn, two, _CMP_GE_OS), shift));
    _mm256_storeu_pd(angles + r, t);
    const __m256d valid = _mm256_and_pd(_mm256_cmp_pd(t, zero, _CMP_GE_OS), _mm256_cmp_pd(t, top, _CMP_LE_OS));
    const __m128i key = _mm_and_si128(_mm256_cvttpd_epi32(_mm256_and_pd(valid, _mm256_mul_pd(t, scale))), keyMask);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(keys + r), key);
    inRange |= static_cast<Mask>(_mm256_movemask_pd(valid)) << r;
  }
  return r;
}
#define VU_DIRECTION_KEYS_WIDE 1
#endif

Mask DirectionKeys(const Point& from, const double* xs, const double* ys, std::size_t n, bool lines, double* angles,
                   std::uint32_t* keys) {
  const double period = lines ? 2 : 4;
  const double perUnit = kDirectionBuckets / period;  // a power of two
  Mask inRange = 0;
  std::size_t r = 0;
#if defined(VU_DIRECTION_KEYS_WIDE)
  if (__builtin_cpu_supports("avx2")) r = DirectionKeysWide(from, xs, ys, n, lines, angles, keys, inRange);
#endif
  for (; r < n; ++r) {
    const double t = DirectionAngle(xs[r] - from.x, ys[r] - from.y, lines);
    angles[r] = t;
    const bool valid = t >= 0 && t <= period;
    keys[r] = valid ? static_cast<std::uint32_t>(t * perUnit) & (kDirectionBuckets - 1) : 0;
    inRange |= Mask{valid} << r;
  }
  return inRange;
}

namespace {

// A direction about a corner in a shared bucket of the thin search: its
// angle, and the rank it leads to.
struct SharedDirection {
  double angle;
  std::uint32_t rank;
};

// Sorts the directions by angle, ties by rank (a total order: the
// result is that of any sort).  Many of them come in rank order, which on
// stations nearly on one line is about their order by angle about each
// corner, or its reverse: an insertion sort that moves each direction past
// the few before it that rounding put out of order, until it has made more
// than 8 moves per direction; then (and for a few) the sort of the library.
void SortDirections(SharedDirection* close, std::size_t c) {
  const auto before = [](const SharedDirection& u, const SharedDirection& v) {
    return u.angle < v.angle || (u.angle == v.angle && u.rank < v.rank);
  };
  if (c < 64) {
    std::sort(close, close + c, before);
    return;
  }
  // Directions on both sides of the seam of the circle come as two runs:
  // the list starts again at its largest drop (its largest rise when
  // reversed).
  std::size_t descents = 0;
  std::size_t drop = 0, rise = 0;
  double largestDrop = 0, largestRise = 0;
  for (std::size_t i = 1; i < c; ++i) {
    const double change = close[i].angle - close[i - 1].angle;
    descents += before(close[i], close[i - 1]) ? 1 : 0;
    if (-change > largestDrop) largestDrop = -change, drop = i;
    if (change > largestRise) largestRise = change, rise = i;
  }
  if (descents == 0) return;
  if (descents > c / 2) {
    std::reverse(close, close + c);
    drop = rise == 0 ? 0 : c - rise;
  }
  if (drop != 0) std::rotate(close, close + drop, close + c);
  std::size_t moves = 8 * c + 64;
  for (std::size_t i = 1; i < c; ++i) {
    if (!before(close[i], close[i - 1])) continue;
    const SharedDirection d = close[i];
    std::size_t j = i;
    for (; j > 0 && before(d, close[j - 1]); --j) {
      close[j] = close[j - 1];
      if (--moves == 0) {
        close[j - 1] = d;
        std::sort(close, close + c, before);
        return;
      }
    }
    close[j] = d;
  }
}

// Every two of the sorted directions closer than `window` around the
// circle of `period`, tried as a triangle with the corner a until one
// answers (thin(a, rb, rc) for the ranks of the two).
template <class Thin>
bool AnyThinPairAbout(const SharedDirection* close, std::size_t c, std::size_t a, double period, double window,
                      const Thin& thin) {
  for (std::size_t s = 0; s < c; ++s) {
    for (std::size_t step = 1; step < c; ++step) {
      const std::size_t t = s + step < c ? s + step : s + step - c;
      const double gap = t > s ? close[t].angle - close[s].angle : close[t].angle + period - close[s].angle;
      if (gap >= window) break;
      if (thin(a, close[s].rank, close[t].rank)) return true;
    }
  }
  return false;
}

// By lines (period 2): the pairs of the sorted directions that a thin
// triangle with the corner a, first of its three in rank order, may have
// (docs/algorithms.md, "pair windows"), tried until one answers.  `xs`,
// `ys` are the positions by rank, (ax, ay) the corner's.
class LinePairs {
public:
  // `reach` has room for c lengths.
  LinePairs(const SharedDirection* close, std::size_t c, const double* xs, const double* ys, double ax, double ay,
            std::vector<double>& reach, std::vector<double>& blockReach)
      : fClose(close), fXs(xs), fYs(ys), fAx(ax), fAy(ay), fC(c), fReach(reach.data()), fBlockReach(blockReach) {
    fBlockReach.assign((fC + kBlock - 1) / kBlock, 0);
    for (std::size_t s = 0; s < fC; ++s) {
      const std::uint32_t r = close[s].rank;
      fReach[s] = std::fabs(xs[r] - ax) + std::fabs(ys[r] - ay);
      fFarthest = std::max(fFarthest, fReach[s]);
      fBlockReach[s / kBlock] = std::max(fBlockReach[s / kBlock], fReach[s]);
    }
  }

  // Each pair is looked for from its nearer direction (the earlier one on a
  // tie), on both sides of it, as far as the window of the farthest reach
  // allows; blocks of directions whose reaches all leave them outside it are
  // passed over.
  template <class Thin>
  bool Any(std::size_t a, const Thin& thin) const {
    for (std::size_t s = 0; s < fC; ++s) {
      const double near = fReach[s];
      const double widest = kPairWindow * (near + fFarthest);  // for gap * near, below kLineWindow
      const auto outside = [&](double gap) { return gap >= kLineWindow || gap * near >= widest; };
      const auto tried = [&](std::size_t t, double gap) {
        const double far = fReach[t];
        if (!(near < far || (near == far && s < t))) return false;
        if (!(gap < kVertexWindow) && !(gap * near < kPairWindow * (near + far) && FromShortSide(s, t))) return false;
        return thin(a, fClose[s].rank, fClose[t].rank);
      };
      // Forward: the gaps grow along the list, around the circle.
      for (std::size_t step = 1; step < fC;) {
        const std::size_t t = s + step < fC ? s + step : s + step - fC;
        const double gap = t > s ? fClose[t].angle - fClose[s].angle : fClose[t].angle + kPeriod - fClose[s].angle;
        if (outside(gap)) break;
        if (t % kBlock == 0 && t + kBlock <= fC && step + kBlock < fC && (t > s || t + kBlock <= s) &&
            gap * near >= kPairWindow * (near + fBlockReach[t / kBlock])) {
          step += kBlock;
          continue;
        }
        if (tried(t, gap)) return true;
        ++step;
      }
      // Backward.
      for (std::size_t step = 1; step < fC;) {
        const std::size_t t = step <= s ? s - step : s + fC - step;
        const double gap = t < s ? fClose[s].angle - fClose[t].angle : fClose[s].angle + kPeriod - fClose[t].angle;
        if (outside(gap)) break;
        if ((t + 1) % kBlock == 0 && step + kBlock < fC && (t < s || t + 1 - kBlock > s) &&
            gap * near >= kPairWindow * (near + fBlockReach[t / kBlock])) {
          step += kBlock;
          continue;
        }
        if (tried(t, gap)) return true;
        ++step;
      }
    }
    return false;
  }

private:
  static constexpr double kPeriod = 2;
  static constexpr std::size_t kBlock = 8;

  // Whether the side from a to the nearer direction s may be the shortest
  // of the triangle: t lies on the other side of a, or on the same side at
  // 1.9 times the reach or more.  Otherwise a is the corner of the smallest
  // angle, where the gap is below kVertexWindow.
  bool FromShortSide(std::size_t s, std::size_t t) const {
    const double sx = fXs[fClose[s].rank] - fAx;
    const double sy = fYs[fClose[s].rank] - fAy;
    const double tx = fXs[fClose[t].rank] - fAx;
    const double ty = fYs[fClose[t].rank] - fAy;
    const bool opposite = std::fabs(sx) >= std::fabs(sy) ? (sx < 0) != (tx < 0) : (sy < 0) != (ty < 0);
    return opposite || fReach[t] >= 1.9 * fReach[s];
  }

  const SharedDirection* fClose;
  const double* fXs;
  const double* fYs;
  double fAx;
  double fAy;
  std::size_t fC;
  double* fReach;  // the length of each difference, |dx| + |dy|
  std::vector<double>& fBlockReach;  // the largest reach of each block of kBlock directions
  double fFarthest = 0;
};

template <class Visit>
bool AngularIndex::AnyThinTriple(const BitRows* rows, Visit visit) const {
  // Buckets of pseudo-angle, 4 / kThinBuckets wide, around the circle: two
  // directions closer than a bucket lie in one bucket or in two neighbours.
  std::vector<double> xs(fN), ys(fN), angle(fN);
  for (std::size_t r = 0; r < fN; ++r) {
    xs[r] = fQ[fByRank[r]].x;
    ys[r] = fQ[fByRank[r]].y;
  }
  // The keys of the directions of a corner, by rank, and the ranks whose
  // angle is not in [0, period].
  using Marks = BucketMarks<kThinBuckets>;
  std::vector<std::uint32_t> keys(fN);
  std::vector<std::uint32_t> odd;
  std::vector<std::uint32_t> words;  // the words of ranks looked at
  Marks marks;
  std::vector<SharedDirection> close(fN);  // at most one per rank
  std::vector<double> reach(fN), blockReach;
  const auto thin = [&](std::size_t a, std::size_t b, std::size_t c) {
    return RoundingMayDecide(a, b, c) && visit(a, b, c);
  };
  const auto thinRanks = [&](std::size_t a, std::size_t rb, std::size_t rc) {
    return thin(a, fByRank[rb], fByRank[rc]);
  };
  // Where no difference of coordinates overflows, every triangle is looked
  // for from its corner first in rank order, by the directions of lines
  // (pseudo-angles modulo 2), and those with a short side from every corner,
  // their short side's ends being looked at from every corner; elsewhere
  // every triangle from every corner, by directions.
  double lox = HUGE_VAL, hix = -HUGE_VAL, loy = HUGE_VAL, hiy = -HUGE_VAL;
  for (std::size_t r = 0; r < fN; ++r) {
    lox = std::min(lox, xs[r]);
    hix = std::max(hix, xs[r]);
    loy = std::min(loy, ys[r]);
    hiy = std::max(hiy, ys[r]);
  }
  const bool byLines = hix - lox < 0x1p1020 && hiy - loy < 0x1p1020;
  const std::vector<std::uint32_t> ends =
      byLines ? ShortSideEnds(xs, ys, (hix - lox) + (hiy - loy)) : std::vector<std::uint32_t>();
  std::vector<std::uint32_t> endsTaken;  // the ends looked at from a corner
  const double period = byLines ? 2 : 4;
  const double perUnit = kThinBuckets / period;  // a power of two
  for (std::size_t ra = 0; ra < fN; ++ra) {
    const std::size_t a = fByRank[ra];
    const double ax = xs[ra];
    const double ay = ys[ra];
    const std::size_t first = byLines ? ra + 1 : 0;  // the directions looked at: ranks [first, fN)
    // and those of the short sides' ends before a (in the row): ranks below
    // a's, so that their angles and keys take the same places by rank.
    endsTaken.clear();
    for (std::size_t e = 0; e < ends.size() && ends[e] < ra; ++e) {
      const std::uint32_t r = ends[e];
      if ((rows != nullptr && !rows->Test(a, r)) || (xs[r] == ax && ys[r] == ay)) continue;
      angle[r] = DirectionAngle(xs[r] - ax, ys[r] - ay, true);
      keys[r] = static_cast<std::uint32_t>(angle[r] * perUnit) & (kThinBuckets - 1);
      marks.Take(keys[r]);
      endsTaken.push_back(r);
    }
    // The directions to the ranks of the row from `first` on, 64 ranks at a
    // time (words without a bit in the row are passed over), in rank order:
    // the others of a word get the key kNone.
    odd.clear();
    words.clear();
    for (std::size_t w = first / 64; w * 64 < fN; ++w) {
      const std::size_t lo = std::max(first, w * 64);
      const std::size_t hi = std::min(fN, (w + 1) * 64);
      Mask member = (rows != nullptr ? rows->Word(a, w) : ~Mask{0}) & (~Mask{0} << (lo % 64));
      if (hi % 64 != 0) member &= (Mask{1} << (hi % 64)) - 1;
      if (member == 0) continue;
      words.push_back(static_cast<std::uint32_t>(w));
      const Mask inRange =
          DirectionKeys({ax, ay}, xs.data() + lo, ys.data() + lo, hi - lo, byLines, angle.data() + lo, keys.data() + lo)
          << (lo % 64);
      // Out of range: a's own direction, coincident positions, and
      // differences beyond the range of doubles.
      for (Mask out = member & ~inRange; out != 0; out &= out - 1) {
        const std::size_t r = w * 64 + static_cast<std::size_t>(__builtin_ctzll(out));
        if (r != ra) odd.push_back(static_cast<std::uint32_t>(r));
      }
      const Mask taken = member & inRange;
      const Mask span = (hi - lo == 64 ? ~Mask{0} : (Mask{1} << (hi - lo)) - 1) << (lo % 64);
      if (taken == span && keys[lo] == keys[hi - 1]) {
        marks.TakeRun(keys.data() + lo, hi - lo);
      } else if (taken == span) {
        for (std::size_t r = lo; r < hi; ++r) marks.Take(keys[r]);
      } else {
        for (std::size_t r = lo; r < hi; ++r) {
          if (((taken >> (r % 64)) & 1) != 0)
            marks.Take(keys[r]);
          else
            keys[r] = Marks::kNone;
        }
      }
    }
    marks.Seam();
    // Directions whose angle is not a number (differences beyond the range
    // of doubles): every triangle with one of them is tried.  Those of
    // positions at a are short pairs, tried as such.
    for (const std::uint32_t r : odd) {
      if (xs[r] == ax && ys[r] == ay) continue;
      for (std::size_t t = 0; t < fN; ++t)
        if (t != r && t != ra && (rows == nullptr || rows->Test(a, t)) && thin(a, fByRank[r], fByRank[t]))
          return true;
    }
    // The directions in shared buckets, sorted, and every two of them
    // closer than the thin window (by lines, than the window of their
    // pair), around the circle; the marks of the
    // directions are cleared on the way (those of shared buckets by Done).
    std::size_t c = 0;
    const auto collect = [&](std::size_t r) {
      if (marks.Release(keys[r]))
        close[c++] = {angle[r], static_cast<std::uint32_t>(r)};
    };
    for (const std::uint32_t r : endsTaken) collect(r);
    for (const std::uint32_t w : words) {
      const std::size_t hi = std::min(fN, (w + 1) * std::size_t{64});
      for (std::size_t r = std::max(first, w * std::size_t{64}); r < hi; ++r) collect(r);
    }
    marks.Done();
    SortDirections(close.data(), c);
    if (byLines ? LinePairs(close.data(), c, xs.data(), ys.data(), ax, ay, reach, blockReach).Any(a, thinRanks)
                : AnyThinPairAbout(close.data(), c, a, period, kThinWindow, thinRanks))
      return true;
  }
  return false;
}
// One question about the triangles of the index: whether some triangle
// answers it.  `Question` supplies
//   Answers(a, b, c): the literal's test of the unordered triangle in every
//     role it plays there (checks the crown conditions too);
//   PairWord(i, j, w): a word of a superset of the third corners of a
//     triangle with the edge (i, j) that may answer (any role);
//   PairMayAnswer(i, j): whether a triangle with the edge (i, j) may answer;
//   BaseRowWord(a, w): the words, over ranks, of the ends b of the edges
//     (a, b) from which a decided answering triangle is found, with
//     BaseWord(a, b, w) the words of its third corners.
// The decided triangles (through the arcs) and those with a fragile pair.
template <class Question>
bool ArcOrFragileAnswers(const AngularIndex& index, const Question& question) {
  if (index.AnyOppositeArc([&](std::size_t a, std::size_t w) { return question.BaseRowWord(a, w); },
                           question.ApexRows(),
                           [&](std::size_t a, std::size_t b, std::size_t w) { return question.BaseWord(a, b, w); },
                           [&](std::size_t a, std::size_t b, std::size_t c) {
                             return c != a && c != b && question.Answers(a, b, c);
                           },
                           [&](const auto& oneA, const auto& twoA, const auto& oneB, const auto& twoB) {
                             return question.ArcMayHold(oneA, twoA, oneB, twoB);
                           },
                           question.SmallestTurn(), question.Within1Rows()))
    return true;
  return index.AnyFragilePair([&](std::size_t i, std::size_t j) {
    return question.PairMayAnswer(i, j) &&
           index.AnyOf([&](std::size_t w) { return question.PairWord(i, j, w); },
                       [&](std::size_t k) { return k != i && k != j && question.Answers(i, j, k); });
  });
}

template <class Question>
bool SomeTriangleAnswers(const AngularIndex& index, const Question& question) {
  return ArcOrFragileAnswers(index, question) ||
         index.AnyThinTriple(question.ThinRows(),
                             [&](std::size_t a, std::size_t b, std::size_t c) { return question.Answers(a, b, c); });
}

// IsICRC2005Posterior: three positions within one crown of each other.
struct GridQuestion {
  const AngularIndex& index;
  const Point& p;

  bool Answers(std::size_t a, std::size_t b, std::size_t c) const {
    return index.Within1(a, b) && index.Within1(b, c) && index.Within1(a, c) &&
           EitherOrderInside(p, index.At(a), index.At(b), index.At(c));
  }
  bool PairMayAnswer(std::size_t i, std::size_t j) const { return index.Within1(i, j); }
  Mask PairWord(std::size_t i, std::size_t j, std::size_t w) const {
    return index.Within1Rows().Word(i, w) & index.Within1Rows().Word(j, w);
  }
  Mask BaseRowWord(std::size_t a, std::size_t w) const { return index.Within1Rows().Word(a, w); }
  // Every third corner lies within one crown of both ends.
  const BitRows* ApexRows() const { return &index.Within1Rows(); }
  // The corners of an answering triangle lie within one crown of each other.
  const BitRows* ThinRows() const { return &index.Within1Rows(); }
  Mask BaseWord(std::size_t a, std::size_t b, std::size_t w) const { return PairWord(a, b, w); }
  // Every word of a base has its bits in both within-one rows of its ends.
  template <class OneA, class TwoA, class OneB, class TwoB>
  bool ArcMayHold(const OneA& oneA, const TwoA&, const OneB& oneB, const TwoB&) const {
    return oneA() && oneB();
  }
  // Every edge of a grid triangle may serve as its base: the one of the
  // largest gap does.
  double SmallestTurn() const { return kLargestGapFloor; }
  // The corners lie within one crown of each other.
  Within1Bound Within1Rows() const { return Within1Bound::kBoth; }
};

// IsPos: the roles (base i < j, apex l) of a triangle, as the literal tries
// them: IsInside(p, i, j, l).
enum class Grade { kFull, kStretched, kAny };

struct GradedQuestion {
  const AngularIndex& index;
  const Point& p;
  const int* crownOfPoint;
  const std::vector<Mask>& closeWords;  // the positions next to the point, over ranks
  // The places among the gathered of the first and the last record of each
  // position: the literal meets the base (u, v) as (u, v) when a record of
  // u comes before one of v.
  const std::size_t* first;
  const std::size_t* last;
  Grade grade;

  bool Close(std::size_t i) const { return crownOfPoint[i] <= 1; }
  bool CloseBase(std::size_t i, std::size_t j) const { return Close(i) && Close(j) && index.Within1(i, j); }
  bool Apex(std::size_t i, std::size_t j, std::size_t l) const {
    const bool oneI = index.Within1(l, i);
    const bool oneJ = index.Within1(l, j);
    if (grade == Grade::kFull) return oneI && oneJ;
    return (oneI && !oneJ && index.Within2(l, j)) || (oneJ && !oneI && index.Within2(l, i));
  }
  // The base (i, j) under the apex l, in each order in which the literal
  // meets it: IsInside(p, u, v, l) for a record of u before one of v.
  bool Role(std::size_t i, std::size_t j, std::size_t l) const {
    if (!CloseBase(i, j) || !Apex(i, j, l)) return false;
    return (first[i] < last[j] && IsInside(p, index.At(i), index.At(j), index.At(l))) ||
           (first[j] < last[i] && IsInside(p, index.At(j), index.At(i), index.At(l)));
  }
  bool Answers(std::size_t a, std::size_t b, std::size_t c) const {
    if (grade == Grade::kAny) return EitherOrderInside(p, index.At(a), index.At(b), index.At(c));
    return Role(a, b, c) || Role(a, c, b) || Role(b, c, a);
  }
  // A full triangle has all its edges within one crown, a stretched one
  // within two; both have a close base, so two corners next to the point.
  bool PairMayAnswer(std::size_t i, std::size_t j) const {
    if (grade == Grade::kAny) return true;
    if (!Close(i) && !Close(j)) return false;
    return grade == Grade::kFull ? index.Within1(i, j) : index.Within2(i, j);
  }
  Mask PairWord(std::size_t i, std::size_t j, std::size_t w) const {
    if (grade == Grade::kAny) return ~Mask{0};
    const BitRows& rows = grade == Grade::kFull ? index.Within1Rows() : index.Within2Rows();
    const Mask word = rows.Word(i, w) & rows.Word(j, w);
    return Close(i) && Close(j) ? word : word & closeWords[w];
  }
  // The arcs find a full or stretched triangle from its close base, any
  // other from its edge of the largest gap.
  double SmallestTurn() const { return grade == Grade::kAny ? kLargestGapFloor : kGapFloor; }
  // The third corner of a full base lies within one crown of both ends, of
  // a stretched one within one crown of one end.
  Within1Bound Within1Rows() const {
    if (grade == Grade::kAny) return Within1Bound::kNone;
    return grade == Grade::kFull ? Within1Bound::kBoth : Within1Bound::kEither;
  }
  // The close bases: both ends next to the point and to each other.
  Mask BaseRowWord(std::size_t a, std::size_t w) const {
    if (grade == Grade::kAny) return ~Mask{0};
    return Close(a) ? index.Within1Rows().Word(a, w) & closeWords[w] : 0;
  }
  // The third corner of a full base lies within one crown of both ends, of
  // a stretched one within two.
  const BitRows* ApexRows() const {
    if (grade == Grade::kAny) return nullptr;
    return grade == Grade::kFull ? &index.Within1Rows() : &index.Within2Rows();
  }
  Mask BaseWord(std::size_t a, std::size_t b, std::size_t w) const {
    if (grade == Grade::kAny) return ~Mask{0};
    const BitRows& one = index.Within1Rows();
    if (grade == Grade::kFull) return one.Word(a, w) & one.Word(b, w);
    const BitRows& two = index.ExactlyTwoRows();
    return (one.Word(a, w) & two.Word(b, w)) | (two.Word(a, w) & one.Word(b, w));
  }
  // The words of full bases have their bits in the within-one rows of both
  // ends; those of stretched bases in the within-one row of one end and the
  // exactly-two row of the other.
  template <class OneA, class TwoA, class OneB, class TwoB>
  bool ArcMayHold(const OneA& oneA, const TwoA& twoA, const OneB& oneB, const TwoB& twoB) const {
    if (grade == Grade::kAny) return true;
    if (grade == Grade::kFull) return oneA() && oneB();
    return (oneA() && twoB()) || (twoA() && oneB());
  }
};

// The gathered positions with coinciding ones (the same bits) taken
// together: each distinct position once, in the order of its first record,
// with the place of its first and last record among the gathered.
struct DistinctPositions {
  std::vector<Point> positions;
  std::vector<int> crowns;          // crown class about the point
  std::vector<std::size_t> first;   // place of the first record among the gathered
  std::vector<std::size_t> last;    // place of the last one
  std::vector<std::size_t> records;  // how many records stand there

  DistinctPositions(const Point* q, const int* crownOfPoint, std::size_t n) {
    const auto bits = [](double v) {
      std::uint64_t b = 0;
      std::memcpy(&b, &v, sizeof b);
      return b;
    };
    const auto key = [&](std::size_t i) { return std::make_tuple(bits(q[i].x), bits(q[i].y), i); };
    std::vector<std::size_t> order(n);
    for (std::size_t i = 0; i < n; ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return key(a) < key(b); });
    // Groups of one position, each as (first, last, records) in gathered order.
    std::vector<std::tuple<std::size_t, std::size_t, std::size_t>> groups;
    for (std::size_t r = 0; r < n; ++r) {
      const std::size_t i = order[r];
      const bool same = r > 0 && bits(q[order[r - 1]].x) == bits(q[i].x) && bits(q[order[r - 1]].y) == bits(q[i].y);
      if (same) {
        std::get<1>(groups.back()) = i;
        ++std::get<2>(groups.back());
      } else {
        groups.emplace_back(i, i, 1);
      }
    }
    std::sort(groups.begin(), groups.end());
    for (const auto& [begin, end, count] : groups) {
      positions.push_back(q[begin]);
      crowns.push_back(crownOfPoint != nullptr ? crownOfPoint[begin] : 1);
      first.push_back(begin);
      last.push_back(end);
      records.push_back(count);
    }
  }

  std::size_t Size() const { return positions.size(); }

  // Whether a triangle with two records at the repeated position `a` may
  // have its third corner within one crown of `a`: a third record there, or
  // another position within one crown.
  bool HasNeighbour(std::size_t a, bool infill) const {
    if (records[a] >= 3) return true;
    for (std::size_t k = 0; k < positions.size(); ++k)
      if (k != a && CrownClass(positions[a], positions[k], infill) == 1) return true;
    return false;
  }
};

// Two records at one position and any third corner pass every edge test of
// either order when the point and every position lie within 2^500 m of
// each other in x and y: each test then multiplies a finite side by an
// exact zero.
bool WithinReach(const Point& p, const Point* q, std::size_t n) {
  constexpr double kReach = 0x1p500;
  if (!(std::fabs(p.x) < kReach && std::fabs(p.y) < kReach)) return false;
  for (std::size_t i = 0; i < n; ++i)
    if (!(std::fabs(q[i].x - p.x) < kReach && std::fabs(q[i].y - p.y) < kReach)) return false;
  return true;
}

// The `kInPlace` gathered positions nearest the point, in their gathered
// order, with their crowns: a triangle of them plays the roles it plays
// among all, so one that answers answers for all.
struct NearestPositions {
  Point positions[Gathered::kInPlace];
  int crowns[Gathered::kInPlace];

  NearestPositions(const Point& p, const Point* q, const int* crownOfPoint, std::size_t n) {
    std::vector<std::pair<double, std::size_t>> byDistance(n);
    for (std::size_t i = 0; i < n; ++i) {
      const double d = SquaredDistance(p, q[i]);
      byDistance[i] = {std::isnan(d) ? HUGE_VAL : d, i};
    }
    std::nth_element(byDistance.begin(), byDistance.begin() + Gathered::kInPlace - 1, byDistance.end());
    std::sort(byDistance.begin(), byDistance.begin() + Gathered::kInPlace,
              [](const auto& a, const auto& b) { return a.second < b.second; });
    for (std::size_t k = 0; k < Gathered::kInPlace; ++k) {
      positions[k] = q[byDistance[k].second];
      crowns[k] = crownOfPoint != nullptr ? crownOfPoint[byDistance[k].second] : 1;
    }
  }
};

// The close positions of the index as words over ranks.
std::vector<Mask> CloseWords(const AngularIndex& index, const int* crownOfPoint) {
  std::vector<Mask> words((index.Size() + 63) / 64, 0);
  for (std::size_t i = 0; i < index.Size(); ++i)
    if (crownOfPoint[i] <= 1) words[index.Rank(i) / 64] |= Mask{1} << (index.Rank(i) % 64);
  return words;
}

bool GridIndexed(const Point& p, const Point* q, std::size_t n, bool infill) {
  if (n > Gathered::kInPlace) {
    const NearestPositions nearest(p, q, nullptr, n);
    if (GridDirect(p, nearest.positions, Gathered::kInPlace, infill)) return true;
  }
  if (!WithinReach(p, q, n)) {
    const AngularIndex index(p, q, n, infill, 1);
    return SomeTriangleAnswers(index, GridQuestion{index, p});
  }
  // Two records at one position and a third within one crown enclose the
  // point; the other triangles are those of the distinct positions (every
  // order of a triangle is tried).
  const DistinctPositions distinct(q, nullptr, n);
  for (std::size_t a = 0; a < distinct.Size(); ++a)
    if (distinct.records[a] >= 2 && distinct.HasNeighbour(a, infill)) return true;
  if (distinct.Size() < 3) return false;
  const AngularIndex index(p, distinct.positions.data(), distinct.Size(), infill, 1);
  return SomeTriangleAnswers(index, GridQuestion{index, p});
}

int GradedIndexed(const Point& p, const Point* q, const int* crownOfPoint, std::size_t n, bool infill) {
  // The best grade found so far, 4 for none.
  int found = 4;
  if (n > Gathered::kInPlace) {
    const NearestPositions nearest(p, q, crownOfPoint, n);
    const int grade = GradedDirect(p, nearest.positions, nearest.crowns, Gathered::kInPlace, infill);
    if (grade == 1) return 1;
    if (grade != 0) found = grade;
  }
  const bool withinReach = WithinReach(p, q, n);
  const DistinctPositions distinct = withinReach ? DistinctPositions(q, crownOfPoint, n) : DistinctPositions(q, crownOfPoint, 0);
  if (withinReach) {
    // A triangle with two records at one position encloses the point in
    // every role; it is full when that position is next to the point and
    // the third corner within one crown of it, and never only stretched.
    for (std::size_t a = 0; a < distinct.Size(); ++a) {
      if (distinct.records[a] < 2) continue;
      if (distinct.crowns[a] <= 1 && distinct.HasNeighbour(a, infill)) return 1;
      found = std::min(found, 3);
    }
  }
  const Point* positions = withinReach ? distinct.positions.data() : q;
  const int* crowns = withinReach ? distinct.crowns.data() : crownOfPoint;
  const std::size_t size = withinReach ? distinct.Size() : n;
  if (size < 3) return found == 4 ? 0 : found;
  // The records that stand first and last at each position, for the
  // orders in which the literal meets a base.
  std::vector<std::size_t> identity;
  if (!withinReach) {
    identity.resize(n);
    for (std::size_t i = 0; i < n; ++i) identity[i] = i;
  }
  const std::size_t* first = withinReach ? distinct.first.data() : identity.data();
  const std::size_t* last = withinReach ? distinct.last.data() : identity.data();
  const AngularIndex index(p, positions, size, infill, 2);
  const std::vector<Mask> close = CloseWords(index, crowns);
  const GradedQuestion full{index, p, crowns, close, first, last, Grade::kFull};
  const GradedQuestion stretched{index, p, crowns, close, first, last, Grade::kStretched};
  const GradedQuestion any{index, p, crowns, close, first, last, Grade::kAny};
  if (ArcOrFragileAnswers(index, full)) return 1;
  if (found > 2 && ArcOrFragileAnswers(index, stretched)) found = 2;
  if (found > 3 && ArcOrFragileAnswers(index, any)) found = 3;
  // The thin triangles once for the three questions: only a full one ends
  // the search.  Once some triangle is known to enclose the point, only
  // full and stretched ones are looked for, whose corners lie within two
  // crowns of each other; once a stretched one is known, within one.
  const BitRows* thinRows = found > 3 ? nullptr : found == 3 ? &index.Within2Rows() : &index.Within1Rows();
  if (index.AnyThinTriple(thinRows, [&](std::size_t a, std::size_t b, std::size_t c) {
        if (full.Answers(a, b, c)) return true;
        if (found > 2 && stretched.Answers(a, b, c)) found = 2;
        if (found > 3 && any.Answers(a, b, c)) found = 3;
        return false;
      }))
    return 1;
  return found == 4 ? 0 : found;
}

TriangleSearch SearchFor(std::size_t n) {
  return n <= Gathered::kInPlace ? TriangleSearch::kDirect : TriangleSearch::kIndexed;
}

}  // namespace

bool GridTriangle(const Point& p, const Point* positions, std::size_t n, bool infill, TriangleSearch search) {
  if (n < 3) return false;
  if (search == TriangleSearch::kDirect && n <= Gathered::kInPlace) return GridDirect(p, positions, n, infill);
  return GridIndexed(p, positions, n, infill);
}

int GradedTriangle(const Point& p, const Point* positions, const int* crownOfPoint, std::size_t n, bool infill,
                   TriangleSearch search) {
  if (n < 4) return 0;
  if (search == TriangleSearch::kDirect && n <= Gathered::kInPlace)
    return GradedDirect(p, positions, crownOfPoint, n, infill);
  return GradedIndexed(p, positions, crownOfPoint, n, infill);
}

bool OldPosteriorFast(const TVuEvent& event, double x, double y) {
  const Point point{x, y};
  std::size_t gathered = 0;
  Point first{0, 0};
  ThreeNearest nearest;
  for (const StationList* list : OldLists(event)) {
    for (const TCalibStation* station : *list) {
      const Point position{station->fX, station->fY};
      const double squared = SquaredDistance(point, position);
      if (!(squared < kOldSquaredDistance)) continue;
      if (gathered++ == 0) first = position;
      nearest.Offer(std::sqrt(squared), position);
    }
  }
  if (gathered < 3) return false;

  return NearestEnclose(point, nearest.Pick(0, first), nearest.Pick(1, first), nearest.Pick(2, first));
}

bool GridPosteriorFast(const TVuEvent& event, double x, double y, bool& truncated) {
  const Point point{x, y};
  Gathered gathered;
  truncated = Gather(point, GridLists(event), 1, event.fInfillMode, gathered);
  return GridTriangle(point, gathered.Positions(), gathered.Size(), event.fInfillMode, SearchFor(gathered.Size()));
}

int GradedPosteriorFast(const TVuEvent& event, double x, double y, bool& truncated) {
  truncated = false;
  if (event.fCandidateStations.size() < 3) return 0;
  const Point point{x, y};
  Gathered gathered;
  truncated = Gather(point, GradedLists(event), 2, event.fInfillMode, gathered);
  return GradedTriangle(point, gathered.Positions(), gathered.Crowns(), gathered.Size(), event.fInfillMode,
                        SearchFor(gathered.Size()));
}

}  // namespace vu::posterior
