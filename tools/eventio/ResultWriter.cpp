/*
 * Serialises selection results and errors as JSON, one object per line, appended to a buffer that
 * the caller owns. AppendResult writes the fixed members first, then the station lists, and last
 * the optional truth and move history. Stations are named by AppendKey throughout, either by id or
 * by index in the event's station array. Strings that may hold arbitrary text go through
 * AppendJsonString and floating-point values through AppendJsonNumber, which keep bad UTF-8 and
 * non-finite numbers out of the output.
 */
#include "ResultWriter.h"

#include <fmt/compile.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <vector>

namespace vuio {

namespace {

void Append(fmt::memory_buffer& out, std::string_view text) { out.append(text.data(), text.data() + text.size()); }

const char* Bool(bool value) { return value ? "true" : "false"; }

// Length of the well-formed UTF-8 sequence at the start of `s`, 0 if none.
std::size_t Utf8Length(std::string_view s) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  // The first byte is read unchecked, so `s` must not be empty; AppendJsonString calls this inside
  // its non-empty loop.
  const unsigned char lead = byte(0);
  std::size_t length = 0;
  unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    // A second byte below 0xA0 would encode a value under 0x800, an overlong form.
    if (lead == 0xE0) lo = 0xA0;
    if (lead == 0xED) hi = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    // Below 0x90 the value would fit in three bytes; after 0xF4, a second byte above 0x8F would go
    // beyond U+10FFFF.
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (s.size() < length) return 0;
  // Narrowing the second byte is enough to rule out overlong forms, surrogates and too large
  // values, so the code point need not be computed.
  if (byte(1) < lo || byte(1) > hi) return 0;
  for (std::size_t i = 2; i < length; ++i)
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
  return length;
}

// For any key other than kId the station is written as its zero-based index, found by pointer
// subtraction. The station must therefore be an element of the array that starts at `first`, not a
// copy: the third element gives 2.
void AppendKey(fmt::memory_buffer& out, const TCalibStation& station, const TCalibStation* first, StationKey key) {
  if (key == StationKey::kId)
    fmt::format_to(std::back_inserter(out), FMT_COMPILE("{}"), station.fId);
  else
    fmt::format_to(std::back_inserter(out), FMT_COMPILE("{}"), &station - first);
}

void AppendList(fmt::memory_buffer& out, const std::vector<TCalibStation*>& list, const TCalibStation* first,
                StationKey key) {
  out.push_back('[');
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i) Append(out, ", ");
    AppendKey(out, *list[i], first, key);
  }
  out.push_back(']');
}

// "name": value, with null for a value that is not finite.
void AppendMember(fmt::memory_buffer& out, const char* name, double value) {
  // The leading comma means that another member must already stand before this one in the object.
  fmt::format_to(std::back_inserter(out), FMT_COMPILE(", \"{}\": "), name);
  AppendJsonNumber(out, value);
}

// The stations of the line that carry `label`, in line order.
void AppendTruthList(fmt::memory_buffer& out, const TVuEvent& event, const std::vector<Truth>& truth, Truth label,
                     StationKey key) {
  out.push_back('[');
  bool any = false;
  const TCalibStation* first = event.fCalibStations.data();
  // Labels and stations are paired by index, and the loop stops at the shorter of the two, so a
  // missing label simply leaves its station out.
  for (std::size_t i = 0; i < truth.size() && i < event.fCalibStations.size(); ++i) {
    if (truth[i] != label) continue;
    if (any) Append(out, ", ");
    AppendKey(out, event.fCalibStations[i], first, key);
    // Set after the first match rather than derived from `i`, since the first matching station
    // need not be at index 0.
    any = true;
  }
  out.push_back(']');
}

// The simulated shower and the station labels of the line.
void AppendTruth(fmt::memory_buffer& out, const TVuEvent& event, const InputEvent& input, StationKey key) {
  // Core coordinates that are not known arrive here as NaN and so come out as null.
  const ShowerTruth truth = ShowerTruthOf(input);
  Append(out, ", \"truth\": {\"energy\": ");
  AppendJsonNumber(out, truth.fEnergy);
  AppendMember(out, "zenith", truth.fZenith);
  AppendMember(out, "azimuth", truth.fAzimuth);
  AppendMember(out, "x_core", truth.fXCore);
  AppendMember(out, "y_core", truth.fYCore);
  Append(out, ", \"shower\": ");
  AppendTruthList(out, event, input.fTruth, Truth::kShower, key);
  Append(out, ", \"accidental\": ");
  AppendTruthList(out, event, input.fTruth, Truth::kAccidental, key);
  out.push_back('}');
}

// "why": [{"station": KEY, "moves": [{"step": ..., "from": ..., "to": ...,
// "reason": ...}, ...]}, ...] for the stations that moved, in line order.
void AppendWhy(fmt::memory_buffer& out, const TVuEvent& event, const MoveRecord& record, StationKey key) {
  Append(out, ", \"why\": [");
  const TCalibStation* first = event.fCalibStations.data();
  bool anyStation = false;
  for (const std::vector<const TVuMove*>& moves : record.MovesByStation(event)) {
    // A station that never moved has an empty entry, which must be skipped before front() is used
    // below.
    if (moves.empty()) continue;
    Append(out, anyStation ? ", {\"station\": " : "{\"station\": ");
    AppendKey(out, *moves.front()->fStation, first, key);
    Append(out, ", \"moves\": [");
    for (std::size_t i = 0; i < moves.size(); ++i) {
      const TVuMove& move = *moves[i];
      // The doubled braces are literal braces to fmt; the object is closed after the reason has
      // been added as an escaped string.
      fmt::format_to(std::back_inserter(out),
                     FMT_COMPILE("{}{{\"step\": \"{}\", \"from\": \"{}\", \"to\": \"{}\", \"reason\": "), i ? ", " : "",
                     TVuStepName(move.fStep), TVuListName(move.fFrom), TVuListName(move.fTo));
      AppendJsonString(out, move.fReason);
      out.push_back('}');
    }
    Append(out, "]}");
    anyStation = true;
  }
  out.push_back(']');
}

}  // namespace

// Copies the text character by character, escaping what JSON does not allow in a string. Newlines
// are among the escapes, so the text cannot break the one-object-per-line layout.
void AppendJsonString(fmt::memory_buffer& out, std::string_view text) {
  out.push_back('"');
  while (!text.empty()) {
    const unsigned char c = static_cast<unsigned char>(text[0]);
    std::size_t length = 1;
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    } else if (c == '\n') {
      Append(out, "\\n");
    } else if (c == '\t') {
      Append(out, "\\t");
    } else if (c < 0x20 || c == 0x7F) {
      fmt::format_to(std::back_inserter(out), FMT_COMPILE("\\u{:04x}"), c);
    } else if ((length = Utf8Length(text)) == 0) {
      // These three bytes are U+FFFD, the replacement character, which stands in for one invalid
      // byte.
      Append(out, "\xEF\xBF\xBD");
      // The failed test has set the length to 0; without this the loop would never advance.
      length = 1;
    } else {
      Append(out, text.substr(0, length));
    }
    text.remove_prefix(length);
  }
  out.push_back('"');
}

// JSON has no notation for NaN or infinity, so those become null. With "{}" fmt writes the
// shortest decimal form that reads back as the same double.
void AppendJsonNumber(fmt::memory_buffer& out, double value) {
  if (std::isfinite(value))
    fmt::format_to(std::back_inserter(out), FMT_COMPILE("{}"), value);
  else
    Append(out, "null");
}

bool HasTruth(const InputEvent& input) {
  // Station labels alone count as truth, even when the input has no simulated shower.
  return input.fHasMc || std::any_of(input.fTruth.begin(), input.fTruth.end(),
                                     [](Truth truth) { return truth != Truth::kNone; });
}

ShowerTruth ShowerTruthOf(const InputEvent& input) {
  const double none = std::numeric_limits<double>::quiet_NaN();
  // The input's core position counts as true only together with simulation data; otherwise both
  // coordinates are NaN.
  const bool trueCore = input.fHasMc && input.fHasCore;
  return ShowerTruth{input.fMc.fEnergy, input.fMc.fZenith, input.fMc.fAzimuth, trueCore ? input.fCoreX : none,
                     trueCore ? input.fCoreY : none};
}

std::optional<ZenithAzimuth> ResultAngles(const TVuEvent& event, const SelectionResult& result) {
  // Without a direction, fU and fV are not turned into angles, and AppendResult writes null for
  // both.
  if (!result.fHasDirection) return std::nullopt;
  return ZenithAzimuthOf(event.fShowerParams.fU, event.fShowerParams.fV);
}

void AppendError(fmt::memory_buffer& out, std::uint64_t line, std::string_view message) {
  // Without an id the member is left out altogether, not written as null.
  AppendError(out, line, std::nullopt, message);
}

void AppendError(fmt::memory_buffer& out, std::uint64_t line, std::optional<std::uint32_t> id,
                 std::string_view message) {
  fmt::format_to(std::back_inserter(out), FMT_COMPILE("{{\"line\": {}"), line);
  if (id) fmt::format_to(std::back_inserter(out), FMT_COMPILE(", \"id\": {}"), *id);
  Append(out, ", \"error\": ");
  AppendJsonString(out, message);
  Append(out, "}\n");
}

void AppendResult(fmt::memory_buffer& out, const TVuEvent& event, const SelectionResult& result, StationKey key) {
  // The iterator appends to `out`, so calls through `it` and the Append helpers can be mixed
  // freely and their output stays in call order.
  auto it = std::back_inserter(out);
  fmt::format_to(it, FMT_COMPILE("{{\"id\": {}, \"selection\": "), event.fEventId);
  AppendJsonString(out, result.fSelection);
  fmt::format_to(it, FMT_COMPILE(", \"selected\": {}, \"t4\": {}, \"t5\": {}, \"t5_full_crown\": {}, \"icrc2005\": {}"),
                 Bool(result.fSelected), event.fT4Flags, result.fT5, Bool(event.fT5FullCrown),
                 Bool(result.fIcrc2005));
  fmt::format_to(it, FMT_COMPILE(", \"neighbours\": {}, \"hottest\": {}"), result.fNeighbours, event.fHottestStationId);
  // Present only when the result carries a posterior, so readers must accept lines without this
  // member.
  if (result.fPosterior)
    fmt::format_to(it, FMT_COMPILE(", \"posterior\": {{\"old\": {}, \"grid\": {}, \"graded\": {}}}"),
                   Bool(result.fPosterior->fOld), Bool(result.fPosterior->fGrid), result.fPosterior->fGraded);
  fmt::format_to(it, FMT_COMPILE(", \"removed_by_t2\": {}, \"quality_cut_removed\": {}, \"quality_cut_count\": {}"),
                 Bool(event.fRemovedByT2), Bool(event.fQualityCutRemoved), event.fQualityCutCount);
  fmt::format_to(it, FMT_COMPILE(", \"aligned\": {}"), event.fAligned);
  // Written only when true; a missing member means false.
  if (event.fSearchTruncated) Append(out, ", \"search_truncated\": true");

  const TShowerParams& shower = event.fShowerParams;
  // The array order is the member order in the output. The values are written whether or not a
  // direction was found, unlike the angles that follow.
  const std::pair<const char*, double> showerValues[] = {
      {"u", shower.fU},           {"v", shower.fV},                 {"x_core", shower.fXCore},
      {"y_core", shower.fYCore},  {"z_core", shower.fZCore},        {"core_time", shower.fCoreTime},
      {"plane_time", shower.fPlaneTime}};
  Append(out, ", \"shower\": {");
  for (std::size_t i = 0; i < std::size(showerValues); ++i) {
    fmt::format_to(it, FMT_COMPILE("{}\"{}\": "), i ? ", " : "", showerValues[i].first);
    AppendJsonNumber(out, showerValues[i].second);
  }
  // Both members appear in either case, so "shower" has the same set of names on each line.
  if (const std::optional<ZenithAzimuth> angles = ResultAngles(event, result)) {
    AppendMember(out, "zenith", angles->fZenith);
    AppendMember(out, "azimuth", angles->fAzimuth);
  } else {
    Append(out, ", \"zenith\": null, \"azimuth\": null");
  }

  // The lists hold pointers into this array, and its start is what turns them into indices.
  const TCalibStation* first = event.fCalibStations.data();
  const std::pair<const char*, const std::vector<TCalibStation*>*> lists[] = {
      {"candidate", &event.fCandidateStations},   {"secondary", &event.fSecondaryStations},
      {"rejected", &event.fRejectedStations},     {"accidental", &event.fAccidentalStations},
      {"lonely", &event.fLonelyStations}};
  Append(out, "}, \"stations\": {");
  for (std::size_t i = 0; i < std::size(lists); ++i) {
    fmt::format_to(it, FMT_COMPILE("{}\"{}\": "), i ? ", " : "", lists[i].first);
    AppendList(out, *lists[i].second, first, key);
  }
  out.push_back('}');
  // Truth needs both an attached input and something to tell, so an input without simulation data
  // or labels adds no member.
  if (result.fTruth && HasTruth(*result.fTruth)) AppendTruth(out, event, *result.fTruth, key);
  if (result.fWhy) AppendWhy(out, event, *result.fWhy, key);
  // Closes the outermost object, and the newline ends the record.
  Append(out, "}\n");
}

}  // namespace vuio
