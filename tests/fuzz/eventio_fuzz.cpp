// Feeds arbitrary bytes to the event reader as a file of event lines.  For
// every line the reader must either fill an event whose truth list matches
// its stations or give an error message; the error line (with the id found
// in the bad line) and the result line written for it, with its truth and
// angles, must be valid JSON.  Small events also go through the
// official selection and the neighbour and posterior tests.
#include "EventReader.h"
#include "ResultWriter.h"
#include "TVuEvent.h"

#include <simdjson.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

namespace {

void CheckJson(const fmt::memory_buffer& out) {
  static simdjson::dom::parser parser;
  simdjson::dom::element element;
  if (out.size() == 0 || out.data()[out.size() - 1] != '\n') std::abort();
  if (parser.parse(out.data(), out.size() - 1).get(element) != simdjson::SUCCESS) std::abort();
  if (!element.is_object()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static vuio::EventParser parser;
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  vuio::LineReader reader(in);
  vuio::InputEvent input;
  std::string line, error;
  while (reader.Next(line)) {
    if (vuio::IsBlankLine(line)) continue;
    fmt::memory_buffer out;
    if (!parser.Parse(line, input, error)) {
      if (error.empty()) std::abort();
      vuio::AppendError(out, reader.LineNumber(), parser.FindId(line), error);
      CheckJson(out);
      continue;
    }
    if (!error.empty() || input.fTruth.size() != input.fEvent.fCalibStations.size()) std::abort();
    vuio::SelectionResult result;
    result.fSelection = "official";
    result.fTruth = &input;
    result.fHasDirection = true;
    TVuEvent event(input.fEvent);
    if (event.fCalibStations.size() <= 12) {
      result.fSelected = event.OfficialSelection();
      result.fT5 = event.IsT5(1);
      result.fIcrc2005 = event.IsICRC2005();
      result.fNeighbours = event.GetNeighbours();
      if (input.fHasCore)
        result.fPosterior = vuio::Posterior{event.OldIsICRC2005Posterior(input.fCoreX, input.fCoreY),
                                            event.IsICRC2005Posterior(input.fCoreX, input.fCoreY),
                                            event.IsPos(input.fCoreX, input.fCoreY)};
    }
    vuio::AppendResult(out, event, result, vuio::StationKey::kIndex);
    CheckJson(out);
  }
  return 0;
}
