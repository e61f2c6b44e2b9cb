// The T4 search on the candidates, and the T4 entry point that runs the
// trigger-level removals first.
#include "GridCuts.h"
#include "StationGeometry.h"
#include "TVuEvent.h"
#include "VersionCheck.h"
#include "kVu.h"

#include <cstddef>
#include <vector>

namespace {

// What the T4 search needs of one candidate, read once per search.
struct T4Station {
  double x;
  double y;
  double seconds;   // station time
  bool eligible;    // ordinary trigger tag, or the T3 is an FD trigger
  bool highType;    // trigger type 3 or more
};

class T4Search {
public:
  T4Search(const std::vector<TCalibStation*>& candidates, bool fdTrigger, bool infill) : fInfill(infill) {
    fStations.reserve(candidates.size());
    for (const TCalibStation* station : candidates) {
      const bool ordinaryTag = station->fTriggerTag == 0 || station->fTriggerTag == 20;
      fStations.push_back({station->fX, station->fY, vu::StationTimeSeconds(*station),
                           ordinaryTag || fdTrigger, station->TriggerType() >= 3});
    }
  }

  bool FindThreeStations() const;
  bool FindFourStations() const;

private:
  bool InCrown(std::size_t centre, std::size_t member) const {
    const T4Station& c = fStations[centre];
    const T4Station& m = fStations[member];
    return kVu::Crown(c.x, m.x, c.y, m.y, fInfill) <= 1;
  }
  double Distance(std::size_t a, std::size_t b) const {
    return vu::HorizontalDistance(fStations[a].x, fStations[a].y, fStations[b].x, fStations[b].y);
  }
  bool Compatible(std::size_t a, std::size_t b) const {
    return vu::IsTimeCompatible(Distance(a, b), vu::TimeDifferenceNs(fStations[a].seconds, fStations[b].seconds));
  }
  bool Separated(std::size_t a, std::size_t b) const { return vu::IsSeparated(Distance(a, b)); }
  bool Eligible(std::size_t a) const { return fStations[a].eligible; }
  bool EligibleHigh(std::size_t a) const { return fStations[a].eligible && fStations[a].highType; }

  std::vector<T4Station> fStations;
  bool fInfill;
};

// Centre i with two further members j and k, all of trigger type 3 or more.
bool T4Search::FindThreeStations() const {
  const std::size_t n = fStations.size();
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
  const std::size_t n = fStations.size();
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
  fT4Flags = 0;
  if (fCandidateStations.empty()) return 0;

  const T4Search search(fCandidateStations, fT3.IsFd(), fInfillMode);
  if (search.FindThreeStations()) fT4Flags |= kT4ThreeStations;
  if (search.FindFourStations()) fT4Flags |= kT4FourStations;

  if (fT4Flags == 0) return 0;
  if (fT3.IsFd()) fT4Flags |= kT4Fd;
  return fT4Flags;
}
