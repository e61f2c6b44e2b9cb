// Placement of the station labels of the event display: each label goes to
// the first of a few positions around its marker where it overlaps nothing
// drawn so far (markers, cores, arrows, other labels), or else where it
// overlaps least.
#ifndef VU_TOOLS_LABELPLACEMENT_H
#define VU_TOOLS_LABELPLACEMENT_H

#include <vector>

namespace vuio {

// An axis-aligned box in picture coordinates (y downwards).
struct Box {
  double fLeft = 0, fTop = 0, fRight = 0, fBottom = 0;

  static Box Around(double x, double y, double halfWidth, double halfHeight) {
    return {x - halfWidth, y - halfHeight, x + halfWidth, y + halfHeight};
  }
  bool Overlaps(const Box& other) const {
    return fLeft < other.fRight && other.fLeft < fRight && fTop < other.fBottom && other.fTop < fBottom;
  }
  bool Inside(const Box& outer) const {
    return fLeft >= outer.fLeft && fRight <= outer.fRight && fTop >= outer.fTop && fBottom <= outer.fBottom;
  }
};

// A straight line of the picture, such as an arrow.
struct Segment {
  double fX1 = 0, fY1 = 0, fX2 = 0, fY2 = 0;
  double fHalfWidth = 1;  // half the stroke width, plus a margin
};

class LabelPlacer {
public:
  // Labels stay inside `bounds`.
  explicit LabelPlacer(const Box& bounds) : fBounds(bounds) {}

  void AddObstacle(const Box& box) { fBoxes.push_back(box); }
  void AddObstacle(const Segment& segment) { fSegments.push_back(segment); }
  // A round marker.
  void AddObstacle(double x, double y, double radius) { fCircles.push_back({x, y, radius}); }

  // The box of a label `width` x `height` for the marker of radius `radius`
  // at (x, y); the box becomes an obstacle for the labels placed after it.
  Box Place(double x, double y, double radius, double width, double height);

  // True when `box` touches one of the segments.
  bool CrossesSegment(const Box& box) const;

private:
  int Overlaps(const Box& box) const;

  struct Circle {
    double fX, fY, fRadius;
  };

  Box fBounds;
  std::vector<Box> fBoxes;
  std::vector<Circle> fCircles;
  std::vector<Segment> fSegments;
};

}  // namespace vuio

#endif
