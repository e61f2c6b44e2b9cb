// The posterior tests, literally: every triangle of the gathered stations
// is tried in the order of the description.  The reference for
// PosteriorFast.cpp.
#include "Posterior.h"

#include "kVu.h"

#include <cmath>
#include <vector>

namespace vu::posterior {

namespace {

struct NearStation {
  Point position;
  double distance;  // from the tested point
};

// The gathered station of smallest distance strictly greater than `above`,
// the first on ties; the first gathered station when none is nearer than
// 1700 m.
std::size_t NextNearest(const std::vector<NearStation>& stations, double above) {
  std::size_t chosen = 0;
  double nearest = kOldDistance;
  for (std::size_t s = 0; s < stations.size(); ++s) {
    if (stations[s].distance > above && stations[s].distance < nearest) {
      nearest = stations[s].distance;
      chosen = s;
    }
  }
  return chosen;
}

// Positions of the stations of `lists` within `crowns` crowns of `point`,
// at most GatheredLimit() of them (`truncated` when there were more).
template <class Lists>
std::vector<Point> StationsAround(const Point& point, const Lists& lists, int crowns, bool infill, bool& truncated) {
  std::vector<Point> gathered;
  gathered.reserve(kReservedStations);
  const std::size_t limit = GatheredLimit();
  truncated = false;
  for (const StationList* list : lists) {
    for (const TCalibStation* station : *list) {
      if (kVu::Crown(point.x, station->fX, point.y, station->fY, infill) > crowns) continue;
      if (gathered.size() == limit) {
        truncated = true;
        return gathered;
      }
      gathered.push_back({station->fX, station->fY});
    }
  }
  return gathered;
}

}  // namespace

bool OldPosteriorLiteral(const TVuEvent& event, double x, double y) {
  const Point point{x, y};
  std::vector<NearStation> gathered;
  for (const StationList* list : OldLists(event)) {
    for (const TCalibStation* station : *list) {
      const Point position{station->fX, station->fY};
      const double squared = SquaredDistance(point, position);
      if (squared < kOldSquaredDistance) gathered.push_back({position, std::sqrt(squared)});
    }
  }
  if (gathered.size() < 3) return false;

  // -1 is below every distance, so the nearest is the smallest one.
  const std::size_t first = NextNearest(gathered, -1);
  const std::size_t second = NextNearest(gathered, gathered[first].distance);
  const std::size_t third = NextNearest(gathered, gathered[second].distance);
  return NearestEnclose(point, gathered[first].position, gathered[second].position, gathered[third].position);
}

bool GridPosteriorLiteral(const TVuEvent& event, double x, double y, bool& truncated) {
  const Point point{x, y};
  const bool infill = event.fInfillMode;
  const std::vector<Point> gathered = StationsAround(point, GridLists(event), 1, infill, truncated);
  if (gathered.size() < 3) return false;

  const auto neighbours = [&](std::size_t a, std::size_t b) {
    return kVu::Crown(gathered[a].x, gathered[b].x, gathered[a].y, gathered[b].y, infill) <= 1;
  };
  const std::size_t n = gathered.size();
  for (std::size_t j = 0; j < n; ++j) {
    for (std::size_t k = 0; k < n; ++k) {
      if (k == j || !neighbours(j, k)) continue;
      for (std::size_t l = 0; l < n; ++l) {
        if (l == j || l == k || !neighbours(j, l) || !neighbours(k, l)) continue;
        if (IsInside(point, gathered[j], gathered[k], gathered[l])) return true;
      }
    }
  }
  return false;
}

int GradedPosteriorLiteral(const TVuEvent& event, double x, double y, bool& truncated) {
  truncated = false;
  if (event.fCandidateStations.size() < 3) return 0;
  const Point point{x, y};
  const bool infill = event.fInfillMode;
  const std::vector<Point> gathered = StationsAround(point, GradedLists(event), 2, infill, truncated);
  if (gathered.size() < 4) return 0;

  const std::size_t n = gathered.size();
  std::vector<int> crownOfPoint(n);
  for (std::size_t s = 0; s < n; ++s)
    crownOfPoint[s] = kVu::Crown(point.x, gathered[s].x, point.y, gathered[s].y, infill);
  const auto crown = [&](std::size_t a, std::size_t b) {
    return kVu::Crown(gathered[a].x, gathered[b].x, gathered[a].y, gathered[b].y, infill);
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

}  // namespace vu::posterior
