// The steps vu-select runs on each parsed event line (docs/tools.md):
// the event's modes, the chosen selection, the quality questions and the
// posterior tests of the line's core.
#ifndef VU_TOOLS_SELECTIONSTEPS_H
#define VU_TOOLS_SELECTIONSTEPS_H

#include "EventReader.h"
#include "ResultWriter.h"
#include "TVuEvent.h"

namespace vuio {

enum class Selection { kOfficial, kTopDown, kExperimental, kNone };

struct SelectionInfo {
  Selection fSelection;
  const char* fName;
};

// Every selection with its option name.
constexpr SelectionInfo kSelections[] = {{Selection::kOfficial, "official"},
                                         {Selection::kTopDown, "topdown"},
                                         {Selection::kExperimental, "experimental"},
                                         {Selection::kNone, "none"}};

const char* NameOf(Selection selection);

// fInfillMode (from the line, or for every event with `infillForAll`) and
// fCommsCrisis; a crisis event is initialised once more so that its T2
// check is the crisis one.
void ApplyModes(TVuEvent& event, const InputEvent& input, bool infillForAll);

// Runs the selection and answers whether it selected the event.
bool RunSelection(TVuEvent& event, Selection selection, bool topDownNewTriggers);

// As above, and tells in `directionComputed` whether the selection computed
// the shower direction that fShowerParams now holds: the official selection
// when its bottom-up step found a seed triplet, the top-down selection when
// it accepted a pattern, the experimental T4 when its best seed passed the
// first physics test; the T4 alone never does.
bool RunSelection(TVuEvent& event, Selection selection, bool topDownNewTriggers, bool& directionComputed);

// IsT5(1), IsICRC2005() and GetNeighbours(), in this order.
void AskQuality(TVuEvent& event, SelectionResult& result);

// The three posterior tests of the point (x, y), in this order.
Posterior PosteriorTests(TVuEvent& event, double x, double y);

}  // namespace vuio

#endif
