// Why each station went where it went, as the library's move observer tells
// it: the moves of one event (for --explain and the reason column of the
// tables) and the cut flow of a run (for --summary).
#ifndef VU_TOOLS_MOVERECORD_H
#define VU_TOOLS_MOVERECORD_H

#include "TVuEvent.h"
#include "TVuMoveObserver.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vuio {

// The moves of the event that it observes, since its last Init, and the
// steps at which that event lost its T4: the steps that removed candidates
// between a non-zero T4 word and the next T4 word computed, when that one
// is zero.
class MoveRecord : public TVuMoveObserver {
public:
  void Restarted() override;
  void Moved(const TVuMove& move) override;
  void T4Computed(unsigned word) override;

  const std::vector<TVuMove>& Moves() const { return fMoves; }
  // Each step once, in the order of its first move.
  const std::vector<TVuStep>& LostT4At() const { return fLostT4At; }

  // The moves of each calibrated station of `event` (the event observed),
  // in line order.
  std::vector<std::vector<const TVuMove*>> MovesByStation(const TVuEvent& event) const;
  // "step: reason" of the last move of each calibrated station, in line
  // order; "" for a station that never moved.
  std::vector<std::string> LastReasons(const TVuEvent& event) const;

private:
  std::vector<TVuMove> fMoves;
  std::optional<unsigned> fT4;                   // the last T4 word computed
  std::vector<TVuStep> fRemovedCandidatesSince;  // steps that removed candidates since then
  std::vector<TVuStep> fLostT4At;
};

// "step: reason", or the step's name alone for a move without a reason.
std::string StepAndReason(const TVuMove& move);

// Per step that moved a station in the run: stations moved and events that
// lost their T4 there, the steps in the order of TVuStep (the order in
// which the selections run them).
class CutFlow {
public:
  void Add(const MoveRecord& record);
  void Add(const CutFlow& other);
  void Clear() { fRows.clear(); }
  bool Empty() const { return fRows.empty(); }
  // The table of the summary, its lines indented by `indent`.
  std::string Table(const std::string& indent) const;

private:
  struct Row {
    TVuStep fStep;
    std::uint64_t fMoved = 0;
    std::uint64_t fLostT4 = 0;
  };
  Row& RowOf(TVuStep step);

  std::vector<Row> fRows;
};

}  // namespace vuio

#endif
