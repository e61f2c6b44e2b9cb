// The seed search of the bottom-up selection over the neighbourhoods of a
// cell index: membership flags in place of the stored quadruplets, and a
// triplet search that first finds the largest sum and then the one triplet
// that the literal search keeps with that sum.  The proofs are in
// docs/algorithms.md, "Bottom-up seed search".
#include "BottomUpSearch.h"

#include "CandidateTwins.h"
#include "CellIndex.h"
#include "PairGraph.h"
#include "VersionCheck.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

namespace vu {

namespace {

using PositionList = std::vector<std::size_t>;

constexpr double kNoSignal = -std::numeric_limits<double>::infinity();

// Largest sum of a triple whose first station has signal `a` and whose
// others have signals at most `b` and `c`, as SeedSignalSum adds them.
double SumBound(double a, double b, double c) {
  return (a + b) + c;
}

// A sum as the literal search stores it, in single precision.
double Stored(double sum) {
  return static_cast<double>(static_cast<float>(sum));
}

class FastSeedSearch {
public:
  FastSeedSearch(const CandidateTable& table, const SeedCuts& cuts)
      : fTable(table), fCuts(cuts), fIndex(table.Positions(), cuts.apexDistance), fFirstTwin(FirstTwins(table)) {}

  // Whether each position may seed: trigger type 3 or more, or a member of
  // a compact quadruplet when `withQuadruplets`.
  std::vector<bool> Seedable(bool withQuadruplets) const;
  bool FindBest(const std::vector<bool>& seedable, SeedTriplet& best) const;

private:
  // The stations within D1 of `apex` that fit it and pass `admit`, as a
  // set and as a list in no particular order.
  template <class Admit>
  void ApexNeighbours(std::size_t apex, Admit admit, PositionSet& set, PositionList& members) const {
    set.Clear();
    members.clear();
    fIndex.AnyApart(apex, [&](std::size_t member) {
      if (admit(member) && fTable.Within(apex, member, fCuts.apexDistance) && fTable.Fits(apex, member)) {
        set.Insert(member);
        members.push_back(member);
      }
      return false;
    });
  }

  double Signal(std::size_t p) const { return static_cast<double>(fTable[p].signal); }

  // Whether every plane determinant with apex i and two of `members` is 0:
  // all of them lie at the apex's y (or x) exactly, with differences in the
  // other coordinate that are finite, so that both products of each
  // determinant are zeros.
  bool OnOneAxisLine(std::size_t i, const PositionList& members) const {
    const auto sameAs = [&](auto coordinate, auto other) {
      for (const std::size_t m : members)
        if (coordinate(m) - coordinate(i) != 0 || !std::isfinite(other(m) - other(i))) return false;
      return true;
    };
    const auto x = [this](std::size_t p) { return fTable[p].x; };
    const auto y = [this](std::size_t p) { return fTable[p].y; };
    return sameAs(y, x) || sameAs(x, y);
  }

  // Whether every plane determinant with apex i and two of `members` is 0
  // because their differences from the apex are exactly parallel: the two
  // products of each determinant are then equal real numbers, rounded
  // alike, and finite.  Differences are checked to be 0 or of a magnitude
  // in [2^-400, 2^500], where a product and its rounding error (found with
  // a fused multiply-add) are exact and finite.
  bool OnOneExactLine(std::size_t i, const PositionList& members) const {
    const auto usable = [](double d) {
      const double a = std::fabs(d);
      return a == 0 || (a >= kSmallestDifference && a <= kLargestDifference);
    };
    const auto sameProduct = [](double a, double b, double c, double d) {
      const double ab = a * b;
      const double cd = c * d;
      return ab == cd && std::fma(a, b, -ab) == std::fma(c, d, -cd);
    };
    const Candidate& apex = fTable[i];
    if (members.empty()) return false;
    const Candidate& reference = fTable[members.front()];
    const double rx = reference.x - apex.x;
    const double ry = reference.y - apex.y;
    if (!usable(rx) || !usable(ry) || (rx == 0 && ry == 0)) return false;
    for (const std::size_t m : members) {
      const double dx = fTable[m].x - apex.x;
      const double dy = fTable[m].y - apex.y;
      if (!usable(dx) || !usable(dy) || !sameProduct(dx, ry, rx, dy)) return false;
    }
    return true;
  }
  static constexpr double kSmallestDifference = 0x1p-400;
  static constexpr double kLargestDifference = 0x1p500;

  // Whether `p` has a twin marked in `stamp` with `mark`; marks it.
  bool TwinSeen(std::size_t p, std::vector<std::size_t>& stamp, std::size_t mark) const {
    std::size_t& seen = stamp[fFirstTwin[p]];
    if (seen == mark) return true;
    seen = mark;
    return false;
  }

  const CandidateTable& fTable;
  const SeedCuts& fCuts;
  const CellIndex fIndex;
  const std::vector<std::size_t> fFirstTwin;
};

std::vector<bool> FastSeedSearch::Seedable(bool withQuadruplets) const {
  const std::size_t n = fTable.size();
  std::vector<bool> seedable(n, false);
  std::size_t undecided = 0;  // eligible stations not yet known to seed
  for (std::size_t p = 0; p < n; ++p) {
    seedable[p] = fTable.EligibleHigh(p);
    if (fTable.Eligible(p) && !seedable[p]) ++undecided;
  }
  if (!withQuadruplets || undecided == 0) return seedable;

  const auto fits = [this](std::size_t a, std::size_t b) { return fTable.Fits(a, b); };
  PairGraph<decltype(fits)> pairs(n, fits);
  PositionSet around(n);
  PositionList members;
  const auto eligible = [this](std::size_t p) { return fTable.Eligible(p); };
  const auto mark = [&](std::size_t p) {
    if (!seedable[p]) {
      seedable[p] = true;
      --undecided;
    }
  };
  // Whether the neighbours of each apex hold a triangle, for its twins.
  std::vector<bool> hasTriangle(n, false);
  // A quadruplet is an apex and three stations within D1 of it that fit it
  // and each other: a triangle among the apex's neighbours.
  for (std::size_t apex = 0; apex < n && undecided > 0; ++apex) {
    if (!fTable.Eligible(apex)) continue;
    // A twin of an earlier apex has its neighbours and its triangles.
    if (fFirstTwin[apex] != apex) {
      if (hasTriangle[fFirstTwin[apex]]) mark(apex);
      continue;
    }
    ApexNeighbours(apex, eligible, around, members);
    // No triangle among them: no quadruplet with this apex.
    if (members.size() < 3 || !pairs.HasTriangle(around)) continue;
    hasTriangle[apex] = true;
    bool apexUndecided = !seedable[apex];
    for (const std::size_t b : members) {
      if (!apexUndecided && seedable[b]) continue;
      std::size_t c = 0;
      std::size_t d = 0;
      if (!pairs.TriangleThrough(b, around, c, d)) continue;
      mark(apex);
      mark(b);
      mark(c);
      mark(d);
      apexUndecided = false;
    }
  }
  return seedable;
}

bool FastSeedSearch::FindBest(const std::vector<bool>& seedable, SeedTriplet& best) const {
  const std::size_t n = fTable.size();
  // A signal that is not a number makes every sum with it not a number,
  // which never beats the best sum.
  const auto admit = [&](std::size_t p) { return seedable[p] && !std::isnan(fTable[p].signal); };
  const auto fits = [this](std::size_t a, std::size_t b) {
    return fTable.Fits(a, b) && fTable.Within(a, b, fCuts.memberDistance);
  };
  PairGraph<decltype(fits)> pairs(n, fits);
  PositionSet around(n);
  PositionSet row(n);
  PositionList members;

  // 1. The largest sum of a qualifying triple, or 0 when none is above 0.
  // Apexes of large signal first, so that the bounds cut early.
  std::vector<std::size_t> apexes;
  for (std::size_t p = 0; p < n; ++p)
    if (admit(p)) apexes.push_back(p);
  std::stable_sort(apexes.begin(), apexes.end(), [&](std::size_t a, std::size_t b) { return Signal(a) > Signal(b); });
  // The largest signal of all: no neighbourhood has a larger one.  An apex
  // whose bound with it cannot beat the largest sum is not looked at, and
  // keeps it as the largest signal around it.
  double anyTop = kNoSignal;
  for (const std::size_t p : apexes) anyTop = std::max(anyTop, Signal(p));
  std::vector<double> largestNear(n, anyTop);  // a bound of the largest signal around each apex
  std::vector<bool> hasPair(n, true);          // false once an apex is known to have no qualifying pair around
  double largest = 0;
  std::vector<std::size_t> bySignal;
  // Twins of an apex, or of a member around one apex, have the same
  // triplets with the same sums: only the first is looked at.
  constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
  std::vector<std::size_t> memberSeen(n, kNone);
  for (const std::size_t i : apexes) {
    if (fFirstTwin[i] != i) continue;
    const double si = Signal(i);
    if (SumBound(si, anyTop, anyTop) <= largest) continue;
    ApexNeighbours(i, admit, around, members);
    if (members.size() < 2) {
      hasPair[i] = false;
      continue;
    }
    double top = kNoSignal;
    for (const std::size_t m : members) top = std::max(top, Signal(m));
    largestNear[i] = top;
    if (SumBound(si, top, top) <= largest) continue;
    // No two of them qualify together, or all give collinear triplets: no
    // triplet with this apex.
    std::size_t c = 0;
    std::size_t d = 0;
    if (OnOneAxisLine(i, members) || OnOneExactLine(i, members) || !pairs.FittingPair(around, c, d)) {
      hasPair[i] = false;
      continue;
    }
    bySignal = members;
    std::stable_sort(bySignal.begin(), bySignal.end(), [&](std::size_t a, std::size_t b) { return Signal(a) > Signal(b); });
    for (const std::size_t j : bySignal) {
      // Later members have no larger signal, so no larger bound.
      if (SumBound(si, Signal(j), top) <= largest) break;
      if (TwinSeen(j, memberSeen, i)) continue;
      pairs.Row(j, around, row);
      row.AnyAscending([&](std::size_t k) {
        const double sum = SeedSignalSum(fTable, i, j, k);
        if (sum > largest && fTable.PlaneDeterminant(i, j, k) != 0) largest = sum;
        return false;
      });
    }
  }
  if (!(largest > 0)) return false;

  // 2. The triplet that the literal search keeps among those of sums near
  // the largest: the first in its order whose sum is stored at or above the
  // largest sum, when the largest sum is stored at or above itself; else
  // the last whose sum is above the largest sum as stored.
  const double stored = Stored(largest);
  const bool forward = stored >= largest;
  // Whether a bound shows that no triple below it is kept.
  const auto hopeless = [&](double bound) { return forward ? Stored(bound) < largest : bound <= stored; };
  const auto kept = [&](double sum) { return forward ? Stored(sum) >= largest : sum > stored; };
  // A twin fails when the twin tried before it failed: each is tried once,
  // the first met in the order of the search, with the bounds found for
  // the first of them.
  std::vector<bool> apexTried(n, false);
  std::fill(memberSeen.begin(), memberSeen.end(), kNone);
  const auto tryApex = [&](std::size_t i) {
    const std::size_t first = fFirstTwin[i];
    if (apexTried[first]) return false;
    apexTried[first] = true;
    if (!hasPair[first]) return false;
    const double si = Signal(i);
    if (hopeless(SumBound(si, largestNear[first], largestNear[first]))) return false;
    ApexNeighbours(i, admit, around, members);
    double top = kNoSignal;
    for (const std::size_t m : members) top = std::max(top, Signal(m));
    const auto tryMember = [&](std::size_t j) {
      if (hopeless(SumBound(si, Signal(j), top)) || TwinSeen(j, memberSeen, i)) return false;
      pairs.Row(j, around, row);
      const auto tryLast = [&](std::size_t k) {
        if (!kept(SeedSignalSum(fTable, i, j, k)) || fTable.PlaneDeterminant(i, j, k) == 0) return false;
        best = {i, j, k};
        return true;
      };
      return forward ? row.AnyAscending(tryLast) : row.AnyDescending(tryLast);
    };
    return forward ? around.AnyAscending(tryMember) : around.AnyDescending(tryMember);
  };
  if (forward) {
    for (std::size_t i = 0; i < n; ++i)
      if (admit(i) && tryApex(i)) return true;
  } else {
    for (std::size_t i = n; i-- > 0;)
      if (admit(i) && tryApex(i)) return true;
  }
  return false;  // not reached: the triplet of the largest sum is kept
}

}  // namespace

bool FindSeedTripletFast(const CandidateTable& table, const SeedCuts& cuts, bool withQuadruplets, SeedTriplet& best) {
  const FastSeedSearch search(table, cuts);
  return search.FindBest(search.Seedable(withQuadruplets), best);
}

}  // namespace vu
