// Process-wide switches, the bad-station list, the special station sets and
// the library version.
#include "kVu.h"

#include "GridCuts.h"
#include "StationGeometry.h"
#include "TVuEvent.h"
#include "VersionCheck.h"
#include "kQuellUtil.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <iterator>

// An id can stand here several times: the groups overlap, and switching a group off twice appends
// its ids twice. Code that admits a station must therefore erase every occurrence, as AdmitIf
// does.
std::vector<unsigned> kVu::BadStations;
// False until the first event has finished its Init. Setting it back to false makes the next event
// apply the group switches again, on top of what BadStations then holds.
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
bool kVu::LiteralSearchInUse = false;
unsigned long long kVu::SearchBudget = 0;

void kVu::UseQualityCuts(int flag) {
  QualityCutsInUse = flag != 0;
}

void kVu::UseCheckT2(int flag) {
  CheckT2InUse = flag != 0;
}

void kVu::UseCheckT2CommsCrisis(int flag) {
  CheckT2CommsCrisisInUse = flag != 0;
}

void kVu::UseLiteralSearch(int flag) {
  LiteralSearchInUse = flag != 0;
}

void kVu::UseSearchBudget(unsigned long long units) {
  SearchBudget = units;
}

int kVu::UseNewTriggers(int flag) {
  NewTriggersInUse = flag != 0;
  return NewTriggersInUse ? 1 : 0;
}

bool kVu::NewTriggersUsed() {
  return NewTriggersInUse;
}

const std::array<unsigned, 52> kVu::infilllist = {
    1570, 1574, 1622, 1625, 1627, 1760, 1761, 1762, 1763, 1764, 1765, 1766, 1767, 1768, 1769, 1770, 1771, 1772,
    1773, 1774, 1775, 1776, 1777, 1810, 1811, 1812, 1813, 1814, 1815, 1816, 1823, 1825, 1826, 1827, 1829, 1830,
    1831, 1832, 1833, 1835, 1836, 1837, 1838, 1839, 1840, 1841, 1842, 1843, 1844, 1845, 1788, 1790};

namespace {

constexpr unsigned kLastEAStation = 70;
constexpr unsigned kFirstDoubletRow = 71;
constexpr unsigned kLastDoubletRow = 100;
// 97, 98 and 99 also lie in the doublet row 71 to 100, and 15, 17 and 32 below also lie in the
// range up to 70. The last call decides: UseEA(0) followed by UseUpgrades(1) leaves 15, 17 and 32
// admitted and the rest of 1 to 70 bad.
constexpr unsigned kRadio[] = {1325, 1351, 97, 98, 99};
constexpr unsigned kUpgrades[] = {17, 32, 15};
constexpr unsigned kDoubletsFirst[] = {64, 185, 186};
constexpr unsigned kDoubletsLast[] = {1243, 1258, 1255, 1847};
constexpr unsigned kMorva[] = {1575, 1618};
constexpr unsigned kTestTanks[] = {644, 648, 944, 945, 948, 949, 956};
// Test tanks count only after 2009-04-01 00:00:00 UTC (UNIX time).
constexpr unsigned kTestTankUnixSecond = 1238544000;

template <class Ids>
void DeclareBad(const Ids& ids) {
  kVu::BadStations.insert(kVu::BadStations.end(), std::begin(ids), std::end(ids));
}

void DeclareBadRange(unsigned first, unsigned last) {
  for (unsigned id = first; id <= last; ++id) kVu::BadStations.push_back(id);
}

// Removes every occurrence of every id for which `inGroup(id)` holds.
template <class InGroup>
void AdmitIf(InGroup inGroup) {
  auto& bad = kVu::BadStations;
  bad.erase(std::remove_if(bad.begin(), bad.end(), inGroup), bad.end());
}

template <class Ids>
void Admit(const Ids& ids) {
  AdmitIf([&](unsigned id) { return std::find(std::begin(ids), std::end(ids), id) != std::end(ids); });
}

bool IsDoublet(unsigned id) {
  return (kFirstDoubletRow <= id && id <= kLastDoubletRow) ||
         std::find(std::begin(kDoubletsFirst), std::end(kDoubletsFirst), id) != std::end(kDoubletsFirst) ||
         std::find(std::begin(kDoubletsLast), std::end(kDoubletsLast), id) != std::end(kDoubletsLast);
}

template <class Ids>
void UseGroup(int flag, bool& inUse, const Ids& ids) {
  // Admitting removes the ids whichever group declared them, while declaring appends without
  // looking for an existing entry.
  if (flag != 0)
    Admit(ids);
  else
    DeclareBad(ids);
  inUse = flag != 0;
}

}  // namespace

void kVu::UseEA(int flag) {
  if (flag != 0)
    AdmitIf([](unsigned id) { return id <= kLastEAStation; });
  else
    DeclareBadRange(1, kLastEAStation);
  EAInUse = flag != 0;
}

void kVu::UseRadio(int flag) {
  UseGroup(flag, RadioInUse, kRadio);
}

void kVu::UseUpgrades(int flag) {
  UseGroup(flag, UpgradesInUse, kUpgrades);
}

void kVu::UseInfillStations(int flag) {
  UseGroup(flag, InfillStationsInUse, infilllist);
}

void kVu::UseDoublets(int flag) {
  if (flag != 0) {
    AdmitIf(IsDoublet);
  } else {
    DeclareBad(kDoubletsFirst);
    DeclareBadRange(kFirstDoubletRow, kLastDoubletRow);
    DeclareBad(kDoubletsLast);
  }
  DoubletsInUse = flag != 0;
}

void kVu::UseMorva(int flag) {
  UseGroup(flag, MorvaInUse, kMorva);
}

// Dated by the event: before the test-tank date the tanks are ordinary
// stations whatever the flag.
void TVuEvent::UseTestTanks(int flag) {
  // The comparison is strict: an event at exactly 1238544000 still returns here, with the list
  // unchanged.
  if (!(kQuellUtil::UNIXsecond(static_cast<int>(fT3.fSecond)) > kTestTankUnixSecond)) return;
  if (flag != 0)
    Admit(kTestTanks);
  else
    DeclareBad(kTestTanks);
}

const char* VuVersion() {
  return "3";
}

// Counts the grid steps between two positions as the larger of two measures, rounded up: the rows
// crossed, and the row offset plus the column offset. With y1 equal to y2 and the x values two
// column spacings apart, rows is 0 and steps is 2, so the crown is 2.
int kVu::Crown(double x1, double x2, double y1, double y2, bool infill) {
  const vu::Grid& grid = vu::GridOf(infill);
  const double ay = std::fabs(y1 - y2);
  const double ax = std::fabs(x1 - x2);
  if (std::isnan(ay) || std::isnan(ax)) return INT_MAX;
  const double rows = ay / grid.rowSpacing;
  const double steps = ay / grid.doubleRowSpacing + ax / grid.columnSpacing;
  const double v = rows > steps ? rows : steps;
  // Keeps the cast to int defined, since an out-of-range double must not be converted. Below
  // INT_MAX the floor is at most INT_MAX - 1, so n + 1 cannot overflow either.
  if (!(v < static_cast<double>(INT_MAX))) return INT_MAX;
  const double whole = std::floor(v);
  const int n = static_cast<int>(whole);
  // An excess over the whole number up to the tolerance still counts as crown n, so a small offset
  // from the grid does not push a station one crown out.
  return v - whole > vu::kCrownTolerance ? n + 1 : n;
}

double kVu::StationTimeNs(const TCalibStation& station) {
  return vu::StationTimeNs(station);
}
