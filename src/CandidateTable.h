// What the T4, seed and bottom-up searches need of each candidate, read once
// per search, and the pair and triple tests they share.
#ifndef VU_SRC_CANDIDATETABLE_H
#define VU_SRC_CANDIDATETABLE_H

#include "CellIndex.h"
#include "StationGeometry.h"
#include "TRyEvent.h"
#include "kVu.h"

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
  // The positions of all candidates, for a cell index.
  std::vector<Point> Positions() const {
    std::vector<Point> points;
    points.reserve(fCandidates.size());
    for (const Candidate& candidate : fCandidates) points.push_back({candidate.x, candidate.y});
    return points;
  }

  double Distance(std::size_t a, std::size_t b) const {
    return HorizontalDistance(fCandidates[a].x, fCandidates[a].y, fCandidates[b].x, fCandidates[b].y);
  }
  // A distance that is not a number is beyond every limit.
  bool Within(std::size_t a, std::size_t b, double limit) const { return Distance(a, b) <= limit; }
  // A distance that is not a number is beyond no limit.
  bool NotBeyond(std::size_t a, std::size_t b, double limit) const { return !(Distance(a, b) > limit); }
  bool Compatible(std::size_t a, std::size_t b) const {
    return IsTimeCompatible(Distance(a, b), TimeDifferenceNs(fCandidates[a].seconds, fCandidates[b].seconds));
  }
  bool Separated(std::size_t a, std::size_t b) const { return IsSeparated(Distance(a, b)); }
  // Compatible and separated: the pair may belong to one configuration.
  bool Fits(std::size_t a, std::size_t b) const {
    const double distance = Distance(a, b);
    return IsSeparated(distance) &&
           IsTimeCompatible(distance, TimeDifferenceNs(fCandidates[a].seconds, fCandidates[b].seconds));
  }
  // `member` lies in the first crown of `centre` (crown 0 included).
  bool InFirstCrown(std::size_t centre, std::size_t member, bool infill) const {
    const Candidate& c = fCandidates[centre];
    const Candidate& m = fCandidates[member];
    return kVu::Crown(c.x, m.x, c.y, m.y, infill) <= 1;
  }
  bool Eligible(std::size_t a) const { return fCandidates[a].eligible; }
  bool EligibleHigh(std::size_t a) const { return fCandidates[a].eligible && fCandidates[a].highType; }

  // Determinant of the plane-front equations of the triplet with apex i;
  // 0 when the three stations are collinear.
  double PlaneDeterminant(std::size_t i, std::size_t j, std::size_t k) const {
    const double dxj = fCandidates[j].x - fCandidates[i].x;
    const double dyj = fCandidates[j].y - fCandidates[i].y;
    const double dxk = fCandidates[k].x - fCandidates[i].x;
    const double dyk = fCandidates[k].y - fCandidates[i].y;
    return dxj * dyk - dxk * dyj;
  }

private:
  std::vector<Candidate> fCandidates;
};

}  // namespace vu

#endif
