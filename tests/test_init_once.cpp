// The first event initialisation of a process, seen from a process of its
// own: nothing has touched the configuration before this test.
#include "TestSupport.h"

#include <gtest/gtest.h>

namespace {

using vutest::Ids;
using vutest::MakeEvent;
using vutest::MakeStation;
using Ids_t = std::vector<unsigned>;

class FirstInit : public vutest::KVuStateTest {};

// GPS second of 2009-04-01 00:00:00 UTC: the test tanks count only after it.
constexpr unsigned kTestTankDate = 922579215;

TEST_F(FirstInit, AppliesTheStationConfigurationOncePerProcess) {
  ASSERT_FALSE(kVu::IsInit) << "this binary must hold this one test only";
  ASSERT_TRUE(kVu::BadStations.empty());

  // Without any kVu call: no T2 check and no quality cuts, although the
  // event allows them and its stations would fail both.
  TCalibStation silent = MakeStation(101, 0, 0);
  silent.fT2Life = 0;
  TCalibStation noPmt = MakeStation(102, 1500, 0);  // masks 0, no PMT in use
  TRyEvent raw = MakeEvent({silent, noPmt}, kTestTankDate);
  raw.fQualityCutsFlag = 1;
  const TVuEvent first(raw);
  EXPECT_TRUE(kVu::IsInit);
  EXPECT_EQ(Ids(first.fCandidateStations), (Ids_t{101, 102}));
  EXPECT_EQ(kVu::BadStations, vutest::DefaultBadStations(false)) << "the first event is not after the test-tank date";

  // Later events, dated after the test-tank date and with other switches,
  // leave the configuration as the first one made it.
  kVu::EAInUse = kVu::RadioInUse = true;
  kVu::UseCheckT2(1);
  TCalibStation active = MakeStation(103, 3000, 0);
  active.fT2Life = 1;
  const TVuEvent later(MakeEvent({silent, active}, kTestTankDate + 1000000));
  EXPECT_EQ(kVu::BadStations, vutest::DefaultBadStations(false));
  EXPECT_EQ(Ids(later.fRejectedStations), (Ids_t{101})) << "the T2 check switch counts from the next Init";
}

}  // namespace
