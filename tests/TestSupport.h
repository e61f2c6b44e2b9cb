// Small builders for test events and a fixture that restores the
// process-wide configuration.
#ifndef VU_TESTS_TESTSUPPORT_H
#define VU_TESTS_TESTSUPPORT_H

#include "TVuEvent.h"
#include "kVu.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace vutest {

constexpr unsigned kEventSecond = 1000000000;  // GPS second of the test events

// A usable station at (x, y) whose station time is `timeNs`.
inline TCalibStation MakeStation(unsigned id, double x, double y, int timeNs = 0, int triggerType = 3) {
  TCalibStation station;
  station.fId = id;
  station.fX = x;
  station.fY = y;
  station.fZ = 1400;
  station.fAltitude = 1400;
  station.fTriggerBits = 0x101;
  station.fTriggerType = triggerType;
  station.fGps->fSecond = static_cast<int>(kEventSecond);
  station.fRefSecond = static_cast<int>(kEventSecond);
  station.fStartBin = 768;  // 768 bins of 25 ns cancel the fixed -19200 ns
  station.fTimeOffset = timeNs;
  return station;
}

inline TRyEvent MakeEvent(std::vector<TCalibStation> stations, unsigned second = kEventSecond) {
  TRyEvent event(7);
  event.fT3.fSecond = second;
  event.fCalibStations = std::move(stations);
  return event;
}

inline std::vector<unsigned> Ids(const std::vector<TCalibStation*>& list) {
  std::vector<unsigned> ids;
  for (const TCalibStation* station : list) ids.push_back(station->fId);
  return ids;
}

// Saves the switches and the bad-station list and puts them back after the
// test.
class KVuStateTest : public ::testing::Test {
protected:
  void TearDown() override {
    kVu::BadStations = fBadStations;
    kVu::IsInit = fIsInit;
    kVu::QualityCutsInUse = fSwitches[0];
    kVu::CheckT2InUse = fSwitches[1];
    kVu::CheckT2CommsCrisisInUse = fSwitches[2];
    kVu::NewTriggersInUse = fSwitches[3];
    kVu::UpgradesInUse = fSwitches[4];
    kVu::InfillStationsInUse = fSwitches[5];
    kVu::MorvaInUse = fSwitches[6];
    kVu::DoubletsInUse = fSwitches[7];
    kVu::EAInUse = fSwitches[8];
    kVu::RadioInUse = fSwitches[9];
  }

private:
  std::vector<unsigned> fBadStations = kVu::BadStations;
  bool fIsInit = kVu::IsInit;
  bool fSwitches[10] = {kVu::QualityCutsInUse, kVu::CheckT2InUse,  kVu::CheckT2CommsCrisisInUse,
                        kVu::NewTriggersInUse, kVu::UpgradesInUse, kVu::InfillStationsInUse,
                        kVu::MorvaInUse,       kVu::DoubletsInUse, kVu::EAInUse,
                        kVu::RadioInUse};
};

}  // namespace vutest

#endif
