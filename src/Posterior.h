// The posterior tests of a reconstructed core: the geometry both strategies
// share, and the two strategies (PosteriorLiteral.cpp, the reference, and
// PosteriorFast.cpp).  docs/algorithms.md, "Posterior tests", proves that
// they give the same answers.
#ifndef VU_SRC_POSTERIOR_H
#define VU_SRC_POSTERIOR_H

#include "StationList.h"
#include "TVuEvent.h"
#include "kVu.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>

namespace vu::posterior {

struct Point {
  double x;
  double y;
};

// Whether p lies on the same side of the line from a to b as the opposite
// corner; a product that is not a number fails.
inline bool OnCornerSide(const Point& p, const Point& a, const Point& b, const Point& opposite) {
  const double sidePoint = (p.y - a.y) * (b.x - a.x) - (p.x - a.x) * (b.y - a.y);
  const double sideCorner = (opposite.y - a.y) * (b.x - a.x) - (opposite.x - a.x) * (b.y - a.y);
  return sidePoint * sideCorner >= 0;
}

// Points on an edge or a corner are inside; a triangle whose corners are
// collinear or coincide contains every point.  The value depends only on the
// cyclic order of the corners: (q1, q2, q3), (q2, q3, q1) and (q3, q1, q2)
// make the same three edge tests.
inline bool IsInside(const Point& p, const Point& q1, const Point& q2, const Point& q3) {
  return OnCornerSide(p, q2, q3, q1) && OnCornerSide(p, q3, q1, q2) && OnCornerSide(p, q1, q2, q3);
}

inline double SquaredDistance(const Point& a, const Point& b) {
  const double dx = a.x - b.x;
  const double dy = a.y - b.y;
  return dx * dx + dy * dy;
}

constexpr double kOldDistance = 1700;            // metres
constexpr double kOldSquaredDistance = 2890000;  // 1700 m squared
constexpr std::size_t kReservedStations = 10;

// The last steps of OldIsICRC2005Posterior: the three chosen stations lie
// within 1700 m of each other (exactly 1700 m passes) and enclose p.
inline bool NearestEnclose(const Point& p, const Point& q1, const Point& q2, const Point& q3) {
  if (SquaredDistance(q1, q2) > kOldSquaredDistance || SquaredDistance(q2, q3) > kOldSquaredDistance ||
      SquaredDistance(q3, q1) > kOldSquaredDistance)
    return false;
  return IsInside(p, q1, q2, q3);
}

// The lists each test reads, in the order it reads them.
inline auto OldLists(const TVuEvent& e) {
  return std::array<const StationList*, 3>{&e.fCandidateStations, &e.fSecondaryStations, &e.fAccidentalStations};
}
inline auto GridLists(const TVuEvent& e) {
  return OldLists(e);
}
inline auto GradedLists(const TVuEvent& e) {
  return std::array<const StationList*, 4>{&e.fCandidateStations, &e.fSecondaryStations, &e.fAccidentalStations,
                                           &e.fLonelyStations};
}

// Under kVu::SearchBudget the grid and the graded test take no more than
// kBudgetedGathered of the stations they gather, the first they meet, and
// say when there were more (`truncated`): their exact answer has no small
// bound on stations nearly on one line (docs/algorithms.md).
constexpr std::size_t kBudgetedGathered = 250;
inline std::size_t GatheredLimit() {
  return kVu::SearchBudget != 0 ? kBudgetedGathered : std::numeric_limits<std::size_t>::max();
}

// OldIsICRC2005Posterior, IsICRC2005Posterior (without recording its answer)
// and IsPos, literally.
bool OldPosteriorLiteral(const TVuEvent& event, double x, double y);
bool GridPosteriorLiteral(const TVuEvent& event, double x, double y, bool& truncated);
int GradedPosteriorLiteral(const TVuEvent& event, double x, double y, bool& truncated);

// The same answers with bounded work.
bool OldPosteriorFast(const TVuEvent& event, double x, double y);
bool GridPosteriorFast(const TVuEvent& event, double x, double y, bool& truncated);
int GradedPosteriorFast(const TVuEvent& event, double x, double y, bool& truncated);

// The triangle searches of the fast strategy on gathered positions, by the
// direct enumeration (for few stations) or by the angular index (for
// many); exposed so that tests can run both on the same positions.
// `crownOfPoint[i]` is the crown of position i about p.
enum class TriangleSearch { kDirect, kIndexed };
bool GridTriangle(const Point& p, const Point* positions, std::size_t n, bool infill, TriangleSearch search);
int GradedTriangle(const Point& p, const Point* positions, const int* crownOfPoint, std::size_t n, bool infill,
                   TriangleSearch search);

// The pseudo-angles of the directions from `from` to (xs[r], ys[r]), r < n
// (at most 64), as the thin-triangle search computes them (modulo 2 when
// `lines`), into angles[r], with their buckets of kDirectionBuckets about
// the circle in keys[r]; the answer has bit r set when the angle lies in
// [0, 2] for lines, [0, 4] otherwise (else the key is 0).  Several at a time
// where the machine can, with the values of one at a time (exposed so that
// tests can compare the two).
constexpr std::uint32_t kDirectionBuckets = 1u << 21;
std::uint64_t DirectionKeys(const Point& from, const double* xs, const double* ys, std::size_t n, bool lines,
                            double* angles, std::uint32_t* keys);

}  // namespace vu::posterior

#endif
