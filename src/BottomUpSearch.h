// The seed search of the bottom-up selection: which candidates may seed
// (trigger type 3 or more, or, in a T4 event, a member of a compact
// quadruplet), and the qualifying triplet of largest summed signal.  The
// literal search is the reference; the fast one finds the same triplet.
#ifndef VU_SRC_BOTTOMUPSEARCH_H
#define VU_SRC_BOTTOMUPSEARCH_H

#include "CandidateTable.h"
#include "GridCuts.h"

#include <cstddef>

namespace vu {

// A qualifying triplet; i is the apex.
struct SeedTriplet {
  std::size_t i;
  std::size_t j;
  std::size_t k;
};

// The summed signal by which triplets are ranked, in the order of the apex
// and the two members.
inline double SeedSignalSum(const CandidateTable& table, std::size_t i, std::size_t j, std::size_t k) {
  return (static_cast<double>(table[i].signal) + static_cast<double>(table[j].signal)) +
         static_cast<double>(table[k].signal);
}

// Finds the triplet that the literal search keeps: the qualifying triplet
// of largest sum, the first found on ties, with the best sum kept in single
// precision.  Quadruplet members may seed only when `withQuadruplets` (the
// event is a T4).  False when no triplet has a sum above 0.
bool FindSeedTripletLiteral(const CandidateTable& table, const SeedCuts& cuts, bool withQuadruplets,
                            SeedTriplet& best);
bool FindSeedTripletFast(const CandidateTable& table, const SeedCuts& cuts, bool withQuadruplets, SeedTriplet& best);

}  // namespace vu

#endif
