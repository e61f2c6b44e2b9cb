// The process-wide switches and the version.
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Runs first in its process: nothing has touched the configuration yet.
TEST(kVuAtLoad, EverythingStartsOffAndEmpty) {
  EXPECT_STREQ(VuVersion(), "3");
  EXPECT_TRUE(kVu::BadStations.empty());
  EXPECT_FALSE(kVu::IsInit);
  for (bool flag : {kVu::QualityCutsInUse, kVu::CheckT2InUse, kVu::CheckT2CommsCrisisInUse, kVu::NewTriggersInUse,
                    kVu::UpgradesInUse, kVu::InfillStationsInUse, kVu::MorvaInUse, kVu::DoubletsInUse,
                    kVu::EAInUse, kVu::RadioInUse})
    EXPECT_FALSE(flag);
}

class kVuSwitches : public vutest::KVuStateTest {};

TEST_F(kVuSwitches, AnyNonZeroFlagSwitchesOn) {
  struct Switch {
    const char* name;
    void (*set)(int);
    const bool& value;
  };
  const Switch switches[] = {
      {"QualityCuts", kVu::UseQualityCuts, kVu::QualityCutsInUse},
      {"CheckT2", kVu::UseCheckT2, kVu::CheckT2InUse},
      {"CheckT2CommsCrisis", kVu::UseCheckT2CommsCrisis, kVu::CheckT2CommsCrisisInUse},
  };
  for (const Switch& s : switches) {
    for (int flag : {2, -1, 1}) {
      s.set(0);
      s.set(flag);
      EXPECT_TRUE(s.value) << s.name << " " << flag;
    }
    s.set(0);
    EXPECT_FALSE(s.value) << s.name;
  }
}

TEST_F(kVuSwitches, UseNewTriggersReturnsTheNewValue) {
  EXPECT_EQ(kVu::UseNewTriggers(5), 1);
  EXPECT_TRUE(kVu::NewTriggersUsed());
  EXPECT_TRUE(kVu::NewTriggersInUse);
  EXPECT_EQ(kVu::UseNewTriggers(0), 0);
  EXPECT_FALSE(kVu::NewTriggersUsed());
}

TEST_F(kVuSwitches, FirstInitMarksTheConfigurationApplied) {
  kVu::IsInit = false;
  const TVuEvent event;
  EXPECT_TRUE(kVu::IsInit);
}

}  // namespace
