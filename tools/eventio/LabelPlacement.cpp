/*
 * Scores possible boxes for a label and keeps the cheapest. Place tries up to sixteen positions
 * around a marker, asks Overlaps for the penalty of each, and stores the winner in fBoxes, where
 * it counts against later labels. The order of the Place calls therefore matters, and an obstacle
 * affects only labels placed after it was added.
 */
#include "LabelPlacement.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vuio {

namespace {

// Whether the segment meets the box widened by the segment's half width
// (Liang-Barsky clipping of the segment against the box).
bool SegmentMeetsBox(const Segment& s, const Box& box) {
  const double left = box.fLeft - s.fHalfWidth, right = box.fRight + s.fHalfWidth;
  const double top = box.fTop - s.fHalfWidth, bottom = box.fBottom + s.fHalfWidth;
  const double dx = s.fX2 - s.fX1, dy = s.fY2 - s.fY1;
  double t0 = 0, t1 = 1;
  // Each p, q pair is one side of the box; the point at parameter t is within that side while p *
  // t <= q. A segment from x = 0 to 10 with half width 1, against a box from 4 to 6, enters at t =
  // 0.3 and leaves at 0.7.
  const double p[] = {-dx, dx, -dy, dy};
  const double q[] = {s.fX1 - left, right - s.fX1, s.fY1 - top, bottom - s.fY1};
  for (int i = 0; i < 4; ++i) {
    // Parallel to this side: no division by zero, and a start point outside settles it.
    if (p[i] == 0) {
      if (q[i] < 0) return false;
      continue;
    }
    const double t = q[i] / p[i];
    if (p[i] < 0)
      t0 = std::max(t0, t);
    else
      t1 = std::min(t1, t);
    if (t0 > t1) return false;
  }
  return true;
}

}  // namespace

bool LabelPlacer::CrossesSegment(const Box& box) const {
  return std::any_of(fSegments.begin(), fSegments.end(), [&](const Segment& s) { return SegmentMeetsBox(s, box); });
}

// Segments weigh more than boxes: a label across an arrow reads worst.
int LabelPlacer::Overlaps(const Box& box) const {
  int count = box.Inside(fBounds) ? 0 : 1000;
  for (const Box& other : fBoxes) count += box.Overlaps(other);
  for (const Circle& c : fCircles) {
    const double dx = c.fX - std::clamp(c.fX, box.fLeft, box.fRight);
    const double dy = c.fY - std::clamp(c.fY, box.fTop, box.fBottom);
    count += dx * dx + dy * dy < c.fRadius * c.fRadius;
  }
  for (const Segment& segment : fSegments) count += 10 * SegmentMeetsBox(segment, box);
  return count;
}

Box LabelPlacer::Place(double x, double y, double radius, double width, double height) {
  // Right, left, above, below, the four corners; then the same further out.
  static constexpr double kDirections[][2] = {{1, 0}, {-1, 0}, {0, -1}, {0, 1}, {1, -1}, {-1, -1}, {1, 1}, {-1, 1}};
  Box best;
  int fewest = std::numeric_limits<int>::max();
  for (const double gap : {2.0, 8.0}) {
    for (const auto& d : kDirections) {
      const double reach = radius + gap;
      // At a corner, sqrt(0.5) on both axes keeps the box's nearest corner exactly `reach` from
      // the centre.
      const double diagonal = d[0] != 0 && d[1] != 0 ? std::sqrt(0.5) : 1.0;
      const double cx = x + d[0] * (reach * diagonal + width / 2);
      const double cy = y + d[1] * (reach * diagonal + height / 2);
      const Box box = Box::Around(cx, cy, width / 2, height / 2);
      const int overlaps = Overlaps(box);
      // Strictly less, so a tie goes to the earlier position.
      if (overlaps < fewest) {
        fewest = overlaps;
        best = box;
      }
      if (overlaps == 0) break;
    }
    if (fewest == 0) break;
  }
  fBoxes.push_back(best);
  return best;
}

}  // namespace vuio
