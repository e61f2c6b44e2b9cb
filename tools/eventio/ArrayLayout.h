// The array layout: every station of the array with its position, read from
// a CSV file "id,x,y,z" (as vu-sim writes array.csv), so that the event
// display can draw the stations that are not in an event.
#ifndef VU_TOOLS_ARRAYLAYOUT_H
#define VU_TOOLS_ARRAYLAYOUT_H

#include <cstdint>
#include <istream>
#include <string>
#include <vector>

namespace vuio {

struct LayoutStation {
  std::uint32_t fId = 0;
  double fX = 0, fY = 0, fZ = 0;  // m
};

struct ArrayLayout {
  std::vector<LayoutStation> fStations;  // in file order, ids unique
};

// Reads a layout: a header line naming the columns id, x, y, z (in this
// order, separated by commas), then one station per line.  Blank lines are
// skipped; a CR before the line end is dropped.  Returns false with `error`
// saying "NAME:LINE: what is wrong" at the first bad line (a missing or
// extra column, an id that is not an integer 0..4294967295, a coordinate
// that is not a finite number, an id given twice) or when there is no
// station at all.
bool ReadArrayLayout(std::istream& in, const std::string& name, ArrayLayout& layout, std::string& error);

}  // namespace vuio

#endif
