// vu-select's event displays: which events are drawn (--display-ids,
// --display-limit), where (one SVG file per event in a directory, and/or one
// HTML page of them all) and with what around them (the array layout, the
// station status, the simulated shower of the line).  Every file is written
// as a ReplacingFile: never through a link, never seen half written.
#ifndef VU_TOOLS_DISPLAYWRITER_H
#define VU_TOOLS_DISPLAYWRITER_H

#include "ArrayLayout.h"
#include "EventReader.h"
#include "OutputFile.h"
#include "ResultWriter.h"
#include "TVuEvent.h"

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vuio {

// Displays drawn when --display-limit is not given.
constexpr std::uint64_t kDefaultDisplayLimit = 100;

struct DisplayOptions {
  std::string fDirectory;                // --display: one SVG per event; empty: none
  std::string fSheet;                    // --display-sheet: one HTML page; empty: none
  std::string fArray;                    // --array: the array layout (CSV id,x,y,z)
  std::vector<std::string> fIds;         // --display-ids: lists "ID,ID,..."
  std::optional<std::uint64_t> fLimit;   // --display-limit; 0: no limit; absent: kDefaultDisplayLimit
};

// Parses "ID,ID,..." into `ids`; false with `error` on a bad list.
bool ParseIdList(std::string_view text, std::set<std::uint32_t>& ids, std::string& error);

class DisplayWriter {
public:
  explicit DisplayWriter(const DisplayOptions& options) : fOptions(options) {}

  // Reads the layout, creates the directory and starts the page; false with
  // `error` when one of them is unusable.  Nothing is drawn without it.
  bool Prepare(std::string& error);

  // Displays are asked for (known once prepared).
  bool Active() const { return fActive; }

  // True when displays are asked for and the event of this id is one to
  // draw.  The first event that the limit leaves out sets `notice` to the
  // message that says so; it stays untouched otherwise.
  bool Wants(std::uint32_t id, std::string& notice);

  // Draws the event; false with `error` when its file cannot be
  // written.
  bool Draw(const TVuEvent& event, const SelectionResult& result, const InputEvent& input, std::string& error);

  // Ends the page; false with `error` when it could not be written.
  bool Finish(std::string& error);

  std::uint64_t Drawn() const { return fDrawn; }
  // Where the displays went, for the summary.
  std::string Destination() const;

private:
  struct SheetEntry {
    std::string fAnchor, fDate, fT4, fT5, fSelection;
    std::uint32_t fId;
    std::size_t fStations;
  };

  // event-ID, then event-ID-2 for a second event with the same id, and so on.
  std::string NextName(std::uint32_t id);

  const DisplayOptions& fOptions;
  bool fActive = false;
  std::uint64_t fLimit = kDefaultDisplayLimit;
  bool fLimitNoticed = false;
  std::set<std::uint32_t> fIds;
  std::optional<ArrayLayout> fLayout;
  std::map<std::uint32_t, int> fSeen;
  OutputDirectory fDirectory, fSheetDirectory;
  ReplacingFile fSheet;
  std::vector<SheetEntry> fEntries;
  std::uint64_t fDrawn = 0;
};

}  // namespace vuio

#endif
