// Process-wide switches, the bad-station list and the library version.
#include "kVu.h"

#include "VersionCheck.h"

std::vector<unsigned> kVu::BadStations;
bool kVu::IsInit = false;

bool kVu::QualityCutsInUse = false;
bool kVu::CheckT2InUse = false;
bool kVu::CheckT2CommsCrisisInUse = false;
bool kVu::NewTriggersInUse = false;
bool kVu::UpgradesInUse = false;
bool kVu::InfillStationsInUse = false;
bool kVu::MorvaInUse = false;
bool kVu::DoubletsInUse = false;
bool kVu::EAInUse = false;
bool kVu::RadioInUse = false;

void kVu::UseQualityCuts(int flag) {
  QualityCutsInUse = flag != 0;
}

void kVu::UseCheckT2(int flag) {
  CheckT2InUse = flag != 0;
}

void kVu::UseCheckT2CommsCrisis(int flag) {
  CheckT2CommsCrisisInUse = flag != 0;
}

int kVu::UseNewTriggers(int flag) {
  NewTriggersInUse = flag != 0;
  return NewTriggersInUse ? 1 : 0;
}

bool kVu::NewTriggersUsed() {
  return NewTriggersInUse;
}

const char* VuVersion() {
  return "3";
}
