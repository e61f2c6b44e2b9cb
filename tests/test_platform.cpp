// The stand-in raw-event and calibration records.
#include "TRyEvent.h"
#include "kQuellUtil.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// A calibration block with a type and a value of its own, so that a station copy that kept only
// the ObriCalib part would be noticed.
class TaggedCalib : public ObriCalib {
public:
  explicit TaggedCalib(int tag) : fTag(tag) {}
  // Copies through the derived type; a station holds only an ObriCalib pointer and cannot name
  // that type itself.
  std::unique_ptr<ObriCalib> Clone() const override { return std::make_unique<TaggedCalib>(*this); }
  int fTag;
};

TEST(ObriStation, NewStationHasZeroFilledRecordsAndNoCalibration) {
  const ObriStation station;
  // An assertion, not an expectation, because the following lines read through these pointers.
  ASSERT_TRUE(station.fGps && station.fPmtCalib && station.fPmtQuality);
  EXPECT_EQ(station.fGps->fSecond, 0);
  EXPECT_EQ(station.fPmtCalib->fPmtMask, 0);
  EXPECT_EQ(station.fPmtCalib->fPmtInUse[2], 0);
  EXPECT_EQ(station.fPmtQuality->fPmtGoodMask2, 0);
  EXPECT_EQ(station.fCalib, nullptr);
}

TEST(ObriStation, CopyOwnsCopiesOfEveryRecord) {
  ObriStation original;
  original.fId = 1234;
  original.fGps->fNanosecond = 55;
  original.fPmtCalib->fPmtInUse[1] = 1;
  original.fPmtQuality->fPmtNonRainingMask = 5;
  original.fCalib = std::make_unique<TaggedCalib>(9);

  ObriStation copy(original);
  // Changes the original after the copy was made. Any record the two still shared would show the
  // new value: the copy must keep 55 while the original has 66.
  original.fGps->fNanosecond = 66;
  original.fPmtCalib->fPmtInUse[1] = 0;
  original.fPmtQuality->fPmtNonRainingMask = 0;
  static_cast<TaggedCalib&>(*original.fCalib).fTag = 10;

  EXPECT_EQ(copy.id(), 1234);
  EXPECT_EQ(copy.fGps->fNanosecond, 55u);
  EXPECT_EQ(copy.fPmtCalib->fPmtInUse[1], 1);
  EXPECT_EQ(copy.fPmtQuality->fPmtNonRainingMask, 5);
  // The cast gives null if the clone lost its derived type.
  const auto* calib = dynamic_cast<const TaggedCalib*>(copy.fCalib.get());
  ASSERT_NE(calib, nullptr) << "the calibration block keeps its dynamic type";
  EXPECT_EQ(calib->fTag, 9);

  ObriStation assigned;
  // Assignment is separate code from the copy constructor, so it is checked too: a different
  // record at a different address, with the same 55 ns.
  assigned = copy;
  EXPECT_NE(assigned.fGps.get(), copy.fGps.get());
  EXPECT_EQ(assigned.fGps->fNanosecond, 55u);
}

TEST(TRyEvent, RawEventGivesOneCalibratedStationPerRawStation) {
  ObriEvent raw;
  raw.fEventId = 77;
  raw.fQualityCutsFlag = 1;
  raw.fT3.fSecond = 900000000;
  for (unsigned id : {301u, 302u, 303u}) {
    ObriStation station;
    station.fId = id;
    station.fError = 2;
    raw.fStations.push_back(station);
  }

  const TRyEvent event(raw);
  EXPECT_EQ(event.fEventId, 77u);
  EXPECT_EQ(event.fQualityCutsFlag, 1);
  EXPECT_EQ(event.fT3.fSecond, 900000000u);
  // Both sizes must hold before the loop indexes the vectors.
  ASSERT_EQ(event.fStations.size(), 3u);
  ASSERT_EQ(event.fCalibStations.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(event.fCalibStations[i].fId, raw.fStations[i].fId);
    EXPECT_EQ(event.fCalibStations[i].fError, 2u);
    // Position and signal start at zero; only id and status are expected to come over from the raw
    // station here.
    EXPECT_EQ(event.fCalibStations[i].fX, 0.0);
    EXPECT_EQ(event.fCalibStations[i].fSignal, 0.0f);
  }
}

TEST(TRyEvent, NumberConstructorsGiveEmptyEventsWithThatId) {
  EXPECT_EQ(TRyEvent(12).fEventId, 12u);
  // The id is cut to unsigned: with 32 bits, 12345678901 - 2 * 4294967296 = 3755744309.
  EXPECT_EQ(TRyEvent(12345678901ull).fEventId, static_cast<unsigned>(12345678901ull));
  EXPECT_TRUE(TRyEvent(12).fCalibStations.empty());
  EXPECT_TRUE(TRyEvent().fCalibStations.empty());
}

TEST(TCalibStation, SignalIsTheMeanOfThePmtsInUse) {
  TCalibStation station;
  station.fPmt[0].fSignal = 10;
  station.fPmt[1].fSignal = 20;
  station.fPmt[2].fSignal = 40;
  station.fPmtCalib->fPmtInUse[0] = 1;
  // Any value other than 0 means in use and is no weight: (10 + 40) / 2 = 25, whereas weights 1
  // and 3 would give 32.5. The second PMT stays out; with it the mean would be 23.3.
  station.fPmtCalib->fPmtInUse[2] = 3;
  station.Signal();
  EXPECT_EQ(station.fSignal, 25.0f);
  EXPECT_EQ(station.SigInVEM(), 25.0f);

  // With no PMT in use the signal is 0 and not the result of a division by zero.
  station.fPmtCalib->fPmtInUse[0] = station.fPmtCalib->fPmtInUse[2] = 0;
  station.Signal();
  EXPECT_EQ(station.fSignal, 0.0f);
}

TEST(TShowerParams, ThirdCosineAndZenith) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    // w is expected without a tolerance and wTolerant with 0.1. The angle follows the strict one:
    // for u = 1.02 it is NaN although W(0.1) gives 0.
    double u, v, w, wTolerant, thetaDeg;
  };
  const Case cases[] = {
      {0, 0, 1, 1, 0},
      {0.6, 0, 0.8, 0.8, std::acos(0.8) * 180 / 3.14159265358979323846},
      {1, 0, 0, 0, 90},
      {1.02, 0, nan, 0, nan},   // radicand -0.0404: within the tolerance of 0.1
      {1.1, 0.1, nan, nan, nan},  // radicand -0.22
  };
  for (const Case& c : cases) {
    TShowerParams params;
    params.fU = c.u;
    params.fV = c.v;
    SCOPED_TRACE(testing::Message() << "u " << c.u << " v " << c.v);
    // NaN never equals itself, so an expected NaN needs its own test.
    if (std::isnan(c.w)) {
      EXPECT_TRUE(std::isnan(params.W()));
    } else {
      EXPECT_DOUBLE_EQ(params.W(), c.w);
    }
    if (std::isnan(c.wTolerant)) {
      EXPECT_TRUE(std::isnan(params.W(0.1)));
    } else {
      EXPECT_DOUBLE_EQ(params.W(0.1), c.wTolerant);
    }
    if (std::isnan(c.thetaDeg)) {
      EXPECT_TRUE(std::isnan(params.Theta("deg")));
    } else {
      EXPECT_NEAR(params.Theta("deg"), c.thetaDeg, 1e-12);
      EXPECT_NEAR(params.Theta("rad"), c.thetaDeg * 3.14159265358979323846 / 180, 1e-12);
    }
  }
}

// Unix time is the GPS second plus 315964800 less the leap seconds so far: 922579215 + 315964800 -
// 15 = 1238544000.
TEST(kQuellUtil, UnixSecondFollowsTheLeapSeconds) {
  struct Case {
    int gps;
    unsigned unix;
  };
  const Case cases[] = {
      {0, 315964800u},                            // GPS epoch, 1980-01-06
      {46828799, 46828799u + 315964800u},         // before the first leap second
      {46828800, 46828800u + 315964800u - 1},     // the inserted second repeats
      {922579215, 1238544000u},                   // 2009-04-01 00:00:00 UTC
      {1167264016, 1167264016u + 315964800u - 17},
      {1167264017, 1167264017u + 315964800u - 18},  // 2017-01-01, the last leap
  };
  for (const Case& c : cases) EXPECT_EQ(kQuellUtil::UNIXsecond(c.gps), c.unix) << "GPS " << c.gps;
  // Two GPS seconds share one Unix second at a leap, so the conversion cannot be undone there.
  EXPECT_EQ(kQuellUtil::UNIXsecond(46828800), kQuellUtil::UNIXsecond(46828799));
}

}  // namespace
