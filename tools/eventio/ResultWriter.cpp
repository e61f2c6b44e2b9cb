#include "ResultWriter.h"

#include <cmath>
#include <iterator>
#include <vector>

namespace vuio {

namespace {

void Append(fmt::memory_buffer& out, std::string_view text) { out.append(text.data(), text.data() + text.size()); }

const char* Bool(bool value) { return value ? "true" : "false"; }

// Length of the well-formed UTF-8 sequence at the start of `s`, 0 if none.
std::size_t Utf8Length(std::string_view s) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char lead = byte(0);
  std::size_t length = 0;
  unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) lo = 0xA0;
    if (lead == 0xED) hi = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (s.size() < length) return 0;
  if (byte(1) < lo || byte(1) > hi) return 0;
  for (std::size_t i = 2; i < length; ++i)
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
  return length;
}

void AppendList(fmt::memory_buffer& out, const std::vector<TCalibStation*>& list, const TCalibStation* first,
                StationKey key) {
  out.push_back('[');
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i) Append(out, ", ");
    if (key == StationKey::kId)
      fmt::format_to(std::back_inserter(out), "{}", list[i]->fId);
    else
      fmt::format_to(std::back_inserter(out), "{}", list[i] - first);
  }
  out.push_back(']');
}

}  // namespace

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
      fmt::format_to(std::back_inserter(out), "\\u{:04x}", c);
    } else if ((length = Utf8Length(text)) == 0) {
      Append(out, "\xEF\xBF\xBD");
      length = 1;
    } else {
      Append(out, text.substr(0, length));
    }
    text.remove_prefix(length);
  }
  out.push_back('"');
}

void AppendJsonNumber(fmt::memory_buffer& out, double value) {
  if (std::isfinite(value))
    fmt::format_to(std::back_inserter(out), "{}", value);
  else
    Append(out, "null");
}

void AppendError(fmt::memory_buffer& out, std::uint64_t line, std::string_view message) {
  fmt::format_to(std::back_inserter(out), "{{\"line\": {}, \"error\": ", line);
  AppendJsonString(out, message);
  Append(out, "}\n");
}

void AppendResult(fmt::memory_buffer& out, const TVuEvent& event, const SelectionResult& result, StationKey key) {
  auto it = std::back_inserter(out);
  fmt::format_to(it, "{{\"id\": {}, \"selection\": ", event.fEventId);
  AppendJsonString(out, result.fSelection);
  fmt::format_to(it, ", \"selected\": {}, \"t4\": {}, \"t5\": {}, \"t5_full_crown\": {}, \"icrc2005\": {}",
                 Bool(result.fSelected), event.fT4Flags, result.fT5, Bool(event.fT5FullCrown),
                 Bool(result.fIcrc2005));
  fmt::format_to(it, ", \"neighbours\": {}, \"hottest\": {}", result.fNeighbours, event.fHottestStationId);
  if (result.fPosterior)
    fmt::format_to(it, ", \"posterior\": {{\"old\": {}, \"grid\": {}, \"graded\": {}}}",
                   Bool(result.fPosterior->fOld), Bool(result.fPosterior->fGrid), result.fPosterior->fGraded);
  fmt::format_to(it, ", \"removed_by_t2\": {}, \"quality_cut_removed\": {}, \"quality_cut_count\": {}",
                 Bool(event.fRemovedByT2), Bool(event.fQualityCutRemoved), event.fQualityCutCount);
  fmt::format_to(it, ", \"aligned\": {}", event.fAligned);
  if (event.fSearchTruncated) Append(out, ", \"search_truncated\": true");

  const TShowerParams& shower = event.fShowerParams;
  const std::pair<const char*, double> showerValues[] = {
      {"u", shower.fU},           {"v", shower.fV},                 {"x_core", shower.fXCore},
      {"y_core", shower.fYCore},  {"z_core", shower.fZCore},        {"core_time", shower.fCoreTime},
      {"plane_time", shower.fPlaneTime}};
  Append(out, ", \"shower\": {");
  for (std::size_t i = 0; i < std::size(showerValues); ++i) {
    fmt::format_to(it, "{}\"{}\": ", i ? ", " : "", showerValues[i].first);
    AppendJsonNumber(out, showerValues[i].second);
  }

  const TCalibStation* first = event.fCalibStations.data();
  const std::pair<const char*, const std::vector<TCalibStation*>*> lists[] = {
      {"candidate", &event.fCandidateStations},   {"secondary", &event.fSecondaryStations},
      {"rejected", &event.fRejectedStations},     {"accidental", &event.fAccidentalStations},
      {"lonely", &event.fLonelyStations}};
  Append(out, "}, \"stations\": {");
  for (std::size_t i = 0; i < std::size(lists); ++i) {
    fmt::format_to(it, "{}\"{}\": ", i ? ", " : "", lists[i].first);
    AppendList(out, *lists[i].second, first, key);
  }
  Append(out, "}}\n");
}

}  // namespace vuio
