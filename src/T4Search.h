// The search of the two T4 configurations on the candidates: the literal
// nested loops, the reference, and a fast strategy over the first crown of
// each centre.  Both give the same two answers on every table.
#ifndef VU_SRC_T4SEARCH_H
#define VU_SRC_T4SEARCH_H

#include "CandidateTable.h"

namespace vu {

struct T4Configurations {
  bool threeStations;  // three of trigger type 3 or more around a centre
  bool fourStations;   // four of any trigger type around a centre
};

T4Configurations FindT4ConfigurationsLiteral(const CandidateTable& table, bool infill);
T4Configurations FindT4ConfigurationsFast(const CandidateTable& table, bool infill);

}  // namespace vu

#endif
