// Sets of candidate positions as bits, and the graph of the candidate pairs
// that pass a symmetric pair test, for the fast searches.  The answers of
// the test are remembered, so that a search around many centres tests each
// pair at most once, and so are the latest sets found to hold no fitting
// pair; the set operations work a word of 64 positions at a time.  Bits are
// numbered by position, so that visiting a set in bit order is visiting it
// in the order of the candidate list (docs/algorithms.md, "Pair graph").
#ifndef VU_SRC_PAIRGRAPH_H
#define VU_SRC_PAIRGRAPH_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vu {

using BitWord = std::uint64_t;
constexpr std::size_t kBitsPerWord = 64;

class PositionSet {
public:
  explicit PositionSet(std::size_t count = 0) : fWords(WordsFor(count), 0) {}

  static std::size_t WordsFor(std::size_t count) { return (count + kBitsPerWord - 1) / kBitsPerWord; }

  void Clear() { fWords.assign(fWords.size(), 0); }
  void Insert(std::size_t p) { fWords[p / kBitsPerWord] |= Bit(p); }
  void Erase(std::size_t p) { fWords[p / kBitsPerWord] &= ~Bit(p); }
  bool Contains(std::size_t p) const { return (fWords[p / kBitsPerWord] & Bit(p)) != 0; }
  bool Empty() const {
    for (const BitWord word : fWords)
      if (word != 0) return false;
    return true;
  }
  // Keeps only the positions that are also in `other`.
  void IntersectWith(const PositionSet& other) {
    for (std::size_t w = 0; w < fWords.size(); ++w) fWords[w] &= other.fWords[w];
  }

  // Calls visit(p) for the positions of the set, lowest first, and stops as
  // soon as visit returns true; returns whether it stopped.  The set may
  // change meanwhile: each word is read once, when it is reached.
  template <class Visit>
  bool AnyAscending(Visit visit) const {
    for (std::size_t w = 0; w < fWords.size(); ++w)
      for (BitWord bits = fWords[w]; bits != 0; bits &= bits - 1)
        if (visit(w * kBitsPerWord + static_cast<std::size_t>(__builtin_ctzll(bits)))) return true;
    return false;
  }
  // The same, highest first.
  template <class Visit>
  bool AnyDescending(Visit visit) const {
    for (std::size_t w = fWords.size(); w-- > 0;)
      for (BitWord bits = fWords[w]; bits != 0;) {
        const std::size_t top = kBitsPerWord - 1 - static_cast<std::size_t>(__builtin_clzll(bits));
        if (visit(w * kBitsPerWord + top)) return true;
        bits &= ~(BitWord{1} << top);
      }
    return false;
  }

  std::vector<BitWord>& Words() { return fWords; }
  const std::vector<BitWord>& Words() const { return fWords; }

private:
  static BitWord Bit(std::size_t p) { return BitWord{1} << (p % kBitsPerWord); }

  std::vector<BitWord> fWords;
};

// The pairs of the positions 0 to n - 1 that pass `Test(p, q)`, a pure
// symmetric pair test.  Beyond `mostRemembered` positions (by default
// 4096: 2 x 2 MB of bits) nothing is remembered and every pair asked is
// tested again.
template <class Test>
class PairGraph {
public:
  static constexpr std::size_t kMostRemembered = 4096;

  PairGraph(std::size_t n, Test test, std::size_t mostRemembered = kMostRemembered)
      : fWords(PositionSet::WordsFor(n)), fTest(test), fAlive(n), fAround(n), fPairAlive(n) {
    if (n > mostRemembered) return;
    fKnown.assign(n * fWords, 0);
    fAnswers.assign(n * fWords, 0);
    for (std::size_t p = 0; p < n; ++p) Set(fKnown, p, p);  // a position never fits itself
  }

  // `row` = the positions of `among` that fit p; p itself never.
  void Row(std::size_t p, const PositionSet& among, PositionSet& row) {
    if (fKnown.empty()) {
      row.Clear();
      among.AnyAscending([&](std::size_t q) {
        if (q != p && fTest(p, q)) row.Insert(q);
        return false;
      });
      return;
    }
    LearnAll(p, among);
    const std::vector<BitWord>& wanted = among.Words();
    std::vector<BitWord>& out = row.Words();
    for (std::size_t w = 0; w < fWords; ++w) out[w] = fAnswers[p * fWords + w] & wanted[w];
  }

  // A position q of `among` that fits p, if any.
  bool FitAmong(std::size_t p, const PositionSet& among, std::size_t& q) {
    const std::vector<BitWord>& wanted = among.Words();
    if (fKnown.empty()) {
      return among.AnyAscending([&](std::size_t other) {
        if (other == p || !fTest(p, other)) return false;
        q = other;
        return true;
      });
    }
    // The pairs known to fit first, then those not tested yet.
    for (std::size_t w = 0; w < fWords; ++w)
      if (const BitWord fitting = fAnswers[p * fWords + w] & wanted[w]) {
        q = w * kBitsPerWord + static_cast<std::size_t>(__builtin_ctzll(fitting));
        return true;
      }
    for (std::size_t w = 0; w < fWords; ++w)
      for (BitWord unknown = wanted[w] & ~fKnown[p * fWords + w]; unknown != 0; unknown &= unknown - 1) {
        const std::size_t other = w * kBitsPerWord + static_cast<std::size_t>(__builtin_ctzll(unknown));
        if (Learn(p, other)) {
          q = other;
          return true;
        }
      }
    return false;
  }

  // Two positions c, d of `set` that fit each other.
  bool FittingPair(const PositionSet& set, std::size_t& c, std::size_t& d) {
    // No two positions of a subset of a set without a fitting pair fit.
    if (WithinOneOf(fUnpaired, set)) return false;
    fPairAlive = set;
    const bool found = set.AnyAscending([&](std::size_t first) {
      // Pairs with an earlier position were looked at from its side.
      fPairAlive.Erase(first);
      if (!FitAmong(first, fPairAlive, d)) return false;
      c = first;
      return true;
    });
    if (!found) Remember(fUnpaired, fNextUnpaired, set);
    return found;
  }

  // Two positions c, d of `set` that fit each other and b: a triangle
  // through b.
  bool TriangleThrough(std::size_t b, const PositionSet& set, std::size_t& c, std::size_t& d) {
    Row(b, set, fAround);
    return FittingPair(fAround, c, d);
  }

  // Whether three positions of `set` fit each other pairwise.
  bool HasTriangle(const PositionSet& set) {
    // A subset of a set without a triangle has none.
    if (WithinOneOf(fTriangleFree, set)) return false;
    fAlive = set;
    std::size_t c = 0;
    std::size_t d = 0;
    const bool found = set.AnyAscending([&](std::size_t b) {
      // Triangles with an earlier position were looked for from its side.
      fAlive.Erase(b);
      return TriangleThrough(b, fAlive, c, d);
    });
    if (!found) Remember(fTriangleFree, fNextTriangleFree, set);
    return found;
  }

private:
  // Whether `set` lies within one of `sets`.
  bool WithinOneOf(const std::vector<PositionSet>& sets, const PositionSet& set) const {
    const std::vector<BitWord>& words = set.Words();
    for (const PositionSet& known : sets) {
      const std::vector<BitWord>& other = known.Words();
      std::size_t w = 0;
      while (w < fWords && (words[w] & ~other[w]) == 0) ++w;
      if (w == fWords) return true;
    }
    return false;
  }

  // Remembers `set` among the latest kRememberedSets of `sets`, `next` the
  // one to be replaced next.
  static void Remember(std::vector<PositionSet>& sets, std::size_t& next, const PositionSet& set) {
    if (sets.size() < kRememberedSets) {
      sets.push_back(set);
    } else {
      sets[next] = set;
      next = (next + 1) % kRememberedSets;
    }
  }

  // Tests the pair (p, q) and remembers the answer.
  bool Learn(std::size_t p, std::size_t q) {
    Set(fKnown, p, q);
    Set(fKnown, q, p);
    if (!fTest(p, q)) return false;
    Set(fAnswers, p, q);
    Set(fAnswers, q, p);
    return true;
  }

  // Tests every pair of p with a position of `among` not tested yet.
  void LearnAll(std::size_t p, const PositionSet& among) {
    const std::vector<BitWord>& wanted = among.Words();
    for (std::size_t w = 0; w < fWords; ++w)
      for (BitWord unknown = wanted[w] & ~fKnown[p * fWords + w]; unknown != 0; unknown &= unknown - 1)
        Learn(p, w * kBitsPerWord + static_cast<std::size_t>(__builtin_ctzll(unknown)));
  }

  void Set(std::vector<BitWord>& matrix, std::size_t p, std::size_t q) const {
    matrix[p * fWords + q / kBitsPerWord] |= BitWord{1} << (q % kBitsPerWord);
  }

  std::size_t fWords;  // per row
  Test fTest;
  std::vector<BitWord> fKnown;    // pairs tested, a row of fWords words per position
  std::vector<BitWord> fAnswers;  // pairs that passed
  // The latest sets found to have no fitting pair, and to have no
  // triangle, as many as looking through them is cheap.
  static constexpr std::size_t kRememberedSets = 8;
  std::vector<PositionSet> fUnpaired;
  std::size_t fNextUnpaired = 0;
  std::vector<PositionSet> fTriangleFree;
  std::size_t fNextTriangleFree = 0;
  PositionSet fAlive;
  PositionSet fAround;
  PositionSet fPairAlive;
};

}  // namespace vu

#endif
