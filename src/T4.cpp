// The T4 search on the candidates, and the T4 entry point that runs the
// trigger-level removals first.
#include "CandidateTable.h"
#include "StationList.h"
#include "TVuEvent.h"
#include "VersionCheck.h"
#include "kVu.h"

#include <cstddef>
#include <vector>

namespace {

// The three- and four-station searches around each eligible centre.
class T4Search {
public:
  T4Search(const std::vector<TCalibStation*>& candidates, bool fdTrigger, bool infill)
      : fTable(candidates, fdTrigger), fInfill(infill) {}

  bool FindThreeStations() const;
  bool FindFourStations() const;

private:
  bool InCrown(std::size_t centre, std::size_t member) const {
    const vu::Candidate& c = fTable[centre];
    const vu::Candidate& m = fTable[member];
    return kVu::Crown(c.x, m.x, c.y, m.y, fInfill) <= 1;
  }
  bool Compatible(std::size_t a, std::size_t b) const { return fTable.Compatible(a, b); }
  bool Separated(std::size_t a, std::size_t b) const { return fTable.Separated(a, b); }
  bool Eligible(std::size_t a) const { return fTable.Eligible(a); }
  bool EligibleHigh(std::size_t a) const { return fTable.EligibleHigh(a); }

  vu::CandidateTable fTable;
  bool fInfill;
};

// Centre i with two further members j and k, all of trigger type 3 or more.
bool T4Search::FindThreeStations() const {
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
bool T4Search::FindFourStations() const {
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

unsigned TVuEvent::IsT4() {
  if (fT4Flags != kT4NotComputed) return fT4Flags;
  UseNewTriggers(kVu::NewTriggersInUse);
  RemoveExternalTriggers();
  RemoveLightning();
  RemoveBadStations();
  RemoveBadAltitude();
  RemoveBadPosition();
  return T4Criteria();
}

unsigned TVuEvent::T4Criteria() {
  if (fT4Flags != kT4NotComputed) return fT4Flags;
  const vu::T4Report report(*this);
  fT4Flags = 0;
  if (fCandidateStations.empty()) return 0;

  const T4Search search(fCandidateStations, fT3.IsFd(), fInfillMode);
  if (search.FindThreeStations()) fT4Flags |= kT4ThreeStations;
  if (search.FindFourStations()) fT4Flags |= kT4FourStations;

  if (fT4Flags == 0) return 0;
  if (fT3.IsFd()) fT4Flags |= kT4Fd;
  return fT4Flags;
}
