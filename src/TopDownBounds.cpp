// Bounds of the fast top-down exclusion search.  Every bound here is a
// necessary condition of the pattern check, with the slack for the rounding
// of the check and of the bound itself; the proofs and the constants are in
// docs/algorithms.md, "Top-down exclusion search".
#include "TopDownBounds.h"

#include "StationGeometry.h"
#include "TopDownSearch.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <functional>
#include <limits>
#include <utility>

namespace vu {

namespace {

// Stations farther out than this, in either coordinate, switch the bounds
// off for the whole event.
constexpr double kLargestCoordinate = 1e7;  // m
// The rounding slacks below (kSlack and the relative 10^-12, 10^-9 and
// 10^-6 of the bounds' arithmetic) are sized for events of up to so many
// candidates; in larger events they grow in proportion to the candidates,
// as the rounding of the sums over the stations does (docs/algorithms.md).
constexpr double kSizedCandidates = 4000;
// Events of more candidates run without bounds: beyond, the second-order
// rounding terms would no longer be negligible.
constexpr std::size_t kMostBoundedCandidates = 100000;
// Events of at most this many candidates keep the misfit of every
// quadruple they compute.
constexpr std::size_t kTabledCandidates = 40;
// Unit roundoff of double.
constexpr double kUnit = 0x1p-53;
// Slack of every comparison of a bound with a limit: relative, and in units
// of the times involved.
constexpr double kSlack = 1e-7;
// A set's fit counts as well conditioned when its lever arm R Gamma stays
// below this (docs/algorithms.md).
constexpr double kLargestLeverArm = 1e4;
// Rounds of forcing stations out and fitting the rest again.
constexpr int kRounds = 6;
// Stations per pass whose residual bound is refined by their cross
// leverages.
constexpr unsigned kRefinedStations = 32;
const double kInfinity = std::numeric_limits<double>::infinity();

// gamma_k of rounding-error analysis: k u / (1 - k u).
double Gamma(double k) {
  return k * kUnit / (1 - k * kUnit);
}

// The sum of the k largest of the values added (k at most kMostRemovals),
// kept in descending order.
class LargestSum {
public:
  static constexpr std::size_t kMostRemovals = 64;
  explicit LargestSum(std::size_t k) : fK(std::min(k, kMostRemovals)) {}
  void Add(double value) {
    if (fK == 0 || (fCount == fK && !(value > fLargest[fK - 1]))) return;
    std::size_t at = fCount < fK ? fCount++ : fK - 1;
    for (; at > 0 && fLargest[at - 1] < value; --at) fLargest[at] = fLargest[at - 1];
    fLargest[at] = value;
  }
  double Sum() const {
    double sum = 0;
    for (std::size_t i = 0; i < fCount; ++i) sum += fLargest[i];
    return sum;
  }

private:
  std::size_t fK;
  std::size_t fCount = 0;
  double fLargest[kMostRemovals];
};

// The time test's limits for n stations and a tolerance factor, with the
// slack for rounding: the residual limit and the limit of the sum of
// squares.
double ResidualLimit(double n, double tolerance, double timeScale, double slack) {
  return (n - 2) * static_cast<double>(kResidualLimitPerStation) * tolerance * (1 + slack) + slack * timeScale;
}

double SquaresLimit(double n, double tolerance, double timeScale, double slack) {
  const double root = (n - 2) * static_cast<double>(kRootLimitPerStation) * tolerance;
  const double residual = (n - 2) * static_cast<double>(kResidualLimitPerStation) * tolerance;
  return (n - 3) * root * root * (1 + slack) + slack * n * (timeScale + residual) * (timeScale + residual);
}

// Smallest value of d^2 - (a + r d)^2 for d in [lo, hi], r < 1: a lower
// bound of the squared axis distance of a station at distance d from the
// core whose direction component along it is at most a + r d.
double SmallestAxisDistance(double a, double r, double lo, double hi) {
  auto f = [a, r](double d) { return d * d - (a + r * d) * (a + r * d); };
  double smallest = std::min(f(lo), f(hi));
  const double vertex = a * r / (1 - r * r);
  if (vertex > lo && vertex < hi) smallest = std::min(smallest, f(vertex));
  return smallest;
}

// Smallest eigenvalue of a 2x2 scatter matrix.
double SmallestEigenvalue(double sxx, double syy, double sxy) {
  return (sxx + syy - std::sqrt((sxx - syy) * (sxx - syy) + 4 * sxy * sxy)) / 2;
}

}  // namespace

// What one round of a case derives from the stations not forced out (the
// base): its least-squares plane, the disk of every set's fitted direction,
// the core and how far a set's core and mean time can lie from it.
struct TopDownBounds::Base {
  unsigned removals = 0;        // open stations still to take away
  double count = 0;               // stations of the base
  double timeScale = 0;           // spread of its times plus the rounding of the core time, ns
  double box = 0;                 // width of its bounding box, m
  bool heightsFinite = true;
  double heightSpread = 0;        // m
  double heightGradient = kInfinity;  // bound of every set's least-squares height gradient
  double heightPull = kInfinity;      // its shift in the norm of the normal matrix, m
  double coreZ = 0, heightShift = kInfinity;  // weighted mean height of the base, and a set's shift from it
  double sxx = 0, syy = 0, sxy = 0, stt = 0;  // about the means
  double gx = 0, gy = 0;          // gradient of the plane, ns/m
  double smallest = 0;            // smallest eigenvalue of the scatter
  double squares = 0;             // least-squares misfit
  double openResiduals = 0;       // sum of the `removals` largest squared residuals of open stations
  double openLeverage = 0;        // ... largest leverages
  double openPull = 0;            // ... largest |residual| sqrt(leverage)
  double openFar = 0;             // ... largest squared distances from the mean
  bool fitValid = false;        // every set's fit well conditioned
  bool timeValid = false;       // and every height finite
  double leafSmallest = 0, dLow = 0, errD = 0;
  bool haveDirection = false;
  double directionU = 0, directionV = 0, directionRadius = kInfinity;
  double weights = 0, coreX = 0, coreY = 0, coreT = 0;  // coreT from fTimeOrigin
  double coreShift = kInfinity, timeShift = kInfinity;
  double coreError = 0;           // rounding of the core estimate, m
  double farthest = kInfinity;    // bound of every station's computed distance from the core, m
  double gammaArm = 0;            // lever of a set's fit, 1/m
  double apart = kInfinity;       // bound of the distance of the corrected direction from the uncorrected one
  double apartRounding = 0;       // the part of it that is rounding; the rest is w times a bound (w <= 1)
  double errPlane = kInfinity;    // bound of the rounding of a set's corrected plane at its stations, ns
};

TopDownBounds::~TopDownBounds() = default;

TopDownBounds::TopDownBounds(const TVuEvent& event, const std::vector<PatternStation>& stations)
    : TopDownBounds(event, stations, kSizedCandidates) {}

TopDownBounds::TopDownBounds(const TVuEvent& event, const std::vector<PatternStation>& stations,
                             double sizedCandidates)
    : fEvent(event), fFirstFitStorage(std::make_unique<Base>()) {
  const std::vector<TCalibStation*>& candidates = event.fCandidateStations;
  const double scale = std::max(1.0, static_cast<double>(candidates.size()) / sizedCandidates);
  fSlack = kSlack * scale;
  fFine = 1e-12 * scale;
  fCoarse = 1e-9 * scale;
  fRough = 1e-6 * scale;
  fStations.reserve(candidates.size());
  for (const PatternStation& s : stations) {
    // The core weight and the time exactly as the check forms them.
    const double w = s.fWeight;
    Station station{s.fX, s.fY, s.fZ, s.fNanoseconds, w, false, false};
    station.poison = !std::isfinite(s.fX) || !std::isfinite(s.fY) || !std::isfinite(w);
    station.heightBad = !(std::fabs(s.fZ) <= kLargestCoordinate);
    fStations.push_back(station);
  }
  fSane = candidates.size() <= kMostBoundedCandidates;
  double count = 0;
  for (const Station& station : fStations) {
    if (station.poison) continue;
    const double largest = std::max(std::fabs(static_cast<double>(station.x)), std::fabs(static_cast<double>(station.y)));
    if (!(largest <= kLargestCoordinate)) fSane = false;
    fLargestAbsolute = std::max(fLargestAbsolute, largest);
    fOriginX += station.x;
    fOriginY += station.y;
    ++count;
  }
  if (count > 0) {
    fOriginX /= count;
    fOriginY /= count;
  }
  if (!fStations.empty()) fTimeOrigin = fStations.front().t;
  // The limit exactly as the space test forms it.
  const unsigned beyondTwo = static_cast<unsigned>(candidates.size()) - 2u;
  fSpaceLimit = beyondTwo * kSquaredAxisDistancePerStation;

  fTabled = candidates.size() >= 4 && candidates.size() <= kTabledCandidates;
  std::vector<const TCalibStation*> sorted(candidates.begin(), candidates.end());
  std::sort(sorted.begin(), sorted.end());
  fStationsUsable = std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end();
}

// ---------------------------------------------------------------------------
// Level and kept stations.

void TopDownBounds::SetLevel(unsigned levels, unsigned top) {
  fLevels = levels;
  fKeptCount = static_cast<unsigned>(fStations.size()) - levels;
  const std::vector<unsigned>& order = fEvent.fSignalOrder;
  fAtPosition.assign(order.begin(), order.begin() + top);
  std::vector<bool> searched(fStations.size(), false);
  for (const unsigned candidate : fAtPosition) searched[candidate] = true;
  fFixed.clear();
  for (unsigned candidate = 0; candidate < fStations.size(); ++candidate)
    if (!searched[candidate]) fFixed.push_back(candidate);

  // Bounds over every station a set of the level can keep.
  double minX = kInfinity, maxX = -kInfinity, minY = kInfinity, maxY = -kInfinity;
  double minT = kInfinity, maxT = -kInfinity;
  double count = 0, sumX = 0, sumY = 0, sumXX = 0, sumYY = 0;
  for (const Station& s : fStations) {
    if (s.poison) continue;
    minX = std::min<double>(minX, s.x);
    maxX = std::max<double>(maxX, s.x);
    minY = std::min<double>(minY, s.y);
    maxY = std::max<double>(maxY, s.y);
    minT = std::min<double>(minT, s.t);
    maxT = std::max<double>(maxT, s.t);
    const double x = s.x - fOriginX;
    const double y = s.y - fOriginY;
    ++count;
    sumX += x;
    sumY += y;
    sumXX += x * x;
    sumYY += y * y;
  }
  fLevelTimeScale = (maxT - minT) + fFine * std::max(std::fabs(minT), std::fabs(maxT));
  fLevelBox = std::max(maxX - minX, maxY - minY) * (1 + fFine) + fFine * fLargestAbsolute;
  fLevelTrace = count > 0 ? (sumXX - sumX * sumX / count + sumYY - sumY * sumY / count) * (1 + fCoarse) : 0;
  fLimitA = ResidualLimit(fKeptCount, 0.2, fLevelTimeScale, fSlack);
  fLimitB = ResidualLimit(fKeptCount, 1, fLevelTimeScale, fSlack);
  Begin();
}

void TopDownBounds::Begin() {
  fKept.clear();
  fKeptSums.assign(1, KeptSums{0, 0, 0, 0, 0, 0});
  fKeptPoison = 0;
  fKeptHeightBad = 0;
  for (const unsigned candidate : fFixed) Keep(candidate);
}

void TopDownBounds::Keep(unsigned candidate) {
  const Station& s = fStations[candidate];
  fKept.push_back(candidate);
  if (s.poison) ++fKeptPoison;
  if (!s.poison && s.heightBad) ++fKeptHeightBad;
  KeptSums sums = fKeptSums.back();
  if (!s.poison) {
    const double x = s.x - fOriginX;
    const double y = s.y - fOriginY;
    sums.n += 1;
    sums.x += x;
    sums.y += y;
    sums.xx += x * x;
    sums.yy += y * y;
    sums.xy += x * y;
  }
  fKeptSums.push_back(sums);
}

void TopDownBounds::Unkeep() {
  const Station& s = fStations[fKept.back()];
  if (s.poison) --fKeptPoison;
  if (!s.poison && s.heightBad) --fKeptHeightBad;
  fKept.pop_back();
  fKeptSums.pop_back();
}

double TopDownBounds::SmallestSpread(const KeptSums& k) const {
  if (k.n < 3) return 0;
  const double sxx = k.xx - k.x * k.x / k.n;
  const double syy = k.yy - k.y * k.y / k.n;
  const double sxy = k.xy - k.x * k.y / k.n;
  // Less the rounding of sums of squares about the origin.
  return SmallestEigenvalue(sxx, syy, sxy) - fFine * (k.xx + k.yy);
}

double TopDownBounds::KeptSmallestSpread() const {
  return SmallestSpread(fKeptSums.back());
}

double TopDownBounds::TriangleSmallestSpread(unsigned candidate) const {
  KeptSums k = fKeptSums.back();
  const Station& s = fStations[candidate];
  const double x = s.x - fOriginX;
  const double y = s.y - fOriginY;
  k.n += 1;
  k.x += x;
  k.y += y;
  k.xx += x * x;
  k.yy += y * y;
  k.xy += x * y;
  return SmallestSpread(k);
}

// Whether every set whose scatter has a smallest eigenvalue of at least
// leafSmallest fits well conditioned, with the level's bounds of the box and
// the trace.
bool TopDownBounds::LevelFitConditioned(double leafSmallest) const {
  if (!(leafSmallest > 0)) return false;
  const double n = fKeptCount;
  const double r = fLevelBox;
  const double arm = r * std::sqrt(n * fLevelTrace) / leafSmallest;
  const double errD = Gamma(n + 6) * 6 * n * n * n * r * r * r * r;
  return arm <= kLargestLeverArm && n * leafSmallest * leafSmallest >= std::max<double>(1, 4 * errD);
}

bool TopDownBounds::KeepsPoison(const unsigned* open, std::size_t count, unsigned removals) const {
  if (fKeptPoison > 0) return true;
  unsigned poison = 0;
  for (std::size_t i = 0; i < count; ++i)
    if (fStations[open[i]].poison) ++poison;
  return poison > removals;
}

// ---------------------------------------------------------------------------
// Misfits of quadruples.

double TopDownBounds::QuadMisfit(unsigned a, unsigned b, unsigned c, unsigned d) const {
  const Station* q[4] = {&fStations[a], &fStations[b], &fStations[c], &fStations[d]};
  double x[4], y[4], dt[4];
  double extent = 0;
  for (int i = 0; i < 4; ++i) {
    x[i] = static_cast<double>(q[i]->x) - q[0]->x;
    y[i] = static_cast<double>(q[i]->y) - q[0]->y;
    dt[i] = static_cast<double>(q[i]->t) - q[0]->t;
    extent = std::max({extent, std::fabs(x[i]), std::fabs(y[i])});
  }
  auto cross = [&](int i, int j, int k) { return (x[j] - x[i]) * (y[k] - y[i]) - (y[j] - y[i]) * (x[k] - x[i]); };
  // The affine dependency of the four points: sum l_i = 0, sum l_i p_i = 0,
  // so that sum l_i t_i does not change when a plane is taken from the times.
  const double l[4] = {cross(1, 2, 3), -cross(0, 2, 3), cross(0, 1, 3), -cross(0, 1, 2)};
  const double weight = std::fabs(l[0]) + std::fabs(l[1]) + std::fabs(l[2]) + std::fabs(l[3]);
  if (!(weight >= 1e-6 * extent * extent) || weight == 0) return -1;
  return std::fabs(l[1] * dt[1] + l[2] * dt[2] + l[3] * dt[3]) / weight * (1 - 1e-12);
}

double TopDownBounds::TabledMisfit(unsigned a, unsigned b, unsigned c, unsigned d) const {
  if (fQuadTable.empty()) {
    const std::size_t n = fStations.size();
    fChoose2.resize(n);
    fChoose3.resize(n);
    fChoose4.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
      fChoose2[i] = i * (i - 1) / 2;
      fChoose3[i] = i < 2 ? 0 : i * (i - 1) * (i - 2) / 6;
      fChoose4[i] = i < 3 ? 0 : i * (i - 1) * (i - 2) * (i - 3) / 24;
    }
    fQuadTable.assign(n * (n - 1) * (n - 2) * (n - 3) / 24, std::numeric_limits<double>::quiet_NaN());
  }
  unsigned q[4] = {a, b, c, d};
  // Sorted by a network of five exchanges.
  auto order = [&q](int i, int k) {
    if (q[k] < q[i]) std::swap(q[i], q[k]);
  };
  order(0, 1);
  order(2, 3);
  order(0, 2);
  order(1, 3);
  order(1, 2);
  double& cached = fQuadTable[fChoose4[q[3]] + fChoose3[q[2]] + fChoose2[q[1]] + q[0]];
  if (std::isnan(cached)) cached = static_cast<double>(QuadMisfit(q[0], q[1], q[2], q[3]));
  return cached;
}

double TopDownBounds::Misfit(AnchorMisfits& anchor, unsigned candidate) const {
  const Anchor& t = anchor.anchor;
  if (fTabled) return TabledMisfit(t.a, t.b, t.c, candidate);
  double& cached = anchor.misfit[candidate];
  if (std::isnan(cached)) cached = QuadMisfit(t.a, t.b, t.c, candidate);
  return cached;
}

TopDownBounds::AnchorMisfits* TopDownBounds::CurrentAnchor() {
  // The largest triangle among the first kept stations, which stays the
  // same deeper in the search.
  constexpr std::size_t kWindow = 6;
  const std::size_t k = std::min(fKept.size(), kWindow);
  double largest = 0;
  Anchor chosen{0, 0, 0};
  for (std::size_t a = 0; a < k; ++a)
    for (std::size_t b = a + 1; b < k; ++b)
      for (std::size_t c = b + 1; c < k; ++c) {
        const Station& p = fStations[fKept[a]];
        const Station& q = fStations[fKept[b]];
        const Station& r = fStations[fKept[c]];
        if (p.poison || q.poison || r.poison) continue;
        const double area = std::fabs((static_cast<double>(q.x) - p.x) * (static_cast<double>(r.y) - p.y) -
                                    (static_cast<double>(q.y) - p.y) * (static_cast<double>(r.x) - p.x));
        if (area > largest) {
          largest = area;
          chosen = {fKept[a], fKept[b], fKept[c]};
        }
      }
  if (!(largest > 0)) return nullptr;
  for (AnchorMisfits& cached : fAnchorCache)
    if (cached.anchor == chosen) return &cached;
  constexpr std::size_t kCachedAnchors = 32;
  if (fAnchorCache.size() < kCachedAnchors) {
    fAnchorCache.push_back({chosen, {}});
    fNextAnchorSlot = fAnchorCache.size() - 1;
  }
  AnchorMisfits& slot = fAnchorCache[fNextAnchorSlot];
  fNextAnchorSlot = (fNextAnchorSlot + 1) % kCachedAnchors;
  slot.anchor = chosen;
  slot.misfit.assign(fStations.size(), std::numeric_limits<double>::quiet_NaN());
  return &slot;
}

// The largest misfit of the candidate with a triangle of the anchor pool:
// with the table, every triangle of the first kPool kept stations; else
// the anchor triangle only.
double TopDownBounds::PoolMisfit(AnchorMisfits& anchor, unsigned candidate) {
  if (!fTabled) {
    const Anchor& t = anchor.anchor;
    if (candidate == t.a || candidate == t.b || candidate == t.c) return -1;
    return Misfit(anchor, candidate);
  }
  double& cached = fPoolMisfit[candidate];
  if (!std::isnan(cached)) return cached;
  double largest = -1;
  for (const PoolTriangle& t : fPoolTriangles) {
    if (t.q[0] == candidate || t.q[1] == candidate || t.q[2] == candidate) continue;
    // The table's index of the sorted quadruple, the candidate put in place.
    std::size_t index;
    if (candidate < t.q[0])
      index = fChoose4[t.q[2]] + fChoose3[t.q[1]] + fChoose2[t.q[0]] + candidate;
    else if (candidate < t.q[1])
      index = fChoose4[t.q[2]] + fChoose3[t.q[1]] + fChoose2[candidate] + t.q[0];
    else if (candidate < t.q[2])
      index = fChoose4[t.q[2]] + fChoose3[candidate] + fChoose2[t.q[1]] + t.q[0];
    else
      index = fChoose4[candidate] + fChoose3[t.q[2]] + fChoose2[t.q[1]] + t.q[0];
    double& misfit = fQuadTable[index];
    if (std::isnan(misfit)) misfit = static_cast<double>(QuadMisfit(t.q[0], t.q[1], t.q[2], candidate));
    largest = std::max<double>(largest, misfit);
  }
  cached = largest;
  return largest;
}

// A pool of kept stations spread over the kept area: each the farthest from
// those chosen before.
void TopDownBounds::ChoosePool() {
  fPool.clear();
  fPoolTriangles.clear();
  if (!fTabled) return;
  fPoolMisfit.assign(fStations.size(), std::numeric_limits<double>::quiet_NaN());
  if (fQuadTable.empty()) TabledMisfit(0, 1, 2, 3);  // allocates the table
  constexpr std::size_t kPool = 4;
  std::vector<double>& nearest = fPoolDistance;
  nearest.assign(fKept.size(), kInfinity);
  for (std::size_t chosen = 0; chosen < kPool && chosen < fKept.size(); ++chosen) {
    std::size_t best = fKept.size();
    double bestDistance = -1;
    for (std::size_t i = 0; i < fKept.size(); ++i) {
      if (fStations[fKept[i]].poison || !(nearest[i] > 0)) continue;
      if (nearest[i] > bestDistance) {
        bestDistance = nearest[i];
        best = i;
      }
    }
    if (best == fKept.size()) break;
    fPool.push_back(fKept[best]);
    const Station& p = fStations[fKept[best]];
    for (std::size_t i = 0; i < fKept.size(); ++i) {
      const Station& q = fStations[fKept[i]];
      const double dx = static_cast<double>(q.x) - p.x;
      const double dy = static_cast<double>(q.y) - p.y;
      nearest[i] = std::min(nearest[i], dx * dx + dy * dy);
    }
  }
  for (std::size_t a = 0; a < fPool.size(); ++a)
    for (std::size_t b = a + 1; b < fPool.size(); ++b)
      for (std::size_t c = b + 1; c < fPool.size(); ++c) {
        PoolTriangle t{{fPool[a], fPool[b], fPool[c]}};
        std::sort(t.q, t.q + 3);
        fPoolTriangles.push_back(t);
      }
}

// ---------------------------------------------------------------------------
// Quick tests with the kept stations as they stand.

// With three kept stations or more: open stations whose quadruple with the
// anchor triangle fails the residual limit must go.
bool TopDownBounds::QuickAnchorRefutes(const unsigned* open, std::size_t count, unsigned removals) {
  if (fKept.size() < 3 || fKeptHeightBad > 0) return false;
  for (std::size_t i = 0; i < count; ++i)
    if (!fStations[open[i]].poison && fStations[open[i]].heightBad) return false;
  if (!LevelFitConditioned(KeptSmallestSpread())) return false;
  AnchorMisfits* anchor = CurrentAnchor();
  if (anchor == nullptr) return false;
  bool deadA = false;
  for (const unsigned c : fKept) {
    const double misfit = PoolMisfit(*anchor, c);
    if (misfit > fLimitB) return true;
    if (misfit > fLimitA) deadA = true;
  }
  unsigned forcedA = 0;
  unsigned forcedB = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const unsigned c = open[i];
    if (fStations[c].poison) {
      ++forcedA;
      ++forcedB;
      continue;
    }
    const double misfit = PoolMisfit(*anchor, c);
    if (misfit > fLimitB) {
      ++forcedA;
      ++forcedB;
    } else if (misfit > fLimitA) {
      ++forcedA;
    }
  }
  if (forcedA > removals) deadA = true;
  return deadA && forcedB > removals;
}

// With exactly two kept stations a and b: an open station u can stay only
// when the quadruples {a, b, u, v} force at most `removals` open stations
// out, and every set keeps all but `removals` of the open stations.
bool TopDownBounds::PairForcingRefutes(const unsigned* open, std::size_t count, unsigned removals) {
  if (fKept.size() != 2 || !fTabled || fKeptHeightBad > 0 || fKeptPoison > 0) return false;
  for (std::size_t i = 0; i < count; ++i)
    if (fStations[open[i]].heightBad) return false;
  const unsigned a = fKept[0];
  const unsigned b = fKept[1];
  const std::size_t need = count - removals;
  std::size_t keepableA = 0;
  std::size_t keepableB = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const unsigned u = open[i];
    if (fStations[u].poison) continue;
    if (!LevelFitConditioned(TriangleSmallestSpread(u))) {
      ++keepableA;
      ++keepableB;
      continue;
    }
    unsigned forcedA = 0;
    unsigned forcedB = 0;
    for (std::size_t k = 0; k < count && (forcedA <= removals || forcedB <= removals); ++k) {
      const unsigned v = open[k];
      if (k == i) continue;
      if (fStations[v].poison) {
        ++forcedA;
        ++forcedB;
        continue;
      }
      const double misfit = TabledMisfit(a, b, u, v);
      if (misfit > fLimitB) {
        ++forcedA;
        ++forcedB;
      } else if (misfit > fLimitA) {
        ++forcedA;
      }
    }
    if (forcedA <= removals) ++keepableA;
    if (forcedB <= removals) ++keepableB;
  }
  return keepableA < need && keepableB < need;
}

// ---------------------------------------------------------------------------
// Rounds of forcing stations out, per case.

void TopDownBounds::BuildMembers(const unsigned* open, std::size_t count) {
  fMembers.clear();
  for (const unsigned candidate : fKept) fMembers.push_back(Member{candidate, false, false, 0, 0, 0, 0, 0, 0, false});
  for (std::size_t i = 0; i < count; ++i)
    if (!fStations[open[i]].poison) fMembers.push_back(Member{open[i], true, false, 0, 0, 0, 0, 0, 0, false});
}

// Fits the stations not forced out; false when they are fewer than four.
bool TopDownBounds::FitBase(unsigned removals, Base& base) {
  base = Base{};
  base.removals = removals;
  double meanX = 0, meanY = 0, meanT = 0, meanZ = 0;
  double minX = kInfinity, maxX = -kInfinity, minY = kInfinity, maxY = -kInfinity;
  double minT = kInfinity, maxT = -kInfinity, minZ = kInfinity, maxZ = -kInfinity;
  double count = 0;
  for (const Member& m : fMembers) {
    if (m.forced) continue;
    const Station& s = fStations[m.candidate];
    ++count;
    meanX += s.x;
    meanY += s.y;
    meanT += static_cast<double>(s.t) - fTimeOrigin;
    meanZ += s.z;
    base.coreZ += s.w * static_cast<double>(s.z);
    minX = std::min<double>(minX, s.x);
    maxX = std::max<double>(maxX, s.x);
    minY = std::min<double>(minY, s.y);
    maxY = std::max<double>(maxY, s.y);
    minT = std::min<double>(minT, s.t);
    maxT = std::max<double>(maxT, s.t);
    minZ = std::min<double>(minZ, s.z);
    maxZ = std::max<double>(maxZ, s.z);
    base.weights += s.w;
    base.coreX += s.w * static_cast<double>(s.x);
    base.coreY += s.w * static_cast<double>(s.y);
    base.coreT += s.w * (static_cast<double>(s.t) - fTimeOrigin);
    if (s.heightBad) base.heightsFinite = false;
  }
  if (count < 4) return false;
  base.count = count;
  meanX /= count;
  meanY /= count;
  meanT /= count;
  meanZ /= count;
  base.timeScale = (maxT - minT) + fFine * std::max(std::fabs(minT), std::fabs(maxT));
  base.box = std::max(maxX - minX, maxY - minY) * (1 + fFine) + fFine * fLargestAbsolute;
  base.heightSpread = maxZ - minZ;
  base.coreError = fFine * fLargestAbsolute + fFine * base.box;

  double sxt = 0, syt = 0, sxz = 0, syz = 0;
  for (Member& m : fMembers) {
    m.inBase = !m.forced;
    if (m.forced) continue;
    const Station& s = fStations[m.candidate];
    m.dx = s.x - meanX;
    m.dy = s.y - meanY;
    m.dt = (static_cast<double>(s.t) - fTimeOrigin) - meanT;
    m.heightResidual = s.z - meanZ;
    base.sxx += m.dx * m.dx;
    base.syy += m.dy * m.dy;
    base.sxy += m.dx * m.dy;
    sxt += m.dx * m.dt;
    syt += m.dy * m.dt;
    sxz += m.dx * m.heightResidual;
    syz += m.dy * m.heightResidual;
    base.stt += m.dt * m.dt;
  }
  const double n = fKeptCount;
  const double det = base.sxx * base.syy - base.sxy * base.sxy;
  // A base close to a line gives no plane: the bounds below count on the
  // rounding of a well-conditioned fit.
  if (!(det > 1e-4 * (base.sxx + base.syy) * (base.sxx + base.syy))) return true;
  base.smallest = SmallestEigenvalue(base.sxx, base.syy, base.sxy);
  base.gx = (base.syy * sxt - base.sxy * syt) / det;
  base.gy = (base.sxx * syt - base.sxy * sxt) / det;
  // The plane of the heights, for the height correction.
  const double hx = (base.syy * sxz - base.sxy * syz) / det;
  const double hy = (base.sxx * syz - base.sxy * sxz) / det;
  LargestSum residuals(removals), leverages(removals), pulls(removals), far(removals), heightPulls(removals);
  for (Member& m : fMembers) {
    if (m.forced) continue;
    m.residual = m.dt - base.gx * m.dx - base.gy * m.dy;
    m.heightResidual -= hx * m.dx + hy * m.dy;
    m.leverage = 1 / count + (base.syy * m.dx * m.dx - 2 * base.sxy * m.dx * m.dy + base.sxx * m.dy * m.dy) / det;
    base.squares += m.residual * m.residual;
    if (!m.open) continue;
    residuals.Add(m.residual * m.residual);
    leverages.Add(m.leverage);
    pulls.Add(std::fabs(m.residual) * std::sqrt(m.leverage));
    heightPulls.Add(std::fabs(m.heightResidual) * std::sqrt(m.leverage));
    far.Add(m.dx * m.dx + m.dy * m.dy);
  }
  base.openResiduals = residuals.Sum();
  base.openLeverage = leverages.Sum() * (1 + fCoarse);
  base.openPull = pulls.Sum() * (1 + fCoarse);
  base.openFar = far.Sum();
  if (base.openLeverage < 1 - fCoarse) {
    base.heightPull = heightPulls.Sum() / (1 - base.openLeverage) * (1 + fCoarse);
    base.heightGradient = (std::sqrt(hx * hx + hy * hy) + base.heightPull / std::sqrt(base.smallest)) * (1 + fCoarse);
  }

  // Every set's scatter is at least the kept stations' and at least the
  // base's less what the removed stations can take away.
  base.leafSmallest = std::max(base.smallest - count / n * base.openFar, KeptSmallestSpread());
  if (base.leafSmallest > 0) {
    const double r = base.box;
    const double arm = r * std::sqrt(n * (base.sxx + base.syy)) / base.leafSmallest;
    base.errD = Gamma(n + 6) * 6 * n * n * n * r * r * r * r;
    base.dLow = n * base.leafSmallest * base.leafSmallest;
    base.fitValid = arm <= kLargestLeverArm && base.dLow >= std::max<double>(1, 4 * base.errD);
  }
  base.timeValid = base.fitValid && base.heightsFinite;
  if (base.timeValid) {
    // The height correction moves the fitted direction by at most the
    // gradient of the corrections, and both fits round (docs/algorithms.md).
    const double c = kSpeedOfLight;
    const double r = base.box;
    base.gammaArm = std::sqrt(n * (base.sxx + base.syy)) / base.leafSmallest;
    const double limit = (n - 2) * static_cast<double>(kResidualLimitPerStation);
    const double gradient = base.gammaArm * (base.timeScale + 2 * limit + 2 * fSlack * (base.timeScale + limit) +
                                           base.heightSpread / c) *
                          (1 + fRough);
    const double errU = c * Gamma(n + 8) * 6 * n * n * n * r * r * r * (base.timeScale + r * gradient) /
                          (base.dLow - base.errD) +
                      4 * kUnit * c * gradient;
    // The corrections are (z - z_core) w / c with w at most 1: the two
    // directions differ by w times the gradient of the set's height plane.
    base.apart = std::min(base.gammaArm * base.heightSpread, base.heightGradient) * (1 + fRough) + 2 * errU;
    base.apartRounding = 2 * errU;
  }

  // The disk of every set's fitted direction.
  if (base.fitValid && base.openLeverage < 1 - fCoarse) {
    const double c = kSpeedOfLight;
    const double r = base.box;
    const double gradientRadius = base.openPull / (1 - base.openLeverage) / std::sqrt(base.smallest);
    const double largestGradient = std::sqrt(base.gx * base.gx + base.gy * base.gy) + gradientRadius;
    const double errU = c * Gamma(n + 8) * 6 * n * n * n * r * r * r * (base.timeScale + r * largestGradient) /
                          (base.dLow - base.errD) +
                      4 * kUnit * c * largestGradient;
    base.haveDirection = true;
    base.directionU = -c * base.gx;
    base.directionV = -c * base.gy;
    base.directionRadius = (c * gradientRadius + errU) * (1 + fCoarse) + fCoarse;
    // Rounding of the corrected fit's coefficients, and so of its plane at a
    // station within the box.
    const double times = base.timeScale + base.heightSpread / c;
    const double gradient = largestGradient + base.gammaArm * base.heightSpread / c;
    const double common = Gamma(n + 8) * 6 * n * n * n * r * r * r / (base.dLow - base.errD);
    const double errGradient = common * (times + r * gradient);
    const double errOffset = common * r * (2 * times + r * gradient);
    base.errPlane = (errOffset + 2 * r * errGradient) * (1 + fRough);
  }

  // The core of the base, and how far a set's core and mean time can lie
  // from it.
  if (base.weights > 0) {
    base.coreX /= base.weights;
    base.coreY /= base.weights;
    base.coreT /= base.weights;
    base.coreZ /= base.weights;
    // Rounding is monotone: no station's offset from the core comes out
    // larger than the bounding box's farthest corner's.
    const double farX = std::max(std::fabs(minX - base.coreX), std::fabs(maxX - base.coreX));
    const double farY = std::max(std::fabs(minY - base.coreY), std::fabs(maxY - base.coreY));
    base.farthest = std::sqrt(farX * farX + farY * farY);
    LargestSum moments(removals), timeMoments(removals), heightMoments(removals), weights(removals);
    for (const Member& m : fMembers) {
      if (m.forced || !m.open) continue;
      const Station& s = fStations[m.candidate];
      const double dx = static_cast<double>(s.x) - base.coreX;
      const double dy = static_cast<double>(s.y) - base.coreY;
      moments.Add(s.w * std::sqrt(dx * dx + dy * dy));
      timeMoments.Add(s.w * std::fabs((static_cast<double>(s.t) - fTimeOrigin) - base.coreT));
      heightMoments.Add(s.w * std::fabs(s.z - base.coreZ));
      weights.Add(s.w);
    }
    const double left = base.weights - weights.Sum();
    if (left > 0) {
      base.coreShift = moments.Sum() / left * (1 + fFine) + fCoarse * base.box;
      base.timeShift = timeMoments.Sum() / left * (1 + fFine) + fCoarse * base.timeScale;
      base.heightShift = heightMoments.Sum() / left * (1 + fFine) + fCoarse * (base.heightSpread + 1);
    }
  }
  return true;
}

// Forces out every open member, not yet forced, that `fails` (a test no
// passing set of the subtree can fail), in member order; a kept member that
// fails refutes the subtree: keptFails, and the count forced so far.
template <class Fails>
unsigned TopDownBounds::ForceWhere(bool& keptFails, Fails fails) {
  unsigned forced = 0;
  for (Member& m : fMembers) {
    if (m.forced || !fails(static_cast<const Member&>(m))) continue;
    if (!m.open) {
      keptFails = true;
      return forced;
    }
    m.forced = true;
    ++forced;
  }
  return forced;
}

// The range of the zenith cosine w of the height correction, from the
// uncorrected direction: 0 in case A (no physical direction); in case B
// within what the direction disk allows, [0, 1] without a disk.  Both ends
// carry 10^-7 for the rounding of 1 - u^2 - v^2 and of its root.
void TopDownBounds::ZenithRange(const Base& base, bool caseA, double& low, double& high) {
  low = 0;
  high = caseA ? 0 : 1;
  if (caseA || !base.haveDirection) return;
  const double a = std::sqrt(base.directionU * base.directionU + base.directionV * base.directionV);
  const double aLow = std::max(0.0, a - base.directionRadius);
  const double aHigh = a + base.directionRadius;
  high = std::min(1.0, std::sqrt(std::max(0.0, 1 - aLow * aLow)) + 1e-7);
  low = std::max(0.0, std::sqrt(std::max(0.0, 1 - aHigh * aHigh)) - 1e-7);
}

// How far apart the corrected and the uncorrected directions can lie in
// case B: w times the bound of the height plane's gradient, and rounding.
double TopDownBounds::DirectionsApart(const Base& base) {
  if (!(base.apart < kInfinity)) return base.apart;
  double low = 0, high = 1;
  ZenithRange(base, false, low, high);
  return high * (base.apart - base.apartRounding) + base.apartRounding;
}

// Stations too far from the axis of every direction of the disk and every
// core the subtree allows.
unsigned TopDownBounds::ForceBySpace(const Base& base, bool& keptFails) {
  if (!base.haveDirection || !(base.directionRadius < 1) || !(base.coreShift < kInfinity)) return 0;
  // A station's squared axis distance is at most its squared distance
  // from the core: within the limit for every station when the farthest
  // can be no farther out.
  const double farthest = base.farthest + (base.coreShift + base.coreError);
  if (farthest * farthest <= fSpaceLimit) return 0;
  const double a = std::sqrt(base.directionU * base.directionU + base.directionV * base.directionV);
  const double reach = a + base.directionRadius;
  return ForceWhere(keptFails, [&](const Member& m) {
    const Station& s = fStations[m.candidate];
    const double dx = static_cast<double>(s.x) - base.coreX;
    const double dy = static_cast<double>(s.y) - base.coreY;
    const double distance = std::sqrt(dx * dx + dy * dy);
    const double shift = base.coreShift + base.coreError;
    const double along = std::fabs(base.directionU * dx + base.directionV * dy) + a * shift;
    const double lo = std::max<double>(0, distance - shift);
    const double hi = distance + shift;
    const double slack = fCoarse * hi * hi * (1 + reach * reach);
    return SmallestAxisDistance(along, base.directionRadius, lo, hi) > fSpaceLimit + slack;
  });
}

// A set that passes keeps each station i within R(|t_i - t|) of its core,
// t its core-weighted mean time: the residual limit bounds the direction's
// component along p_i - core by c |t_i - t| + 2 c limit, and the space test
// then bounds the distance.
unsigned TopDownBounds::ForceByLightCone(const Base& base, bool caseA, double tolerance, bool& keptFails) {
  if (!base.timeValid || !(base.coreShift < kInfinity)) return 0;
  const double c = kSpeedOfLight;
  const double n = fKeptCount;
  const double limit = (n - 2) * static_cast<double>(kResidualLimitPerStation) * tolerance;
  const double residualError = fSlack * (base.timeScale + limit);
  const double edge = 2 * c * (limit + residualError);
  // Largest direction of a passing fit, and how far apart the uncorrected
  // and the corrected directions can lie (they are the same in case A).
  const double largestA =
      c * base.gammaArm * (base.timeScale + 2 * limit + 2 * residualError + base.heightSpread / c) * (1 + fRough);
  const double apart = caseA ? 0 : DirectionsApart(base);
  if (!(apart < 1)) return 0;
  // The radius below is at least the root of the space limit.
  if (base.farthest <= std::sqrt(fSpaceLimit) * (1 - fCoarse)) return 0;
  return ForceWhere(keptFails, [&](const Member& m) {
    const Station& s = fStations[m.candidate];
    const double dx = static_cast<double>(s.x) - base.coreX;
    const double dy = static_cast<double>(s.y) - base.coreY;
    const double distance = std::sqrt(dx * dx + dy * dy) * (1 - fFine) - base.coreShift - base.coreError;
    if (!(distance > 0)) return false;
    const double offset =
        std::fabs((static_cast<double>(s.t) - fTimeOrigin) - base.coreT) * (1 + fFine) + base.timeShift;
    const double reach = distance + 2 * (base.coreShift + base.coreError);
    const double limitSpace = fSpaceLimit + fFine * (1 + largestA * largestA) * reach * reach;
    const double e = c * offset + edge + (largestA + apart) * base.coreError;
    const double radius = (apart * e + std::sqrt(e * e + (1 - apart * apart) * limitSpace)) / (1 - apart * apart);
    return distance > radius;
  });
}

// Stations whose residual against every set's least-squares plane exceeds
// the residual limit: a set's plane lies within s of the base's in the norm
// of the normal matrix, s = sum of |r_i| sqrt(h_i) / (1 - sum of h_i) over the
// stations it leaves out, so a station's residual moves by at most
// sqrt(h_u) s; the height correction moves the plane by at most the
// corrections' spread, times 1 + sqrt(n h_u) / 2 at the station.
unsigned TopDownBounds::ForceByResidual(const Base& base, bool caseA, double tolerance, bool& keptFails) {
  if (!base.timeValid || !(base.openLeverage < 1 - fCoarse) || !base.haveDirection) return 0;
  double wLow = 0, wHigh = 0;
  ZenithRange(base, caseA, wLow, wHigh);
  const double n = fKeptCount;
  const double limit = ResidualLimit(n, tolerance, base.timeScale, fSlack);
  if (!(base.errPlane < kInfinity)) return 0;
  const double shift = base.openPull / (1 - base.openLeverage) * (1 + fCoarse);
  const double corrections = base.heightSpread / kSpeedOfLight * (1 + fCoarse);
  unsigned refined = 0;
  return ForceWhere(keptFails, [&](const Member& m) {
    // The station's leverage in a set is at most its leverage in the base
    // over 1 - the removed leverage.
    const double setLeverage = m.leverage / (1 - base.openLeverage);
    // The correction's plane at the station: (w / c) (h_u - z_core), h_u the
    // set's height plane there, within sqrt(h_u) s_z of the base's plane
    // z_u - r_u, and z_core within the height shift of the base's.
    const double z = fStations[m.candidate].z;
    const double plane = std::fabs((z - m.heightResidual) - base.coreZ);
    const double rounding = fCoarse * (std::fabs(z) + std::fabs(base.coreZ) + std::fabs(m.heightResidual));
    const double ownHeight =
        (plane + rounding + base.heightShift + std::sqrt(m.leverage) * base.heightPull) / kSpeedOfLight * (1 + fCoarse);
    const double height = wHigh * std::min(corrections * (1 + std::sqrt(n * setLeverage) / 2), ownHeight);
    // With its sign: the correction is w (h_u - z_core) / c, w in [wLow,
    // wHigh], within wHigh times its uncertainty of w times the base's.
    const double ownPlane = ((z - m.heightResidual) - base.coreZ) / kSpeedOfLight;
    const double ownError =
        (rounding + base.heightShift + std::sqrt(m.leverage) * base.heightPull) / kSpeedOfLight * (1 + fCoarse) +
        fCoarse * std::fabs(ownPlane);
    const double atLow = m.residual - wLow * ownPlane;
    const double atHigh = m.residual - wHigh * ownPlane;
    const bool oneSign = (atLow > 0) == (atHigh > 0) && atLow != 0 && atHigh != 0;
    const double nearest = oneSign ? std::min(std::fabs(atLow), std::fabs(atHigh)) : 0;
    const double rest = base.errPlane + fCoarse * base.timeScale;
    const double unsignedUnmoved = std::fabs(m.residual) * (1 - fCoarse) - height - rest;
    const double signedUnmoved = nearest * (1 - fCoarse) - wHigh * ownError - rest;
    const double unmoved = std::max(unsignedUnmoved, signedUnmoved);
    if (!(unmoved > limit)) return false;
    if (unmoved - std::sqrt(m.leverage) * shift > limit) return true;
    // Closer to the limit than the plane can move in the norm of the normal
    // matrix: how far the removals can move it towards 0 at this station,
    // from the cross leverages (a few stations per pass); towards 0 of the
    // residual itself, or of the residual less the correction when that
    // keeps one sign over the range of w.
    if (refined >= kRefinedStations) return false;
    ++refined;
    const bool positive = m.residual > 0;
    if (unsignedUnmoved - ResidualMove(base, m, positive) > limit) return true;
    return oneSign && signedUnmoved - ResidualMove(base, m, atLow > 0) > limit;
  });
}

// How far the removals of a set that keeps station u can move u's residual
// downwards (`positive`) or upwards: with F the removed open stations, h_uF
// their cross leverages with u and H_FF theirs among themselves, the
// residual moves by h_uF' (I - H_FF)^-1 r_F = h_uF' r_F +
// h_uF' (I - H_FF)^-1 H_FF r_F; the first term moves it that way only
// through its terms of that sign, the second by at most |h_uF| |r_F| B^2 /
// (1 - B^2) (B^2 the removed leverage, at least the norm of H_FF).
double TopDownBounds::ResidualMove(const Base& base, const Member& u, bool positive) const {
  const double det = base.sxx * base.syy - base.sxy * base.sxy;
  const double sign = positive ? 1 : -1;
  LargestSum helping(base.removals), squares(base.removals);
  for (const Member& m : fMembers) {
    if (!m.open || !m.inBase || m.candidate == u.candidate) continue;
    const double cross =
        1 / base.count + (base.syy * u.dx * m.dx - base.sxy * (u.dx * m.dy + u.dy * m.dx) + base.sxx * u.dy * m.dy) / det;
    // Within its rounding of sqrt(h_u h_i), the largest it can be.
    const double error = fCoarse * std::sqrt(u.leverage * m.leverage);
    helping.Add(std::max(0.0, -sign * cross * m.residual) + error * std::fabs(m.residual));
    squares.Add((std::fabs(cross) + error) * (std::fabs(cross) + error));
  }
  const double second =
      std::sqrt(squares.Sum()) * std::sqrt(base.openResiduals) * base.openLeverage / (1 - base.openLeverage);
  // The base's residuals are within 10^-9 of its time spread of the
  // exact ones, and the removed stations' sqrt(h_u h_i) sum to at most
  // sqrt(64): their error is covered by one such term.
  return (helping.Sum() + second) * (1 + fCoarse) + fCoarse * base.timeScale;
}

// Stations whose quadruple with the anchor triangle of kept stations fails
// the residual limit of the case.
unsigned TopDownBounds::ForceByAnchor(double limit, bool& keptFails) {
  if (fKept.size() < 3) return 0;
  AnchorMisfits* anchor = CurrentAnchor();
  if (anchor == nullptr) return 0;
  return ForceWhere(keptFails, [&](const Member& m) { return PoolMisfit(*anchor, m.candidate) > limit; });
}

bool TopDownBounds::CaseRefuted(bool caseA, unsigned removals) {
  for (Member& m : fMembers) m.forced = false;
  const double n = fKeptCount;
  unsigned left = removals;
  Base base;
  for (int round = 0; round < kRounds; ++round) {
    // The first round fits every member: the fit of the other case's first
    // round, when that left the members as it found them.
    if (round == 0 && fFirstFitKept) {
      base = *fFirstFitStorage;
    } else {
      fFirstFitKept = false;
      if (!FitBase(left, base)) return false;
      if (round == 0) {
        *fFirstFitStorage = base;
        fFirstFitKept = true;
      }
    }
    if (!caseA && round == 0) ChooseBranch(base);
    // The tolerance factor of the case: 0.2 in case A; in case B at most the
    // zenith cosine of the smallest corrected direction the subtree allows.
    double tolerance = caseA ? 0.2 : 1;
    if (base.haveDirection) {
      const double a = std::sqrt(base.directionU * base.directionU + base.directionV * base.directionV);
      if (caseA && a + base.directionRadius < 1 - fCoarse) return true;
      if (!caseA && a - base.directionRadius > 1 + fCoarse) return true;
      if (!caseA && base.timeValid) {
        const double smallest = a - base.directionRadius - DirectionsApart(base);
        if (smallest > 0) tolerance = std::max<double>(0.2, std::sqrt(std::max<double>(0, 1 - smallest * smallest)));
      }
    }
    if (base.timeValid && base.openLeverage < 1 - fCoarse) {
      const double lower = base.squares - base.openResiduals / (1 - base.openLeverage) - fCoarse * base.stt;
      if (lower > SquaresLimit(n, tolerance, base.timeScale, fSlack)) return true;
    }
    bool keptFails = false;
    unsigned forced = ForceBySpace(base, keptFails);
    if (!keptFails) forced += ForceByLightCone(base, caseA, tolerance, keptFails);
    if (!keptFails) forced += ForceByResidual(base, caseA, tolerance, keptFails);
    if (!keptFails && base.timeValid)
      forced += ForceByAnchor(ResidualLimit(n, tolerance, fLevelTimeScale, fSlack), keptFails);
    if (keptFails || forced > left) return true;
    if (forced == 0) return false;
    left -= forced;
  }
  return false;
}

// The first fit stays valid for the next case only when both see the same
// members: set by Refuted before the cases run.

bool TopDownBounds::Refuted(const unsigned* open, std::size_t count, unsigned removals) {
  fForcingKnown = false;
  fBranchKnown = false;
  if (KeepsPoison(open, count, removals)) return true;
  if (!fSane) return false;
  unsigned poison = 0;
  for (std::size_t i = 0; i < count; ++i)
    if (fStations[open[i]].poison) ++poison;
  const unsigned left = removals - poison;
  ChoosePool();
  if (QuickAnchorRefutes(open, count, removals)) return true;
  if (PairForcingRefutes(open, count, removals)) return true;
  BuildMembers(open, count);
  // What each case forces out: the poison stations and those of its rounds.
  auto collect = [&](std::vector<unsigned>& forced) {
    forced.clear();
    for (std::size_t i = 0; i < count; ++i)
      if (fStations[open[i]].poison) forced.push_back(open[i]);
    for (const Member& m : fMembers)
      if (m.open && m.forced) forced.push_back(m.candidate);
  };
  fFirstFitKept = false;
  fDeadB = CaseRefuted(false, left);
  collect(fForcedB);
  fDeadA = CaseRefuted(true, left);
  collect(fForcedA);
  fForcingKnown = true;
  return fDeadA && fDeadB;
}

// The open station that fits the base's front or axis worst.
void TopDownBounds::ChooseBranch(const Base& base) {
  const double limit = (fKeptCount - 2) * static_cast<double>(kResidualLimitPerStation);
  double bestScore = -1;
  for (const Member& m : fMembers) {
    if (!m.open) continue;
    const Station& s = fStations[m.candidate];
    const double dx = static_cast<double>(s.x) - base.coreX;
    const double dy = static_cast<double>(s.y) - base.coreY;
    const double along = -kSpeedOfLight * (base.gx * dx + base.gy * dy);
    const double space = (dx * dx + dy * dy - along * along) / fSpaceLimit;
    const double time = m.residual * m.residual / (limit * limit);
    const double score = std::max(space, time);
    if (score > bestScore) {
      bestScore = score;
      fBranch = m.candidate;
      fBranchKnown = true;
    }
  }
}

unsigned TopDownBounds::BranchStation(const unsigned* open, std::size_t count, unsigned removals) {
  // A poison station first: every good set leaves it out.
  for (std::size_t i = 0; i < count; ++i)
    if (fStations[open[i]].poison) return open[i];
  if (fBranchKnown) {
    for (std::size_t i = 0; i < count; ++i)
      if (open[i] == fBranch) return fBranch;
  }
  if (!fSane) return open[0];
  BuildMembers(open, count);
  Base base;
  if (!FitBase(removals, base)) return open[0];
  fBranchKnown = false;
  ChooseBranch(base);
  return fBranchKnown ? fBranch : open[0];
}

}  // namespace vu
