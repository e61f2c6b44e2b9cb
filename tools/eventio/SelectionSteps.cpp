#include "SelectionSteps.h"

namespace vuio {

const char* NameOf(Selection selection) {
  for (const SelectionInfo& info : kSelections)
    if (info.fSelection == selection) return info.fName;
  return "";
}

void ApplyModes(TVuEvent& event, const InputEvent& input, bool infillForAll) {
  event.fInfillMode = input.fInfill || infillForAll;
  event.fCommsCrisis = input.fCommsCrisis;
  if (event.fCommsCrisis) event.Init();
}

bool RunSelection(TVuEvent& event, Selection selection, bool topDownNewTriggers) {
  switch (selection) {
    case Selection::kOfficial: return event.OfficialSelection();
    case Selection::kTopDown: return event.TopDownSelection(topDownNewTriggers);
    case Selection::kExperimental: return event.ExperimentalT4() != 0;
    case Selection::kNone: return event.IsT4() != 0;
  }
  return false;
}

void AskQuality(TVuEvent& event, SelectionResult& result) {
  result.fT5 = event.IsT5(1);
  result.fIcrc2005 = event.IsICRC2005();
  result.fNeighbours = event.GetNeighbours();
}

Posterior PosteriorTests(TVuEvent& event, double x, double y) {
  Posterior posterior;
  posterior.fOld = event.OldIsICRC2005Posterior(x, y);
  posterior.fGrid = event.IsICRC2005Posterior(x, y);
  posterior.fGraded = event.IsPos(x, y);
  return posterior;
}

}  // namespace vuio
