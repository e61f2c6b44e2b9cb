// Reading of events in the JSON Lines event format (docs/event-format.md):
// one event per line, parsed into the calibrated-event records that the
// selection event is built from.
#ifndef VU_TOOLS_EVENTREADER_H
#define VU_TOOLS_EVENTREADER_H

#include "TRyEvent.h"

#include <cstddef>
#include <cstdint>
#include <istream>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vuio {

// Lines longer than this are refused before parsing: no event comes near
// it, and a file without line breaks must not be swallowed whole.
constexpr std::size_t kMaxLineBytes = 64u << 20;

// Station records one event line may hold unless raised
// (docs/event-format.md): the cost of an event grows with its records.
constexpr std::size_t kDefaultMaxStations = 10000;

// Memory that a parser, and each of vu-select's lines in work, keeps from
// line to line; a longer line's is given back (EventParser::Trim).
constexpr std::size_t kKeptLineBytes = 64u << 10;

// The message for a line longer than kMaxLineBytes.
std::string LineTooLongError();

// Ground truth of a simulated station; never seen by the library.
enum class Truth : std::uint8_t { kNone, kShower, kAccidental };

// What a simulated line says of its shower (its "mc" object); a member that
// the line leaves out is NaN.  Never seen by the library.
struct SimulatedShower {
  double fEnergy = std::numeric_limits<double>::quiet_NaN();   // eV
  double fZenith = std::numeric_limits<double>::quiet_NaN();   // degrees
  double fAzimuth = std::numeric_limits<double>::quiet_NaN();  // degrees
};

// One event line: the calibrated event and what the line says beside it.
struct InputEvent {
  TRyEvent fEvent;
  bool fInfill = false;
  bool fCommsCrisis = false;
  bool fHasCore = false;  // the line carries a core: the point for the posterior tests
  double fCoreX = 0;
  double fCoreY = 0;
  std::vector<Truth> fTruth;  // one per calibrated station, in the same order
  bool fHasMc = false;        // the line carries "mc"
  SimulatedShower fMc;
};

// Parses event lines.  One parser serves any number of lines; each line is
// parsed on its own, so a bad line leaves nothing behind for the next.
class EventParser {
public:
  EventParser();
  ~EventParser();
  EventParser(const EventParser&) = delete;
  EventParser& operator=(const EventParser&) = delete;

  // Parses `line` (one JSON object, no line break) into `out`.  Returns
  // true on success; otherwise false with `error` saying which field is
  // wrong and how, and `out` in an unspecified but valid state.  Throws
  // std::bad_alloc when memory runs out, which is no fault of the line.
  bool Parse(std::string_view line, InputEvent& out, std::string& error);

  // The event id of a line that Parse refused, so that its error can name
  // the event: the line's top-level "id" when it is a valid id that stands
  // in the readable part of an object; nothing when there is no such id,
  // or a second top-level "id" follows the first.  Of a line whose JSON
  // structure is broken (cut short, for instance), only an id that opens
  // the object is found.
  std::optional<std::uint32_t> FindId(std::string_view line);

  // A line with more station records than `limit` is refused, before the
  // record after the limit is built.
  void SetMaxStations(std::size_t limit) { fMaxStations = limit; }

  // Gives back the memory kept for lines longer than kKeptLineBytes, so
  // that a parser that met one long line does not go on holding its size.
  void Trim();

private:
  struct Impl;
  std::unique_ptr<Impl> fImpl;
  std::size_t fMaxStations = kDefaultMaxStations;
};

// True for a line holding nothing but spaces, tabs, CR or LF: such lines
// are skipped, not events.
bool IsBlankLine(std::string_view line);

// Drops a CR before the line end and, from line 1, a UTF-8 byte-order mark.
void TrimLine(std::string& line, std::uint64_t lineNumber);

// Reads a stream line by line, counting lines from 1.  A CR before the line
// end and a UTF-8 byte-order mark at the start of the stream are dropped.
class LineReader {
public:
  explicit LineReader(std::istream& in) : fIn(in) {}

  // The next line into `line`; false at the end of the stream.
  bool Next(std::string& line);
  // Number of the line last returned (0 before the first).
  std::uint64_t LineNumber() const { return fLineNumber; }
  // True when the stream failed for another reason than its end.
  bool ReadError() const { return fIn.bad(); }

private:
  std::istream& fIn;
  std::uint64_t fLineNumber = 0;
};

}  // namespace vuio

#endif
