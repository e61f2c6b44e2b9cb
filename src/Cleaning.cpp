// Station cleaning: trigger-level removals, T2
// activity checks, PMT quality cuts, duplicate and radio-module removal.
#include "DuplicateRemoval.h"
#include "MoveReasons.h"
#include "StationList.h"
#include "TVuEvent.h"
#include "VersionCheck.h"
#include "kVu.h"

#include <algorithm>
#include <initializer_list>
#include <iostream>
#include <iterator>
#include <string>

using vu::Mover;
using vu::StationList;

namespace {
constexpr unsigned kTriggerMaskA = 0x101;
constexpr unsigned kTriggerMaskB = 0x202;
constexpr unsigned kExternalTrigger = 16;
constexpr double kLowestAltitude = 1000;  // metres

bool IsBad(const TCalibStation* station) {
  const auto id = static_cast<unsigned>(station->id());
  return std::find(kVu::BadStations.begin(), kVu::BadStations.end(), id) != kVu::BadStations.end();
}

bool IsBelowLowestAltitude(const TCalibStation* station) {
  return kLowestAltitude > station->fAltitude;
}

std::string BadStationReason(const TCalibStation& station) {
  return vu::BadStationReason(static_cast<unsigned>(station.id()));
}

std::string AltitudeReason(const TCalibStation& station) {
  return vu::AltitudeReason(station.fAltitude, kLowestAltitude);
}
}  // namespace

void TVuEvent::UseNewTriggers(bool use) {
  if (use) return;
  Mover(*this, TVuStep::kNewTriggerKind)
      .MoveIf(
          fCandidateStations, fSecondaryStations,
          [](const TCalibStation* station) {
            return (station->fTriggerBits & kTriggerMaskA) == 0 && (station->fTriggerBits & kTriggerMaskB) == 0;
          },
          [](const TCalibStation& station) {
            return vu::NewTriggerKindReason(station.fTriggerBits, kTriggerMaskA, kTriggerMaskB);
          });
}

void TVuEvent::RemoveExternalTriggers() {
  Mover(*this, TVuStep::kExternalTrigger)
      .MoveIf(
          fCandidateStations, fAccidentalStations,
          [](const TCalibStation* station) { return station->fTriggerBits == kExternalTrigger; },
          [](const TCalibStation& station) { return vu::ExternalTriggerReason(station.fTriggerBits); });
}

void TVuEvent::RemoveLightning() {
  const auto lightning = std::find_if(fCandidateStations.begin(), fCandidateStations.end(),
                                     [](const TCalibStation* station) { return station->IsLightningEvent(); });
  if (lightning == fCandidateStations.end()) return;
  const TCalibStation& seenBy = **lightning;
  Mover(*this, TVuStep::kLightning).MoveAll(fCandidateStations, fAccidentalStations, [&seenBy](const TCalibStation&) {
    return vu::LightningReason(seenBy.fId);
  });
}

void TVuEvent::RemoveBadStations() {
  if (kVu::BadStations.empty()) return;
  Mover move(*this, TVuStep::kBadStation);
  move.MoveIf(fCandidateStations, fRejectedStations, IsBad, BadStationReason);
  move.MoveIf(fSecondaryStations, fRejectedStations, IsBad, BadStationReason);
}

void TVuEvent::RemoveBadAltitude() {
  Mover move(*this, TVuStep::kAltitude);
  move.MoveIf(fCandidateStations, fRejectedStations, IsBelowLowestAltitude, AltitudeReason);
  move.MoveIf(fSecondaryStations, fRejectedStations, IsBelowLowestAltitude, AltitudeReason);
}

// No position criterion exists yet: every station keeps its place.
void TVuEvent::RemoveBadPosition() {}

namespace {

// T2 activity.  Before 2006-01-01 00:00:00 (GPS) a rejected station of id 100
// or more whose fT2Life is exactly 1 is set aside as secondary instead.
constexpr unsigned kLastPre2006Second = 820108799;
constexpr int kFirstReturnedId = 100;
constexpr unsigned short kReturnedT2Life = 1;

// Moves every station whose activity `word` is 0 from the candidate,
// secondary, lonely and accidental lists, in this order, to the rejected list.
void RejectWithoutT2(TVuEvent& event, unsigned short ObriStation::*word, TVuStep step) {
  const auto inactive = [word](const TCalibStation* station) { return station->*word == 0; };
  const auto reason = [crisis = step == TVuStep::kT2CheckCrisis](const TCalibStation&) {
    return vu::NoT2ActivityReason(crisis);
  };
  const std::size_t rejectedBefore = event.fRejectedStations.size();
  Mover move(event, step);
  for (StationList* list : {&event.fCandidateStations, &event.fSecondaryStations, &event.fLonelyStations,
                            &event.fAccidentalStations})
    move.MoveIf(*list, event.fRejectedStations, inactive, reason);
  if (event.fRejectedStations.size() != rejectedBefore) event.fRemovedByT2 = true;
}

// PMTs: bit k of a mask stands for PMT k + 1.
constexpr int kPmts = 3;
// A quality mask above this (7: every PMT good) skips its pass.
constexpr short kLargestAppliedMask = 6;
// Calibration ranges; a value that is not a number passes.
constexpr float kParamCLow = 20.0f;
constexpr float kParamCHigh = 90.0f;
constexpr float kParamBLow = 25.0f;
constexpr float kParamBHigh = 40.0f;
constexpr float kParamAHigh = 12.0f;
// fQualityCutCount: 1 per PMT switched off by the masks, 100 per PMT by the
// calibration ranges; above 100 the range cuts were applied already.
constexpr int kRangeCutWeight = 100;
constexpr int kRangeCutsApplied = 100;

int ZeroBits(short mask) {
  int zeros = 0;
  for (int k = 0; k < kPmts; ++k)
    if ((mask & (1 << k)) == 0) ++zeros;
  return zeros;
}

bool AnyPmtFlag(const TCalibStation& station) {
  return std::any_of(std::begin(station.fPmt), std::end(station.fPmt),
                     [](const TPmtData& pmt) { return pmt.fPmtFlag != 0; });
}

bool PmtAllowed(const TCalibStation& station, short mask, int k) {
  const int bit = 1 << k;
  return (station.fPmtCalib->fPmtMask & bit) != 0 && (mask & bit) != 0;
}

void SwitchOff(TCalibStation& station, int k) {
  station.fPmtCalib->fPmtInUse[k] = 0;
  station.fPmt[k].fSignalTrace.clear();
}

// Every PMT still in use stays in use when `mask` allows it and is switched
// off otherwise; returns how many were switched off.
int ApplyPmtMask(TCalibStation& station, short mask) {
  int switchedOff = 0;
  for (int k = 0; k < kPmts; ++k) {
    if (station.fPmtCalib->fPmtInUse[k] == 0) continue;
    if (PmtAllowed(station, mask, k)) {
      station.fPmtCalib->fPmtInUse[k] = 1;
    } else {
      SwitchOff(station, k);
      ++switchedOff;
    }
  }
  return switchedOff;
}

bool OutsideCalibrationRanges(const TCalibStation& station, int k) {
  const float c = station.fPmt[k].fPmtParamC;
  const float b = station.fPmtCalib->fPmtParamB[k];
  const float a = station.fPmtCalib->fPmtParamA[k];
  return c < kParamCLow || c > kParamCHigh || b < kParamBLow || b > kParamBHigh || a > kParamAHigh;
}

// After the PMTs of a station were examined: true when none is left in use
// (the station is to be rejected); otherwise a station that lost a PMT has
// its signal recomputed from the others.
bool SettleHasNoPmt(TCalibStation& station, bool switchedOff) {
  const unsigned short* inUse = station.fPmtCalib->fPmtInUse;
  if (inUse[0] == 0 && inUse[1] == 0 && inUse[2] == 0) return true;
  if (switchedOff) {
    static_cast<TTraceData&>(station).fSignalTrace.clear();
    station.Signal();
  }
  return false;
}

// Xbee radio modules: each station is rejected within its window of GPS
// seconds, both bounds included.
struct XbeeWindow {
  unsigned id;
  unsigned first;
  unsigned last;
};
constexpr XbeeWindow kXbeeWindows[] = {
    // 2009-05-18 00:00:01 to 2010-06-30 23:59:59
    {1570, 926640001, 961977599},
    {1764, 926640001, 961977599},
    // 2009-05-18 00:00:01 to 2010-06-10 23:59:59
    {1574, 926640001, 960249599},
    {1622, 926640001, 960249599},
    {1773, 926640001, 960249599},
    // 2010-06-14 00:00:01 to 2011-05-27 23:59:59
    {1810, 960508801, 990575999},
    {1813, 960508801, 990575999},
    {1816, 960508801, 990575999},
    // 2010-06-30 00:00:01 to 2011-05-27 23:59:59
    {1811, 961891201, 990575999},
    {1812, 961891201, 990575999},
    // 2010-12-17 00:00:01 to 2011-05-27 23:59:59
    {1826, 976579201, 990575999},
    {1827, 976579201, 990575999},
};

// The window of station `id` that holds `second`; null when none does.
const XbeeWindow* ActiveXbee(unsigned id, unsigned second) {
  const auto window = std::find_if(std::begin(kXbeeWindows), std::end(kXbeeWindows), [=](const XbeeWindow& w) {
    return w.id == id && w.first <= second && second <= w.last;
  });
  return window == std::end(kXbeeWindows) ? nullptr : window;
}

}  // namespace

void TVuEvent::CheckT2() {
  RejectWithoutT2(*this, &ObriStation::fT2Life, TVuStep::kT2Check);
  if (fT3.fSecond > kLastPre2006Second) return;
  Mover(*this, TVuStep::kT2Pre2006)
      .MoveIf(
          fRejectedStations, fSecondaryStations,
          [](const TCalibStation* station) {
            return station->id() >= kFirstReturnedId && station->fT2Life == kReturnedT2Life;
          },
          [second = fT3.fSecond](const TCalibStation&) { return vu::T2Pre2006Reason(second); });
}

void TVuEvent::CheckT2CommsCrisis() {
  RejectWithoutT2(*this, &ObriStation::fT2LifeCommsCrisis, TVuStep::kT2CheckCrisis);
}

void TVuEvent::QualityCuts() {
  if (fQualityCutCount != 0) return;
  const auto noPmtLeft = [this](TCalibStation* station) {
    const short good = station->fPmtQuality->fPmtGoodMask;
    const short good2 = station->fPmtQuality->fPmtGoodMask2;
    const int zeros = ZeroBits(good) + ZeroBits(good2);
    if (zeros == 3) return false;
    if (zeros > 3) {
      // One unformatted write: it only reads the stream's own state, so a
      // caller that runs events on several threads may route each thread's
      // output through a stream buffer of its own making.
      const std::string line = "error mask " + std::to_string(fErrorMask) + "\n";
      std::cout.write(line.data(), static_cast<std::streamsize>(line.size())).flush();
    }
    int switchedOff = 0;
    if (good <= kLargestAppliedMask) switchedOff += ApplyPmtMask(*station, good);
    if (good2 <= kLargestAppliedMask && AnyPmtFlag(*station)) switchedOff += ApplyPmtMask(*station, good2);
    fQualityCutCount += switchedOff;
    if (!SettleHasNoPmt(*station, switchedOff > 0)) return false;
    fQualityCutRemoved = true;
    return true;
  };
  Mover(*this, TVuStep::kPmtQuality).MoveIf(fCandidateStations, fRejectedStations, noPmtLeft, vu::PmtQualityReason);
}

// Once the range cuts were applied (count above 100) nothing more is
// switched off, but a candidate without a PMT in use is still rejected: a
// later Init sorts such a station back among the candidates.
void TVuEvent::MoreQualityCuts() {
  const bool rangeCutsApplied = fQualityCutCount > kRangeCutsApplied;
  const auto cutsApply = [rangeCutsApplied](const TCalibStation& station) {
    return !rangeCutsApplied && AnyPmtFlag(station);
  };
  const auto noPmtLeft = [this, cutsApply](TCalibStation* station) {
    int switchedOff = 0;
    if (cutsApply(*station)) {
      for (int k = 0; k < kPmts; ++k) {
        if (station->fPmtCalib->fPmtInUse[k] != 0 && OutsideCalibrationRanges(*station, k)) {
          SwitchOff(*station, k);
          ++switchedOff;
        }
      }
    }
    fQualityCutCount += kRangeCutWeight * switchedOff;
    if (!SettleHasNoPmt(*station, switchedOff > 0)) return false;
    fQualityCutRemoved = true;
    return true;
  };
  const auto reason = [cutsApply](const TCalibStation& station) {
    return vu::CalibrationRangeReason(station, cutsApply(station), kParamCLow, kParamCHigh, kParamBLow, kParamBHigh,
                                      kParamAHigh);
  };
  Mover(*this, TVuStep::kCalibrationRange).MoveIf(fCandidateStations, fRejectedStations, noPmtLeft, reason);
}

// Every PMT, in use or not, follows the non-raining mask: a PMT switched off
// by the quality cuts may come back.
void TVuEvent::UseNonRainingOnly() {
  const auto noPmtLeft = [](TCalibStation* station) {
    const short nonRaining = station->fPmtQuality->fPmtNonRainingMask;
    if (nonRaining > kLargestAppliedMask) return false;
    bool switchedOff = false;
    for (int k = 0; k < kPmts; ++k) {
      if (PmtAllowed(*station, nonRaining, k)) {
        station->fPmtCalib->fPmtInUse[k] = 1;
      } else {
        SwitchOff(*station, k);
        switchedOff = true;
      }
    }
    return SettleHasNoPmt(*station, switchedOff);
  };
  Mover(*this, TVuStep::kNonRaining).MoveIf(fCandidateStations, fRejectedStations, noPmtLeft, vu::NonRainingReason);
}

// Stations are compared by id: the first record of an id among the
// candidates, then among the secondaries, stays.
void TVuEvent::RemoveDuplicatedStations() {
  Mover move(*this, TVuStep::kDuplicate);
  if (kVu::LiteralSearchInUse)
    vu::RemoveDuplicatesLiteral(*this, move);
  else
    vu::RemoveDuplicatesFast(*this, move);
}

void vu::RemoveDuplicatesLiteral(TVuEvent& event, Mover& move) {
  const auto rejectSecondariesWithIdOf = [&move, &event](const TCalibStation* kept, TVuList keptIn) {
    move.MoveIf(
        event.fSecondaryStations, event.fRejectedStations,
        [id = kept->fId](const TCalibStation* station) { return station->fId == id; },
        [keptIn](const TCalibStation& station) { return vu::DuplicateReason(station.fId, keptIn); });
  };
  for (const TCalibStation* candidate : event.fCandidateStations)
    rejectSecondariesWithIdOf(candidate, TVuList::kCandidate);
  move.DropRepeatedIds(event.fCandidateStations);
  move.DropRepeatedIds(event.fSecondaryStations);
  for (const TCalibStation* accidental : event.fAccidentalStations)
    rejectSecondariesWithIdOf(accidental, TVuList::kAccidental);
}

// The condition looks at the station alone, so the fast strategy moves the
// same stations in one pass over each list.
void TVuEvent::RemoveXbee() {
  const unsigned second = fT3.fSecond;
  const auto activeXbee = [second](const TCalibStation* station) {
    return ActiveXbee(station->fId, second) != nullptr;
  };
  const auto reason = [second](const TCalibStation& station) {
    const XbeeWindow& window = *ActiveXbee(station.fId, second);
    return vu::RadioModuleReason(station.fId, window.first, window.last);
  };
  Mover move(*this, TVuStep::kRadioModule);
  for (StationList* list : {&fCandidateStations, &fSecondaryStations}) {
    if (kVu::LiteralSearchInUse)
      move.MoveIf(*list, fRejectedStations, activeXbee, reason);
    else
      move.MoveWhere(*list, fRejectedStations, activeXbee, reason);
  }
}
