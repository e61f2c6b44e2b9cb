// The signal order of the top-down selection in n log n.  The literal passes
// (SignalOrderLiteral) sort each run of signals between two that are not a
// number, which never move and are never passed; each pass inserts its new
// entry in front of the entries of its value and rotates by one every group
// of equal signals that lies before the entry's place (the pass runs on to
// the front, exchanging equal neighbours).  So the order is by value within
// each run, and only the order inside a group of equal values needs the
// passes: it follows from how many passes rotated the group between the
// arrivals of its entries (docs/algorithms.md, "The signal order").
#include "SignalOrder.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace vu {

namespace {

// Counts over 0 .. n - 1.
class Counts {
public:
  explicit Counts(std::size_t n) : fTree(n + 1, 0) {}
  void Add(std::size_t i, long delta) {
    for (++i; i < fTree.size(); i += i & (~i + 1)) fTree[i] += delta;
  }
  // The count at 0 .. i.
  long Prefix(std::size_t i) const {
    long sum = 0;
    for (++i; i > 0; i -= i & (~i + 1)) sum += fTree[i];
    return sum;
  }
  // The smallest i whose prefix count exceeds k (the counts not negative).
  std::size_t Find(long k) const {
    std::size_t at = 0;
    std::size_t step = 1;
    while (step * 2 < fTree.size()) step *= 2;
    for (; step > 0; step /= 2)
      if (at + step < fTree.size() && fTree[at + step] <= k) {
        at += step;
        k -= fTree[at];
      }
    return at;
  }

private:
  std::vector<long> fTree;
};

// The order inside one group of equal signals.  Each arrival goes in front
// of the group; each rotation moves the group's last entry to its front.
// With the group kept as a cycle T and a start index, an arrival is an
// insertion into T at the start, and a rotation moves the start back by
// one: so the insertion indices, placed from the last arrival to the first
// into the free slots, give T.
std::vector<unsigned> GroupOrder(const std::vector<unsigned>& arrivals, const std::vector<unsigned long long>& rotations) {
  const std::size_t s = arrivals.size();
  std::vector<std::size_t> insertedAt(s);
  std::size_t start = 0;
  for (std::size_t i = 0; i < s; ++i) {
    insertedAt[i] = start;
    const std::size_t size = i + 1;
    start = (start + size - static_cast<std::size_t>(rotations[i] % size)) % size;
  }
  Counts free(s);
  for (std::size_t i = 0; i < s; ++i) free.Add(i, 1);
  std::vector<unsigned> cycle(s);
  for (std::size_t i = s; i-- > 0;) {
    const std::size_t slot = free.Find(static_cast<long>(insertedAt[i]));
    cycle[slot] = arrivals[i];
    free.Add(slot, -1);
  }
  std::rotate(cycle.begin(), cycle.begin() + static_cast<std::ptrdiff_t>(start), cycle.end());
  return cycle;
}

}  // namespace

std::vector<unsigned> SignalOrderFast(const std::vector<float>& signals) {
  const std::size_t n = signals.size();
  std::vector<unsigned> order(n);
  // The values that are numbers, ascending, equal ones (0 and -0 too) once.
  std::vector<float> values;
  for (const float s : signals)
    if (!std::isnan(s)) values.push_back(s);
  std::sort(values.begin(), values.end());
  values.erase(std::unique(values.begin(), values.end()), values.end());
  std::vector<std::size_t> rank(n, 0);
  for (std::size_t i = 0; i < n; ++i)
    if (!std::isnan(signals[i]))
      rank[i] = static_cast<std::size_t>(std::lower_bound(values.begin(), values.end(), signals[i]) - values.begin());

  Counts byValue(values.size());
  // Per entry: the entries of its run that arrived before it with a larger
  // value (each rotated its group once).
  std::vector<unsigned long long> larger(n, 0);
  std::vector<std::size_t> members;
  std::size_t begin = 0;
  while (begin < n) {
    if (std::isnan(signals[begin])) {
      order[begin] = static_cast<unsigned>(begin);  // never moves
      ++begin;
      continue;
    }
    std::size_t end = begin;
    for (; end < n && !std::isnan(signals[end]); ++end) {
      larger[end] = (end - begin) - static_cast<unsigned long long>(byValue.Prefix(rank[end]));
      byValue.Add(rank[end], 1);
    }
    // Every pass after the run rotates each of its groups once.
    const unsigned long long after = n - end;
    members.clear();
    for (std::size_t i = begin; i < end; ++i) members.push_back(i);
    std::stable_sort(members.begin(), members.end(), [&](std::size_t a, std::size_t b) { return rank[a] < rank[b]; });
    std::size_t at = begin;
    std::vector<unsigned> arrivals;
    std::vector<unsigned long long> rotations;
    for (std::size_t g = 0; g < members.size();) {
      std::size_t h = g;
      while (h < members.size() && rank[members[h]] == rank[members[g]]) ++h;
      const unsigned long long largerInRun =
          (end - begin) - static_cast<unsigned long long>(byValue.Prefix(rank[members[g]]));
      arrivals.clear();
      rotations.clear();
      for (std::size_t k = g; k < h; ++k) {
        arrivals.push_back(static_cast<unsigned>(members[k]));
        const unsigned long long next = k + 1 < h ? larger[members[k + 1]] : largerInRun + after;
        rotations.push_back(next - larger[members[k]]);
      }
      for (const unsigned entry : GroupOrder(arrivals, rotations)) order[at++] = entry;
      g = h;
    }
    for (std::size_t i = begin; i < end; ++i) byValue.Add(rank[i], -1);
    begin = end;
  }
  return order;
}

}  // namespace vu
