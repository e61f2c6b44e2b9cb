// Bounds of the fast top-down exclusion search: proofs that no set of
// stations to exclude in a subtree of the search leaves a good pattern
// (docs/algorithms.md, "Top-down exclusion search").
#ifndef VU_SRC_TOPDOWNBOUNDS_H
#define VU_SRC_TOPDOWNBOUNDS_H

#include "TVuEvent.h"
#include "TopDownSearch.h"

#include <cstddef>
#include <memory>
#include <vector>

namespace vu {

// A subtree of the search: some candidates are kept in every set of it (the
// kept ones), `removals` of the open ones are taken away and the rest kept.
// Candidates are named by their position in fCandidateStations.
class TopDownBounds {
public:
  // `stations`: PatternStations(event).
  TopDownBounds(const TVuEvent& event, const std::vector<PatternStation>& stations);
  // With the rounding slacks sized for events of up to `sizedCandidates`
  // candidates and grown in proportion beyond (the default: 4000); a smaller
  // count only widens them.
  TopDownBounds(const TVuEvent& event, const std::vector<PatternStation>& stations, double sizedCandidates);
  ~TopDownBounds();
  TopDownBounds(const TopDownBounds&) = delete;
  TopDownBounds& operator=(const TopDownBounds&) = delete;

  // Candidates that are distinct stations: the bounds count on marking one
  // never marking another.
  bool StationsUsable() const { return fStationsUsable; }

  // A search of `levels` levels over the first `top` positions of
  // fSignalOrder; the candidates at no such position are kept in every set.
  void SetLevel(unsigned levels, unsigned top);
  // Only those candidates kept again.
  void Begin();
  void Keep(unsigned candidate);
  void Unkeep();
  // The candidate at each position below the top bound.
  const std::vector<unsigned>& AtPositions() const { return fAtPosition; }

  // Every set of the subtree keeps a station whose position or core weight
  // is not finite, so that its fit is singular.
  bool KeepsPoison(const unsigned* open, std::size_t count, unsigned removals) const;
  // No set of the subtree leaves a good pattern.
  bool Refuted(const unsigned* open, std::size_t count, unsigned removals);
  // The open station a search free of the literal order decides next: the
  // one that fits the base's front or axis worst.
  unsigned BranchStation(const unsigned* open, std::size_t count, unsigned removals);
  // The next BranchStation fits the stations again.
  void ForgetBranch() { fBranchKnown = false; }
  // After Refuted answered false with the rounds of both cases run: the
  // open stations that every set of the subtree passing in case A (or B)
  // takes away, and whether no set passes in that case.
  bool ForcingKnown() const { return fForcingKnown; }
  const std::vector<unsigned>& ForcedOut(bool caseA) const { return caseA ? fForcedA : fForcedB; }
  bool CaseImpossible(bool caseA) const { return caseA ? fDeadA : fDeadB; }

private:
  struct Station {
    double x, y, z, t, w;
    bool poison;     // x, y or the core weight not finite
    bool heightBad;  // z not finite or beyond kLargestCoordinate
  };
  // A station the subtree may keep, with what one round of a bound derives.
  struct Member {
    unsigned candidate;
    bool open;
    bool forced;  // taken away by every set of the subtree that passes in the case at hand
    double dx, dy, dt;  // from the means of the base
    double residual;    // of the base's least-squares plane
    double leverage;
    double heightResidual;  // of the least-squares plane of the heights
    bool inBase;            // fitted in the current base
  };
  // What one round derives about the stations not forced out.
  struct Base;
  struct KeptSums {
    double n, x, y, xx, yy, xy;
  };
  struct Anchor {
    unsigned a, b, c;
    bool operator==(const Anchor& other) const { return a == other.a && b == other.b && c == other.c; }
  };
  struct AnchorMisfits {
    Anchor anchor;
    std::vector<double> misfit;  // by candidate; not a number until computed
  };

  double SmallestSpread(const KeptSums& sums) const;
  double KeptSmallestSpread() const;
  double TriangleSmallestSpread(unsigned candidate) const;
  bool LevelFitConditioned(double leafSmallest) const;
  // Chebyshev misfit of four stations' times to a plane, less its rounding;
  // negative when they are too close to a line to count.
  double QuadMisfit(unsigned a, unsigned b, unsigned c, unsigned d) const;
  double TabledMisfit(unsigned a, unsigned b, unsigned c, unsigned d) const;
  // The anchor triangle of the kept stations, with its misfits; null when
  // the kept stations form no triangle.
  AnchorMisfits* CurrentAnchor();
  double Misfit(AnchorMisfits& anchor, unsigned candidate) const;
  double PoolMisfit(AnchorMisfits& anchor, unsigned candidate);
  void ChoosePool();

  bool QuickAnchorRefutes(const unsigned* open, std::size_t count, unsigned removals);
  bool PairForcingRefutes(const unsigned* open, std::size_t count, unsigned removals);
  void BuildMembers(const unsigned* open, std::size_t count);
  void ChooseBranch(const Base& base);
  bool FitBase(unsigned removals, Base& base);
  // No set of the subtree passes with the uncorrected fit in case A (no
  // physical direction, tolerance 0.2) or case B.
  bool CaseRefuted(bool caseA, unsigned removals);
  template <class Fails>
  unsigned ForceWhere(bool& keptFails, Fails fails);
  unsigned ForceBySpace(const Base& base, bool& keptFails);
  unsigned ForceByLightCone(const Base& base, bool caseA, double tolerance, bool& keptFails);
  unsigned ForceByAnchor(double limit, bool& keptFails);
  unsigned ForceByResidual(const Base& base, bool caseA, double tolerance, bool& keptFails);
  double ResidualMove(const Base& base, const Member& u, bool positive) const;
  static void ZenithRange(const Base& base, bool caseA, double& low, double& high);
  static double DirectionsApart(const Base& base);

  const TVuEvent& fEvent;
  std::vector<Station> fStations;  // by candidate
  bool fStationsUsable = true;
  bool fSane = false;                // every position within kLargestCoordinate
  // Rounding slacks for this event's count of candidates: kSlack and the
  // relative 10^-12, 10^-9 and 10^-6, each times max(1, candidates / the
  // count they are sized for).
  double fSlack = 0, fFine = 0, fCoarse = 0, fRough = 0;
  double fLargestAbsolute = 0;  // of a coordinate, m
  double fOriginX = 0, fOriginY = 0;
  double fTimeOrigin = 0;       // ns
  double fSpaceLimit = 0;       // exactly as the space test forms it
  // Level.
  unsigned fLevels = 0;
  unsigned fKeptCount = 0;  // stations every set keeps
  std::vector<unsigned> fAtPosition;
  std::vector<unsigned> fFixed;
  // Upper bounds over every set of the level: time spread (with the rounding
  // of the core time), width of the bounding box, trace of the scatter.
  double fLevelTimeScale = 0;
  double fLevelBox = 0;
  double fLevelTrace = 0;
  double fLimitA = 0;  // residual limits with their slack, tolerance 0.2 and 1
  double fLimitB = 0;
  // Kept stations: the fixed ones, then those kept by the search.
  std::vector<unsigned> fKept;
  std::vector<KeptSums> fKeptSums;  // after each entry of fKept, one more at the front
  unsigned fKeptPoison = 0;
  unsigned fKeptHeightBad = 0;
  // Scratch of one node.
  std::vector<Member> fMembers;
  std::vector<AnchorMisfits> fAnchorCache;
  std::vector<unsigned> fPool;  // kept stations whose triangles test the others
  // What the last Refuted found.
  bool fForcingKnown = false;
  bool fDeadA = false, fDeadB = false;
  std::vector<unsigned> fForcedA, fForcedB;
  bool fBranchKnown = false;
  unsigned fBranch = 0;
  // The first round's fit of the members, shared by both cases.
  std::unique_ptr<Base> fFirstFitStorage;
  bool fFirstFitKept = false;
  std::vector<double> fPoolDistance;
  std::vector<double> fPoolMisfit;  // by candidate, for the pool of this node
  struct PoolTriangle {
    unsigned q[3];  // ascending
  };
  std::vector<PoolTriangle> fPoolTriangles;
  std::size_t fNextAnchorSlot = 0;
  // Misfits of the quadruples of small events, by colexicographic rank of
  // their candidates; not a number until computed.
  bool fTabled = false;
  mutable std::vector<double> fQuadTable;
  mutable std::vector<std::size_t> fChoose2, fChoose3, fChoose4;
};

}  // namespace vu

#endif
