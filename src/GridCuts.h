// Spacings and cuts of the two grids of the array: the regular 1500 m grid
// and the 750 m infill grid.  Distances in metres, times in nanoseconds.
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

// A position up to this fraction of a crown beyond a ring still belongs to
// that ring (kVu::Crown).
constexpr double kCrownTolerance = 0.2;

// Rows are closer than columns on both grids, so the column spacing bounds
// both coordinate differences of two positions in the first crown.
static_assert(kRegularGrid.rowSpacing <= kRegularGrid.columnSpacing, "rows closer than columns");
static_assert(kInfillGrid.rowSpacing <= kInfillGrid.columnSpacing, "rows closer than columns");

// Largest difference in x, and in y, of two positions of crown 0 or 1, in
// metres (up to rounding): one column spacing and its tolerance.
inline double CrownOneReach(const Grid& grid) {
  return (1 + kCrownTolerance) * grid.columnSpacing;
}

// Cuts of the bottom-up selection's seed triplet and of its time window.
struct SeedCuts {
  double apexDistance;    // D1, m: from the apex to each other member
  double memberDistance;  // D2, m: between the two other members of a triplet
  double windowLow;       // ns: time residuals at or below it are cut
  double windowHigh;      // ns: time residuals at or above it are cut
};

constexpr SeedCuts kRegularSeedCuts{2000, 2800, -700, 2600};
constexpr SeedCuts kInfillSeedCuts{1000, 1400, -500, 1400};

inline const SeedCuts& SeedCutsOf(bool infill) {
  return infill ? kInfillSeedCuts : kRegularSeedCuts;
}

// Distances of the official selection's lonely-station removal.
struct LonelyCuts {
  double nearDistance;  // m: a kept station has one other candidate strictly closer
  double farDistance;   // m: and two other candidates strictly closer
};

constexpr LonelyCuts kRegularLonelyCuts{1800, 5000};
constexpr LonelyCuts kInfillLonelyCuts{900, 2500};

inline const LonelyCuts& LonelyCutsOf(bool infill) {
  return infill ? kInfillLonelyCuts : kRegularLonelyCuts;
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
