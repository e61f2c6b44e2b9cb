// The T4 search as nested loops over the whole candidate list, each level
// restarting from the first candidate, each test an early exit; the
// reference for the fast strategy.
#include "T4Search.h"

#include "VersionCheck.h"

#include <cstddef>

namespace vu {

namespace {

class LiteralT4Search {
public:
  LiteralT4Search(const CandidateTable& table, bool infill) : fTable(table), fInfill(infill) {}

  bool FindThreeStations() const;
  bool FindFourStations() const;

private:
  bool InCrown(std::size_t centre, std::size_t member) const {
    return fTable.InFirstCrown(centre, member, fInfill);
  }
  bool Compatible(std::size_t a, std::size_t b) const { return fTable.Compatible(a, b); }
  bool Separated(std::size_t a, std::size_t b) const { return fTable.Separated(a, b); }
  bool Eligible(std::size_t a) const { return fTable.Eligible(a); }
  bool EligibleHigh(std::size_t a) const { return fTable.EligibleHigh(a); }

  const CandidateTable& fTable;
  bool fInfill;
};

// Centre i with two further members j and k, all of trigger type 3 or more.
bool LiteralT4Search::FindThreeStations() const {
  const std::size_t n = fTable.size();
  for (std::size_t i = 0; i < n; ++i) {
    if (!EligibleHigh(i)) continue;
    for (std::size_t j = 0; j < n; ++j) {
      if (j == i || !EligibleHigh(j) || !InCrown(i, j) || !Compatible(i, j) || !Separated(i, j)) continue;
      for (std::size_t k = 0; k < n; ++k) {
        if (k == i || k == j || !EligibleHigh(k) || !InCrown(i, k)) continue;
        if (Compatible(j, k) && Compatible(i, k) && Separated(i, k) && Separated(j, k)) return true;
      }
    }
  }
  return false;
}

// Centre c with three further members j, k and l of any trigger type.
bool LiteralT4Search::FindFourStations() const {
  const std::size_t n = fTable.size();
  for (std::size_t c = 0; c < n; ++c) {
    if (!Eligible(c)) continue;
    for (std::size_t j = 0; j < n; ++j) {
      if (j == c || !Eligible(j) || !InCrown(c, j) || !Compatible(c, j) || !Separated(c, j)) continue;
      for (std::size_t k = 0; k < n; ++k) {
        if (k == j || k == c || !Eligible(k) || !InCrown(c, k)) continue;
        if (!Compatible(j, k) || !Compatible(c, k) || !Separated(c, k) || !Separated(j, k)) continue;
        for (std::size_t l = 0; l < n; ++l) {
          if (l == j || l == c || l == k || !Eligible(l) || !InCrown(c, l)) continue;
          if (Compatible(c, l) && Compatible(l, j) && Compatible(l, k) && Separated(c, l) && Separated(j, l) &&
              Separated(k, l))
            return true;
        }
      }
    }
  }
  return false;
}

}  // namespace

T4Configurations FindT4ConfigurationsLiteral(const CandidateTable& table, bool infill) {
  const LiteralT4Search search(table, infill);
  const bool three = search.FindThreeStations();
  const bool four = search.FindFourStations();
  return {three, four};
}

}  // namespace vu
