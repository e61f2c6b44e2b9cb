// The seed search of the experimental T4, fast: the same seeds in the same
// order, the same scores and the same sorted order as the literal search,
// found with a cell index of the candidates, each set of three stations
// described once, a tree of the seed directions that counts whole groups of
// seeds within 10 degrees at once, and a sort of compact keys; each new seed
// is built once, in its final place.  Why each skip cannot change the
// result: docs/algorithms.md, "Experimental T4".
#include "CandidateTable.h"
#include "CellIndex.h"
#include "ExperimentalT4Search.h"
#include "SeedFront.h"
#include "TSeed.h"
#include "TVuEvent.h"
#include "VersionCheck.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <utility>
#include <vector>

namespace {

using vu::kSameDirection;

using StationKey = std::array<const TCalibStation*, 3>;

bool KeyLess(const StationKey& a, const StationKey& b) {
  const std::less<const TCalibStation*> less;
  for (std::size_t k = 0; k < 3; ++k)
    if (a[k] != b[k]) return less(a[k], b[k]);
  return false;
}

// The first three stations of each complete seed already in fSeeds, as
// operator== compares them; a seed of fewer stations equals no new seed.
class EarlierSeeds {
public:
  explicit EarlierSeeds(const std::vector<TSeed>& seeds) {
    for (const TSeed& seed : seeds)
      if (seed.fSeedStations.size() >= 3) fKeys.push_back(KeyOf(seed));
    std::sort(fKeys.begin(), fKeys.end(), KeyLess);
  }
  // A complete new seed with these stations in storage order.
  bool Contains(const StationKey& stations) const {
    return !fKeys.empty() && std::binary_search(fKeys.begin(), fKeys.end(), stations, KeyLess);
  }

private:
  static StationKey KeyOf(const TSeed& seed) {
    return {seed.fSeedStations[0], seed.fSeedStations[1], seed.fSeedStations[2]};
  }
  std::vector<StationKey> fKeys;
};

bool DistinctStations(std::vector<TCalibStation*> stations) {
  std::sort(stations.begin(), stations.end(), std::less<TCalibStation*>());
  return std::adjacent_find(stations.begin(), stations.end()) == stations.end();
}

// A new seed before it is built: its three candidate positions in storage
// order and what the ranking reads of it.
struct NewSeed {
  std::array<std::uint32_t, 3> members;
  double u;
  double v;
  double sqrtSignalSum;
  bool allHighType;
};

// The candidates as seeds read them, and the three of a new seed in storage
// order (ascending addresses, as TSeed::AddStat puts them).
class SeedStations {
public:
  SeedStations(const TVuEvent& event, const vu::CandidateTable& pairs) : fStations(event.fCandidateStations) {
    fValues.reserve(pairs.size());
    for (std::size_t c = 0; c < pairs.size(); ++c)
      fValues.push_back({pairs[c].x, pairs[c].y, pairs[c].ns, std::sqrt(static_cast<double>(pairs[c].signal)),
                         pairs[c].highType});
  }
  std::array<std::uint32_t, 3> StorageOrder(std::size_t a, std::size_t b, std::size_t c) const {
    std::array<std::uint32_t, 3> m{static_cast<std::uint32_t>(a), static_cast<std::uint32_t>(b),
                                   static_cast<std::uint32_t>(c)};
    const std::less<const TCalibStation*> less;
    std::sort(m.begin(), m.end(), [&](std::uint32_t x, std::uint32_t y) { return less(fStations[x], fStations[y]); });
    return m;
  }
  vu::SeedFront Front(const std::array<std::uint32_t, 3>& m) const {
    return vu::FrontOf(fValues[m[0]], fValues[m[1]], fValues[m[2]]);
  }
  TCalibStation* Station(std::uint32_t position) const { return fStations[position]; }

private:
  const std::vector<TCalibStation*>& fStations;
  std::vector<vu::SeedStation> fValues;
};

bool FinitePosition(const vu::CandidateTable& pairs, std::size_t c) {
  return std::isfinite(pairs[c].x) && std::isfinite(pairs[c].y);
}

// Two stations at one position are in no seed: the denominators of fU and
// fV are then zero (or not numbers), so fU is infinite or not a number and
// W(0.1) is not a number.
bool SamePosition(const vu::CandidateTable& pairs, std::size_t a, std::size_t b) {
  return pairs[a].x == pairs[b].x && pairs[a].y == pairs[b].y;
}

// A member of a centre that may be in a seed with it, and its rank among
// all the centre's members in list order (the members the literal loops
// count, when a budget counts them).
struct LiveMember {
  std::size_t position;
  unsigned long long rank;
};

// Every seed of the literal loops, each set of three candidates tried once:
// at its first occurrence, centre j, members i < k.  A set found later
// with another centre is a seed equal to one built (or refused for its
// direction) before.  The seeds are described, in the order of the literal
// loops, not built.  With a budget, the triplets of the loops are counted
// as they would count them, m (m - 1) for a centre of m members, and the
// sets are those whose first occurrence comes before the triplet refused.
void DescribeSeeds(const TVuEvent& event, const vu::CandidateTable& pairs, const SeedStations& stations,
                   const vu::SeedDistances& limits, vu::WorkBudget& budget, std::vector<NewSeed>& seeds) {
  // A station with a coordinate that is not finite is near every station
  // (its distances are not numbers or infinite differences), but in no seed
  // that is kept: its direction is not a number.  The cells leave it out;
  // only a budget counts it.
  const vu::CellIndex cells(pairs.Positions(), limits.centreToMember);
  const EarlierSeeds earlier(event.fSeeds);
  const bool counted = budget.Limited();
  const auto isMember = [&](std::size_t j, std::size_t m) {
    return pairs.NotBeyond(j, m, limits.centreToMember) && pairs.Compatible(j, m);
  };
  std::vector<std::size_t> unindexed;
  for (std::size_t c = 0; c < pairs.size(); ++c)
    if (!FinitePosition(pairs, c)) unindexed.push_back(c);
  std::vector<std::size_t> members;
  std::vector<LiveMember> live;
  for (std::size_t j = 0; j < pairs.size(); ++j) {
    members.clear();
    live.clear();
    if (!FinitePosition(pairs, j)) {
      if (!counted) continue;
      // In no seed: its triplets are only counted.
      for (std::size_t m = 0; m < pairs.size(); ++m)
        if (m != j && isMember(j, m)) members.push_back(m);
    } else {
      cells.AnyNear(j, [&](std::size_t m) {
        // Without a budget, a member at the centre's position is dropped
        // at once: it makes no seed with the centre.
        if ((counted || !SamePosition(pairs, j, m)) && isMember(j, m)) members.push_back(m);
        return false;
      });
      if (counted)
        for (const std::size_t m : unindexed)
          if (isMember(j, m)) members.push_back(m);
      std::sort(members.begin(), members.end());
      for (std::size_t r = 0; r < members.size(); ++r)
        if (FinitePosition(pairs, members[r]) && !SamePosition(pairs, j, members[r])) live.push_back({members[r], r});
    }
    // m members make m (m - 1) triplets; the triplet (j, i, k) of members
    // of ranks a < b is the literal's a (m - 1) + (b - 1)-th of the centre:
    // below the cut, or refused.
    const unsigned long long others = members.empty() ? 0 : members.size() - 1;
    const unsigned long long triplets = members.size() * others;
    const unsigned long long cut = budget.TakeUpTo(triplets);
    for (std::size_t a = 0; a < live.size(); ++a) {
      const std::size_t i = live[a].position;
      if (live[a].rank * others >= cut) break;
      for (std::size_t b = a + 1; b < live.size(); ++b) {
        if (live[a].rank * others + live[b].rank - 1 >= cut) break;
        const std::size_t k = live[b].position;
        if (SamePosition(pairs, i, k)) continue;
        if (!pairs.NotBeyond(i, k, limits.memberToMember) || !pairs.Compatible(i, k)) continue;
        // Centre i, with j and k as members, came first.
        if (i < j && pairs.NotBeyond(i, k, limits.centreToMember)) continue;
        const std::array<std::uint32_t, 3> s = stations.StorageOrder(j, i, k);
        const vu::SeedFront front = stations.Front(s);
        if (!front.directionOk) continue;
        if (earlier.Contains({stations.Station(s[0]), stations.Station(s[1]), stations.Station(s[2])})) continue;
        seeds.push_back({s, front.u, front.v, front.sqrtSignalSum, front.allHighType});
      }
    }
    if (cut < triplets) return;
  }
}

// W() of a direction, as TShowerParams computes it.
double WOf(double u, double v) {
  TShowerParams direction;
  direction.fU = u;
  direction.fV = v;
  return direction.W();
}

// Squared chord between two unit directions whose cosine is
// kSameDirection (exact: 1 - kSameDirection is exact by Sterbenz' lemma).
constexpr double kSameDirectionChord2 = 2 * (1 - kSameDirection);
// Margin that covers every rounding of the tests below (about 1e-14).
constexpr double kChordMargin = 1e-9;
// Two boxes whose farthest points are closer than this: every pair passes.
constexpr double kAllSameDirection = kSameDirectionChord2 - kChordMargin;
// Two boxes whose nearest points are farther than this: no pair passes.
constexpr double kNoSameDirection = kSameDirectionChord2 + kChordMargin;
constexpr std::size_t kLeafPoints = 32;
// The single-precision dot product of two directions decides a pair when
// it is above the first or below the second: each lies more than 1.2e-6
// from kSameDirection, and the single-precision product errs by less than
// 3e-7.
constexpr float kFloatPass = 0.9848090f;
constexpr float kFloatFail = 0.9848065f;
static_assert(static_cast<double>(kFloatPass) - kSameDirection > 1.2e-6, "single-precision pass margin");
static_assert(kSameDirection - static_cast<double>(kFloatFail) > 1.2e-6, "single-precision fail margin");

// A direction (fU, fV, W()) of a seed and the seed's place.
struct Direction {
  std::array<double, 3> p;
  std::size_t seed;
};

// The directions of some seeds, one array per component, in double and in
// single precision, and how many times each one passed against another,
// pair by pair.
struct Directions {
  std::vector<double> u;  // fU
  std::vector<double> v;  // fV
  std::vector<double> w;  // W()
  std::vector<float> uf;
  std::vector<float> vf;
  std::vector<float> wf;
  // Passes of each point, pair by pair: fewer than the points, and the
  // points (seeds of 128 bytes or more) fewer than 2^31.
  std::vector<std::int32_t> hits;

  // Point p against the points q of [begin, end): the test of the literal
  // scores, p.DeltaAng(&q) > kSameDirection, in the expression of DeltaAng
  // with each seed's W() computed once, where the single-precision product
  // does not decide it.  The test is the same both ways, and a pass counts
  // for both points.
  void AgainstPoints(std::size_t p, std::size_t begin, std::size_t end) {
    const std::size_t n = end - begin;
    const float up = uf[p];
    const float vp = vf[p];
    const float wp = wf[p];
    const float* uq = uf.data() + begin;
    const float* vq = vf.data() + begin;
    const float* wq = wf.data() + begin;
    std::int32_t* hitsQ = hits.data() + begin;
    std::int32_t passes = 0;
    std::int32_t undecided = 0;
    for (std::size_t q = 0; q < n; ++q) {
      const float d = (up * uq[q] + vp * vq[q]) + wp * wq[q];
      const std::int32_t pass = d > kFloatPass;
      hitsQ[q] += pass;
      passes += pass;
      undecided += static_cast<std::int32_t>(d >= kFloatFail) - pass;
    }
    if (undecided != 0) {
      for (std::size_t q = 0; q < n; ++q) {
        const float d = (up * uq[q] + vp * vq[q]) + wp * wq[q];
        if (!(d >= kFloatFail) || d > kFloatPass) continue;
        const std::size_t o = begin + q;
        if ((u[p] * u[o] + v[p] * v[o]) + w[p] * w[o] > kSameDirection) {
          ++hitsQ[q];
          ++passes;
        }
      }
    }
    hits[p] += passes;
  }
};

// Counts, for every direction, the others d of the set with
// (fU * d.fU + fV * d.fV) + W() * d.W() > kSameDirection: the points
// (fU, fV, W()) of a k-d tree, and pairs of boxes of the tree decided
// whole when their distances say so, else point by point.
class SameDirectionCounts {
public:
  SameDirectionCounts(std::vector<Direction> points, std::size_t seeds) : fCounts(seeds, 0) {
    if (points.empty()) return;
    Build(points, 0, points.size());
    for (const Direction& point : points) {
      fPoints.u.push_back(point.p[0]);
      fPoints.v.push_back(point.p[1]);
      fPoints.w.push_back(point.p[2]);
      fPoints.uf.push_back(static_cast<float>(point.p[0]));
      fPoints.vf.push_back(static_cast<float>(point.p[1]));
      fPoints.wf.push_back(static_cast<float>(point.p[2]));
      fSeed.push_back(point.seed);
    }
    fPoints.hits.assign(points.size(), 0);
    Self(0);
    // Children follow their parent in fNodes.
    for (Node& node : fNodes) {
      if (node.Leaf()) {
        for (std::size_t q = node.begin; q < node.end; ++q) fCounts[fSeed[q]] = fPoints.hits[q] + node.pending;
      } else {
        fNodes[node.left].pending += node.pending;
        fNodes[node.right].pending += node.pending;
      }
    }
  }

  // The passes of the seed at `seed`; none for a seed without a direction.
  std::int64_t Of(std::size_t seed) const { return fCounts[seed]; }

private:
  // The points [begin, end) of the tree order and their bounding box.
  struct Node {
    std::size_t begin;
    std::size_t end;
    std::size_t left = 0;  // 0: a leaf (the root is never a child)
    std::size_t right = 0;
    std::array<double, 3> lo;
    std::array<double, 3> hi;
    std::int64_t pending = 0;  // passes of every point of the node
    std::size_t Size() const { return end - begin; }
    bool Leaf() const { return left == 0; }
  };

  std::size_t Build(std::vector<Direction>& points, std::size_t begin, std::size_t end) {
    const std::size_t index = fNodes.size();
    fNodes.push_back({begin, end, 0, 0, points[begin].p, points[begin].p, 0});
    Node& node = fNodes.back();
    for (std::size_t q = begin + 1; q < end; ++q) {
      for (std::size_t d = 0; d < 3; ++d) {
        node.lo[d] = std::min(node.lo[d], points[q].p[d]);
        node.hi[d] = std::max(node.hi[d], points[q].p[d]);
      }
    }
    if (end - begin <= kLeafPoints) return index;
    std::size_t widest = 0;
    for (std::size_t d = 1; d < 3; ++d)
      if (node.hi[d] - node.lo[d] > node.hi[widest] - node.lo[widest]) widest = d;
    if (!(node.hi[widest] > node.lo[widest])) return index;  // one direction
    // Split at the middle of the widest side, or at the median when that
    // leaves less than a quarter on one side (so that the depth stays
    // below log(4/3) of the number of points).
    const double cut = node.lo[widest] + (node.hi[widest] - node.lo[widest]) / 2;
    const auto first = points.begin() + static_cast<std::ptrdiff_t>(begin);
    const auto last = points.begin() + static_cast<std::ptrdiff_t>(end);
    const auto below = [widest, cut](const Direction& a) { return a.p[widest] < cut; };
    std::size_t middle = begin + static_cast<std::size_t>(std::partition(first, last, below) - first);
    const std::size_t quarter = (end - begin) / 4;
    if (middle - begin < quarter || end - middle < quarter) {
      middle = begin + (end - begin) / 2;
      std::nth_element(first, points.begin() + static_cast<std::ptrdiff_t>(middle), last,
                       [widest](const Direction& a, const Direction& b) { return a.p[widest] < b.p[widest]; });
    }
    const std::size_t left = Build(points, begin, middle);
    const std::size_t right = Build(points, middle, end);
    fNodes[index].left = left;
    fNodes[index].right = right;
    return index;
  }

  // Squared distances between the nearest and between the farthest points
  // of the box [aLo, aHi] (a point when aLo is aHi) and the box of b.
  static double NearestChord2(const std::array<double, 3>& aLo, const std::array<double, 3>& aHi,
                              const Node& b) {
    double sum = 0;
    for (std::size_t d = 0; d < 3; ++d) {
      const double gap = std::max({0.0, b.lo[d] - aHi[d], aLo[d] - b.hi[d]});
      sum += gap * gap;
    }
    return sum;
  }
  static double FarthestChord2(const std::array<double, 3>& aLo, const std::array<double, 3>& aHi,
                               const Node& b) {
    double sum = 0;
    for (std::size_t d = 0; d < 3; ++d) {
      const double span = std::max(aHi[d] - b.lo[d], b.hi[d] - aLo[d]);
      sum += span * span;
    }
    return sum;
  }

  // Every ordered pair of two points of one node.
  void Self(std::size_t index) {
    const Node& node = fNodes[index];
    if (FarthestChord2(node.lo, node.hi, node) < kAllSameDirection) {
      fNodes[index].pending += static_cast<std::int64_t>(node.Size()) - 1;
    } else if (node.Leaf()) {
      for (std::size_t p = node.begin; p + 1 < node.end; ++p) fPoints.AgainstPoints(p, p + 1, node.end);
    } else {
      const std::size_t left = node.left;
      const std::size_t right = node.right;
      Self(left);
      Self(right);
      Cross(left, right);
    }
  }

  // Every pair of a point of node a and a point of node b, both ways.
  void Cross(std::size_t ia, std::size_t ib) {
    const Node& a = fNodes[ia];
    const Node& b = fNodes[ib];
    if (NearestChord2(a.lo, a.hi, b) > kNoSameDirection) return;
    if (FarthestChord2(a.lo, a.hi, b) < kAllSameDirection) {
      fNodes[ia].pending += static_cast<std::int64_t>(b.Size());
      fNodes[ib].pending += static_cast<std::int64_t>(a.Size());
      return;
    }
    if (a.Leaf() && b.Leaf()) {
      CrossLeaves(ia, ib);
      return;
    }
    if (b.Leaf() || (!a.Leaf() && a.Size() >= b.Size())) {
      const std::size_t left = a.left;
      const std::size_t right = a.right;
      Cross(left, ib);
      Cross(right, ib);
    } else {
      const std::size_t left = b.left;
      const std::size_t right = b.right;
      Cross(ia, left);
      Cross(ia, right);
    }
  }

  // Two leaves: each point of a against the box of b, then, where that
  // does not decide, against each point of b.
  void CrossLeaves(std::size_t ia, std::size_t ib) {
    const Node& a = fNodes[ia];
    const Node& b = fNodes[ib];
    std::int64_t allOfB = 0;
    for (std::size_t p = a.begin; p < a.end; ++p) {
      const std::array<double, 3> point{fPoints.u[p], fPoints.v[p], fPoints.w[p]};
      if (NearestChord2(point, point, b) > kNoSameDirection) continue;
      if (FarthestChord2(point, point, b) < kAllSameDirection) {
        fPoints.hits[p] += static_cast<std::int32_t>(b.Size());
        ++allOfB;
        continue;
      }
      fPoints.AgainstPoints(p, b.begin, b.end);
    }
    fNodes[ib].pending += allOfB;
  }

  std::vector<Node> fNodes;
  Directions fPoints;              // in tree order
  std::vector<std::size_t> fSeed;  // seed of each point
  std::vector<std::int64_t> fCounts;
};

// TSeed::operator< as integers: the score, then all stations of high
// trigger type, then the sum of roots with every sum that is not a number
// first and the two zeros as one (they compare equal); then the place of the
// seed among the seeds as they stand before the sort (the seeds of fSeeds
// first, then the new ones in building order).  Sorted by these, the seeds
// stand as std::stable_sort by operator< leaves them.
struct RankKey {
  std::uint64_t first;   // score and high type
  std::uint64_t second;  // sum of roots
  std::uint32_t place;
  std::array<std::uint32_t, 3> members;  // of a new seed

  RankKey(int score, bool allHighType, double sqrtSignalSum, std::size_t at,
          const std::array<std::uint32_t, 3>& stations = {})
      : first((static_cast<std::uint64_t>(static_cast<std::uint32_t>(score) ^ 0x80000000u) << 1) |
              static_cast<std::uint64_t>(allHighType)),
        second(SumOrder(sqrtSignalSum)),
        place(static_cast<std::uint32_t>(at)),
        members(stations) {}

  int Score() const { return static_cast<int>(static_cast<std::uint32_t>(first >> 1) ^ 0x80000000u); }

  bool operator<(const RankKey& other) const {
    if (first != other.first) return first < other.first;
    if (second != other.second) return second < other.second;
    return place < other.place;
  }

private:
  // 0 for a sum that is not a number; above it, the order of the doubles,
  // -0 as +0.
  static std::uint64_t SumOrder(double sum) {
    if (std::isnan(sum)) return 0;
    if (sum == 0) sum = 0;
    std::uint64_t bits = 0;
    std::memcpy(&bits, &sum, sizeof bits);
    return (bits >> 63) != 0 ? ~bits : bits | (std::uint64_t{1} << 63);
  }
};

// The capacity that appending `count` seeds one by one leaves, from
// `capacity`: each full vector doubles.
std::size_t GrownCapacity(std::size_t capacity, std::size_t count) {
  while (capacity < count) capacity = capacity == 0 ? 1 : 2 * capacity;
  return capacity;
}

}  // namespace

void vu::RankSeedsFast(TVuEvent& event, const SeedDistances& limits, WorkBudget& budget) {
  std::vector<NewSeed> added;
  const CandidateTable pairs(event.fCandidateStations, event.fT3.IsFd());
  const SeedStations stations(event, pairs);
  if (DistinctStations(event.fCandidateStations)) {
    DescribeSeeds(event, pairs, stations, limits, budget, added);
  } else {
    // A station listed twice (only a caller's own list edits do that) makes
    // equal seeds of different positions: the literal loops find them.
    BuildSeedsLiteral(event, limits, budget);
  }
  std::vector<TSeed>& seeds = event.fSeeds;
  const std::size_t kept = seeds.size();
  const std::size_t total = kept + added.size();
  if (total == 0) return;

  // Seeds whose W() is not a number count none and are counted by none.
  std::vector<Direction> directions;
  directions.reserve(total);
  for (std::size_t s = 0; s < kept; ++s) {
    const double w = seeds[s].W();
    if (!std::isnan(w)) directions.push_back({{seeds[s].fU, seeds[s].fV, w}, s});
  }
  for (std::size_t s = 0; s < added.size(); ++s) {
    const double w = WOf(added[s].u, added[s].v);
    if (!std::isnan(w)) directions.push_back({{added[s].u, added[s].v, w}, kept + s});
  }
  const SameDirectionCounts counts(std::move(directions), total);

  std::vector<RankKey> order;
  order.reserve(total);
  for (std::size_t s = 0; s < kept; ++s) {
    const TSeed& seed = seeds[s];
    order.emplace_back(seed.fScore + static_cast<int>(counts.Of(s)), seed.fAllHighType, seed.fSqrtSignalSum, s);
  }
  for (std::size_t s = 0; s < added.size(); ++s)
    order.emplace_back(static_cast<int>(counts.Of(kept + s)), added[s].allHighType, added[s].sqrtSignalSum, kept + s,
                       added[s].members);
  std::vector<NewSeed>().swap(added);
  std::sort(order.begin(), order.end());

  // The seeds in their ranked places: the kept ones moved (a moved seed
  // keeps every member: its vector of stations is moved, the rest copied),
  // the new ones built there, each as TSeed::AddStat completes it.
  std::vector<TSeed> earlier;
  earlier.reserve(kept);
  for (TSeed& seed : seeds) earlier.push_back(std::move(seed));
  const std::size_t capacity = GrownCapacity(seeds.capacity(), total);
  seeds.clear();
  seeds.reserve(capacity);
  for (const RankKey& key : order) {
    if (key.place < kept) {
      seeds.push_back(std::move(earlier[key.place]));
    } else {
      seeds.emplace_back(event);
      TSeed& seed = seeds.back();
      for (const std::uint32_t position : key.members) seed.fSeedStations.push_back(stations.Station(position));
      vu::ApplyFront(stations.Front(key.members), seed);
    }
    seeds.back().fScore = key.Score();
  }
}
