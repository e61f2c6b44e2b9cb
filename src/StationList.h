// Moving stations between the lists of the selection event.
#ifndef VU_SRC_STATIONLIST_H
#define VU_SRC_STATIONLIST_H

#include "TRyEvent.h"

#include <algorithm>
#include <cstddef>
#include <vector>

namespace vu {

using StationList = std::vector<TCalibStation*>;

// Appends list[position] to `to`, then erases it from `list`; the entry that
// followed now stands at `position`.
inline void MoveStation(StationList& list, std::size_t position, StationList& to) {
  to.push_back(list[position]);
  list.erase(list.begin() + static_cast<std::ptrdiff_t>(position));
}

// Walks `list` from the front and asks `destination(station)` where each
// station goes: a list to move it to, or nullptr to keep it.  A moved station
// is replaced by the next one, which is examined next, so the callback always
// sees the list as it stands.
template <class Destination>
void MoveStations(StationList& list, Destination destination) {
  std::size_t position = 0;
  while (position < list.size()) {
    if (StationList* to = destination(list[position]))
      MoveStation(list, position, *to);
    else
      ++position;
  }
}

// Moves every station of `list` for which `condition(station)` holds to `to`.
template <class Condition>
void MoveStationsIf(StationList& list, StationList& to, Condition condition) {
  MoveStations(list, [&](const TCalibStation* station) { return condition(station) ? &to : nullptr; });
}

// Moves the whole of `list`, first entry first, to the end of `to`.
inline void MoveAllStations(StationList& list, StationList& to) {
  to.insert(to.end(), list.begin(), list.end());
  list.clear();
}

// Erases, without moving them anywhere, the stations whose id already
// occurred earlier in `list`: the first record of each id stays, and the
// others keep their order.
inline void DropRepeatedIds(StationList& list) {
  for (std::size_t position = 0; position < list.size(); ++position) {
    const unsigned id = list[position]->fId;
    const auto later = list.begin() + static_cast<std::ptrdiff_t>(position) + 1;
    list.erase(std::remove_if(later, list.end(), [id](const TCalibStation* station) { return station->fId == id; }),
               list.end());
  }
}

}  // namespace vu

#endif
