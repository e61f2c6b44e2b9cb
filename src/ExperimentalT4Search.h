// The seed search of the experimental T4 in its two strategies: the literal
// one, step by step, and the fast one, which leaves the same seeds, scores
// and order (docs/algorithms.md, "Experimental T4").
#ifndef VU_SRC_EXPERIMENTALT4SEARCH_H
#define VU_SRC_EXPERIMENTALT4SEARCH_H

#include "GridCuts.h"
#include "WorkBudget.h"

class TVuEvent;

namespace vu {

// Seeds within 10 degrees of each other: the cosine of their angle is
// greater than this.
constexpr double kSameDirection = 0.984807753012208;  // cos 10 degrees

// Appends to event.fSeeds every new seed of the candidates, in the order in
// which the centre, member, member loops first find it.  The budget counts
// the triplets of the loops: each centre j with two other candidates i, k
// (in this order) both within the centre-to-member distance of j and
// time-compatible with it.  The loops stop before the triplet it refuses,
// with the seeds found before it.
void BuildSeedsLiteral(TVuEvent& event, const SeedDistances& limits, WorkBudget& budget);

// Builds the seeds within the budget; then, unless fSeeds is empty, raises
// every seed's fScore by the number of other seeds of fSeeds within 10
// degrees of it and sorts fSeeds stably by TSeed::operator<.
void RankSeedsLiteral(TVuEvent& event, const SeedDistances& limits, WorkBudget& budget);
void RankSeedsFast(TVuEvent& event, const SeedDistances& limits, WorkBudget& budget);

}  // namespace vu

#endif
