// T5 trigger: the hottest candidate surrounded by working stations, the
// dated T5 selection, the posterior tests of a reconstructed core and the
// neighbour count.
#include "StationList.h"
#include "TVuEvent.h"
#include "VersionCheck.h"
#include "kQuellUtil.h"
#include "kVu.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace {

constexpr std::size_t kReservedNeighbours = 50;
constexpr unsigned kEnoughNeighbours = 5;  // neighbours for a T5 without a full crown

// Collects the ids of the working neighbours of one station over several
// lists.  With a list: adds the ids of its stations within `crowns` crowns
// of `centre` (other ids only) and tells whether all 3 n (n + 1) positions
// within n crowns are now covered.  With no list: tells whether more than
// four ids were collected, and empties the set.  The set is shared by the
// whole process; a T5 evaluation starts with an empty one.
bool CheckNeigh(const vu::StationList* list, const TCalibStation* centre, unsigned crowns, bool infill) {
  static std::vector<unsigned> neibourgh;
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

// Posterior tests.

namespace {

struct Point {
  double x;
  double y;
};

// Whether p lies on the same side of the line from a to b as the opposite
// corner; a product that is not a number fails.
bool OnCornerSide(const Point& p, const Point& a, const Point& b, const Point& opposite) {
  const double sidePoint = (p.y - a.y) * (b.x - a.x) - (p.x - a.x) * (b.y - a.y);
  const double sideCorner = (opposite.y - a.y) * (b.x - a.x) - (opposite.x - a.x) * (b.y - a.y);
  return sidePoint * sideCorner >= 0;
}

// Points on an edge or a corner are inside; a triangle whose corners are
// collinear or coincide contains every point.
bool IsInside(const Point& p, const Point& q1, const Point& q2, const Point& q3) {
  return OnCornerSide(p, q2, q3, q1) && OnCornerSide(p, q3, q1, q2) && OnCornerSide(p, q1, q2, q3);
}

constexpr double kOldPosteriorDistance = 1700;                   // metres
constexpr double kOldPosteriorSquaredDistance = 2890000;         // 1700 m squared
constexpr std::size_t kReservedPosteriorStations = 10;

struct NearStation {
  Point position;
  double distance;  // from the tested point
};

double SquaredDistance(const Point& a, const Point& b) {
  const double dx = a.x - b.x;
  const double dy = a.y - b.y;
  return dx * dx + dy * dy;
}

// The gathered station of smallest distance strictly greater than `above`,
// the first on ties; the first gathered station when none is nearer than
// 1700 m.
std::size_t NextNearest(const std::vector<NearStation>& stations, double above) {
  std::size_t chosen = 0;
  double nearest = kOldPosteriorDistance;
  for (std::size_t s = 0; s < stations.size(); ++s) {
    if (stations[s].distance > above && stations[s].distance < nearest) {
      nearest = stations[s].distance;
      chosen = s;
    }
  }
  return chosen;
}

// Positions of the stations of `lists` within `crowns` crowns of `point`.
template <std::size_t N>
std::vector<Point> StationsAround(const Point& point, const vu::StationList* const (&lists)[N], int crowns,
                                  bool infill) {
  std::vector<Point> gathered;
  gathered.reserve(kReservedPosteriorStations);
  for (const vu::StationList* list : lists)
    for (const TCalibStation* station : *list)
      if (kVu::Crown(point.x, station->fX, point.y, station->fY, infill) <= crowns)
        gathered.push_back({station->fX, station->fY});
  return gathered;
}

}  // namespace

bool TVuEvent::OldIsICRC2005Posterior(double x, double y) const {
  const Point point{x, y};
  std::vector<NearStation> gathered;
  for (const vu::StationList* list : {&fCandidateStations, &fSecondaryStations, &fAccidentalStations}) {
    for (const TCalibStation* station : *list) {
      const Point position{station->fX, station->fY};
      const double squared = SquaredDistance(point, position);
      if (squared < kOldPosteriorSquaredDistance) gathered.push_back({position, std::sqrt(squared)});
    }
  }
  if (gathered.size() < 3) return false;

  // -1 is below every distance, so the nearest is the smallest one.
  const std::size_t first = NextNearest(gathered, -1);
  const std::size_t second = NextNearest(gathered, gathered[first].distance);
  const std::size_t third = NextNearest(gathered, gathered[second].distance);
  const Point& q1 = gathered[first].position;
  const Point& q2 = gathered[second].position;
  const Point& q3 = gathered[third].position;
  if (SquaredDistance(q1, q2) > kOldPosteriorSquaredDistance || SquaredDistance(q2, q3) > kOldPosteriorSquaredDistance ||
      SquaredDistance(q3, q1) > kOldPosteriorSquaredDistance)
    return false;
  return IsInside(point, q1, q2, q3);
}

bool TVuEvent::IsICRC2005Posterior(double x, double y) {
  fCoreInTriangle = false;
  const Point point{x, y};
  const vu::StationList* const lists[] = {&fCandidateStations, &fSecondaryStations, &fAccidentalStations};
  const std::vector<Point> gathered = StationsAround(point, lists, 1, fInfillMode);
  if (gathered.size() < 3) return false;

  const auto neighbours = [&](std::size_t a, std::size_t b) {
    return kVu::Crown(gathered[a].x, gathered[b].x, gathered[a].y, gathered[b].y, fInfillMode) <= 1;
  };
  const std::size_t n = gathered.size();
  for (std::size_t j = 0; j < n; ++j) {
    for (std::size_t k = 0; k < n; ++k) {
      if (k == j || !neighbours(j, k)) continue;
      for (std::size_t l = 0; l < n; ++l) {
        if (l == j || l == k || !neighbours(j, l) || !neighbours(k, l)) continue;
        if (IsInside(point, gathered[j], gathered[k], gathered[l])) {
          fCoreInTriangle = true;
          return true;
        }
      }
    }
  }
  return false;
}

int TVuEvent::IsPos(double x, double y) const {
  if (fCandidateStations.size() < 3) return 0;
  const Point point{x, y};
  const vu::StationList* const lists[] = {&fCandidateStations, &fSecondaryStations, &fAccidentalStations,
                                          &fLonelyStations};
  const std::vector<Point> gathered = StationsAround(point, lists, 2, fInfillMode);
  if (gathered.size() < 4) return 0;

  const std::size_t n = gathered.size();
  std::vector<int> crownOfPoint(n);
  for (std::size_t s = 0; s < n; ++s)
    crownOfPoint[s] = kVu::Crown(point.x, gathered[s].x, point.y, gathered[s].y, fInfillMode);
  const auto crown = [&](std::size_t a, std::size_t b) {
    return kVu::Crown(gathered[a].x, gathered[b].x, gathered[a].y, gathered[b].y, fInfillMode);
  };

  bool full = false;
  bool stretched = false;
  bool any = false;
  // Every triangle, with each corner in turn as apex l over the base (i, j).
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = i + 1; j < n; ++j) {
      const bool closeBase = crownOfPoint[i] <= 1 && crownOfPoint[j] <= 1 && crown(i, j) <= 1;
      for (std::size_t l = 0; l < n; ++l) {
        if (l == i || l == j) continue;
        if (!IsInside(point, gathered[i], gathered[j], gathered[l])) continue;
        any = true;
        if (!closeBase) continue;
        const int toI = crown(l, i);
        const int toJ = crown(l, j);
        if (toI <= 1 && toJ <= 1)
          full = true;
        else if ((toI <= 1 && toJ <= 2) || (toI <= 2 && toJ <= 1))
          stretched = true;
      }
    }
  }
  if (full) return 1;
  if (stretched) return 2;
  if (any) return 3;
  return 0;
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
