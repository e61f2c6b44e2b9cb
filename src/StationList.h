// Moving stations between the lists of the selection event.  Every move goes
// through a Mover, which tells the event's move observer, when there is
// one, which step moved which station from where to where and why.
#ifndef VU_SRC_STATIONLIST_H
#define VU_SRC_STATIONLIST_H

#include "TRyEvent.h"
#include "TVuEvent.h"
#include "TVuMoveObserver.h"

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace vu {

using StationList = std::vector<TCalibStation*>;

// The reason of a step that gives none: an empty text.
struct NoReason {
  std::string operator()(const TCalibStation&) const { return std::string(); }
};

// The moves of one step on one event.  A reason is a callable that gives the
// text for a station, asked for just before the station moves (with the
// lists as they stand then) and only when the event has a move observer:
// without one, no text is built and a move costs one test more.
class Mover {
public:
  Mover(TVuEvent& event, TVuStep step) : fEvent(event), fObserver(event.fMoveObserver), fStep(step) {}

  // Appends list[position] to `to`, then erases it from `list`; the entry
  // that followed now stands at `position`.
  template <class Reason = NoReason>
  void Move(StationList& list, std::size_t position, StationList& to, Reason reason = Reason()) {
    TCalibStation* station = list[position];
    if (fObserver == nullptr) {
      MoveEntry(list, position, to);
      return;
    }
    std::string text = reason(static_cast<const TCalibStation&>(*station));
    MoveEntry(list, position, to);
    Report(*station, ListOf(list), ListOf(to), std::move(text));
  }

  // Walks `list` from the front and moves to `to` every station for which
  // `condition(station)` holds.  A moved station is replaced by the next
  // one, which is examined next, so the condition always sees the list as
  // it stands.
  template <class Condition, class Reason = NoReason>
  void MoveIf(StationList& list, StationList& to, Condition condition, Reason reason = Reason()) {
    std::size_t position = 0;
    while (position < list.size()) {
      if (condition(list[position]))
        Move(list, position, to, reason);
      else
        ++position;
    }
  }

  // Moves the whole of `list`, first entry first, to the end of `to`.  The
  // reasons are asked for before the first station moves.
  template <class Reason = NoReason>
  void MoveAll(StationList& list, StationList& to, Reason reason = Reason()) {
    if (fObserver == nullptr) {
      to.insert(to.end(), list.begin(), list.end());
      list.clear();
      return;
    }
    std::vector<std::string> texts;
    texts.reserve(list.size());
    for (const TCalibStation* station : list) texts.push_back(reason(*station));
    const std::size_t first = to.size();
    to.insert(to.end(), list.begin(), list.end());
    list.clear();
    for (std::size_t i = 0; i < texts.size(); ++i)
      Report(*to[first + i], ListOf(list), ListOf(to), std::move(texts[i]));
  }

  // Erases, without moving them anywhere, the stations whose id already
  // occurred earlier in `list`: the first record of each id stays, and the
  // others keep their order.
  void DropRepeatedIds(StationList& list) {
    std::vector<const TCalibStation*> dropped;
    for (std::size_t position = 0; position < list.size(); ++position) {
      const unsigned id = list[position]->fId;
      const auto sameId = [id](const TCalibStation* station) { return station->fId == id; };
      const auto later = list.begin() + static_cast<std::ptrdiff_t>(position) + 1;
      if (fObserver != nullptr) std::copy_if(later, list.end(), std::back_inserter(dropped), sameId);
      list.erase(std::remove_if(later, list.end(), sameId), list.end());
      for (const TCalibStation* station : dropped) Report(*station, ListOf(list), TVuList::kNone, RepeatedIdReason(id));
      dropped.clear();
    }
  }

  // The moves of MoveIf for a condition that looks at the station alone,
  // not at the list: the same stations move in the same order, in time
  // linear in the list.
  template <class Condition, class Reason = NoReason>
  void MoveWhere(StationList& list, StationList& to, Condition condition, Reason reason = Reason()) {
    std::vector<std::size_t> positions;
    for (std::size_t position = 0; position < list.size(); ++position)
      if (condition(list[position])) positions.push_back(position);
    MoveMany(list, positions, to, reason);
  }

  // Moves list[p] for each p of `positions` (distinct, in the order given)
  // to the end of `to` and closes up the rest of `list` in its order: the
  // lists that moving them one at a time in that order leaves, in time
  // linear in the lists.  The reasons are asked for before the first
  // station moves, the observer told of each move in order after the last.
  template <class Reason = NoReason>
  void MoveMany(StationList& list, const std::vector<std::size_t>& positions, StationList& to,
                Reason reason = Reason()) {
    if (positions.empty()) return;
    const std::size_t first = to.size();
    std::vector<std::string> texts;
    if (fObserver != nullptr)
      for (std::size_t position : positions) texts.push_back(reason(static_cast<const TCalibStation&>(*list[position])));
    for (std::size_t position : positions) to.push_back(list[position]);
    EraseAt(list, positions);
    for (std::size_t i = 0; i < texts.size(); ++i)
      Report(*to[first + i], ListOf(list), ListOf(to), std::move(texts[i]));
  }

  // Erases list[p] for each p of `positions` (distinct) without moving them
  // anywhere, closing up the rest in order; the observer is told of each,
  // in the order given, with RepeatedIdReason: the drops of
  // DropRepeatedIds when `positions` holds its drops in its order.
  void DropMany(StationList& list, const std::vector<std::size_t>& positions) {
    std::vector<const TCalibStation*> dropped;
    if (fObserver != nullptr)
      for (std::size_t position : positions) dropped.push_back(list[position]);
    EraseAt(list, positions);
    for (const TCalibStation* station : dropped)
      Report(*station, ListOf(list), TVuList::kNone, RepeatedIdReason(station->fId));
  }

  // Appends `station`, which stood in no list, to `to`.
  template <class Reason = NoReason>
  void Place(TCalibStation& station, StationList& to, Reason reason = Reason()) {
    to.push_back(&station);
    if (fObserver != nullptr)
      Report(station, TVuList::kNone, ListOf(to), reason(static_cast<const TCalibStation&>(station)));
  }

private:
  static void EraseAt(StationList& list, const std::vector<std::size_t>& positions) {
    std::vector<bool> erased(list.size(), false);
    for (std::size_t position : positions) erased[position] = true;
    std::size_t kept = 0;
    for (std::size_t position = 0; position < list.size(); ++position)
      if (!erased[position]) list[kept++] = list[position];
    list.resize(kept);
  }
  static void MoveEntry(StationList& list, std::size_t position, StationList& to) {
    to.push_back(list[position]);
    list.erase(list.begin() + static_cast<std::ptrdiff_t>(position));
  }
  static std::string RepeatedIdReason(unsigned id);
  // Which of the event's lists `list` is; kNone for another.
  TVuList ListOf(const StationList& list) const;
  void Report(const TCalibStation& station, TVuList from, TVuList to, std::string reason) const;

  TVuEvent& fEvent;
  TVuMoveObserver* const fObserver;
  const TVuStep fStep;
};

// Tells the event's move observer, at the end of the scope, the T4 word
// that the event then holds: placed where T4Criteria computes the word.
class T4Report {
public:
  explicit T4Report(const TVuEvent& event) : fEvent(event) {}
  ~T4Report() {
    if (fEvent.fMoveObserver != nullptr) fEvent.fMoveObserver->T4Computed(fEvent.fT4Flags);
  }
  T4Report(const T4Report&) = delete;
  T4Report& operator=(const T4Report&) = delete;

private:
  const TVuEvent& fEvent;
};

}  // namespace vu

#endif
