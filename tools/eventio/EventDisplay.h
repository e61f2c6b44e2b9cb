// The event display: one SVG picture of an event after the selection.
#ifndef VU_TOOLS_EVENTDISPLAY_H
#define VU_TOOLS_EVENTDISPLAY_H

#include "EventReader.h"
#include "ResultWriter.h"
#include "TVuEvent.h"

#include <string>

namespace vuio {

// The stations at their positions (area growing with the signal, fill by
// final list, ring colour by trigger time), the fitted core and arrival
// direction, the core of the line when it has one, the simulated truth
// when the stations carry it, a legend, and a title with the event id, its
// UTC date, the T4 word and T5.  `input` is the line the event came from.
std::string RenderEventDisplay(const TVuEvent& event, const SelectionResult& result, const InputEvent& input);

}  // namespace vuio

#endif
