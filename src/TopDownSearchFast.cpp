// The fast exclusion search of the top-down selection.  It visits the sets
// of stations to exclude in the literal search's order, as a walk that
// decides the positions of fSignalOrder from the last to the first, keeping
// a station before removing it; a subtree of the walk is a contiguous run of
// that order.  A subtree is skipped only when a bound proves that no set in
// it leaves a good pattern (TopDownBounds.cpp); every other set gets the
// full pattern check.  A free search, deciding the stations in an order of
// its own, first asks whether a level (or a large subtree) holds any good
// set at all.  When no set is good, the state the literal search leaves (the
// values of the last check that wrote each field) is restored by running
// those checks again.  The proofs are in docs/algorithms.md, "Top-down
// exclusion search".
#include "TopDownSearch.h"

#include "TopDownBounds.h"
#include "TopDownState.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <utility>
#include <vector>

namespace vu {

namespace {

constexpr unsigned kExcluded = TVuEvent::kTopDownExcluded;
// Nodes the free search of a level may visit before the ordered search
// takes over.
constexpr unsigned long long kFreeSearchNodes = 20000;
// The searches visit about one node for so many sets the literal search
// would check, and at least so many nodes.
constexpr unsigned long long kSetsPerNode = 32;
constexpr unsigned long long kLeastNodes = 256;
// Keep subtrees of more sets than this are asked first, by a free search
// of at most so many nodes, whether they hold a good set.
constexpr unsigned long long kGuidedSubtreeSets = 256;
constexpr unsigned long long kGuidedSubtreeNodes = 100;
// Levels of at most this many sets run literally.
constexpr unsigned long long kLiteralLevelSets = 200;
// A good set found by the free search below this rank is reached by the
// literal search from the start of the level.
constexpr unsigned long long kLiteralRunSets = 256;
// Searches of more levels than this run literally (only direct calls of
// RecoverNStations ask for them).
constexpr unsigned kMostFastLevels = 64;

using Rank = unsigned long long;
constexpr Rank kLargestRank = ~0ull;

Rank SaturatingAdd(Rank a, Rank b) {
  return a > kLargestRank - b ? kLargestRank : a + b;
}

// The literal search's loops (SearchExclusionsLiteral), the same marks, bounds
// and budget, with the checks reading the tabled values of the stations.
bool SearchInOrder(TVuEvent& event, const std::vector<PatternStation>& stations, unsigned level,
                   CheckBudget* budget) {
  std::vector<unsigned>& bounds = event.fRecoveryBounds;
  const std::vector<unsigned>& order = event.fSignalOrder;
  const unsigned top = bounds[level <= 1 ? 0 : level - 1];
  for (unsigned i = level <= 1 ? 0 : level - 1; i < top; ++i) {
    if (level <= 1 && budget != nullptr && !budget->Take()) return false;
    TCalibStation& station = *event.fCandidateStations[order[i]];
    station.fError = kExcluded;
    unsigned writes = 0;
    if (level <= 1) {
      if (CheckPattern(event, stations, writes)) return true;
    } else {
      bounds[level - 2] = i;
      if (SearchInOrder(event, stations, level - 1, budget)) return true;
    }
    station.fError = 0;
    if (level > 1 && budget != nullptr && budget->fTruncated) return false;
  }
  return false;
}

// Whether every station's values are those of the first, bit for bit (not
// a number included).
bool AllAlike(const std::vector<PatternStation>& stations) {
  for (const PatternStation& station : stations)
    if (std::memcmp(&station, &stations.front(), sizeof(PatternStation)) != 0) return false;
  return true;
}

// The state a failed search restores before it replays the checks.
struct CheckState {
  TShowerParams fParams;
  bool fLastTimingIteration;
  int fAligned;
};

}  // namespace

class FastExclusionSearch::Impl {
public:
  Impl(TVuEvent& event, const std::vector<PatternStation>& stations)
      : fEvent(event), fStations(stations), fBounds(event, stations), fInterchangeable(AllAlike(stations)) {}
  bool Search(unsigned levels, CheckBudget* budget);

private:
  bool Usable(unsigned levels, unsigned top) const;
  void FillBinomials(unsigned top, unsigned levels);
  Rank Choose(unsigned n, unsigned k) const { return fBinomials[n * (fLevels + 1) + k]; }

  // The walk.  Each returns true to stop.
  // `good`: null, or a good set the subtree is known to hold, by position
  // (1: taken away).
  using GoodSet = std::vector<char>;
  bool Descend(unsigned p, unsigned j, Rank base, const GoodSet* good);
  GoodSet PositionsOf(const std::vector<unsigned>& candidates) const;
  bool Leaf(unsigned p, unsigned j, Rank base);
  bool LeafWith(const std::vector<unsigned>& low, Rank rank);
  bool TrySet(const std::vector<unsigned>& set, Rank rank);
  bool DescendBackwards(unsigned p, unsigned j, Rank base);
  void SearchLiterallyFrom(Rank rank);

  void Keep(unsigned position) { fBounds.Keep(fBounds.AtPositions()[position]); }
  void Unkeep() { fBounds.Unkeep(); }
  void Remove(unsigned position) { fRemoved.push_back(position); }
  void Unremove() { fRemoved.pop_back(); }

  // A search in an order of its own, that only asks whether any set of the
  // level is good: each node decides the open station that fits worst.
  enum class Outcome { kNoGoodSet, kGoodSet, kUndecided };
  Outcome SearchFreely(unsigned* open, std::size_t count, unsigned removals, unsigned long long& nodes);
  // Takes away, one after the other, the open station that fits worst and
  // checks the set so found: whether it is good (then in fFreeGoodSet).
  bool Dive(std::vector<unsigned> open, unsigned removals);

  // The set of the leaf (p, j), ascending: the removed positions and, when
  // j == p, every position below p.
  std::vector<unsigned> LeafSet(unsigned p, unsigned j) const;
  std::vector<unsigned> Unrank(Rank rank) const;
  void SetMarks(const std::vector<unsigned>& set, unsigned error);
  unsigned RunCheck(const std::vector<unsigned>& set, bool& good);
  void Replay(bool whole, Rank last);
  void SetBounds(const std::vector<unsigned>& set);
  // The end of a level that holds no good set: the budget, the state of
  // the checks the literal search would have left last (replayed unless
  // `checkedAlike`: every set's check wrote the same), fRecoveryBounds.
  bool Fail(Rank total, CheckBudget* budget, const CheckState& saved, bool checkedAlike);

  TVuEvent& fEvent;
  const std::vector<PatternStation>& fStations;
  TopDownBounds fBounds;
  // Every candidate carries the same values, bit for bit: every set of a
  // level gives the check the same (docs/algorithms.md, Lemma T3).
  bool fInterchangeable = false;
  unsigned fLevels = 0;
  unsigned fTop = 0;
  std::vector<Rank> fBinomials;
  std::vector<unsigned> fRemoved;  // decided positions taken away, last decided last
  std::vector<unsigned> fFreeRemoved;  // candidates the free search takes away
  std::vector<unsigned> fFreeGoodSet;  // the good set it found
  std::vector<unsigned> fPositionOf;   // position of each searched candidate
  // Budget of this level.
  bool fLimited = false;
  Rank fLimit = 0;
  // Nodes the ordered walk may still visit, and where it handed over.
  Rank fNodesLeft = 0;
  bool fHandOver = false;
  Rank fHandOverRank = 0;
  // The good set found, ascending, and its rank.
  bool fFound = false;
  Rank fFoundRank = 0;
  std::vector<unsigned> fFoundSet;
  // The backward scan: the set to pass over and the bound of its ranks.
  std::vector<unsigned> fLastSet;
  bool fBackwardWhole = true;
  Rank fBackwardLast = 0;
  bool fBackwardFound = false;
};

bool FastExclusionSearch::Impl::Usable(unsigned levels, unsigned top) const {
  const std::vector<TCalibStation*>& candidates = fEvent.fCandidateStations;
  if (levels > kMostFastLevels || top < levels || candidates.size() < levels + 4) return false;
  if (!fBounds.StationsUsable()) return false;
  for (const TCalibStation* station : candidates)
    if (station->fError != 0) return false;
  // Distinct positions, so that each set marks `levels` distinct stations.
  std::vector<bool> seen(candidates.size(), false);
  for (unsigned i = 0; i < top; ++i) {
    const unsigned position = fEvent.fSignalOrder[i];
    if (seen[position]) return false;
    seen[position] = true;
  }
  return true;
}

void FastExclusionSearch::Impl::FillBinomials(unsigned top, unsigned levels) {
  fLevels = levels;
  fBinomials.assign(static_cast<std::size_t>(top + 1) * (levels + 1), 0);
  for (unsigned n = 0; n <= top; ++n) {
    fBinomials[n * (levels + 1)] = 1;
    for (unsigned k = 1; k <= levels && k <= n; ++k)
      fBinomials[n * (levels + 1) + k] = SaturatingAdd(Choose(n - 1, k - 1), k <= n - 1 ? Choose(n - 1, k) : 0);
  }
}

std::vector<unsigned> FastExclusionSearch::Impl::LeafSet(unsigned p, unsigned j) const {
  std::vector<unsigned> set;
  set.reserve(fLevels);
  if (j == p)
    for (unsigned i = 0; i < p; ++i) set.push_back(i);
  for (auto it = fRemoved.rbegin(); it != fRemoved.rend(); ++it) set.push_back(*it);
  return set;
}

// Colexicographic unranking: rank = sum over k of C(i_k, k), i_1 < ... < i_m.
std::vector<unsigned> FastExclusionSearch::Impl::Unrank(Rank rank) const {
  std::vector<unsigned> set(fLevels);
  unsigned below = fTop;
  for (unsigned k = fLevels; k >= 1; --k) {
    unsigned c = k - 1;
    while (c + 1 < below && Choose(c + 1, k) <= rank) ++c;
    set[k - 1] = c;
    rank -= Choose(c, k);
    below = c;
  }
  return set;
}

void FastExclusionSearch::Impl::SetMarks(const std::vector<unsigned>& set, unsigned error) {
  for (const unsigned i : set) fEvent.fCandidateStations[fEvent.fSignalOrder[i]]->fError = error;
}

unsigned FastExclusionSearch::Impl::RunCheck(const std::vector<unsigned>& set, bool& good) {
  SetMarks(set, kExcluded);
  unsigned writes = 0;
  good = CheckPattern(fEvent, fStations, writes);
  SetMarks(set, 0);
  return writes;
}

// The leaf of the subtree whose open positions taken away are `low`.
bool FastExclusionSearch::Impl::LeafWith(const std::vector<unsigned>& low, Rank rank) {
  std::vector<unsigned> set = low;
  for (auto it = fRemoved.rbegin(); it != fRemoved.rend(); ++it) set.push_back(*it);
  return TrySet(set, rank);
}

// Checks `set` (rank `rank`) with its marks in place: a good set stays
// marked and is kept as the one found; otherwise the marks go again.
bool FastExclusionSearch::Impl::TrySet(const std::vector<unsigned>& set, Rank rank) {
  SetMarks(set, kExcluded);
  unsigned writes = 0;
  if (CheckPattern(fEvent, fStations, writes)) {
    fFound = true;
    fFoundRank = rank;
    fFoundSet = set;
    return true;
  }
  SetMarks(set, 0);
  return false;
}

bool FastExclusionSearch::Impl::Leaf(unsigned p, unsigned j, Rank base) {
  std::vector<unsigned> low;
  if (j == p)
    for (unsigned i = 0; i < p; ++i) low.push_back(i);
  return LeafWith(low, base);
}

bool FastExclusionSearch::Impl::Descend(unsigned p, unsigned j, Rank base, const GoodSet* good) {
  // The literal search stops before the set of this rank.
  if (fLimited && base >= fLimit) return true;
  // Every rank below this node's is decided: the literal loop can go on
  // from here.
  if (fNodesLeft == 0) {
    fHandOver = true;
    fHandOverRank = base;
    return true;
  }
  --fNodesLeft;
  if (j == 0 || j == p) return Leaf(p, j, base);
  if (fBounds.Refuted(fBounds.AtPositions().data(), p, j)) return false;
  // Stations the bounds force out of every good set of a case: when they
  // are as many as the removals left, the case has one candidate set; a
  // station forced out in every possible case is never kept.
  bool keepAllowed = true;
  if (fBounds.ForcingKnown()) {
    const std::vector<unsigned>& forcedA = fBounds.ForcedOut(true);
    const std::vector<unsigned>& forcedB = fBounds.ForcedOut(false);
    const bool deadA = fBounds.CaseImpossible(true);
    const bool deadB = fBounds.CaseImpossible(false);
    if ((deadA || forcedA.size() == j) && (deadB || forcedB.size() == j)) {
      std::vector<std::pair<Rank, std::vector<unsigned>>> sets;
      for (const std::vector<unsigned>* forced : {deadA ? nullptr : &forcedA, deadB ? nullptr : &forcedB}) {
        if (forced == nullptr) continue;
        std::vector<unsigned> low;
        for (const unsigned c : *forced) low.push_back(fPositionOf[c]);
        std::sort(low.begin(), low.end());
        Rank rank = base;
        for (unsigned k = 0; k < j; ++k) rank = SaturatingAdd(rank, Choose(low[k], k + 1));
        sets.emplace_back(rank, low);
      }
      std::sort(sets.begin(), sets.end());
      sets.erase(std::unique(sets.begin(), sets.end()), sets.end());
      for (const auto& [rank, low] : sets) {
        if (fLimited && rank >= fLimit) return true;
        if (LeafWith(low, rank)) return true;
      }
      return false;
    }
    const unsigned next = fBounds.AtPositions()[p - 1];
    const bool outA = deadA || std::find(forcedA.begin(), forcedA.end(), next) != forcedA.end();
    const bool outB = deadB || std::find(forcedB.begin(), forcedB.end(), next) != forcedB.end();
    keepAllowed = !(outA && outB);
  }
  // A large keep subtree is first asked, by a free search, whether it holds
  // a good set at all, unless it holds the one known: the known good set
  // goes down to the child that holds it.
  const GoodSet* keepGood = good != nullptr && (*good)[p - 1] == 0 ? good : nullptr;
  const GoodSet* removeGood = good != nullptr && (*good)[p - 1] != 0 ? good : nullptr;
  GoodSet found;
  if (keepGood == nullptr && p - 1 >= j && keepAllowed && Choose(p - 1, j) > kGuidedSubtreeSets) {
    Keep(p - 1);
    std::vector<unsigned> open(fBounds.AtPositions().begin(), fBounds.AtPositions().begin() + (p - 1));
    fFreeRemoved.clear();
    for (const unsigned q : fRemoved) fFreeRemoved.push_back(fBounds.AtPositions()[q]);
    // More nodes for a larger subtree: what the free search spends the
    // ordered one would spend many times over.
    const Rank sets = Choose(p - 1, j);
    unsigned long long nodes = kGuidedSubtreeNodes;
    for (Rank more = sets / kGuidedSubtreeSets; more >= 16 && nodes < 64 * kGuidedSubtreeNodes; more /= 16)
      nodes *= 2;
    nodes = std::min<Rank>(nodes, fNodesLeft);
    const unsigned long long granted = nodes;
    const Outcome outcome = SearchFreely(open.data(), open.size(), j, nodes);
    fNodesLeft -= granted - nodes;
    Unkeep();
    keepAllowed = outcome != Outcome::kNoGoodSet;
    if (outcome == Outcome::kGoodSet) {
      found = PositionsOf(fFreeGoodSet);
      keepGood = &found;
    }
  }
  if (p - 1 >= j && keepAllowed) {
    Keep(p - 1);
    const bool stop = Descend(p - 1, j, base, keepGood);
    Unkeep();
    if (stop) return true;
  }
  Remove(p - 1);
  const bool stop = Descend(p - 1, j - 1, SaturatingAdd(base, Choose(p - 1, j)), removeGood);
  Unremove();
  return stop;
}

FastExclusionSearch::Impl::GoodSet FastExclusionSearch::Impl::PositionsOf(
    const std::vector<unsigned>& candidates) const {
  GoodSet set(fTop, 0);
  for (const unsigned c : candidates) set[fPositionOf[c]] = 1;
  return set;
}

FastExclusionSearch::Impl::Outcome FastExclusionSearch::Impl::SearchFreely(unsigned* open, std::size_t count,
                                                                           unsigned removals,
                                                                           unsigned long long& nodes) {
  if (fBounds.Refuted(open, count, removals)) return Outcome::kNoGoodSet;
  if (removals == 0 || removals == count) {
    std::vector<TCalibStation*>& candidates = fEvent.fCandidateStations;
    auto mark = [&](unsigned error) {
      for (const unsigned c : fFreeRemoved) candidates[c]->fError = error;
      if (removals != 0)
        for (std::size_t i = 0; i < count; ++i) candidates[open[i]]->fError = error;
    };
    mark(kExcluded);
    unsigned writes = 0;
      const bool good = CheckPattern(fEvent, fStations, writes);
    mark(0);
    if (!good) return Outcome::kNoGoodSet;
    fFreeGoodSet = fFreeRemoved;
    if (removals != 0) fFreeGoodSet.insert(fFreeGoodSet.end(), open, open + count);
    return Outcome::kGoodSet;
  }
  if (nodes == 0) return Outcome::kUndecided;
  --nodes;
  // The chosen station goes to the end of the open list while it is decided.
  const unsigned chosen = fBounds.BranchStation(open, count, removals);
  std::size_t at = 0;
  while (open[at] != chosen) ++at;
  std::swap(open[at], open[count - 1]);
  fBounds.Keep(chosen);
  Outcome outcome = SearchFreely(open, count - 1, removals, nodes);
  fBounds.Unkeep();
  if (outcome == Outcome::kNoGoodSet) {
    fFreeRemoved.push_back(chosen);
    outcome = SearchFreely(open, count - 1, removals - 1, nodes);
    fFreeRemoved.pop_back();
  }
  std::swap(open[at], open[count - 1]);
  return outcome;
}

bool FastExclusionSearch::Impl::Dive(std::vector<unsigned> open, unsigned removals) {
  fFreeRemoved.clear();
  fBounds.ForgetBranch();
  for (; removals > 0; --removals) {
    const unsigned chosen = fBounds.BranchStation(open.data(), open.size(), removals);
    open.erase(std::find(open.begin(), open.end(), chosen));
    fFreeRemoved.push_back(chosen);
  }
  std::vector<TCalibStation*>& candidates = fEvent.fCandidateStations;
  for (const unsigned c : fFreeRemoved) candidates[c]->fError = kExcluded;
  unsigned writes = 0;
  const bool good = CheckPattern(fEvent, fStations, writes);
  for (const unsigned c : fFreeRemoved) candidates[c]->fError = 0;
  if (good) fFreeGoodSet = fFreeRemoved;
  fFreeRemoved.clear();
  return good;
}

// The literal loop over the sets of rank `rank` onwards, in order, up to the
// first good set, the end of the level or the budget.
void FastExclusionSearch::Impl::SearchLiterallyFrom(Rank rank) {
  std::vector<unsigned> set = Unrank(rank);
  for (;;) {
    if (fLimited && rank >= fLimit) return;
    if (TrySet(set, rank)) return;
    // The next set in colexicographic order: the smallest position that can
    // move up does, those below it start again from 0.
    unsigned k = 0;
    while (k < fLevels && set[k] + 1 == (k + 1 < fLevels ? set[k + 1] : fTop)) ++k;
    if (k == fLevels) return;
    ++set[k];
    for (unsigned i = 0; i < k; ++i) set[i] = i;
    rank = SaturatingAdd(rank, 1);
  }
}

// The sets of ranks up to the last one checked, from the last backwards,
// until one whose fit wrote the direction; sets that keep a station whose
// position or weight is not finite are passed over (their fit is singular).
bool FastExclusionSearch::Impl::DescendBackwards(unsigned p, unsigned j, Rank base) {
  if (!fBackwardWhole && base > fBackwardLast) return false;
  if (fBounds.KeepsPoison(fBounds.AtPositions().data(), p, j)) return false;
  if (j == 0 || j == p) {
    const std::vector<unsigned> set = LeafSet(p, j);
    if (set == fLastSet) return false;
    bool good = false;
    if ((RunCheck(set, good) & kWroteDirection) == 0) return false;
    fBackwardFound = true;
    return true;
  }
  Remove(p - 1);
  bool stop = DescendBackwards(p - 1, j - 1, SaturatingAdd(base, Choose(p - 1, j)));
  Unremove();
  if (stop || p - 1 < j) return stop;
  Keep(p - 1);
  stop = DescendBackwards(p - 1, j, base);
  Unkeep();
  return stop;
}

// Runs again the checks whose writes the literal search would have left:
// the last set checked, and when its fit was singular, the last earlier set
// whose fit was not (before it, so that the last set's core stays).
void FastExclusionSearch::Impl::Replay(bool whole, Rank last) {
  if (whole) {
    fLastSet.clear();
    for (unsigned i = fTop - fLevels; i < fTop; ++i) fLastSet.push_back(i);
  } else {
    fLastSet = Unrank(last);
  }
  bool good = false;
  if ((RunCheck(fLastSet, good) & kWroteDirection) != 0) return;
  fBackwardWhole = whole;
  fBackwardLast = last;
  fBackwardFound = false;
  fBounds.Begin();
  DescendBackwards(fTop, fLevels, 0);
  RunCheck(fLastSet, good);
}

void FastExclusionSearch::Impl::SetBounds(const std::vector<unsigned>& set) {
  for (unsigned k = 0; k + 1 < fLevels; ++k) fEvent.fRecoveryBounds[k] = set[k + 1];
}

bool FastExclusionSearch::Impl::Search(unsigned levels, CheckBudget* budget) {
  const unsigned top = fEvent.fRecoveryBounds[levels - 1];
  if (!Usable(levels, top)) return SearchInOrder(fEvent, fStations, levels, budget);
  fTop = top;
  FillBinomials(top, levels);
  const Rank total = Choose(top, levels);
  fLimited = budget != nullptr && budget->fLimit != 0;
  fLimit = fLimited ? budget->Left() : 0;
  const CheckState saved{fEvent.fShowerParams, gLastTimingIteration, fEvent.fAligned};

  fFound = false;
  fRemoved.clear();
  if (fInterchangeable) {
    // Every set is checked alike: the first decides the level (the budget
    // allows more than one check here).
    if ((fLimited && fLimit == 0) || !TrySet(Unrank(0), 0)) return Fail(total, budget, saved, true);
    if (budget != nullptr) budget->fUsed = SaturatingAdd(budget->fUsed, 1);
    SetBounds(fFoundSet);
    return true;
  }
  fBounds.SetLevel(levels, top);
  fPositionOf.assign(fEvent.fCandidateStations.size(), ~0u);
  for (unsigned i = 0; i < top; ++i) fPositionOf[fBounds.AtPositions()[i]] = i;
  // Whether any set of the level is good, first in an order that proves
  // faster that none is; the literal order then finds the first good set.
  std::vector<unsigned> open(fBounds.AtPositions().begin(), fBounds.AtPositions().end());
  // Under a budget the bounds may spend about what the checks it still
  // allows would cost (a node of the bounds costs a few checks): both walks
  // of the level share one node for kSetsPerNode of them.
  Rank levelNodes = fLimited ? fLimit / kSetsPerNode : kLargestRank;
  unsigned long long freeNodes =
      std::min<Rank>(levelNodes, std::min(kFreeSearchNodes, std::max<Rank>(kLeastNodes, total / kSetsPerNode)));
  levelNodes -= freeNodes;
  fFreeRemoved.clear();
  const Outcome outcome =
      Dive(open, levels) ? Outcome::kGoodSet : SearchFreely(open.data(), open.size(), levels, freeNodes);
  levelNodes += freeNodes;  // those it left
  Rank goodRank = total;
  const bool noGoodSet = outcome == Outcome::kNoGoodSet;
  if (outcome == Outcome::kGoodSet) {
    // The first good set comes no later than the one found: when that is
    // early in the order, the literal search reaches it at less cost.
    std::vector<unsigned> positions;
    for (const unsigned c : fFreeGoodSet) positions.push_back(fPositionOf[c]);
    std::sort(positions.begin(), positions.end());
    Rank rank = 0;
    for (unsigned k = 0; k < levels; ++k) rank = SaturatingAdd(rank, Choose(positions[k], k + 1));
    goodRank = rank;
    if (rank < kLiteralRunSets) {
      if (budget != nullptr && budget->Left() <= rank + 1) return SearchInOrder(fEvent, fStations, levels, budget);
      CheckBudget run;
      run.fLimit = rank + 1;
      const bool found = SearchInOrder(fEvent, fStations, levels, &run);
      if (budget != nullptr) budget->fUsed = SaturatingAdd(budget->fUsed, run.fUsed);
      return found;
    }
  }
  fBounds.Begin();
  // The ordered walk may spend about what the literal search would on the
  // sets up to the good one found (or the whole level); beyond that the
  // literal loop takes over where the walk stands.
  fNodesLeft = std::min(levelNodes, std::max<Rank>(kLeastNodes, SaturatingAdd(goodRank, 1) / kSetsPerNode));
  fHandOver = false;
  if (!noGoodSet) {
    const GoodSet good = outcome == Outcome::kGoodSet ? PositionsOf(fFreeGoodSet) : GoodSet();
    Descend(top, levels, 0, outcome == Outcome::kGoodSet ? &good : nullptr);
  }
  if (fHandOver) SearchLiterallyFrom(fHandOverRank);
  if (!fFound) return Fail(total, budget, saved, false);
  if (budget != nullptr) budget->fUsed = SaturatingAdd(budget->fUsed, fFoundRank + 1);
  SetBounds(fFoundSet);
  return true;
}

bool FastExclusionSearch::Impl::Fail(Rank total, CheckBudget* budget, const CheckState& saved, bool checkedAlike) {
  const unsigned top = fTop;
  const unsigned levels = fLevels;
  const bool truncated = fLimited && fLimit < total;
  const Rank checked = truncated ? fLimit : total;
  if (budget != nullptr) {
    budget->fUsed = SaturatingAdd(budget->fUsed, checked);
    if (truncated) budget->fTruncated = true;
  }
  if (!checkedAlike) {
    fEvent.fShowerParams = saved.fParams;
    gLastTimingIteration = saved.fLastTimingIteration;
    fEvent.fAligned = saved.fAligned;
    if (checked > 0) Replay(!truncated, checked - 1);
  }
  if (truncated) {
    SetBounds(Unrank(fLimit));
  } else {
    std::vector<unsigned> last;
    for (unsigned i = top - levels; i < top; ++i) last.push_back(i);
    SetBounds(last);
  }
  return false;
}

namespace {

// C(n, k), saturating.
Rank SetsOfLevel(unsigned n, unsigned k) {
  if (k > n) return 0;
  Rank c = 1;
  for (unsigned i = 1; i <= k; ++i) {
    const Rank factor = n - k + i;
    if (c > kLargestRank / factor) return kLargestRank;
    c = c * factor / i;
  }
  return c;
}

}  // namespace

FastExclusionSearch::FastExclusionSearch(TVuEvent& event) : fEvent(event), fStations(PatternStations(event)) {}

FastExclusionSearch::~FastExclusionSearch() = default;

bool FastExclusionSearch::Search(unsigned levels, CheckBudget* budget) {
  // A level of few sets costs less in the literal search than the bounds,
  // which are set up only for a level that needs them.
  if (SetsOfLevel(fEvent.fRecoveryBounds[levels - 1], levels) <= kLiteralLevelSets ||
      (budget != nullptr && budget->Left() <= kLiteralLevelSets))
    return SearchInOrder(fEvent, fStations, levels, budget);
  if (!fImpl) fImpl = std::make_unique<Impl>(fEvent, fStations);
  return fImpl->Search(levels, budget);
}

}  // namespace vu
