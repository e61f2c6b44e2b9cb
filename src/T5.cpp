// T5 trigger: the hottest candidate surrounded by working stations, the
// dated T5 selection, the posterior tests of a reconstructed core and the
// neighbour count.
#include "Posterior.h"
#include "StationList.h"
#include "TVuEvent.h"
#include "VersionCheck.h"
#include "kQuellUtil.h"
#include "kVu.h"

#include <algorithm>
#include <cstddef>
#include <vector>

namespace {

constexpr std::size_t kReservedNeighbours = 50;
constexpr unsigned kEnoughNeighbours = 5;  // neighbours for a T5 without a full crown

// Collects the ids of the working neighbours of one station over several
// lists.  With a list: adds the ids of its stations within `crowns` crowns
// of `centre` (other ids only) and tells whether all 3 n (n + 1) positions
// within n crowns are now covered.  With no list: tells whether more than
// four ids were collected, and empties the set.  The set is shared by every
// evaluation of its thread (of the process, for a single-threaded caller);
// a T5 evaluation starts with an empty one, so what one thread's earlier
// evaluations left never reaches a later answer, and events on different
// threads do not share it.
bool CheckNeigh(const vu::StationList* list, const TCalibStation* centre, unsigned crowns, bool infill) {
  thread_local std::vector<unsigned> neibourgh;
  if (list == nullptr) {
    const std::size_t collected = neibourgh.size();
    neibourgh.clear();
    neibourgh.reserve(kReservedNeighbours);
    return collected >= kEnoughNeighbours;
  }
  for (const TCalibStation* station : *list) {
    if (station->fId == centre->fId) continue;
    const int crown = kVu::Crown(centre->fX, station->fX, centre->fY, station->fY, infill);
    if (static_cast<unsigned>(crown) <= crowns) neibourgh.push_back(station->fId);
  }
  std::sort(neibourgh.begin(), neibourgh.end());
  neibourgh.erase(std::unique(neibourgh.begin(), neibourgh.end()), neibourgh.end());
  const unsigned positions = 3u * crowns * (crowns + 1u);
  return neibourgh.size() >= positions;
}

// Candidate of largest signal, the earliest on ties; none when no signal is
// above -1.
const TCalibStation* Hottest(const vu::StationList& candidates) {
  const TCalibStation* hottest = nullptr;
  double best = -1.0;
  for (const TCalibStation* station : candidates) {
    const double signal = station->SigInVEM();
    if (signal > best) {
      best = signal;
      hottest = station;
    }
  }
  return hottest;
}

// UNIX seconds of the dated windows of the T5 selection.
constexpr unsigned kFourStationsFrom = 1092787200u;   // 2004-08-18 00:00:00, exclusive
constexpr unsigned kFourStationsUntil = 1101427199u;  // 2004-11-25 23:59:59
constexpr unsigned kFirstRefusedFrom = 1111881600u;   // 2005-03-27 00:00:00, exclusive
constexpr unsigned kFirstRefusedUntil = 1112831999u;  // 2005-04-06 23:59:59
constexpr unsigned kSecondRefusedFrom = 1114128000u;  // 2005-04-22 00:00:00, exclusive
constexpr unsigned kSecondRefusedUntil = 1115078399u; // 2005-05-02 23:59:59

bool InWindow(unsigned second, unsigned from, unsigned until) {
  return from < second && second <= until;
}

}  // namespace

int TVuEvent::T5Criteria(unsigned crowns) {
  if (fCandidateStations.size() < 3) return 0;
  const TCalibStation* hottest = Hottest(fCandidateStations);
  if (hottest == nullptr) return 0;

  CheckNeigh(nullptr, nullptr, 0, false);
  for (const vu::StationList* list : {&fCandidateStations, &fSecondaryStations, &fAccidentalStations, &fLonelyStations}) {
    if (CheckNeigh(list, hottest, crowns, fInfillMode)) return static_cast<int>(hottest->fId);
  }
  return CheckNeigh(nullptr, nullptr, 0, false) ? 1 : 0;
}

int TVuEvent::IsT5(unsigned crowns) {
  if (IsT4() == 0) return 0;
  const int firstCrown = T5Criteria(1);
  fT5FullCrown = firstCrown > 1;
  if (crowns == 1) return firstCrown;
  return T5Criteria(crowns);
}

bool TVuEvent::IsICRC2005() {
  const unsigned second = kQuellUtil::UNIXsecond(static_cast<int>(fT3.fSecond));
  if (InWindow(second, kFirstRefusedFrom, kFirstRefusedUntil) ||
      InWindow(second, kSecondRefusedFrom, kSecondRefusedUntil))
    return false;
  if (InWindow(second, kFourStationsFrom, kFourStationsUntil) && (IsT4() & kT4FourStations) == 0) return false;
  return IsT5(1) != 0;
}

// Posterior tests: the literal or the fast strategy (Posterior.h).

bool TVuEvent::OldIsICRC2005Posterior(double x, double y) const {
  return kVu::LiteralSearchInUse ? vu::posterior::OldPosteriorLiteral(*this, x, y)
                                 : vu::posterior::OldPosteriorFast(*this, x, y);
}

// fCoreInTriangle is the answer of the last call, false when it found no
// enclosing triangle.
// Under kVu::SearchBudget, a test that took only the first of the stations
// it gathers sets fSearchTruncated.
bool TVuEvent::IsICRC2005Posterior(double x, double y) {
  bool truncated = false;
  fCoreInTriangle = kVu::LiteralSearchInUse ? vu::posterior::GridPosteriorLiteral(*this, x, y, truncated)
                                            : vu::posterior::GridPosteriorFast(*this, x, y, truncated);
  fSearchTruncated = fSearchTruncated || truncated;
  return fCoreInTriangle;
}

int TVuEvent::IsPos(double x, double y) const {
  bool truncated = false;
  const int grade = kVu::LiteralSearchInUse ? vu::posterior::GradedPosteriorLiteral(*this, x, y, truncated)
                                            : vu::posterior::GradedPosteriorFast(*this, x, y, truncated);
  fSearchTruncated = fSearchTruncated || truncated;
  return grade;
}

// Neighbour count.

int TVuEvent::GetNeighbours() {
  if (IsT4() == 0) return 0;
  fHottestStationId = 0;
  const TCalibStation* hottest = Hottest(fCandidateStations);
  if (hottest == nullptr) return 0;
  fHottestStationId = hottest->fId;
  if (fHottestStationId == 0) return 0;

  const auto inFirstCrown = [&](const TCalibStation* station) {
    return kVu::Crown(hottest->fX, station->fX, hottest->fY, station->fY, fInfillMode) <= 1;
  };
  int count = 0;
  for (const TCalibStation* station : fCandidateStations)
    if (station->fId != fHottestStationId && inFirstCrown(station)) ++count;
  // In the other lists a record with the hottest station's id counts too.
  for (const vu::StationList* list : {&fSecondaryStations, &fAccidentalStations, &fLonelyStations})
    for (const TCalibStation* station : *list)
      if (inFirstCrown(station)) ++count;
  return count;
}
