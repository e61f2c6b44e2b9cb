// Builds one small event on the 1500 m grid, asks for its T4 decision and
// prints the T4 word.
#include "TVuEvent.h"
#include "kVu.h"

#include <cstdio>

namespace {

// A station at (x, y) that triggered `delayNs` after the event's reference.
ObriStation MakeStation(unsigned id, int triggerType, int delayNs) {
  ObriStation station;
  station.fId = id;
  station.fAltitude = 1400;
  station.fTriggerBits = 0x101;
  station.fTriggerType = triggerType;
  station.fGps->fSecond = 1000000000;
  station.fGps->fNanosecond = static_cast<unsigned>(19200 + delayNs);
  return station;
}

}  // namespace

int main() {
  struct Position {
    unsigned id;
    double x, y;
    int type, delayNs;
  };
  // An elementary triangle of the grid and one station farther out, hit by a
  // front arriving from the positive x side.
  const Position positions[] = {
      {101, 0, 0, 3, 2500}, {102, 1500, 0, 3, 0}, {103, 750, 1299, 3, 1250}, {104, 2250, 1299, 2, 0}};

  ObriEvent raw;
  raw.fEventId = 1;
  raw.fT3.fSecond = 1000000000;
  for (const Position& p : positions) raw.fStations.push_back(MakeStation(p.id, p.type, p.delayNs));

  TRyEvent calibrated(raw);
  for (std::size_t i = 0; i < calibrated.fCalibStations.size(); ++i) {
    TCalibStation& station = calibrated.fCalibStations[i];
    station.fX = positions[i].x;
    station.fY = positions[i].y;
    station.fRefSecond = 1000000000;
  }

  TVuEvent event(calibrated);
  const unsigned word = event.IsT4();
  std::printf("vu %s: event %u with %zu candidate stations, T4 word %u%s%s\n", VuVersion(), event.fEventId,
              event.fCandidateStations.size(), word, (word & TVuEvent::kT4ThreeStations) ? " (three stations)" : "",
              (word & TVuEvent::kT4FourStations) ? " (four stations)" : "");
  return word == 0;
}
