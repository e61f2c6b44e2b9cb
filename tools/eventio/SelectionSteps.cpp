#include "SelectionSteps.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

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

namespace {

// A NaN with a payload of its own: no arithmetic of the library makes it.
double Unwritten() {
  const std::uint64_t bits = 0x7FF8'0000'00DE'C0DEull;
  double value = 0;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

bool IsUnwritten(double value) {
  const double mark = Unwritten();
  return std::memcmp(&value, &mark, sizeof value) == 0;
}

// The experimental T4 writes fShowerParams only when its best seed passes
// the first physics test, and reads it only after that write; a mark left
// in fU beforehand tells whether the write happened, and is taken back when
// it did not.
int ExperimentalT4WithDirection(TVuEvent& event, bool& directionComputed) {
  const double before = event.fShowerParams.fU;
  event.fShowerParams.fU = Unwritten();
  const int result = event.ExperimentalT4();
  directionComputed = !IsUnwritten(event.fShowerParams.fU);
  if (!directionComputed) event.fShowerParams.fU = before;
  return result;
}

// The bottom-up step marks the three stations of the triplet it found with
// fInSeed and takes the direction from them; Init does not clear the
// marks, so only a fresh event tells this way.
bool SeedFound(const TVuEvent& event) {
  return std::any_of(event.fCalibStations.begin(), event.fCalibStations.end(),
                     [](const TCalibStation& station) { return station.fInSeed != 0; });
}

}  // namespace

bool RunSelection(TVuEvent& event, Selection selection, bool topDownNewTriggers, bool& directionComputed) {
  directionComputed = false;
  switch (selection) {
    case Selection::kOfficial: {
      const bool selected = event.OfficialSelection();
      directionComputed = SeedFound(event);
      return selected;
    }
    case Selection::kTopDown: return directionComputed = event.TopDownSelection(topDownNewTriggers);
    case Selection::kExperimental: return ExperimentalT4WithDirection(event, directionComputed) != 0;
    case Selection::kNone: return event.IsT4() != 0;
  }
  return false;
}

bool RunSelection(TVuEvent& event, Selection selection, bool topDownNewTriggers) {
  bool ignored = false;
  return RunSelection(event, selection, topDownNewTriggers, ignored);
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
