// The duplicate-station removal in O(n log n) over the ids: which stations
// the literal walks move or drop, and in which order, follows from the first
// position of each id (docs/algorithms.md, "Duplicate and radio-module
// removal").
#include "DuplicateRemoval.h"

#include "MoveReasons.h"
#include "VersionCheck.h"

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

namespace vu {

namespace {

struct IdAt {
  unsigned id;
  std::size_t position;
};

// The ids of `list` with their positions, sorted by id, then by position.
std::vector<IdAt> SortedIds(const StationList& list) {
  std::vector<IdAt> ids(list.size());
  for (std::size_t position = 0; position < list.size(); ++position) ids[position] = {list[position]->fId, position};
  std::sort(ids.begin(), ids.end(), [](const IdAt& a, const IdAt& b) {
    return a.id < b.id || (a.id == b.id && a.position < b.position);
  });
  return ids;
}

// A position of a list and the position that decides when the literal walk
// reaches it.
struct Keyed {
  std::size_t key;
  std::size_t position;
};

// The positions sorted by key, ties in list order.
std::vector<std::size_t> InKeyOrder(std::vector<Keyed>& keyed) {
  std::sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
    return a.key < b.key || (a.key == b.key && a.position < b.position);
  });
  std::vector<std::size_t> positions(keyed.size());
  for (std::size_t i = 0; i < keyed.size(); ++i) positions[i] = keyed[i].position;
  return positions;
}

// The positions in `list` of the stations that share an id with a station
// of `keys`, in the order of the literal walk: for each key in order, the
// stations of its id in list order (a later key of an id already walked
// finds none left).  The key of a position is the first key of its id.
std::vector<std::size_t> SharingAnIdWith(const StationList& keys, const StationList& list) {
  std::vector<IdAt> firstKeys = SortedIds(keys);
  firstKeys.erase(std::unique(firstKeys.begin(), firstKeys.end(),
                              [](const IdAt& a, const IdAt& b) { return a.id == b.id; }),
                  firstKeys.end());
  std::vector<Keyed> keyed;
  for (std::size_t position = 0; position < list.size(); ++position) {
    const unsigned id = list[position]->fId;
    const auto key = std::lower_bound(firstKeys.begin(), firstKeys.end(), id,
                                      [](const IdAt& a, unsigned wanted) { return a.id < wanted; });
    if (key != firstKeys.end() && key->id == id) keyed.push_back({key->position, position});
  }
  return InKeyOrder(keyed);
}

// The positions of `list` whose id stands at an earlier position, in the
// order in which DropRepeatedIds drops them: by the first position of their
// id, then in list order.
std::vector<std::size_t> RepeatedIds(const StationList& list) {
  const std::vector<IdAt> ids = SortedIds(list);
  std::vector<Keyed> keyed;
  for (std::size_t i = 1, first = 0; i < ids.size(); ++i) {
    if (ids[i].id != ids[first].id)
      first = i;
    else
      keyed.push_back({ids[first].position, ids[i].position});
  }
  return InKeyOrder(keyed);
}

}  // namespace

void RemoveDuplicatesFast(TVuEvent& event, Mover& move) {
  const auto reasonFor = [](TVuList keptIn) {
    return [keptIn](const TCalibStation& station) { return DuplicateReason(station.fId, keptIn); };
  };
  move.MoveMany(event.fSecondaryStations, SharingAnIdWith(event.fCandidateStations, event.fSecondaryStations),
                event.fRejectedStations, reasonFor(TVuList::kCandidate));
  move.DropMany(event.fCandidateStations, RepeatedIds(event.fCandidateStations));
  move.DropMany(event.fSecondaryStations, RepeatedIds(event.fSecondaryStations));
  move.MoveMany(event.fSecondaryStations, SharingAnIdWith(event.fAccidentalStations, event.fSecondaryStations),
                event.fRejectedStations, reasonFor(TVuList::kAccidental));
}

}  // namespace vu
