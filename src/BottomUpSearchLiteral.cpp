// The seed search of the bottom-up selection as nested loops over the whole
// candidate list: every compact ordered quadruplet is stored, then every
// ordered triple is ranked.  The reference for the fast strategy.
#include "BottomUpSearch.h"

#include "VersionCheck.h"

#include <cstddef>
#include <vector>

namespace vu {

namespace {

constexpr std::size_t kReservedQuadrupletMembers = 4000;

// Whether a triplet replaces the best so far: its sum beats the best sum as
// stored, in single precision.
bool BeatsBestSum(double sum, float bestSum) {
  return sum > static_cast<double>(bestSum);
}

class LiteralSeedSearch {
public:
  LiteralSeedSearch(const CandidateTable& table, const SeedCuts& cuts) : fStations(table), fCuts(cuts) {}

  // Every ordered compact, time-compatible 4-tuple, appended member by
  // member; a position occurs once for each tuple it belongs to.
  std::vector<unsigned> QuadrupletMembers() const;
  // The qualifying triple of largest summed signal, first found on ties.
  bool FindBestTriplet(const std::vector<unsigned>& quadrupletMembers, SeedTriplet& best) const;

private:
  bool Within(std::size_t a, std::size_t b, double limit) const { return fStations.Within(a, b, limit); }
  bool Compatible(std::size_t a, std::size_t b) const { return fStations.Compatible(a, b); }
  bool Separated(std::size_t a, std::size_t b) const { return fStations.Separated(a, b); }
  // Pair conditions of a member m joining the apex a and an earlier member p.
  bool FitsPair(std::size_t m, std::size_t p) const { return Compatible(p, m) && Separated(p, m); }

  const CandidateTable& fStations;
  const SeedCuts& fCuts;
};

std::vector<unsigned> LiteralSeedSearch::QuadrupletMembers() const {
  std::vector<unsigned> members;
  members.reserve(kReservedQuadrupletMembers);
  const std::size_t n = fStations.size();
  const double d1 = fCuts.apexDistance;
  for (std::size_t a = 0; a < n; ++a) {
    if (!fStations.Eligible(a)) continue;
    for (std::size_t b = 0; b < n; ++b) {
      if (b == a || !fStations.Eligible(b) || !Within(a, b, d1) || !FitsPair(b, a)) continue;
      for (std::size_t c = 0; c < n; ++c) {
        if (c == a || c == b || !fStations.Eligible(c) || !Within(a, c, d1)) continue;
        if (!FitsPair(c, a) || !FitsPair(c, b)) continue;
        for (std::size_t d = 0; d < n; ++d) {
          if (d == a || d == b || d == c || !fStations.Eligible(d) || !Within(a, d, d1)) continue;
          if (!FitsPair(d, a) || !FitsPair(d, b) || !FitsPair(d, c)) continue;
          members.insert(members.end(), {static_cast<unsigned>(a), static_cast<unsigned>(b),
                                         static_cast<unsigned>(c), static_cast<unsigned>(d)});
        }
      }
    }
  }
  return members;
}

bool LiteralSeedSearch::FindBestTriplet(const std::vector<unsigned>& quadrupletMembers, SeedTriplet& best) const {
  const std::size_t n = fStations.size();
  std::vector<bool> seedable(n, false);
  for (std::size_t p = 0; p < n; ++p) seedable[p] = fStations.EligibleHigh(p);
  for (const unsigned p : quadrupletMembers) seedable[p] = fStations.Eligible(p);

  const double d1 = fCuts.apexDistance;
  const double d2 = fCuts.memberDistance;
  float bestSum = 0;
  bool found = false;
  for (std::size_t i = 0; i < n; ++i) {
    if (!seedable[i]) continue;
    for (std::size_t j = 0; j < n; ++j) {
      if (j == i || !seedable[j] || !Within(i, j, d1) || !FitsPair(j, i)) continue;
      for (std::size_t k = 0; k < n; ++k) {
        if (k == i || k == j || !seedable[k] || !Within(i, k, d1) || !Within(j, k, d2)) continue;
        if (!Compatible(j, k) || !Compatible(i, k) || !Separated(i, k) || !Separated(j, k)) continue;
        // Three collinear stations define no plane front.
        if (fStations.PlaneDeterminant(i, j, k) == 0) continue;
        const double sum = SeedSignalSum(fStations, i, j, k);
        if (BeatsBestSum(sum, bestSum)) {
          bestSum = static_cast<float>(sum);
          best = {i, j, k};
          found = true;
        }
      }
    }
  }
  return found;
}

}  // namespace

bool FindSeedTripletLiteral(const CandidateTable& table, const SeedCuts& cuts, bool withQuadruplets,
                            SeedTriplet& best) {
  const LiteralSeedSearch search(table, cuts);
  const std::vector<unsigned> quadrupletMembers = withQuadruplets ? search.QuadrupletMembers() : std::vector<unsigned>();
  return search.FindBestTriplet(quadrupletMembers, best);
}

}  // namespace vu
