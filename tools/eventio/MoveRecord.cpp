/*
 * Keeps the station moves of an event, finds the steps at which its T4 word fell to zero, and sums
 * both per step in a cut flow. Moved gathers the steps that took stations from the candidate list,
 * and the next T4Computed either records them as the loss or forgets them, so the two must be
 * called in the order things happened. CutFlow merges records or other cut flows into rows sorted
 * by step.
 */
#include "MoveRecord.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <functional>

namespace vuio {

namespace {

// Appends `step` unless it is there already.
void AddOnce(std::vector<TVuStep>& steps, TVuStep step) {
  if (std::find(steps.begin(), steps.end(), step) == steps.end()) steps.push_back(step);
}

}  // namespace

void MoveRecord::Restarted() {
  fMoves.clear();
  fT4.reset();
  fRemovedCandidatesSince.clear();
  fLostT4At.clear();
}

void MoveRecord::Moved(const TVuMove& move) {
  fMoves.push_back(move);
  if (move.fFrom == TVuList::kCandidate) AddOnce(fRemovedCandidatesSince, move.fStep);
}

void MoveRecord::T4Computed(unsigned word) {
  // Only a fall from non-zero to zero counts: after words 4 and 0, each step that removed a
  // candidate in between is recorded, so one loss can name several steps. A first word of 0, or 0
  // after 0, records none.
  if (fT4 && *fT4 != 0 && word == 0)
    for (const TVuStep step : fRemovedCandidatesSince) AddOnce(fLostT4At, step);
  fT4 = word;
  fRemovedCandidatesSince.clear();
}

// The pointers refer to elements of fMoves, so a later Moved or Restarted can leave them dangling.
std::vector<std::vector<const TVuMove*>> MoveRecord::MovesByStation(const TVuEvent& event) const {
  std::vector<std::vector<const TVuMove*>> byStation(event.fCalibStations.size());
  const TCalibStation* first = event.fCalibStations.data();
  const TCalibStation* end = first + event.fCalibStations.size();
  // std::less orders even pointers into unrelated arrays, which plain < does not guarantee; the
  // range check must come before the subtraction below.
  const std::less<const TCalibStation*> before;
  for (const TVuMove& move : fMoves) {
    if (before(move.fStation, first) || !before(move.fStation, end)) continue;  // not one of the event's
    byStation[static_cast<std::size_t>(move.fStation - first)].push_back(&move);
  }
  return byStation;
}

std::vector<std::string> MoveRecord::LastReasons(const TVuEvent& event) const {
  std::vector<std::string> reasons;
  for (const std::vector<const TVuMove*>& moves : MovesByStation(event))
    reasons.push_back(moves.empty() ? std::string() : StepAndReason(*moves.back()));
  return reasons;
}

std::string StepAndReason(const TVuMove& move) {
  if (move.fReason.empty()) return TVuStepName(move.fStep);
  return fmt::format("{}: {}", TVuStepName(move.fStep), move.fReason);
}

CutFlow::Row& CutFlow::RowOf(TVuStep step) {
  // Inserting at the lower bound keeps the rows sorted and unique; an insertion may invalidate
  // references returned earlier.
  const auto row = std::lower_bound(fRows.begin(), fRows.end(), step,
                                    [](const Row& r, TVuStep s) { return r.fStep < s; });
  if (row != fRows.end() && row->fStep == step) return *row;
  return *fRows.insert(row, Row{step});
}

void CutFlow::Add(const MoveRecord& record) {
  for (const TVuMove& move : record.Moves()) ++RowOf(move.fStep).fMoved;
  for (const TVuStep step : record.LostT4At()) ++RowOf(step).fLostT4;
}

void CutFlow::Add(const CutFlow& other) {
  for (const Row& row : other.fRows) {
    Row& sum = RowOf(row.fStep);
    sum.fMoved += row.fMoved;
    sum.fLostT4 += row.fLostT4;
  }
}

std::string CutFlow::Table(const std::string& indent) const {
  std::size_t width = std::strlen("step");
  for (const Row& row : fRows) width = std::max(width, std::strlen(TVuStepName(row.fStep)));
  std::string text = fmt::format("{}{:<{}}  stations moved  events that lost T4\n", indent, "step", width);
  for (const Row& row : fRows)
    text += fmt::format("{}{:<{}}  {:>14}  {:>19}\n", indent, TVuStepName(row.fStep), width, row.fMoved, row.fLostT4);
  return text;
}

}  // namespace vuio
