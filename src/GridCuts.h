// Spacings and cuts of the two grids of the array: the regular 1500 m grid
// and the 750 m infill grid.
#ifndef VU_SRC_GRIDCUTS_H
#define VU_SRC_GRIDCUTS_H

namespace vu {

// Spacings of a triangular grid, in metres.
struct Grid {
  double rowSpacing;        // R: between neighbouring rows
  double doubleRowSpacing;  // H: two rows
  double columnSpacing;     // S: between neighbours on a row
};

constexpr Grid kRegularGrid{1300, 2600, 1500};
constexpr Grid kInfillGrid{650, 1300, 750};

inline const Grid& GridOf(bool infill) {
  return infill ? kInfillGrid : kRegularGrid;
}

}  // namespace vu

#endif
