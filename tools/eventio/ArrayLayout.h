// The array layout: every station of the array with its position, read from
// a CSV file "id,x,y,z" or "id,x,y,z,infill" (as vu-sim writes array.csv),
// so that the event display can draw the stations that are not in an event
// and vu-sim can simulate an array of any shape.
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
  bool fInfill = false;           // a station of the infill grid (column "infill" 1)
  std::uint64_t fLine = 0;        // line of the file
};

struct ArrayLayout {
  std::vector<LayoutStation> fStations;  // in file order, ids unique
};

// Reads a layout: a header line naming the columns id, x, y, z and
// optionally infill (in this order, separated by commas), then one station
// per line; infill is 0 or 1, and 0 without the column.  Blank lines are
// skipped; a CR before the line end is dropped.  Returns false with `error`
// saying "NAME:LINE: what is wrong" at the first bad line (a missing or
// extra column, an id that is not an integer 0..4294967295, a coordinate
// that is not a finite number, an infill that is not 0 or 1, an id given
// twice) or when there is no station at all.
bool ReadArrayLayout(std::istream& in, const std::string& name, ArrayLayout& layout, std::string& error);

// Reads the layout file at `path` (a regular file or a FIFO, opened without
// waiting, at most 64 MiB); false with `error` = "cannot read the array
// layout PATH: reason" when it cannot be read, or ReadArrayLayout's message.
bool ReadArrayLayoutFile(const std::string& path, ArrayLayout& layout, std::string& error);

}  // namespace vuio

#endif
