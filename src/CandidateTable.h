// What the T4, seed and bottom-up searches need of each candidate, read once
// per search, and the pair tests they share.
#ifndef VU_SRC_CANDIDATETABLE_H
#define VU_SRC_CANDIDATETABLE_H

#include "StationGeometry.h"
#include "TRyEvent.h"

#include <cstddef>
#include <vector>

namespace vu {

struct Candidate {
  double x;
  double y;
  double seconds;   // station time in seconds, for the pair tests
  double ns;        // station time in ns, for plane fronts
  float signal;     // VEM
  bool eligible;    // ordinary trigger tag (0 or 20), or the T3 is an FD trigger
  bool highType;    // trigger type 3 or more
};

class CandidateTable {
public:
  CandidateTable(const std::vector<TCalibStation*>& candidates, bool fdTrigger) {
    fCandidates.reserve(candidates.size());
    for (const TCalibStation* station : candidates) {
      const bool ordinaryTag = station->fTriggerTag == 0 || station->fTriggerTag == 20;
      fCandidates.push_back({station->fX, station->fY, StationTimeSeconds(*station), StationTimeNs(*station),
                             station->SigInVEM(), ordinaryTag || fdTrigger, station->TriggerType() >= 3});
    }
  }

  std::size_t size() const { return fCandidates.size(); }
  const Candidate& operator[](std::size_t position) const { return fCandidates[position]; }

  double Distance(std::size_t a, std::size_t b) const {
    return HorizontalDistance(fCandidates[a].x, fCandidates[a].y, fCandidates[b].x, fCandidates[b].y);
  }
  // A distance that is not a number is beyond every limit.
  bool Within(std::size_t a, std::size_t b, double limit) const { return Distance(a, b) <= limit; }
  bool Compatible(std::size_t a, std::size_t b) const {
    return IsTimeCompatible(Distance(a, b), TimeDifferenceNs(fCandidates[a].seconds, fCandidates[b].seconds));
  }
  bool Separated(std::size_t a, std::size_t b) const { return IsSeparated(Distance(a, b)); }
  bool Eligible(std::size_t a) const { return fCandidates[a].eligible; }
  bool EligibleHigh(std::size_t a) const { return fCandidates[a].eligible && fCandidates[a].highType; }

private:
  std::vector<Candidate> fCandidates;
};

}  // namespace vu

#endif
