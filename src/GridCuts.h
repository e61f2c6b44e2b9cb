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

// Experimental T4.
// Seed building: the largest distances, in metres, from the centre station
// to each member and between the two members.  A member-to-member limit
// below the centre-to-member one is not allowed: the fast seed building
// relies on it.
struct SeedDistances {
  double centreToMember;  // m
  double memberToMember;  // m
};

constexpr SeedDistances kRegularSeedDistances{2000, 2800};
constexpr SeedDistances kInfillSeedDistances{1000, 1400};
static_assert(kRegularSeedDistances.centreToMember <= kRegularSeedDistances.memberToMember);
static_assert(kInfillSeedDistances.centreToMember <= kInfillSeedDistances.memberToMember);

inline const SeedDistances& SeedDistancesOf(bool infill) {
  return infill ? kInfillSeedDistances : kRegularSeedDistances;
}

// Lonely-station removal after the best seed, on both grids.
constexpr double kExperimentalLonelyNear = 1800;  // m: one other candidate closer than this
constexpr double kExperimentalLonelyFar = 5000;   // m: two other candidates closer than this
constexpr double kExperimentalLonelyAxis = 4000;  // m: inclined showers keep stations nearer the axis

}  // namespace vu

#endif
