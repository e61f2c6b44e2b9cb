/*
 * Chooses which events to draw and writes each one as an SVG file, as a section of one HTML page,
 * or both. Prepare comes first: it checks the options and opens the outputs. For each event, Wants
 * applies the id list and the limit, and Draw renders and counts it. The page grows section by
 * section while its index rows wait in memory, because Finish writes the index last and then
 * commits the page.
 */
#include "DisplayWriter.h"

#include "EventDisplay.h"
#include "T2Life.h"

#include <cmath>
#include <fmt/format.h>

#include <charconv>
#include <filesystem>
#include <fstream>

namespace vuio {

namespace {

// An array layout holds a line per station; no array comes near this.

// The page: the drawings in input order, the index of them before them on
// screen (written last, placed first by the layout).
constexpr const char* kSheetHead =
    "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
    "<title>vu-select event displays</title>\n<style>\n"
    "body { font-family: sans-serif; margin: 1em; display: flex; flex-direction: column; }\n"
    "nav { order: -1; }\n"
    "table { border-collapse: collapse; margin-bottom: 1em; }\n"
    "th, td { border-bottom: 1px solid #ddd; padding: 0.2em 0.6em; text-align: left; }\n"
    "section { margin: 1em 0; }\n"
    "section svg { max-width: 100%; height: auto; border: 1px solid #ddd; }\n"
    "</style>\n</head>\n<body>\n<main>\n";

}  // namespace

// Accepts plain decimal ids only: a space, a sign or an empty item, as in "1,,2" or "1,", fails
// the whole list. Ids before the bad item are already in `ids` by then; repeated ones collapse in
// the set.
bool ParseIdList(std::string_view text, std::set<std::uint32_t>& ids, std::string& error) {
  std::string_view rest = text;
  for (;;) {
    const std::size_t comma = rest.find(',');
    const std::string_view item = rest.substr(0, comma);
    std::uint32_t id = 0;
    const auto [end, ec] = std::from_chars(item.data(), item.data() + item.size(), id);
    if (item.empty() || ec != std::errc() || end != item.data() + item.size()) {
      error = fmt::format("--display-ids: \"{}\" is not an event id 0..4294967295 in the list \"{}\"", item,
                          text);
      return false;
    }
    ids.insert(id);
    if (comma == std::string_view::npos) return true;
    rest.remove_prefix(comma + 1);
  }
}

bool DisplayWriter::Prepare(std::string& error) {
  for (const std::string& list : fOptions.fIds)
    if (!ParseIdList(list, fIds, error)) return false;
  fActive = !fOptions.fDirectory.empty() || !fOptions.fSheet.empty();
  // fLimit is tested for presence, not value, so even --display-limit 0 is refused when there is
  // no output to apply it to.
  if (!fActive && (!fOptions.fIds.empty() || fOptions.fLimit || !fOptions.fArray.empty())) {
    error = "--display-ids, --display-limit and --array need --display DIR or --display-sheet FILE";
    return false;
  }
  fLimit = fOptions.fLimit.value_or(kDefaultDisplayLimit);
  // No limit is stored as the largest count, so Wants needs a single comparison.
  if (fLimit == 0) fLimit = UINT64_MAX;
  if (!fOptions.fArray.empty()) {
    fLayout.emplace();
    if (!ReadArrayLayoutFile(fOptions.fArray, *fLayout, error)) return false;
  }
  if (!fOptions.fDirectory.empty() && !fDirectory.Open(fOptions.fDirectory, true, "the display directory", error))
    return false;
  if (!fOptions.fSheet.empty()) {
    const std::filesystem::path sheet(fOptions.fSheet);
    const std::string name = sheet.filename().string();
    // "out/" has an empty file name, and "." and ".." are directories, so none of them can be the
    // page.
    if (name.empty() || name == "." || name == "..") {
      error = fmt::format("--display-sheet: {} names no file", fOptions.fSheet);
      return false;
    }
    // The head is written at once, since Draw only appends sections; an unwritable page is thus
    // reported before any event is drawn.
    if (!fSheetDirectory.Open(sheet.parent_path().string(), false, "the directory of the display sheet", error) ||
        !fSheet.Open(fSheetDirectory, name, "the display sheet", error) || !fSheet.Write(kSheetHead, error))
      return false;
  }
  return true;
}

// An empty id set lets every event through. The call itself counts nothing: fDrawn rises only in
// Draw, so each wanted event must be drawn before the next one is asked about. With a limit of 2,
// the third matching event is refused and sets the notice, and later ones are refused silently.
bool DisplayWriter::Wants(std::uint32_t id, std::string& notice) {
  if (!fActive || (!fIds.empty() && fIds.count(id) == 0)) return false;
  if (fDrawn < fLimit) return true;
  if (!fLimitNoticed) {
    fLimitNoticed = true;
    notice = fmt::format("display limit reached: {} events drawn, no later one is (--display-limit N for "
                         "another limit, 0 for none)",
                         fDrawn);
  }
  return false;
}

// The count is kept per id, so a repeated event neither overwrites the earlier SVG file nor shares
// its anchor on the page: id 7 gives event-7, then event-7-2.
std::string DisplayWriter::NextName(std::uint32_t id) {
  const int n = ++fSeen[id];
  return n == 1 ? fmt::format("event-{}", id) : fmt::format("event-{}-{}", id, n);
}

bool DisplayWriter::Draw(const TVuEvent& event, const SelectionResult& result, const InputEvent& input,
                         std::string& error) {
  const std::string name = NextName(event.fEventId);
  DisplayContext context;
  // Null when no layout was given. The pointer refers to the writer's own copy, which stays in
  // place after Prepare.
  context.fLayout = fLayout ? &*fLayout : nullptr;
  // The status the event's initialisation used: the reader keeps it cached.
  context.fStatus = &StationsStatusFromT2Files(event.fT3.fSecond);
  const SimulatedShower& mc = input.fMc;
  // A simulated shower with a non-finite energy or angle is left out of the context, as if the
  // line had none.
  if (input.fHasMc && std::isfinite(mc.fEnergy) && std::isfinite(mc.fZenith) && std::isfinite(mc.fAzimuth))
    context.fSimulated = mc;
  context.fIdPrefix = name;

  if (fDirectory.IsOpen() &&
      !ReplaceFile(fDirectory, name + ".svg", "the event display", RenderEventDisplay(event, result, input, context),
                   error))
    return false;
  if (fSheet.IsOpen()) {
    // Inside an HTML page an XML declaration is not allowed, so the event is rendered a second
    // time without it.
    context.fXmlDeclaration = false;
    const std::string section =
        fmt::format("<section id=\"{}\">\n{}</section>\n", name, RenderEventDisplay(event, result, input, context));
    if (!fSheet.Write(section, error)) return false;
    // Added only once the section is written, so that each index row links to a section on the
    // page. The values follow the member order of SheetEntry.
    fEntries.push_back({name, UtcDate(event.fT3.fSecond), T4Words(event.fT4Flags, result.fSelection),
                        T5Words(result.fT5),
                        fmt::format("{} {}", result.fSelection, result.fSelected ? "selected" : "not selected"),
                        event.fEventId, event.fCalibStations.size()});
  }
  // Reached only when every requested output succeeded, so a failed drawing does not use up the
  // limit.
  ++fDrawn;
  return true;
}

bool DisplayWriter::Finish(std::string& error) {
  if (!fSheet.IsOpen()) return true;
  // Closes the main element opened by the head; the nav then appears above it through its style,
  // order -1.
  std::string index = fmt::format(
      "</main>\n<nav>\n<h1>vu-select event displays</h1>\n<p>{} events; each links to its drawing below.</p>\n"
      "<table>\n<tr><th>event</th><th>UTC date</th><th>T4</th><th>T5</th><th>selection</th><th>stations</th></tr>\n",
      fEntries.size());
  for (const SheetEntry& e : fEntries)
    index += fmt::format("<tr><td><a href=\"#{}\">{}</a></td><td>{}</td><td>{}</td><td>{}</td><td>{}</td><td>{}</td></tr>\n",
                         e.fAnchor, e.fId, e.fDate, e.fT4, e.fT5, e.fSelection, e.fStations);
  index += "</table>\n</nav>\n</body>\n</html>\n";
  // The commit comes only after the last write has succeeded, so an incomplete page does not take
  // the place of an earlier one.
  return fSheet.Write(index, error) && fSheet.Commit(error);
}

std::string DisplayWriter::Destination() const {
  if (fOptions.fSheet.empty()) return fOptions.fDirectory;
  if (fOptions.fDirectory.empty()) return fOptions.fSheet;
  return fOptions.fDirectory + " and " + fOptions.fSheet;
}

}  // namespace vuio
