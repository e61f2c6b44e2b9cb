// The move observer: names of the lists and steps, the telling of each move,
// and the reason texts of the steps.
#include "LonelyStations.h"
#include "MoveReasons.h"
#include "StationGeometry.h"
#include "StationList.h"
#include "TSeed.h"
#include "TVuEvent.h"
#include "TVuMoveObserver.h"
#include "VersionCheck.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <utility>

// The switch has no default case, so a compiler that checks enum switches can point out an
// enumerator added to TVuList without a name here.
const char* TVuListName(TVuList list) {
  switch (list) {
    case TVuList::kNone: return "none";
    case TVuList::kCandidate: return "candidate";
    case TVuList::kSecondary: return "secondary";
    case TVuList::kRejected: return "rejected";
    case TVuList::kAccidental: return "accidental";
    case TVuList::kLonely: return "lonely";
  }
  // Reached for a value outside the enumerators, such as one cast from an integer; it reads as
  // "none".
  return "none";
}

const char* TVuStepName(TVuStep step) {
  switch (step) {
    case TVuStep::kStatus: return "status";
    case TVuStep::kT2Check: return "t2-check";
    case TVuStep::kT2CheckCrisis: return "t2-check-crisis";
    case TVuStep::kT2Pre2006: return "t2-pre-2006";
    case TVuStep::kPmtQuality: return "pmt-quality";
    case TVuStep::kCalibrationRange: return "calibration-range";
    case TVuStep::kNonRaining: return "non-raining";
    case TVuStep::kDuplicate: return "duplicate";
    case TVuStep::kRadioModule: return "radio-module";
    case TVuStep::kNewTriggerKind: return "new-trigger-kind";
    case TVuStep::kExternalTrigger: return "external-trigger";
    case TVuStep::kLightning: return "lightning";
    case TVuStep::kBadStation: return "bad-station";
    case TVuStep::kAltitude: return "altitude";
    case TVuStep::kNoSeedTriplet: return "no-seed-triplet";
    case TVuStep::kSecondaryOffAxis: return "secondary-off-axis";
    case TVuStep::kOffFront: return "off-front";
    case TVuStep::kLonely: return "lonely";
    case TVuStep::kTopDownExcluded: return "topdown-excluded";
    case TVuStep::kOffSeedFront: return "off-seed-front";
    case TVuStep::kExperimentalLonely: return "experimental-lonely";
    case TVuStep::kNoPhysicsSeed: return "no-physics-seed";
  }
  // A value that matches no case gives an empty name, whereas an unmatched list gives "none".
  return "";
}

namespace vu {

// Lists are told apart by address, not by content: the argument has to be the event's own member,
// and a copy holding the same stations gives kNone.
TVuList Mover::ListOf(const StationList& list) const {
  if (&list == &fEvent.fCandidateStations) return TVuList::kCandidate;
  if (&list == &fEvent.fSecondaryStations) return TVuList::kSecondary;
  if (&list == &fEvent.fRejectedStations) return TVuList::kRejected;
  if (&list == &fEvent.fAccidentalStations) return TVuList::kAccidental;
  if (&list == &fEvent.fLonelyStations) return TVuList::kLonely;
  return TVuList::kNone;
}

// The observer is used without a null check, so the caller must already know that there is one.
// The TVuMove is a temporary that ends when Moved returns; an observer that wants to keep it has
// to copy it.
void Mover::Report(const TCalibStation& station, TVuList from, TVuList to, std::string reason) const {
  fObserver->Moved(TVuMove{&station, from, to, fStep, std::move(reason)});
}

namespace {

// Declared apart from the definition to carry the attribute, which lets the compiler check the
// arguments (from the second on) against the format string as it does for printf.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Formats into a stack buffer first, and a second time into the string itself when the result is
// too long for that buffer.
std::string Format(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  char small[256];
  // vsnprintf uses up the argument list it is given, so the first pass works on a copy and leaves
  // `arguments` intact for a second pass.
  va_list copy;
  va_copy(copy, arguments);
  const int length = std::vsnprintf(small, sizeof small, format, copy);
  va_end(copy);
  std::string text;
  // A negative length means that formatting failed; the text is then empty.
  if (length < 0) {
    text.clear();
  } else if (static_cast<std::size_t>(length) < sizeof small) {
    // The length leaves out the terminating null: 255 characters still fit the 256 bytes, while
    // 256 characters take the second pass.
    text.assign(small, static_cast<std::size_t>(length));
  } else {
    // One character more than the text, because vsnprintf also writes a terminating null; the
    // resize after it drops that character again.
    text.resize(static_cast<std::size_t>(length) + 1);
    std::vsnprintf(text.data(), text.size(), format, arguments);
    text.resize(static_cast<std::size_t>(length));
  }
  va_end(arguments);
  return text;
}

// A value equal to the limit is a side of its own, 0, so text that rounds onto the limit counts as
// different from a value just beside it. NaN also gives 0, which is why Shown deals with it
// beforehand.
int Side(double value, double limit) {
  return value < limit ? -1 : value > limit ? 1 : 0;
}

// `value` with `digits` decimals, or more where that rounding would put it
// on another side of one of the `limits` than it lies: the text shows why
// the cut failed.  "not a number" for NaN.
std::string Shown(double value, std::initializer_list<double> limits, int digits = 0) {
  if (std::isnan(value)) return "not a number";
  // Adds one decimal at a time. With limit 1000 and no decimals asked for, 999.7 first gives
  // "1000", which lies on the limit instead of below it, so the next try gives "999.7". Without
  // limits the first rounding is taken.
  for (int p = digits; p <= 6; ++p) {
    std::string text = Format("%.*f", p, value);
    // The text is read back so that the comparison uses the number a reader sees, not the one in
    // memory.
    const double shown = std::strtod(text.c_str(), nullptr);
    bool same = true;
    for (const double limit : limits) same = same && Side(shown, limit) == Side(value, limit);
    if (same) return text;
  }
  // Six decimals were not enough to keep the side; 17 significant digits give back exactly the
  // same double.
  return Format("%.17g", value);
}

// A limit as written in the cut: no decimals unless it has some.
std::string Limit(double limit) {
  // %g keeps six significant digits and drops trailing zeros: 1700 gives "1700", 0.5 gives "0.5",
  // and 1000000 gives "1e+06".
  return Format("%g", limit);
}

// Zero takes the plural too, as in "0 candidates".
const char* Plural(std::size_t n) {
  return n == 1 ? "" : "s";
}

// The needed counts, 1 and 2, are written into the text and must agree with the test in
// HasCloseNeighboursLiteral and CloseNeighbours::Add. The strings from Limit live until the whole
// call has ended, so their c_str() pointers hold while Format reads them.
std::string NeighbourText(const CloseNeighbourCounts& counts, double nearDistance, double farDistance) {
  return Format("%u candidate%s within %s m (needs 1), %u within %s m (needs 2)", counts.fNear,
                Plural(counts.fNear), Limit(nearDistance).c_str(), counts.fFar, Limit(farDistance).c_str());
}

// Reads through both fPmtQuality and fPmtCalib, so the station must have both. The masks are
// printed as decimal numbers.
std::string PmtMasks(const TCalibStation& station) {
  return Format("quality masks %d and %d, PMT mask %d", station.fPmtQuality->fPmtGoodMask,
                station.fPmtQuality->fPmtGoodMask2, station.fPmtCalib->fPmtMask);
}

// Round brackets because the window is open: a residual equal to either end lies outside, as in
// the test of OffFrontReason.
std::string Window(double low, double high) {
  return "(" + Limit(low) + ", " + Limit(high) + ") ns";
}

// `relation` is the word between distance and limit: 1500.2 with limit 1500 and "beyond" gives
// "1500.2 m from the axis, beyond 1500 m". A distance that is NaN gets its own wording, without
// relation or limit.
std::string AxisText(double axisDistance, double limit, const char* relation) {
  if (std::isnan(axisDistance)) return "distance from the axis not a number (no physical direction)";
  return Shown(axisDistance, {limit}) + " m from the axis, " + relation + " " + Limit(limit) + " m";
}

}  // namespace

std::string Mover::RepeatedIdReason(unsigned id) {
  return Format("an earlier record of id %u stands in the same list", id);
}

// Goes by fError as it stands at the call, so the code must not be changed before the reason is
// built. The 777 in the text is spelled out and has to follow kTopDownExcluded if that changes.
std::string StatusReason(const TCalibStation& station) {
  switch (station.fError) {
    case 1: return "status code 1: not alive in the station status of the event second";
    case 2:
      if (station.fTriggerTag != 0) return Format("status code 2, trigger tag %u: set aside", station.fTriggerTag);
      return "status code 2 without a trigger tag";
    case 7: return "status code 7: not reported alive by the station status";
    case TVuEvent::kTopDownExcluded: return "status code 777: taken away by an earlier top-down selection";
    default: return Format("status code %u", station.fError);
  }
}

std::string NoT2ActivityReason(bool commsCrisis) {
  return commsCrisis ? "no T2 activity in the communications crisis (fT2LifeCommsCrisis 0)"
                     : "no T2 activity (fT2Life 0)";
}

std::string T2Pre2006Reason(unsigned second) {
  return Format("T2 activity 1 (fT2Life) at GPS second %u, before 2006: set aside as secondary", second);
}

std::string PmtQualityReason(const TCalibStation& station) {
  return "no PMT left in use after the " + PmtMasks(station);
}

std::string CalibrationRangeReason(const TCalibStation& station, bool rangeCutsApplied, float paramCLow,
                                   float paramCHigh, float paramBLow, float paramBHigh, float paramAHigh) {
  // The ranges had no part in this removal, so no parameter is compared with them.
  if (!rangeCutsApplied) return "no PMT in use";
  std::string text = "no PMT left in use:";
  for (int k = 0; k < 3; ++k) {
    const double c = station.fPmt[k].fPmtParamC;
    const double b = station.fPmtCalib->fPmtParamB[k];
    const double a = station.fPmtCalib->fPmtParamA[k];
    std::string why;
    // Names the first range that fails, in the order c, b, a, even if a later one fails as well.
    // Values equal to a limit pass, hence the square brackets. With an upper limit of 5, a value
    // of 5.02 is shown as "5.02", since "5.0" would seem to pass.
    if (c < paramCLow || c > paramCHigh)
      why = "param_c " + Shown(c, {paramCLow, paramCHigh}, 1) + " outside [" + Limit(paramCLow) + ", " +
            Limit(paramCHigh) + "]";
    else if (b < paramBLow || b > paramBHigh)
      why = "param_b " + Shown(b, {paramBLow, paramBHigh}, 1) + " outside [" + Limit(paramBLow) + ", " +
            Limit(paramBHigh) + "]";
    else if (a > paramAHigh)
      why = "param_a " + Shown(a, {paramAHigh}, 1) + " above " + Limit(paramAHigh);
    else
      why = "off already";
    // PMTs are numbered from 1 in the text and from 0 in the arrays; the comma goes before the
    // second and third entries.
    text += Format("%s PMT %d %s", k == 0 ? "" : ",", k + 1, why.c_str());
  }
  return text;
}

std::string NonRainingReason(const TCalibStation& station) {
  return Format("no PMT left that is not raining (non-raining mask %d, PMT mask %d)",
                station.fPmtQuality->fPmtNonRainingMask, station.fPmtCalib->fPmtMask);
}

// "accidental" is the one list name that begins with a vowel.
std::string DuplicateReason(unsigned id, TVuList other) {
  return Format("id %u is also %s %s station", id, other == TVuList::kAccidental ? "an" : "a", TVuListName(other));
}

std::string RadioModuleReason(unsigned id, unsigned first, unsigned last) {
  return Format("id %u carries a radio module, rejected from GPS second %u to %u", id, first, last);
}

std::string NewTriggerKindReason(unsigned triggerBits, unsigned maskA, unsigned maskB) {
  return Format("trigger word 0x%x: no bit of 0x%x or 0x%x (the newer trigger kinds are not in use)", triggerBits,
                maskA, maskB);
}

std::string ExternalTriggerReason(unsigned triggerBits) {
  return Format("trigger word 0x%x: external trigger", triggerBits);
}

std::string LightningReason(unsigned seenBy) {
  return Format("lightning in the event (seen by station %u)", seenBy);
}

std::string BadStationReason(unsigned id) {
  return Format("id %u is on the bad-station list", id);
}

// With a lowest altitude of 1400, a station at 1399.97 is shown as "1399.97", because one decimal
// would give "1400.0" and hide why it failed.
std::string AltitudeReason(double altitude, double lowest) {
  return "altitude " + Shown(altitude, {lowest}, 1) + " m, below " + Limit(lowest) + " m";
}

std::string NoSeedTripletReason(std::size_t candidates) {
  return Format("no seed triplet (compact, time-compatible, with a signal) among the %zu candidate%s", candidates,
                Plural(candidates));
}

// Tests both cuts again and names each one that failed, joined by "; ". The text is empty if
// neither failed.
std::string OffFrontReason(double residual, double windowLow, double windowHigh, double axisDistance,
                           double maxAxisDistance) {
  std::string text;
  // Written as a negated "inside" so that a residual that is NaN counts as outside and is
  // reported.
  if (!(windowLow < residual && residual < windowHigh))
    text = "time residual " + Shown(residual, {windowLow, windowHigh}) + " ns outside " +
           Window(windowLow, windowHigh);
  // Negated for the same reason: a NaN axis distance fails the cut and gets its wording from
  // AxisText.
  if (maxAxisDistance > 0 && !(axisDistance < maxAxisDistance))
    text += (text.empty() ? "" : "; ") + AxisText(axisDistance, maxAxisDistance, "limit");
  return text;
}

std::string SecondaryOffAxisReason(double axisDistance, double maxSecondaryAxisDistance) {
  return AxisText(axisDistance, maxSecondaryAxisDistance, "beyond");
}

// Counts neighbours in the list as it stands at the call, so it has to run while the station is
// still at `position`; after the removal another station, or none, stands there.
std::string LonelyReason(const std::vector<TCalibStation*>& list, std::size_t position, double nearDistance,
                         double farDistance) {
  return NeighbourText(CountCloseNeighbours(list, position, nearDistance, farDistance), nearDistance, farDistance);
}

std::string TopDownExcludedReason(const TVuEvent& event, const TCalibStation& station) {
  std::size_t remaining = 0;
  // Adds 1 for each candidate with status code 0. Excluded stations may still be in the list, but
  // their nonzero code keeps them out of the count.
  for (const TCalibStation* candidate : event.fCandidateStations) remaining += candidate->fError == 0;
  return "signal " + Shown(station.fSignal, {}, 1) +
         Format(" VEM: taken away so that the other %zu candidate%s form one shower", remaining, Plural(remaining));
}

std::string OffSeedFrontReason(double residual, double windowLow, double windowHigh) {
  return "time residual " + Shown(residual, {windowLow, windowHigh}) + " ns outside " +
         Window(windowLow, windowHigh) + " of the best seed's front";
}

std::string NoPhysicsSeedReason(const TVuEvent& event) {
  // Has to come first, since back() on an empty vector is undefined.
  if (event.fSeeds.empty()) return "no seed: no compact, time-compatible triplet of candidates";
  // TSeed::IsPhysics: all three of trigger type 3 or more, or more than
  // three candidates within 4 crowns of the seed.
  const TSeed& best = event.fSeeds.back();
  std::size_t near = 0;
  // DistInCrown is asked by position in the candidate list, so the list must still be in the order
  // the seed refers to.
  for (std::size_t index = 0; index < event.fCandidateStations.size(); ++index)
    near += best.DistInCrown(static_cast<unsigned>(index)) <= 4;
  return Format("the best seed is no physics event: not all three of its stations of trigger type 3 or more, and "
                "%zu candidate%s within 4 crowns of it (needs 4)",
                near, Plural(near));
}

// Gives the neighbour counts, then follows the zenith angle: above `inclined` the station is set
// aside, up to `moderatelyInclined` it is not, and in between its axis distance decides. This
// relies on `inclined` being the larger of the two angles.
std::string ExperimentalLonelyReason(const TVuEvent& event, std::size_t position, double nearDistance,
                                     double farDistance, double axisDistance, double zenith, double inclined,
                                     double moderatelyInclined) {
  const TCalibStation& station = *event.fCandidateStations[position];
  std::string text =
      NeighbourText(CountCloseNeighbours(event.fCandidateStations, position, nearDistance, farDistance),
                    nearDistance, farDistance) +
      "; ";
  // Every comparison with NaN is false, so without this return such an angle would be reported as
  // not above the moderate limit.
  if (std::isnan(zenith)) return text + "zenith angle not a number";
  const std::string angle = "zenith " + Shown(zenith, {inclined, moderatelyInclined}, 1) + "°";
  if (zenith > inclined) return text + angle + ", above " + Limit(inclined) + "°: set aside";
  // An angle equal to the limit belongs here, and no axis distance is needed for it.
  if (!(zenith > moderatelyInclined)) return text + angle + ", not above " + Limit(moderatelyInclined) + "°";
  const TShowerParams& shower = event.fShowerParams;
  // The position is taken relative to the shower core, since the axis passes through the core
  // along the direction given by fU and fV.
  const double axis =
      std::sqrt(SquaredAxisDistance(station.fX - shower.fXCore, station.fY - shower.fYCore, shower.fU, shower.fV));
  // A station exactly at the limit is not within it. A NaN distance also fails this test and goes
  // to the last return, where AxisText says that it is not a number.
  if (axisDistance > axis)
    return text + angle + ", above " + Limit(moderatelyInclined) + "°, and " +
           AxisText(axis, axisDistance, "within") + ": set aside";
  return text + angle + ", above " + Limit(moderatelyInclined) + "°, but " +
         AxisText(axis, axisDistance, "not within");
}

}  // namespace vu
