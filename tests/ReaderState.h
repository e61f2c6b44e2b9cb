// One request to a station-status reader under one strategy, with what it
// answered and left behind: the cross-check test and the reader's fuzzer
// compare a literal and an indexed reader on the same file with it.
#ifndef VU_TESTS_READERSTATE_H
#define VU_TESTS_READERSTATE_H

#include "T2Life.h"
#include "kVu.h"

#include <algorithm>
#include <iostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace vucheck {

struct ReaderState {
  std::vector<unsigned> alive;
  std::string rest;  // range, read position, stream state and diagnostics

  bool operator==(const ReaderState& other) const { return alive == other.alive && rest == other.rest; }
};

inline std::ostream& operator<<(std::ostream& out, const ReaderState& state) {
  return out << state.alive.size() << " entries, " << std::count(state.alive.begin(), state.alive.end(), 0u)
             << " zero; " << state.rest;
}

// Asks `reader` for `second` with the literal or the indexed strategy,
// capturing what it writes to the standard error stream.  One capture stream
// serves every call (the fuzzer asks tens of times per input).
inline ReaderState AskReader(T2Life& reader, unsigned second, bool literal) {
  kVu::UseLiteralSearch(literal ? 1 : 0);
  static std::ostringstream diagnostics;
  diagnostics.str(std::string());
  diagnostics.clear();
  std::streambuf* const err = std::cerr.rdbuf(diagnostics.rdbuf());
  const std::vector<unsigned>& alive = reader.GetValidStations(second);
  std::cerr.rdbuf(err);
  std::string rest = "range " + std::to_string(reader.fStartSecond) + '-' + std::to_string(reader.fEndSecond) +
                     " position " + std::to_string(static_cast<std::streamoff>(reader.fFile.tellg())) + " failed " +
                     std::to_string(reader.fFile.fail()) + '\n';
  rest += diagnostics.str();
  return {alive, std::move(rest)};
}

}  // namespace vucheck

#endif
