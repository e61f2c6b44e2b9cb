// The seed search of the experimental T4, fast: the same seeds in the same
// order, the same scores and the same sorted order as the literal search,
// found with a cell index of the candidates, each set of three stations
// built once, and a tree of the seed directions that counts whole groups of
// seeds within 10 degrees at once.  Why each skip cannot change the result:
// docs/algorithms.md, "Experimental T4".
#include "CandidateTable.h"
#include "CellIndex.h"
#include "ExperimentalT4Search.h"
#include "TSeed.h"
#include "TVuEvent.h"
#include "VersionCheck.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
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
  bool Contains(const TSeed& seed) const {
    return !fKeys.empty() && std::binary_search(fKeys.begin(), fKeys.end(), KeyOf(seed), KeyLess);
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

// Every seed of the literal loops, each set of three candidates tried once:
// at its first occurrence, centre j, members i < k.  A set found later
// with another centre is a seed equal to one built (or refused for its
// direction) before.
void BuildSeeds(TVuEvent& event, const vu::SeedDistances& limits) {
  if (!DistinctStations(event.fCandidateStations)) {
    // A station listed twice (only a caller's own list edits do that) makes
    // equal seeds of different positions: the literal loops find them.
    vu::BuildSeedsLiteral(event, limits);
    return;
  }
  const vu::CandidateTable pairs(event.fCandidateStations, event.fT3.IsFd());
  // A station with a coordinate that is not finite is near every station
  // (its distances are not numbers or infinite differences), but in no seed
  // that is kept: its direction is not a number.  The cells leave it out.
  const vu::CellIndex cells(pairs.Positions(), limits.centreToMember);
  const EarlierSeeds earlier(event.fSeeds);
  std::vector<std::size_t> members;
  for (std::size_t j = 0; j < pairs.size(); ++j) {
    members.clear();
    cells.AnyNear(j, [&](std::size_t m) {
      if (pairs.NotBeyond(j, m, limits.centreToMember) && pairs.Compatible(j, m)) members.push_back(m);
      return false;
    });
    std::sort(members.begin(), members.end());
    for (std::size_t a = 0; a < members.size(); ++a) {
      const std::size_t i = members[a];
      for (std::size_t b = a + 1; b < members.size(); ++b) {
        const std::size_t k = members[b];
        if (!pairs.NotBeyond(i, k, limits.memberToMember) || !pairs.Compatible(i, k)) continue;
        // Centre i, with j and k as members, came first.
        if (i < j && pairs.NotBeyond(i, k, limits.centreToMember)) continue;
        TSeed seed(event);
        seed.AddStat(static_cast<unsigned>(j));
        seed.AddStat(static_cast<unsigned>(i));
        seed.AddStat(static_cast<unsigned>(k));
        if (!seed.fDirectionOk || earlier.Contains(seed)) continue;
        event.fSeeds.push_back(std::move(seed));
      }
    }
  }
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

// The directions of some seeds, one array per component, and how many
// times each one passed against another, pair by pair.  The counts are
// doubles so that the loop below runs on vectors; they stay integers far
// below 2^53.
struct Directions {
  std::vector<double> u;  // fU
  std::vector<double> v;  // fV
  std::vector<double> w;  // W()
  std::vector<double> hits;
  std::vector<double> scratch;

  // Point p against the points q of [begin, end), both ways: the test of
  // the literal scores, p.DeltaAng(&q) > kSameDirection, in the expression
  // of DeltaAng, with each seed's W() computed once.
  void AgainstPoints(std::size_t p, std::size_t begin, std::size_t end) {
    const std::size_t n = end - begin;
    if (scratch.size() < n) scratch.resize(n);
    const double up = u[p];
    const double vp = v[p];
    const double wp = w[p];
    const double* uq = u.data() + begin;
    const double* vq = v.data() + begin;
    const double* wq = w.data() + begin;
    double* hitsQ = hits.data() + begin;
    double* passes = scratch.data();
    for (std::size_t q = 0; q < n; ++q) {
      passes[q] = (up * uq[q] + vp * vq[q]) + wp * wq[q] > kSameDirection ? 1.0 : 0.0;
      hitsQ[q] += (uq[q] * up + vq[q] * vp) + wq[q] * wp > kSameDirection ? 1.0 : 0.0;
    }
    // Sums of ones and zeros: exact in any order.
    std::array<double, 4> sums{};
    std::size_t q = 0;
    for (; q + 4 <= n; q += 4)
      for (std::size_t lane = 0; lane < 4; ++lane) sums[lane] += passes[q + lane];
    for (; q < n; ++q) sums[0] += passes[q];
    hits[p] += (sums[0] + sums[1]) + (sums[2] + sums[3]);
  }
};

// Counts, for every seed, the other seeds s of fSeeds with
// seed.DeltaAng(&s) > kSameDirection, and adds them to its fScore.  Seeds
// whose W() is not a number count none and are counted by none; the others
// are points (fU, fV, W()) of a k-d tree, and pairs of boxes of the tree
// are decided whole when their distances say so, else point by point.
class SameDirectionCounts {
public:
  explicit SameDirectionCounts(const std::vector<TSeed>& seeds) {
    std::vector<Point> points;
    for (std::size_t s = 0; s < seeds.size(); ++s) {
      const double w = seeds[s].W();
      if (!std::isnan(w)) points.push_back({{seeds[s].fU, seeds[s].fV, w}, s});
    }
    if (points.empty()) return;
    Build(points, 0, points.size());
    for (const Point& point : points) {
      fPoints.u.push_back(point.p[0]);
      fPoints.v.push_back(point.p[1]);
      fPoints.w.push_back(point.p[2]);
      fSeed.push_back(point.seed);
    }
    fPoints.hits.assign(points.size(), 0);
    Self(0);
  }

  // Adds to each seed's fScore its passes.
  void AddTo(std::vector<TSeed>& seeds) {
    // Children follow their parent in fNodes.
    for (Node& node : fNodes) {
      if (node.Leaf()) {
        for (std::size_t q = node.begin; q < node.end; ++q)
          seeds[fSeed[q]].fScore += static_cast<int>(static_cast<std::int64_t>(fPoints.hits[q]) + node.pending);
      } else {
        fNodes[node.left].pending += node.pending;
        fNodes[node.right].pending += node.pending;
      }
    }
  }

private:
  struct Point {
    std::array<double, 3> p;  // fU, fV, W()
    std::size_t seed;
  };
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

  std::size_t Build(std::vector<Point>& points, std::size_t begin, std::size_t end) {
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
    const auto below = [widest, cut](const Point& a) { return a.p[widest] < cut; };
    std::size_t middle = begin + static_cast<std::size_t>(std::partition(first, last, below) - first);
    const std::size_t quarter = (end - begin) / 4;
    if (middle - begin < quarter || end - middle < quarter) {
      middle = begin + (end - begin) / 2;
      std::nth_element(first, points.begin() + static_cast<std::ptrdiff_t>(middle), last,
                       [widest](const Point& a, const Point& b) { return a.p[widest] < b.p[widest]; });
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
        fPoints.hits[p] += static_cast<double>(b.Size());
        ++allOfB;
        continue;
      }
      fPoints.AgainstPoints(p, b.begin, b.end);
    }
    fNodes[ib].pending += allOfB;
  }

  std::vector<Node> fNodes;
  Directions fPoints;              // in tree order
  std::vector<std::size_t> fSeed;  // fSeeds position of each point
};

// std::stable_sort of the seeds by TSeed::operator<, done on their
// positions, then each seed moved once to its place.  Each position carries
// its seed's fScore, the first key of operator<, so that most comparisons
// need not reach the seeds.
void SortStably(std::vector<TSeed>& seeds) {
  struct Entry {
    int score;
    std::size_t position;
  };
  std::vector<Entry> order;
  order.reserve(seeds.size());
  for (std::size_t s = 0; s < seeds.size(); ++s) order.push_back({seeds[s].fScore, s});
  std::stable_sort(order.begin(), order.end(), [&seeds](const Entry& a, const Entry& b) {
    if (a.score != b.score) return a.score < b.score;
    return seeds[a.position] < seeds[b.position];
  });
  // seeds[place] becomes the seed that stood at order[place]: follow each
  // cycle of the permutation once.
  std::vector<bool> placed(seeds.size(), false);
  for (std::size_t start = 0; start < seeds.size(); ++start) {
    if (placed[start]) continue;
    TSeed held = std::move(seeds[start]);
    std::size_t place = start;
    for (;;) {
      placed[place] = true;
      const std::size_t from = order[place].position;
      if (from == start) break;
      seeds[place] = std::move(seeds[from]);
      place = from;
    }
    seeds[place] = std::move(held);
  }
}

}  // namespace

void vu::RankSeedsFast(TVuEvent& event, const SeedDistances& limits) {
  BuildSeeds(event, limits);
  if (event.fSeeds.empty()) return;
  SameDirectionCounts counts(event.fSeeds);
  counts.AddTo(event.fSeeds);
  SortStably(event.fSeeds);
}
