// Top-down selection: start from every candidate station and take the
// weakest ones away until the rest forms one shower.  The geometric tests
// (core, distance from the axis, alignment), the plane-front time test, the
// three-station rule, the pattern check and the whole selection.  The
// search over the sets of stations to exclude has two strategies
// (TopDownSearchLiteral.cpp, TopDownSearchFast.cpp), chosen here.
//
// During the search the candidate list is never reordered or shortened: a
// station is taken out of consideration by marking its fError with
// kTopDownExcluded and put back by resetting it to 0, so that each trial
// costs no allocation and fSignalOrder stays valid.
#include "MoveReasons.h"
#include "SignalOrder.h"
#include "StationGeometry.h"
#include "StationList.h"
#include "TVuEvent.h"
#include "TopDownSearch.h"
#include "TopDownState.h"
#include "kVu.h"
#include "VersionCheck.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <utility>
#include <vector>

thread_local bool vu::gLastTimingIteration = false;

namespace {

constexpr unsigned kExcluded = TVuEvent::kTopDownExcluded;

using vu::kSquaredAxisDistancePerStation;
using vu::kResidualLimitPerStation;
using vu::kRootLimitPerStation;
using vu::kSmallestTolerance;
using vu::kFewestPatternStations;

// Alignment: spread along, or else across, the long axis of the pattern.
constexpr double kAlignedSpread = 300;  // m
// Curvature of the shower front.
constexpr double kFrontCurvature = 0.00014;  // 1/m

// Three-station rule.
constexpr double kTotLikeSignalToPeak = 1.6;
constexpr double kSmallestTriangleArea = 2e5;   // m^2
constexpr double kLargestTriangleArea = 1.2e6;  // m^2
constexpr double kLargestSquaredSide = 9.61e6;  // m^2, (3100 m)^2

// Lonely-station removal of the top-down selection, on every grid.
constexpr double kLonelyNearDistance = 1800;  // m
constexpr double kLonelyFarDistance = 5000;   // m

// Most stations the selection takes away, and the fewest it leaves.
constexpr std::size_t kMostExcludedStations = 9;

bool IsUnmarked(const TCalibStation* station) {
  return station->fError == 0;
}

bool IsExcluded(const TCalibStation* station) {
  return station->fError == kExcluded;
}

// Cosine of the zenith angle of (fU, fV): 0 when the radicand is not
// positive, so also when it is not a number.
double ZenithCosine(const TShowerParams& params) {
  const double radicand = 1 - params.fU * params.fU - params.fV * params.fV;
  return radicand > 0 ? std::sqrt(radicand) : 0;
}

double SquaredDistance(const TCalibStation& a, const TCalibStation& b) {
  const double dx = a.fX - b.fX;
  const double dy = a.fY - b.fY;
  return dx * dx + dy * dy;
}

// A time-over-threshold station, or one whose signal is broad for its peak.
bool IsTotLike(const TCalibStation& station) {
  const float signalToPeak = station.fSignal / station.fPeak;
  return station.IsTOT() || static_cast<double>(signalToPeak) > kTotLikeSignalToPeak;
}

}  // namespace

namespace vu {

namespace {

// The values of the candidates that the pattern check reads, straight from
// the stations.
struct LiveValues {
  const std::vector<TCalibStation*>& fCandidates;
  double X(std::size_t i) const { return fCandidates[i]->fX; }
  double Y(std::size_t i) const { return fCandidates[i]->fY; }
  double Z(std::size_t i) const { return fCandidates[i]->fZ; }
  // Marked kTopDownExcluded (left out of the core), or marked at all (left
  // out of the fits and the space test).
  bool Excluded(std::size_t i) const { return IsExcluded(fCandidates[i]); }
  bool Marked(std::size_t i) const { return !IsUnmarked(fCandidates[i]); }
  // Cube root of the signal, the logarithm in single precision; a zero
  // signal weighs nothing.
  double Weight(std::size_t i) const { return CoreWeight(*fCandidates[i]); }
  double Seconds(std::size_t i) const { return StationTimeSeconds(*fCandidates[i]); }
  double Nanoseconds(std::size_t i) const { return StationTimeNs(*fCandidates[i]); }
  // The height correction of TopDownIsGoodTimeConfig.
  void PrepareCorrection(const TShowerParams&) {}
  double Correction(const TVuEvent& event, std::size_t i, int correction) const {
    const int index = static_cast<int>(i);
    return correction == 1   ? event.TopDownCorrectTimeAltitude(index)
           : correction == 2 ? event.TopDownCorrectTimeAltitudeCurv(index)
                             : 0.0;
  }
};

// The same values from a table made once per search.  The height
// correction's zenith cosine depends only on the direction, which no
// station of the loop changes: it is formed once per fit.
struct TabledValues {
  // The candidates' marks, read once per check (no step of it changes them).
  enum Status : unsigned char { kUnmarked, kExcludedMark, kOtherMark };
  const std::vector<PatternStation>& fStations;
  const unsigned char* fStatus;
  double fCosine = 0;
  bool Excluded(std::size_t i) const { return fStatus[i] == kExcludedMark; }
  bool Marked(std::size_t i) const { return fStatus[i] != kUnmarked; }
  double X(std::size_t i) const { return fStations[i].fX; }
  double Y(std::size_t i) const { return fStations[i].fY; }
  double Z(std::size_t i) const { return fStations[i].fZ; }
  double Weight(std::size_t i) const { return fStations[i].fWeight; }
  double Seconds(std::size_t i) const { return fStations[i].fSeconds; }
  double Nanoseconds(std::size_t i) const { return fStations[i].fNanoseconds; }
  void PrepareCorrection(const TShowerParams& params) { fCosine = ZenithCosine(params); }
  double Correction(const TVuEvent& event, std::size_t i, int correction) const {
    // Only the check's own corrections, none or the height (1).
    if (correction == 0) return 0.0;
    return (fStations[i].fZ - event.fShowerParams.fZCore) * fCosine / kSpeedOfLight;
  }
};

template <typename Values>
void EstimateCore(TVuEvent& event, const Values& values) {
  TShowerParams& params = event.fShowerParams;
  const std::vector<TCalibStation*>& candidates = event.fCandidateStations;
  // The sums in registers, the same operations in the same order.
  double x = 0, y = 0, z = 0, time = 0;
  double weights = 0;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    if (values.Excluded(i)) continue;
    const double weight = values.Weight(i);
    x += weight * values.X(i);
    y += weight * values.Y(i);
    z += weight * values.Z(i);
    time += weight * values.Seconds(i);
    weights += weight;
  }
  params.fXCore = x / weights;
  params.fYCore = y / weights;
  params.fZCore = z / weights;
  params.fCoreTime = time * 1e9 / weights;
}

template <typename Values>
bool IsGoodSpaceConfig(const TVuEvent& event, const Values& values) {
  const std::vector<TCalibStation*>& candidates = event.fCandidateStations;
  // The limit counts marked stations too.  Below two candidates the count
  // wraps round and the limit becomes huge: nothing can fail it.
  const unsigned beyondTwo = static_cast<unsigned>(candidates.size()) - 2u;
  const double limit = beyondTwo * kSquaredAxisDistancePerStation;
  const TShowerParams& params = event.fShowerParams;
  for (std::size_t i = candidates.size(); i-- > 0;) {
    if (values.Marked(i)) continue;
    const double r2 = SquaredAxisDistance(values.X(i) - params.fXCore, values.Y(i) - params.fYCore, params.fU, params.fV);
    if (r2 > limit) return false;
  }
  return true;
}

}  // namespace

}  // namespace vu

namespace vu {

std::vector<unsigned> SignalOrderLiteral(const std::vector<float>& signals) {
  std::vector<unsigned> order;
  const std::size_t n = signals.size();
  for (std::size_t position = 0; position < n; ++position) order.push_back(static_cast<unsigned>(position));
  // Each new entry sinks towards the front past every entry whose signal is
  // not smaller; the pass always runs to the front.  A signal that is not a
  // number compares false and stays where it is.
  for (std::size_t a = 1; a < n; ++a) {
    for (std::size_t p = a; p >= 1; --p) {
      if (signals[order[p - 1]] >= signals[order[p]]) std::swap(order[p - 1], order[p]);
    }
  }
  return order;
}

}  // namespace vu

void TVuEvent::OrderStationsBySignals() {
  std::vector<float> signals;
  signals.reserve(fCandidateStations.size());
  for (const TCalibStation* station : fCandidateStations) signals.push_back(station->fSignal);
  // The passes cost less than the counting trees up to some tens of
  // candidates.
  constexpr std::size_t kFewCandidates = 48;
  fSignalOrder = kVu::LiteralSearchInUse || signals.size() <= kFewCandidates ? vu::SignalOrderLiteral(signals)
                                                                              : vu::SignalOrderFast(signals);
}

void TVuEvent::TopDownEstimateCore() {
  vu::EstimateCore(*this, vu::LiveValues{fCandidateStations});
}

bool TVuEvent::TopDownIsGoodSpaceConfig() const {
  return vu::IsGoodSpaceConfig(*this, vu::LiveValues{fCandidateStations});
}

bool TVuEvent::TopDownIsAligned() const {
  if (fCandidateStations.empty()) return true;
  unsigned n = 0;
  double sumX = 0;
  double sumY = 0;
  for (const TCalibStation* station : fCandidateStations) {
    if (!IsUnmarked(station)) continue;
    ++n;
    sumX += station->fX;
    sumY += station->fY;
  }
  if (n == 0) return true;
  const double meanX = sumX / n;
  const double meanY = sumY / n;

  double sxx = 0;
  double syy = 0;
  double sxy = 0;
  for (const TCalibStation* station : fCandidateStations) {
    if (!IsUnmarked(station)) continue;
    const double dx = station->fX - meanX;
    const double dy = station->fY - meanY;
    sxx += dx * dx;
    syy += dy * dy;
    sxy += dx * dy;
  }
  // Direction of the long axis of the pattern.
  const double theta = 0.5 * std::atan2(2 * sxy, sxx - syy);
  const double cosTheta = std::cos(theta);
  const double sinTheta = std::sin(theta);

  double along = 0;
  double across = 0;
  for (const TCalibStation* station : fCandidateStations) {
    if (!IsUnmarked(station)) continue;
    const double dx = station->fX - meanX;
    const double dy = station->fY - meanY;
    const double a = dx * cosTheta + dy * sinTheta;
    const double b = dx * sinTheta - dy * cosTheta;
    along += a * a;
    across += b * b;
  }
  // Roots of sums, not of means: the spreads grow with the station count.
  if (std::sqrt(along) < kAlignedSpread) return true;
  return std::sqrt(across) < kAlignedSpread;
}

double TVuEvent::TopDownCorrectTimeAltitude(int position) const {
  if (position < 0 || static_cast<std::size_t>(position) >= fCandidateStations.size())
    return std::numeric_limits<double>::quiet_NaN();
  const TCalibStation& station = *fCandidateStations[static_cast<std::size_t>(position)];
  const double w = ZenithCosine(fShowerParams);
  return (station.fZ - fShowerParams.fZCore) * w / vu::kSpeedOfLight;
}

double TVuEvent::TopDownCorrectTimeAltitudeCurv(int position) const {
  if (position < 0 || static_cast<std::size_t>(position) >= fCandidateStations.size())
    return std::numeric_limits<double>::quiet_NaN();
  const TCalibStation& station = *fCandidateStations[static_cast<std::size_t>(position)];
  const TShowerParams& params = fShowerParams;
  const double w = ZenithCosine(params);
  const double r2 = vu::SquaredAxisDistance(station.fX - params.fXCore, station.fY - params.fYCore, params.fU, params.fV);
  return ((station.fZ - params.fZCore) * w - 0.5 * kFrontCurvature * w * r2) / vu::kSpeedOfLight;
}

namespace vu {

namespace {

// The plane-front fit and test of TopDownIsGoodTimeConfig; `wrote` tells
// whether the fit wrote fPlaneTime, fU and fV.
template <typename Values>
bool FitFront(TVuEvent& event, int correction, bool& wrote, Values values) {
  const double c = kSpeedOfLight;
  TShowerParams& params = event.fShowerParams;
  const std::vector<TCalibStation*>& candidates = event.fCandidateStations;
  wrote = false;

  // Sums of the normal equations of the plane T = a0 + a1 X + a2 Y.
  unsigned count = 0;
  double sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0, st = 0, sxt = 0, syt = 0;
  values.PrepareCorrection(params);
  for (std::size_t position = 0; position < candidates.size(); ++position) {
    if (values.Marked(position)) continue;
    const double k = values.Correction(event, position, correction);
    const double x = values.X(position) - params.fXCore;
    const double y = values.Y(position) - params.fYCore;
    const double t = (values.Nanoseconds(position) - params.fCoreTime) + k;
    ++count;
    sx += x;
    sy += y;
    sxx += x * x;
    syy += y * y;
    sxy += x * y;
    st += t;
    sxt += x * t;
    syt += y * t;
  }
  // Fewer than three stations determine no plane, even when rounding leaves
  // the determinant below slightly off zero.
  if (count < kFewestPatternStations) return false;

  // Cramer's rule.
  const double n = count;
  const double e = n * syy - sy * sy;
  const double f = sx * sy - n * sxy;
  const double g = sxy * sy - sx * syy;
  const double l = sxy * sx - sy * sxx;
  const double determinant = sxx * e + sxy * f + sx * g;
  if (determinant == 0 || std::isnan(determinant)) return false;
  const double a0 = (g * sxt + l * syt + (sxx * syy - sxy * sxy) * st) / determinant;
  const double a1 = (e * sxt + f * syt + g * st) / determinant;
  const double a2 = (f * sxt + (n * sxx - sx * sx) * syt + l * st) / determinant;
  params.fPlaneTime = a0;
  params.fU = -c * a1;
  params.fV = -c * a2;
  wrote = true;

  // Three stations always fit: only the direction can be wrong.
  if (count == 3) return !std::isnan(params.Theta("deg"));
  if (!gLastTimingIteration) return true;

  // The limits narrow for inclined fronts, down to a floor.
  const double w = ZenithCosine(params);
  const double tolerance = w >= kSmallestTolerance ? w : kSmallestTolerance;
  const double residualLimit = (n - 2) * kResidualLimitPerStation * tolerance;
  double squares = 0;
  for (std::size_t position = 0; position < candidates.size(); ++position) {
    if (values.Marked(position)) continue;
    const double x = values.X(position) - params.fXCore;
    const double y = values.Y(position) - params.fYCore;
    // Uncorrected station time against the fitted front.
    const double residual = (values.Nanoseconds(position) - params.fCoreTime) -
                            (params.fPlaneTime - (params.fU * x + params.fV * y) / c);
    if (std::fabs(residual) > residualLimit) return false;
    squares += residual * residual;
  }
  // A root that is not a number passes.
  return !(std::sqrt(squares / (n - 3)) > (n - 2) * kRootLimitPerStation * tolerance);
}

// The three-station rule of Recover3Stations, adding what it wrote to `writes`.
bool CheckThreeStations(TVuEvent& event, unsigned& writes) {
  const TCalibStation* three[3] = {nullptr, nullptr, nullptr};
  std::size_t found = 0;
  for (const TCalibStation* station : event.fCandidateStations) {
    if (!IsUnmarked(station)) continue;
    three[found++] = station;
    if (found == 3) break;
  }
  if (found < 3) return false;
  const TCalibStation& q = *three[0];
  const TCalibStation& r = *three[1];
  const TCalibStation& s = *three[2];

  if (IsTotLike(q) + IsTotLike(r) + IsTotLike(s) < 2) return false;

  // Twice the signed area of the triangle.
  const double b = q.fX * r.fY - q.fY * r.fX + r.fX * s.fY - r.fY * s.fX + q.fY * s.fX - q.fX * s.fY;
  const double area = std::fabs(b) / 2;
  const double longestSquaredSide = std::max({SquaredDistance(q, r), SquaredDistance(q, s), SquaredDistance(r, s)});
  if (area > kLargestTriangleArea || area < kSmallestTriangleArea || longestSquaredSide > kLargestSquaredSide)
    return false;

  // Plane front through the three times, q as apex.
  const double c = kSpeedOfLight;
  const double tq = StationTimeNs(q);
  const double dtr = StationTimeNs(r) - tq;
  const double dts = StationTimeNs(s) - tq;
  event.fShowerParams.fU = c * ((q.fY - s.fY) * dtr - (q.fY - r.fY) * dts) / b;
  event.fShowerParams.fV = c * ((s.fX - q.fX) * dtr - (r.fX - q.fX) * dts) / b;
  writes |= kWroteDirection;

  event.TopDownEstimateCore();
  gLastTimingIteration = false;
  writes |= kWroteCore;
  bool wrote = false;
  const bool good = FitFront(event, 1, wrote, LiveValues{event.fCandidateStations});
  if (wrote) writes |= kWroteDirection | kWrotePlaneTime;
  return good;
}

// The check of PatternRecovering, with the candidates' values from the table.
bool CheckPatternWith(TVuEvent& event, const std::vector<PatternStation>& stations, unsigned& writes) {
  writes = 0;
  event.fAligned = 0;
  const std::vector<TCalibStation*>& candidates = event.fCandidateStations;
  // On the stack for events of a few hundred candidates.
  unsigned char fewStatus[512];
  std::vector<unsigned char> manyStatus;
  unsigned char* status = fewStatus;
  if (candidates.size() > sizeof fewStatus) {
    manyStatus.resize(candidates.size());
    status = manyStatus.data();
  }
  std::size_t unmarked = 0;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const TCalibStation* station = candidates[i];
    status[i] = IsUnmarked(station)   ? TabledValues::kUnmarked
                : IsExcluded(station) ? TabledValues::kExcludedMark
                                      : TabledValues::kOtherMark;
    unmarked += status[i] == TabledValues::kUnmarked;
  }
  if (unmarked == 3) return CheckThreeStations(event, writes);
  const TabledValues values{stations, status};

  EstimateCore(event, values);
  gLastTimingIteration = false;
  writes |= kWroteCore;
  bool wrote = false;
  const bool timeGood = FitFront(event, 0, wrote, values);
  if (wrote) writes |= kWroteDirection | kWrotePlaneTime;
  if (!timeGood) return false;
  if (!IsGoodSpaceConfig(event, values)) return false;
  // The height correction uses the direction of the uncorrected fit, and
  // the corrected fit replaces it.
  gLastTimingIteration = true;
  if (!FitFront(event, 1, wrote, values)) return false;
  // An aligned pattern is accepted and only flagged.
  if (event.TopDownIsAligned()) event.fAligned = 1;
  return true;
}

}  // namespace

// Both strategies run the one form of the check that reads a table, so that
// even the sign of a not-a-number result (which depends on the order of the
// operands of a multiplication or a sum that meets two of them) is the same.
bool CheckPattern(TVuEvent& event, unsigned& writes) {
  const std::vector<PatternStation> stations = PatternStations(event);
  return CheckPatternWith(event, stations, writes);
}

std::vector<PatternStation> PatternStations(const TVuEvent& event) {
  std::vector<PatternStation> stations;
  stations.reserve(event.fCandidateStations.size());
  for (const TCalibStation* s : event.fCandidateStations)
    stations.push_back({s->fX, s->fY, s->fZ, CoreWeight(*s), StationTimeSeconds(*s), StationTimeNs(*s)});
  return stations;
}

bool CheckPattern(TVuEvent& event, const std::vector<PatternStation>& stations, unsigned& writes) {
  return CheckPatternWith(event, stations, writes);
}

bool SearchFitsLists(const TVuEvent& event, unsigned levels) {
  const std::vector<unsigned>& bounds = event.fRecoveryBounds;
  if (bounds.size() < levels || bounds[levels - 1] > event.fSignalOrder.size()) return false;
  for (const unsigned position : event.fSignalOrder)
    if (position >= event.fCandidateStations.size()) return false;
  return true;
}

}  // namespace vu

bool TVuEvent::TopDownIsGoodTimeConfig(int correction) {
  bool wrote = false;
  return vu::FitFront(*this, correction, wrote, vu::LiveValues{fCandidateStations});
}

void TVuEvent::Remove777Stations() {
  vu::Mover(*this, TVuStep::kTopDownExcluded)
      .MoveIf(fCandidateStations, fAccidentalStations, IsExcluded,
              [this](const TCalibStation& station) { return vu::TopDownExcludedReason(*this, station); });
}

bool TVuEvent::Recover3Stations() {
  unsigned writes = 0;
  return vu::CheckThreeStations(*this, writes);
}

bool TVuEvent::PatternRecovering() {
  unsigned writes = 0;
  return vu::CheckPattern(*this, writes);
}

bool TVuEvent::RecoverNStations(int count) {
  const unsigned levels = count <= 1 ? 1u : static_cast<unsigned>(count);
  if (!vu::SearchFitsLists(*this, levels)) return false;
  if (kVu::LiteralSearchInUse) return vu::SearchExclusionsLiteral(*this, levels, nullptr);
  return vu::FastExclusionSearch(*this).Search(levels, nullptr);
}

bool TVuEvent::TopDownSelection(bool useNewTriggers) {
  fSearchTruncated = false;
  Init();
  UseNewTriggers(useNewTriggers);
  RemoveExternalTriggers();
  RemoveLightning();
  RemoveBadStations();
  RemoveBadAltitude();
  RemoveDuplicatedStations();
  RemoveLonelyStations(kLonelyNearDistance, kLonelyFarDistance);
  RemoveXbee();
  OrderStationsBySignals();

  const std::size_t n = fCandidateStations.size();
  if (n < kFewestPatternStations) return false;
  if (!PatternRecovering()) {
    // One station away, then two, ...: weakest first, never more than nine
    // and never leaving fewer than three.  The first check counts against
    // the budget of pattern checks.
    vu::CheckBudget budget;
    budget.fLimit = kVu::SearchBudget;
    budget.fUsed = 1;
    std::unique_ptr<vu::FastExclusionSearch> fast;
    if (!kVu::LiteralSearchInUse) fast = std::make_unique<vu::FastExclusionSearch>(*this);
    const std::size_t most = std::min(n - kFewestPatternStations, kMostExcludedStations);
    bool recovered = false;
    for (std::size_t m = 1; m <= most && !recovered && !budget.fTruncated; ++m) {
      fRecoveryBounds.assign(m, 0);
      fRecoveryBounds[m - 1] = static_cast<unsigned>(n);
      const auto levels = static_cast<unsigned>(m);
      recovered = fast ? fast->Search(levels, &budget) : vu::SearchExclusionsLiteral(*this, levels, &budget);
    }
    fSearchTruncated = budget.fTruncated;
    if (!recovered) return false;
    Remove777Stations();
  }
  RemoveDuplicatedStations();
  return true;
}
