// Process-wide configuration of the selection: switches, the bad-station
// list, the grid crown distance and the library version.
#ifndef VU_KVU_H
#define VU_KVU_H

#include <array>
#include <vector>

class TCalibStation;

namespace kVu {

// Station ids declared bad; bad-station removal rejects every candidate or
// secondary station found here.  Insertion order, repeats allowed.
extern std::vector<unsigned> BadStations;
// True once the first event initialisation of the process has run.
extern bool IsInit;

extern bool QualityCutsInUse;
extern bool CheckT2InUse;
extern bool CheckT2CommsCrisisInUse;
extern bool NewTriggersInUse;
extern bool UpgradesInUse;
extern bool InfillStationsInUse;
extern bool MorvaInUse;
extern bool DoubletsInUse;
extern bool EAInUse;
extern bool RadioInUse;
// The searches of the selections (T4, seeds, bottom-up triplet, top-down
// exclusions, posterior tests, status-file look-up) run their literal,
// step-by-step form when true; by default they run a faster form that
// leaves exactly the same lists, marks, parameters and diagnostics.
extern bool LiteralSearchInUse;
// A work budget per event; 0, the default, sets no limit.
// - Top-down selection: the most pattern checks it makes (its first check
//   of every candidate included).  A selection that would need one more
//   check stops as the literal search stands before it: false, every mark
//   taken back, and fSearchTruncated set in the event.  Direct calls of
//   RecoverNStations have no limit.
// - Experimental T4: the most triplets its seed loops try, a triplet being
//   a centre j and two other candidates i, k (in the loops' order: j, then
//   i, then k, each from the start of the list) both within the
//   centre-to-member distance of j and time-compatible with it.  The call
//   that would try one more stops building seeds there, finishes the T4 on
//   the seeds found so far, as if the loops ended there, and sets
//   fSearchTruncated; its answer, 1 or 0, stands.
//   A centre with m such members has m (m - 1) triplets, and each new seed
//   is built at one of them: a call adds at most as many seeds as the
//   budget.
// - Posterior tests: with any budget, IsICRC2005Posterior and IsPos take
//   only the first 250 stations they gather (in the order they read their
//   lists) and set fSearchTruncated when they gather more; the answer is
//   that of those 250.
extern unsigned long long SearchBudget;

// Each sets its switch to (flag != 0).
void UseQualityCuts(int flag);
void UseCheckT2(int flag);
void UseCheckT2CommsCrisis(int flag);
// Returns the new value of the switch, 1 or 0.
int UseNewTriggers(int flag);
bool NewTriggersUsed();
void UseLiteralSearch(int flag);
// Sets SearchBudget.
void UseSearchBudget(unsigned long long units);

// Special station sets.  A non-zero flag puts the group in use: every
// occurrence of its ids leaves BadStations (UseEA: every entry up to 70).  A
// zero flag takes it out of use: its ids are appended to BadStations, in
// the group's own order, whether present already or not.  Each then sets
// its switch.  The groups overlap, so the order of calls matters.
void UseEA(int flag);               // engineering array, 1 to 70
void UseRadio(int flag);            // radio array, 1325, 1351, 97, 98, 99
void UseUpgrades(int flag);         // upgrades, 17, 32, 15
void UseInfillStations(int flag);   // the 750 m infill, infilllist
void UseDoublets(int flag);         // doublets, 64, 185, 186, 71 to 100, 1243, 1258, 1255, 1847
void UseMorva(int flag);            // buried muon-counter prototypes, 1575, 1618

// The infill stations, in the order in which they are declared bad.
extern const std::array<unsigned, 52> infilllist;

// Ring distance of two positions on the triangular grid (1500 m, or 750 m
// with infill): 0 for the same position, 1 for the six nearest neighbours.
// INT_MAX when a coordinate difference is not a number or too large.
int Crown(double x1, double x2, double y1, double y2, bool infill);

// Trigger time of a station in nanoseconds, relative to its reference
// second: the time every search and test of the selection uses.
double StationTimeNs(const TCalibStation& station);

}  // namespace kVu

// Library version, "3".  The caller does not own the string.
const char* VuVersion();

#endif
