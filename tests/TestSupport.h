// Small builders for test events and a fixture that restores the
// process-wide configuration.
#ifndef VU_TESTS_TESTSUPPORT_H
#define VU_TESTS_TESTSUPPORT_H

#include "T2Life.h"
#include "TVuEvent.h"
#include "kRy.h"
#include "kVu.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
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

// Three PMTs in use and allowed, calibration values inside every range,
// quality masks 7 (all good); PMT k carries the signal `10 * (k + 1)`.
inline void SetGoodPmts(TCalibStation& station) {
  station.fPmtCalib->fPmtMask = 7;
  station.fPmtQuality->fPmtGoodMask = 7;
  station.fPmtQuality->fPmtGoodMask2 = 7;
  station.fPmtQuality->fPmtNonRainingMask = 7;
  for (int k = 0; k < 3; ++k) {
    station.fPmtCalib->fPmtInUse[k] = 1;
    station.fPmtCalib->fPmtParamA[k] = 5;
    station.fPmtCalib->fPmtParamB[k] = 30;
    station.fPmt[k].fPmtParamC = 50;
    station.fPmt[k].fSignal = 10.0f * static_cast<float>(k + 1);
    station.fPmt[k].fSignalTrace = {1, 2, 3};
  }
  station.fSignalTrace = {1, 2, 3};
  station.fSignal = 20;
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

// The bad-station list that the first Init of a process builds with every
// switch off, test tanks included when the event is dated after 2009-04-01.
inline std::vector<unsigned> DefaultBadStations(bool withTestTanks) {
  std::vector<unsigned> bad;
  for (unsigned id = 1; id <= 70; ++id) bad.push_back(id);
  bad.insert(bad.end(), {1325, 1351, 97, 98, 99, 17, 32, 15});
  bad.insert(bad.end(), kVu::infilllist.begin(), kVu::infilllist.end());
  bad.insert(bad.end(), {64, 185, 186});
  for (unsigned id = 71; id <= 100; ++id) bad.push_back(id);
  bad.insert(bad.end(), {1243, 1258, 1255, 1847, 1575, 1618});
  if (withTestTanks) bad.insert(bad.end(), {644, 648, 944, 945, 948, 949, 956});
  return bad;
}

// One line of a T2 life file: the range, then the status of ids 101 to
// 1600, alive except those in `dead`.
inline std::string T2LifeLine(unsigned start, unsigned end, const std::vector<unsigned>& dead = {}) {
  std::string line = std::to_string(start) + " " + std::to_string(end);
  for (unsigned id = 101; id <= 1600; ++id)
    line += std::find(dead.begin(), dead.end(), id) == dead.end() ? " 1" : " 0";
  return line + "\n";
}

// A scratch directory, removed with its contents at destruction.
class ScratchDir {
public:
  ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vu-test-XXXXXX").string();
    if (!mkdtemp(pattern.data())) ADD_FAILURE() << "cannot create a scratch directory from " << pattern;
    fPath = pattern;
  }
  ~ScratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(fPath, ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::filesystem::path& Path() const { return fPath; }

  // Writes `content` to the file `name` in the directory; returns its path.
  std::string Write(const std::string& name, const std::string& content) const {
    const std::filesystem::path path = fPath / name;
    std::ofstream(path, std::ios::binary) << content;
    return path.string();
  }

private:
  std::filesystem::path fPath;
};

// Saves the switches, the bad-station list, the debug level and the
// process-wide T2 life reader, and puts them back after the test.
class KVuStateTest : public ::testing::Test {
protected:
  // From here on Init reads the T2 life status from a file holding `content`.
  T2Life& UseT2LifeFile(const std::string& content) {
    if (!fScratch) fScratch.emplace();
    fT2Life = std::make_unique<T2Life>(fScratch->Write("T2Life.txt", content));
    T2Life::gfT2Life = fT2Life.get();
    return *fT2Life;
  }

  // Puts every switch and the bad-station list as they are at load, and lets
  // the next Init apply the station configuration.
  static void ResetConfiguration() {
    kVu::BadStations.clear();
    kVu::IsInit = false;
    for (bool* flag : {&kVu::QualityCutsInUse, &kVu::CheckT2InUse, &kVu::CheckT2CommsCrisisInUse,
                       &kVu::NewTriggersInUse, &kVu::UpgradesInUse, &kVu::InfillStationsInUse, &kVu::MorvaInUse,
                       &kVu::DoubletsInUse, &kVu::EAInUse, &kVu::RadioInUse})
      *flag = false;
  }

  void TearDown() override {
    T2Life::gfT2Life = fSavedT2Life;
    kRy::gDebug = fDebug;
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
  std::optional<ScratchDir> fScratch;
  std::unique_ptr<T2Life> fT2Life;
  T2Life* fSavedT2Life = T2Life::gfT2Life;
  int fDebug = kRy::gDebug;
  std::vector<unsigned> fBadStations = kVu::BadStations;
  bool fIsInit = kVu::IsInit;
  bool fSwitches[10] = {kVu::QualityCutsInUse, kVu::CheckT2InUse,  kVu::CheckT2CommsCrisisInUse,
                        kVu::NewTriggersInUse, kVu::UpgradesInUse, kVu::InfillStationsInUse,
                        kVu::MorvaInUse,       kVu::DoubletsInUse, kVu::EAInUse,
                        kVu::RadioInUse};
};

}  // namespace vutest

#endif
