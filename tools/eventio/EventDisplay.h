// The event display: one SVG picture of an event after the selection.
#ifndef VU_TOOLS_EVENTDISPLAY_H
#define VU_TOOLS_EVENTDISPLAY_H

#include "ArrayLayout.h"
#include "EventReader.h"
#include "ResultWriter.h"
#include "TVuEvent.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vuio {

// What the picture shows beside the event and the result line.
struct DisplayContext {
  // Every station of the array: those near the event that are not in it are
  // drawn as silent or dead.
  const ArrayLayout* fLayout = nullptr;
  // The station status of the event second as the selection saw it
  // (indexed by station id, 0 = dead); null or empty when there is none.
  const std::vector<unsigned>* fStatus = nullptr;
  std::optional<SimulatedShower> fSimulated;
  // Start of the ids of the picture's elements, so that several pictures can
  // share one page.
  std::string fIdPrefix = "d";
  // False for a picture inside an HTML page.
  bool fXmlDeclaration = true;
};

// The stations at their positions (area growing with the signal, fill by
// final list, ring colour by trigger time, dashed outside the time scale),
// the array's stations around them that are silent or dead, the fitted core
// and arrival direction, the core of the line and the simulated direction
// when the line has them, the simulated truth of the stations, a legend,
// and a title with the event id, its UTC date, the T4 word and T5 in words.
// `input` is the line the event came from.
std::string RenderEventDisplay(const TVuEvent& event, const SelectionResult& result, const InputEvent& input,
                               const DisplayContext& context = {});

// The T4 word in words, as the selection `selection` left it.
std::string T4Words(unsigned word, std::string_view selection);

// The answer of IsT5(1) in words: 0, 1 (five of the six first-crown
// neighbours work) or the hottest station's id (all six work).
std::string T5Words(int t5);

// The UTC date and time of a GPS second.
std::string UtcDate(unsigned gpsSecond);

}  // namespace vuio

#endif
