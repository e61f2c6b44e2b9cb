// The process-wide switches and the version.
#include "TestSupport.h"

#include <gtest/gtest.h>

#include "kQuellUtil.h"

#include <algorithm>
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
  // The reference makes each check read the live switch after set has run; a plain bool would keep
  // the value from when the table was built.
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
      // Starting from off makes each value prove itself: without it, the switch left on by 2 would
      // hide a -1 that does nothing.
      s.set(0);
      s.set(flag);
      EXPECT_TRUE(s.value) << s.name << " " << flag;
    }
    s.set(0);
    EXPECT_FALSE(s.value) << s.name;
  }
}

TEST_F(kVuSwitches, UseNewTriggersReturnsTheNewValue) {
  // The result is the normalised switch, so 5 comes back as 1.
  EXPECT_EQ(kVu::UseNewTriggers(5), 1);
  EXPECT_TRUE(kVu::NewTriggersUsed());
  EXPECT_TRUE(kVu::NewTriggersInUse);
  EXPECT_EQ(kVu::UseNewTriggers(0), 0);
  EXPECT_FALSE(kVu::NewTriggersUsed());
}

TEST_F(kVuSwitches, FirstInitMarksTheConfigurationApplied) {
  // Clearing the flag first means that only the constructor below can have set it.
  kVu::IsInit = false;
  const TVuEvent event;
  EXPECT_TRUE(kVu::IsInit);
}

// The special station sets, with every switch and the bad-station list as
// at load, and the next Init applying the station configuration.
class StationSets : public vutest::KVuStateTest {
protected:
  void SetUp() override { ResetConfiguration(); }

  // Counts occurrences, not mere presence, because groups overlap and one id can stand in the list
  // several times.
  static std::size_t Count(unsigned id) {
    return static_cast<std::size_t>(std::count(kVu::BadStations.begin(), kVu::BadStations.end(), id));
  }

  // GPS second of 2009-04-01 00:00:00 UTC, the test-tank date.
  static constexpr unsigned kTestTankDate = 922579215;
};

TEST_F(StationSets, FirstInitWithDefaultSwitchesDeclaresEverySetBad) {
  // GPS time starts 315964800 s after the UNIX epoch and was 15 leap seconds ahead of UTC in 2009:
  // 922579215 + 315964800 - 15 = 1238544000.
  ASSERT_EQ(kQuellUtil::UNIXsecond(static_cast<int>(kTestTankDate)), 1238544000u);
  // One second past the date is the earliest event that brings in the test tanks; the date itself
  // does not.
  const TVuEvent event(vutest::MakeEvent({}, kTestTankDate + 1));
  EXPECT_EQ(kVu::BadStations, vutest::DefaultBadStations(true));
  // Radio gives 5 entries, upgrades and Morva 5 together, infill 52, doublets 37 and the test
  // tanks 7; the other 70 come from EA.
  EXPECT_EQ(kVu::BadStations.size(), 176u);
  // EA shares 15, 17 and 32 with upgrades and Morva, and 64 with doublets; radio and doublets
  // share 97, 98 and 99.
  for (unsigned twice : {15u, 17u, 32u, 64u, 97u, 98u, 99u}) EXPECT_EQ(Count(twice), 2u) << twice;
  for (const bool* flag : {&kVu::EAInUse, &kVu::RadioInUse, &kVu::UpgradesInUse, &kVu::InfillStationsInUse,
                           &kVu::DoubletsInUse, &kVu::MorvaInUse})
    EXPECT_FALSE(*flag);
}

TEST_F(StationSets, FirstEventOnTheTestTankDateLeavesTheTanksForTheWholeProcess) {
  const TVuEvent first(vutest::MakeEvent({}, kTestTankDate));
  EXPECT_EQ(kVu::BadStations, vutest::DefaultBadStations(false));
  const TVuEvent later(vutest::MakeEvent({}, kTestTankDate + 100000));
  EXPECT_EQ(kVu::BadStations, vutest::DefaultBadStations(false)) << "the configuration is applied once";
}

TEST_F(StationSets, OverlappingGroupsDependOnTheOrderOfInit) {
  kVu::EAInUse = true;
  const TVuEvent ea(vutest::MakeEvent({}));
  // EA is admitted before the other groups are declared bad, so they put their shared ids back
  // once.
  for (unsigned id : {15u, 17u, 32u, 64u}) EXPECT_EQ(Count(id), 1u) << id;
  for (unsigned id : {1u, 14u, 16u, 70u}) EXPECT_EQ(Count(id), 0u) << id;
  EXPECT_TRUE(kVu::EAInUse);

  // Without this reset the second event would find the configuration already applied and ignore
  // the doublets switch.
  ResetConfiguration();
  kVu::DoubletsInUse = true;
  const TVuEvent doublets(vutest::MakeEvent({}));
  // Doublets are admitted after EA and radio have been appended, so the removal also takes their
  // 64 and 97 to 99.
  for (unsigned id : {97u, 98u, 99u, 64u, 71u, 100u, 185u, 1847u}) EXPECT_EQ(Count(id), 0u) << id;
  for (unsigned id : {1325u, 1351u, 63u, 65u}) EXPECT_EQ(Count(id), 1u) << id;
}

TEST_F(StationSets, OutOfUseAppendsInGroupOrderAndInUseRemovesEveryOccurrence) {
  // 1325 is also a radio id: appending does not look for it and lists it twice, and admitting
  // radio later removes both copies.
  kVu::BadStations = {5, 1325, 2000};
  kVu::UseRadio(0);
  kVu::UseUpgrades(0);
  kVu::UseMorva(0);
  EXPECT_EQ(kVu::BadStations, (std::vector<unsigned>{5, 1325, 2000, 1325, 1351, 97, 98, 99, 17, 32, 15, 1575, 1618}));
  kVu::UseRadio(7);
  EXPECT_EQ(kVu::BadStations, (std::vector<unsigned>{5, 2000, 17, 32, 15, 1575, 1618}));
  EXPECT_TRUE(kVu::RadioInUse);
  kVu::UseRadio(-1);
  EXPECT_EQ(kVu::BadStations.size(), 7u) << "admitting an absent group changes nothing but the switch";

  // 70 and 71 lie on either side of the upper bound of the EA removal.
  kVu::BadStations = {0, 71, 70, 2000};
  kVu::UseEA(1);
  EXPECT_EQ(kVu::BadStations, (std::vector<unsigned>{71, 2000})) << "every entry up to 70, 0 included";

  kVu::BadStations.clear();
  kVu::UseInfillStations(0);
  // The repeated call appends the 52 ids again, giving 104 entries.
  kVu::UseInfillStations(0);
  EXPECT_EQ(kVu::BadStations.size(), 104u);
  EXPECT_EQ(std::vector<unsigned>(kVu::BadStations.begin(), kVu::BadStations.begin() + 52),
            std::vector<unsigned>(kVu::infilllist.begin(), kVu::infilllist.end()));
  EXPECT_FALSE(kVu::InfillStationsInUse);
  kVu::BadStations.push_back(1700);
  kVu::UseInfillStations(1);
  EXPECT_EQ(kVu::BadStations, (std::vector<unsigned>{1700}));
  EXPECT_TRUE(kVu::InfillStationsInUse);

  kVu::UseDoublets(0);
  EXPECT_EQ(kVu::BadStations.size(), 1u + 37u);
  // Index 0 holds the leftover 1700, so index 4 is the fourth doublet id.
  EXPECT_EQ(kVu::BadStations[4], 71u);
  EXPECT_EQ(kVu::BadStations.back(), 1847u);
  kVu::UseDoublets(1);
  EXPECT_EQ(kVu::BadStations, (std::vector<unsigned>{1700}));
}

TEST_F(StationSets, TestTanksFollowTheEventDate) {
  kVu::IsInit = true;  // no station configuration from the constructors
  TVuEvent before(vutest::MakeEvent({}, kTestTankDate));
  TVuEvent after(vutest::MakeEvent({}, kTestTankDate + 1));
  // 644 is itself a test tank, so an early event that wrongly removed or appended tanks would
  // show.
  kVu::BadStations = {644};
  before.UseTestTanks(0);
  before.UseTestTanks(1);
  EXPECT_EQ(kVu::BadStations, (std::vector<unsigned>{644})) << "an event up to the date does nothing";
  after.UseTestTanks(0);
  EXPECT_EQ(kVu::BadStations, (std::vector<unsigned>{644, 644, 648, 944, 945, 948, 949, 956}));
  kVu::BadStations.push_back(3);
  after.UseTestTanks(2);
  EXPECT_EQ(kVu::BadStations, (std::vector<unsigned>{3}));
}

}  // namespace
