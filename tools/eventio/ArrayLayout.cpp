/*
 * Turns CSV text into a list of stations, stopping at the first line that breaks the format. The
 * file reader loads everything into memory and hands it to the stream parser, which takes the
 * header first and lets it fix the column count for the lines after it. Each line is cut into
 * trimmed views, converted strictly and checked for a repeated id before its station is kept. On
 * failure the layout may hold the stations read so far, so callers must go by the return value.
 */
#include "ArrayLayout.h"

#include "OutputFile.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <sstream>
#include <string_view>
#include <unordered_set>

namespace vuio {

namespace {

std::string_view Trim(std::string_view text) {
  const std::size_t begin = text.find_first_not_of(" \t");
  if (begin == std::string_view::npos) return {};
  const std::size_t end = text.find_last_not_of(" \t");
  return text.substr(begin, end - begin + 1);
}

// The comma-separated fields of a line, each trimmed of spaces and tabs.
std::vector<std::string_view> Fields(std::string_view line) {
  std::vector<std::string_view> fields;
  for (;;) {
    const std::size_t comma = line.find(',');
    fields.push_back(Trim(line.substr(0, comma)));
    // Tested after the push, so an empty last field counts too: "7,1," gives three fields, the
    // third empty.
    if (comma == std::string_view::npos) return fields;
    line.remove_prefix(comma + 1);
  }
}

// The whole field must be digits: from_chars takes no sign for an unsigned type, stops at the "x"
// of "12x", and reports 4294967296 as out of range.
bool ParseId(std::string_view text, std::uint32_t& id) {
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, id);
  return ec == std::errc() && ptr == end && !text.empty();
}

// from_chars also accepts "inf" and "nan", hence the isfinite test.
bool ParseCoordinate(std::string_view text, double& value) {
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  return ec == std::errc() && ptr == end && !text.empty() && std::isfinite(value);
}

}  // namespace

bool ReadArrayLayout(std::istream& in, const std::string& name, ArrayLayout& layout, std::string& error) {
  static constexpr const char* kColumns[] = {"id", "x", "y", "z", "infill"};
  layout.fStations.clear();
  std::unordered_set<std::uint32_t> seen;
  std::size_t columns = 0;  // 4 or 5 once the header is read
  std::string line;
  // Blank lines are counted as well, so that messages and fLine give the line number an editor
  // shows.
  for (std::uint64_t number = 1; std::getline(in, line); ++number) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (Trim(line).empty()) continue;
    // The fields are views into `line` and hold only until the next getline.
    const std::vector<std::string_view> fields = Fields(line);
    const auto fail = [&](const std::string& what) {
      error = fmt::format("{}:{}: {}", name, number, what);
      return false;
    };
    // Zero columns means that the header is still to come; the first line that is not blank must
    // be it.
    if (columns == 0) {
      bool named = fields.size() == 4 || fields.size() == 5;
      for (std::size_t i = 0; named && i < fields.size(); ++i) named = fields[i] == kColumns[i];
      if (!named) return fail("expected the header line \"id,x,y,z\" or \"id,x,y,z,infill\"");
      columns = fields.size();
      continue;
    }
    if (fields.size() != columns)
      return fail(fmt::format("expected {} columns ({}), found {}", columns, columns == 4 ? "id,x,y,z" : "id,x,y,z,infill",
                              fields.size()));
    LayoutStation station;
    station.fLine = number;
    if (!ParseId(fields[0], station.fId))
      return fail(fmt::format("id: \"{}\" is not an integer 0..4294967295", fields[0]));
    double* coordinates[] = {&station.fX, &station.fY, &station.fZ};
    for (std::size_t i = 0; i < 3; ++i)
      if (!ParseCoordinate(fields[i + 1], *coordinates[i]))
        return fail(fmt::format("{}: \"{}\" is not a finite number", kColumns[i + 1], fields[i + 1]));
    if (columns == 5) {
      if (fields[4] != "0" && fields[4] != "1") return fail(fmt::format("infill: \"{}\" is not 0 or 1", fields[4]));
      station.fInfill = fields[4] == "1";
    }
    // Ids are compared as numbers, so "07" after "7" is a duplicate.
    if (!seen.insert(station.fId).second) return fail(fmt::format("station {} is given twice", station.fId));
    layout.fStations.push_back(station);
  }
  // getline ends the loop both at the end of input and on a read error; only bad() tells a
  // truncated layout from a complete one.
  if (in.bad()) {
    error = fmt::format("{}: reading failed", name);
    return false;
  }
  if (layout.fStations.empty()) {
    error = fmt::format("{}: no station in the layout", name);
    return false;
  }
  return true;
}

bool ReadArrayLayoutFile(const std::string& path, ArrayLayout& layout, std::string& error) {
  constexpr std::size_t kMaxLayoutBytes = 64u << 20;
  // Read whole first, so that a read error is told apart from the end.
  FileDescriptor fd;
  std::string text, problem;
  if (!OpenForReading(path, kRegularFile | kFifo, fd, problem) || !ReadWhole(fd.Get(), kMaxLayoutBytes, text, problem)) {
    error = fmt::format("cannot read the array layout {}: {}", path, problem);
    return false;
  }
  std::istringstream in(text);
  return ReadArrayLayout(in, path, layout, error);
}

}  // namespace vuio
