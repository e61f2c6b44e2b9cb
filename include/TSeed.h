// A seed of the experimental T4: a triplet of candidate stations with the
// plane front that their trigger times define, a signal-weighted core and
// the keys by which seeds are ranked.
#ifndef VU_TSEED_H
#define VU_TSEED_H

#include "TRyEvent.h"

#include <vector>

class TVuEvent;

class TSeed : public TShowerParams {
public:
  // An empty seed of `event`; every index below is an index into the
  // event's fCandidateStations as it stands when the call is made.
  explicit TSeed(const TVuEvent& event);

  // Appends the candidate at `index` (an index beyond the list adds
  // nothing).  The third station completes the seed: the stations are put in
  // storage order and the direction, core and ranking keys computed.
  void AddStat(unsigned index);
  // Marks the seed's stations: fInSeed = 1.
  void Select();
  // Time residual in ns of the candidate at `index` with respect to the
  // seed's plane front; positive when the station triggered late.  Not a
  // number for an index beyond the list or an incomplete seed.
  double DeltaTime(unsigned index) const;
  // Same stations at the same positions.
  bool operator==(const TSeed& other) const;
  // Ranking: fScore, then all stations of trigger type 3 or more, then
  // fSqrtSignalSum; a sum that is not a number ranks below every number.
  bool operator<(const TSeed& other) const;
  // Cosine of the angle between the two seed directions.
  double DeltaAng(const TSeed* other) const;
  // Crown distance, with each term rounded to the nearest integer, from the
  // candidate at `index` to the nearest seed station; at most 1000.
  int DistInCrown(unsigned index) const;
  // True when all three stations have trigger type 3 or more, or when more
  // than three candidates lie within 4 crowns of the seed.
  bool IsPhysics() const;

  std::vector<TCalibStation*> fSeedStations;  // not owned; three when complete
  const TVuEvent* fEvent;                     // not owned
  bool fDirectionOk = false;    // the plane front gives a physical direction
  double fSqrtSignalSum = 0;    // sum of the square roots of the signals in VEM
  bool fAllHighType = false;    // all three stations of trigger type 3 or more
  int fScore = 0;               // other seeds of the event within 10 degrees

private:
  bool IsComplete() const { return fSeedStations.size() >= 3; }
  void Complete();
};

#endif
