// T5 criteria, the T5 trigger and the dated T5 selection.
#include "TestSupport.h"
#include "kQuellUtil.h"
#include "kVu.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace {

using vutest::MakeEvent;
using vutest::MakeStation;

// Signals default to 1, so a station given a larger value, such as the centre of Crown with 100,
// is the hottest one without further setup.
TCalibStation Station(unsigned id, double x, double y, float vem = 1) {
  TCalibStation station = MakeStation(id, x, y);
  station.fSignal = vem;
  return station;
}

// The first crown around the origin, in the order of the six directions.
const double kCrownX[] = {1500, 750, -750, -1500, -750, 750};
// With 1500 m spacing, rows lie 1500 * sqrt(3) / 2 = 1299 m apart, so (750, 1299) is again 1500 m
// from the origin.
const double kCrownY[] = {0, 1299, 1299, 0, -1299, -1299};

// Hottest station `centreId` at the origin and one station on each of the
// first `neighbours` first-crown positions, ids 211, 212, ...
std::vector<TCalibStation> Crown(unsigned centreId, int neighbours) {
  // The centre comes first and later tests rely on that order: candidate 0 is the centre and
  // candidate n is station 210 + n.
  std::vector<TCalibStation> stations = {Station(centreId, 0, 0, 100)};
  // `neighbours` must stay within 0 to 6, because the position tables have six entries and nothing
  // checks the index.
  for (int n = 0; n < neighbours; ++n) stations.push_back(Station(211 + n, kCrownX[n], kCrownY[n]));
  return stations;
}

// Moves the station with `id` from the candidates to `to`.
void MoveCandidate(TVuEvent& event, unsigned id, std::vector<TCalibStation*>& to) {
  auto& candidates = event.fCandidateStations;
  const auto it = std::find_if(candidates.begin(), candidates.end(),
                               [id](const TCalibStation* station) { return station->fId == id; });
  // ASSERT_NE leaves this helper but not the calling test. It keeps a wrong id from dereferencing
  // and erasing end().
  ASSERT_NE(it, candidates.end());
  // Copy the pointer before the erase, which invalidates `it`. `to` must not be the candidate list
  // itself, since push_back could then reallocate the vector that `it` points into.
  to.push_back(*it);
  candidates.erase(it);
}

// Candidates 200 and 211 remain, while the other five neighbours stand in lists that still count
// towards the crown. The 0 therefore comes from the number of candidates, not from a gap in the
// crown.
TEST(T5Criteria, FewerThanThreeCandidatesGiveZero) {
  TVuEvent event(MakeEvent(Crown(200, 6)));
  for (unsigned id : {213u, 214u, 215u, 216u}) MoveCandidate(event, id, event.fSecondaryStations);
  MoveCandidate(event, 212, event.fAccidentalStations);
  ASSERT_EQ(event.fCandidateStations.size(), 2u);
  EXPECT_EQ(event.T5Criteria(1), 0);

  // The T4 word is set by hand so that IsT5 gets as far as the T5 criteria. The flag starts as
  // true to prove that a failed evaluation writes false.
  event.fT4Flags = TVuEvent::kT4ThreeStations;
  event.fT5FullCrown = true;
  EXPECT_EQ(event.IsT5(1), 0);
  EXPECT_FALSE(event.fT5FullCrown);
}

TEST(T5Criteria, HottestIsTheFirstStrictlyLargestSignal) {
  // T5Criteria(0) needs no neighbour: it names the hottest station.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    std::vector<float> signals;  // of stations 201, 202, 203
    int hottest;
  };
  // The search behaves as if it started from -1 with a strict comparison. In {5, 9, 9} station 203
  // only ties with 202 and does not replace it; -0.5 is above -1 and wins, whereas {-1, -2, -1}
  // names no station and gives 0. Comparisons with NaN are false, so such signals are passed over.
  const Case cases[] = {
      {{5, 9, 9}, 202},   {{9, 5, 9}, 201},   {{-1, -2, -1}, 0},  {{-0.5f, -1, -3}, 201},
      {{nan, -1, 3}, 203}, {{nan, nan, nan}, 0}, {{0, 0, 0}, 201},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.signals[0] << " " << c.signals[1] << " " << c.signals[2]);
    TVuEvent event(MakeEvent({Station(201, 0, 0, c.signals[0]), Station(202, 1500, 0, c.signals[1]),
                              Station(203, 750, 1299, c.signals[2])}));
    EXPECT_EQ(event.T5Criteria(0), c.hottest);
  }
}

TEST(T5Criteria, CountsDistinctWorkingNeighboursOfAllLists) {
  struct Case {
    std::string what;
    void (*arrange)(TVuEvent&);
    int result;  // 200: the hottest station's id
  };
  // For one crown the result is the hottest id with six distinct neighbours, 1 with five and 0
  // with four. The last case keeps the first five candidates, 200 and 211 to 214, which leaves
  // four neighbours.
  const Case cases[] = {
      {"six candidates", [](TVuEvent&) {}, 200},
      {"spread over the working lists",
       [](TVuEvent& e) {
         MoveCandidate(e, 214, e.fSecondaryStations);
         MoveCandidate(e, 215, e.fAccidentalStations);
         MoveCandidate(e, 216, e.fLonelyStations);
       },
       200},
      {"one rejected", [](TVuEvent& e) { MoveCandidate(e, 216, e.fRejectedStations); }, 1},
      {"one neighbour in two lists, one missing",
       [](TVuEvent& e) {
         MoveCandidate(e, 216, e.fRejectedStations);
         // Candidate 1 is station 211, so there are six neighbour records but five ids. Counting
         // records instead of ids would wrongly give 200 here.
         e.fLonelyStations.push_back(e.fCandidateStations[1]);
       },
       1},
      {"four left", [](TVuEvent& e) { e.fCandidateStations.resize(5); }, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TVuEvent event(MakeEvent(Crown(200, 6)));
    c.arrange(event);
    EXPECT_EQ(event.T5Criteria(1), c.result);
  }
}

TEST(T5Criteria, SamePositionCountsSameIdDoesNot) {
  // Five first-crown neighbours and a station of another id at the centre's
  // position: six ids.
  std::vector<TCalibStation> stations = Crown(200, 5);
  // Station 221 has signal 1 against the centre's 100, so 200 stays the hottest, and 211 to 215
  // plus 221 make up the six ids.
  stations.push_back(Station(221, 0, 0));
  TVuEvent atCentre(MakeEvent(stations));
  EXPECT_EQ(atCentre.T5Criteria(1), 200);

  // A second record with the centre's id on the sixth position is skipped.
  stations.back() = Station(200, kCrownX[5], kCrownY[5]);
  // Neighbours are told from the centre by id, not by position, so five ids are left and the
  // result drops to 1.
  TVuEvent sameId(MakeEvent(stations));
  EXPECT_EQ(sameId.T5Criteria(1), 1);
}

TEST(T5Criteria, TwoCrownsNeedEighteenStations) {
  std::vector<TCalibStation> stations = {Station(200, 0, 0, 100)};
  unsigned id = 300;
  for (int row = -3; row <= 3; ++row)
    for (int column = -3; column <= 3; ++column) {
      // Odd rows are shifted by half a spacing. The test is `!= 0` because -3 % 2 is -1 in C++,
      // and comparing with 1 would leave the negative odd rows unshifted.
      const double x = 1500.0 * column + (row % 2 != 0 ? 750 : 0);
      const double y = 1299.0 * row;
      // kVu::Crown takes both x values first and then both y values. The loop covers more ground
      // than needed, and this number picks out the stations of crowns 1 and 2.
      const int crown = kVu::Crown(0, x, 0, y, false);
      if (crown == 1 || crown == 2) stations.push_back(Station(id++, x, y));
    }
  // Six stations in the first crown, twelve in the second, and the centre.
  ASSERT_EQ(stations.size(), 19u);
  TVuEvent full(MakeEvent(stations));
  EXPECT_EQ(full.T5Criteria(2), 200);
  // A result of 1 does not mean that exactly one station is missing: 18 of 36 gives it as well,
  // and so does 17 of 18 below.
  EXPECT_EQ(full.T5Criteria(3), 1) << "18 of 36 within three crowns";
  MoveCandidate(full, 300, full.fRejectedStations);
  EXPECT_EQ(full.T5Criteria(2), 1);
}

// Ids share the number range of the codes 0 and 1. A full crown around station 1 returns 1, the
// same value as an incomplete crown around another station, so the result alone cannot tell them
// apart.
TEST(T5Criteria, ResultIsTheIdEvenWhenItLooksLikeTheOthers) {
  TVuEvent one(MakeEvent(Crown(1, 6)));
  EXPECT_EQ(one.T5Criteria(1), 1);
  TVuEvent zero(MakeEvent(Crown(0, 6)));
  EXPECT_EQ(zero.T5Criteria(1), 0);
}

TEST(T5Criteria, EveryEvaluationStartsFromAnEmptySet) {
  // A full crown leaves the scratch set filled; a later event with four
  // neighbours must not see those ids.
  TVuEvent full(MakeEvent(Crown(200, 6)));
  // This call has to come first, as it fills the set that the next event must not inherit.
  EXPECT_EQ(full.T5Criteria(1), 200);
  std::vector<TCalibStation> stations = Crown(200, 4);
  TVuEvent four(MakeEvent(stations));
  EXPECT_EQ(four.T5Criteria(1), 0);
  // Repeating the call on the same event must not add its four ids to those of the call before.
  EXPECT_EQ(four.T5Criteria(1), 0);
}

TEST(IsT5, NeedsT4AndRecordsTheFullFirstCrown) {
  TVuEvent full(MakeEvent(Crown(200, 6)));
  ASSERT_EQ(full.IsT4(), TVuEvent::kT4ThreeStations | TVuEvent::kT4FourStations);
  EXPECT_EQ(full.IsT5(1), 200);
  EXPECT_TRUE(full.fT5FullCrown);
  // The flag stays true although the result for two crowns is 1, so it reports on the first crown
  // and does not simply mirror the return value.
  EXPECT_EQ(full.IsT5(2), 1) << "six of eighteen within two crowns";
  EXPECT_TRUE(full.fT5FullCrown);

  // IsT4 is not called here: IsT5 works out the T4 word itself when it has not been computed yet.
  // The flag is preset to true so that the false below must have been written.
  TVuEvent five(MakeEvent(Crown(200, 5)));
  five.fT5FullCrown = true;
  EXPECT_EQ(five.IsT5(1), 1);
  EXPECT_FALSE(five.fT5FullCrown);

  TVuEvent noT4(MakeEvent(Crown(200, 6)));
  // Zero is a computed word without T4 bits, unlike kT4NotComputed, so IsT5 does not evaluate T4
  // again and returns before it touches the flag.
  noT4.fT4Flags = 0;
  noT4.fT5FullCrown = true;
  EXPECT_EQ(noT4.IsT5(1), 0);
  EXPECT_TRUE(noT4.fT5FullCrown) << "left alone without T4";
}

// GPS second of a UNIX second in 2004 and 2005, when GPS was 13 s ahead.
unsigned GpsOf(unsigned unixSecond) {
  // The GPS count starts at UNIX second 315964800. For example, 1092787200 becomes 776822400 + 13
  // = 776822413. Earlier UNIX seconds would wrap, as the type is unsigned.
  return unixSecond - 315964800u + 13u;
}

TEST(IsICRC2005, DatedWindowsAtTheirBounds) {
  enum Answer { kT5, kNeedsFourStations, kRefused };
  struct Case {
    unsigned unixSecond;
    Answer answer;
  };
  // Each window is open at both ends: the bound seconds themselves follow the plain T5 rule. One
  // window asks for the four-station bit in addition, and two windows refuse whatever the event
  // looks like.
  const Case cases[] = {
      {1092787200, kT5},     {1092787201, kNeedsFourStations}, {1101427199, kNeedsFourStations},
      {1101427200, kT5},     {1111881600, kT5},                {1111881601, kRefused},
      {1112831999, kRefused}, {1112832000, kT5},               {1114128000, kT5},
      {1114128001, kRefused}, {1115078399, kRefused},          {1115078400, kT5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "UNIX second " << c.unixSecond);
    // An error of one second would move a case to the other side of its bound, so the conversion
    // back is checked first.
    ASSERT_EQ(kQuellUtil::UNIXsecond(static_cast<int>(GpsOf(c.unixSecond))), c.unixSecond);
    // A full first crown; with the three-station word only, or with both.
    for (const unsigned word : {TVuEvent::kT4ThreeStations, TVuEvent::kT4ThreeStations | TVuEvent::kT4FourStations}) {
      TVuEvent event(MakeEvent(Crown(200, 6), GpsOf(c.unixSecond)));
      // This crown would set both T4 bits if evaluated. Writing the word by hand is what makes the
      // three-station case possible.
      event.fT4Flags = word;
      const bool expected =
          c.answer == kT5 || (c.answer == kNeedsFourStations && (word & TVuEvent::kT4FourStations) != 0);
      EXPECT_EQ(event.IsICRC2005(), expected) << "T4 word " << word;
      // The crown is full in every case, so the flag is true exactly when the selection got as far
      // as the T5 test.
      EXPECT_EQ(event.fT5FullCrown, expected);
    }
  }
}

TEST(IsICRC2005, RefusedWindowsComputeNothing) {
  // This second lies inside the first refused window, between 1111881600 and 1112832000.
  TVuEvent refused(MakeEvent(Crown(200, 6), GpsOf(1112000000)));
  refused.fT5FullCrown = true;
  EXPECT_FALSE(refused.IsICRC2005());
  // The T4 word is still uncomputed, which shows that the date is checked before any trigger is
  // evaluated.
  EXPECT_EQ(refused.fT4Flags, TVuEvent::kT4NotComputed);
  EXPECT_TRUE(refused.fT5FullCrown);

  TVuEvent later(MakeEvent(Crown(200, 6), GpsOf(1200000000)));
  EXPECT_TRUE(later.IsICRC2005());
  EXPECT_EQ(later.fT4Flags, TVuEvent::kT4ThreeStations | TVuEvent::kT4FourStations);
  EXPECT_TRUE(later.fT5FullCrown);
}

}  // namespace

namespace {

using vutest::Ids;

std::vector<TCalibStation*>& ListNamed(TVuEvent& event, char list) {
  switch (list) {
    case 's': return event.fSecondaryStations;
    case 'a': return event.fAccidentalStations;
    case 'l': return event.fLonelyStations;
    case 'r': return event.fRejectedStations;
    // Any letter other than s, a, l or r, including 'c', selects the candidates.
    default: return event.fCandidateStations;
  }
}

// An elementary triangle 201, 202, 203 around the point (750, 433) and a
// candidate 204 two crowns from the point.
TEST(Posterior, EachTestReadsItsOwnLists) {
  struct Case {
    char list;  // where station 203 stands: c, s, a, l or r
    bool old, grid;
    int pos;
  };
  // Lonely stations count for IsPos but not for the two triangle tests, and rejected stations
  // count for none of the three.
  const Case cases[] = {
      {'c', true, true, 1}, {'s', true, true, 1},    {'a', true, true, 1},
      {'l', false, false, 1}, {'r', false, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "station 203 in list " << c.list);
    // Stations 201 to 203 are each about 866 m from the point and 204 is about 1732 m away.
    // Station 204 is thus too far for the old 1700 m test, but it supplies the fourth station that
    // IsPos needs.
    TVuEvent event(MakeEvent({Station(201, 0, 0), Station(202, 1500, 0), Station(203, 750, 1299),
                              Station(204, 2250, 1299)}));
    // 'c' must be skipped: moving a station from the candidates to the candidates would append to
    // the vector being erased from.
    if (c.list != 'c') MoveCandidate(event, 203, ListNamed(event, c.list));
    // Start from the opposite of the expected value, so that the check fails if the test leaves
    // the flag unwritten.
    event.fCoreInTriangle = !c.grid;
    EXPECT_EQ(event.OldIsICRC2005Posterior(750, 433), c.old);
    EXPECT_EQ(event.IsICRC2005Posterior(750, 433), c.grid);
    EXPECT_EQ(event.fCoreInTriangle, c.grid);
    EXPECT_EQ(event.IsPos(750, 433), c.pos);
  }

  TVuEvent triangle(MakeEvent({Station(201, 0, 0), Station(202, 1500, 0), Station(203, 750, 1299)}));
  EXPECT_TRUE(triangle.OldIsICRC2005Posterior(750, 433));
  EXPECT_TRUE(triangle.IsICRC2005Posterior(750, 433));
  EXPECT_EQ(triangle.IsPos(750, 433), 0) << "needs four stations within two crowns";
  EXPECT_FALSE(triangle.IsICRC2005Posterior(750, -1500)) << "outside";
  EXPECT_FALSE(triangle.fCoreInTriangle);
}

TEST(OldIsICRC2005Posterior, ThreeNearestStationsWithin1700m) {
  struct Case {
    std::string what;
    std::vector<std::pair<double, double>> positions;  // about the point (0, 0)
    bool result;
  };
  // The distance limit is strict: 1699.999 is gathered and 1700 is not. Between the second and
  // third station 1700 m still passes and 1900 m fails. With three equal distances the first
  // station fills all three places, and that degenerate triangle counts as enclosing the point. In
  // the last case the fourth station would help to enclose the point, but it is not among the
  // three nearest.
  const Case cases[] = {
      {"point at a corner, third station just within 1700 m", {{0, 0}, {850, 1000}, {1699.999, 0}}, true},
      {"third station at 1700 m is not gathered", {{0, 0}, {850, 1000}, {1700, 0}}, false},
      {"equal distances: the first station takes every place", {{1000, 0}, {600, 800}, {800, 600}}, true},
      {"second and third 1700 m apart", {{0, 500}, {-800, 0}, {900, 0}}, true},
      {"second and third 1900 m apart", {{0, 500}, {-1000, 0}, {900, 0}}, false},
      {"three nearest do not enclose the point", {{300, 100}, {-250, 100}, {0, 600}, {0, -1000}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<TCalibStation> stations;
    // The id is taken from the size before the push, so the stations are numbered 201, 202 and so
    // on in list order.
    for (const auto& [x, y] : c.positions) stations.push_back(Station(201 + static_cast<unsigned>(stations.size()), x, y));
    const TVuEvent event(MakeEvent(stations));
    EXPECT_EQ(event.OldIsICRC2005Posterior(0, 0), c.result);
  }
}

TEST(IsICRC2005Posterior, NeedsThreeGatheredRecords) {
  // The point lies outside the triangle of three stations at equal
  // distances, and only two stations are one crown from (750, -1000).
  TVuEvent outside(MakeEvent({Station(201, 1000, 0), Station(202, 600, 800), Station(203, 800, 600)}));
  // The old test accepts these same three positions, because it fills its places with one station;
  // this one uses the three separate records.
  EXPECT_FALSE(outside.IsICRC2005Posterior(0, 0));

  TVuEvent pair(MakeEvent({Station(201, 0, 0), Station(202, 1500, 0)}));
  pair.fCoreInTriangle = true;
  EXPECT_FALSE(pair.IsICRC2005Posterior(750, -1000));
  EXPECT_FALSE(pair.fCoreInTriangle);
  // A record in two lists is gathered twice: the triangle it makes with
  // itself contains every point.
  pair.fAccidentalStations.push_back(pair.fCandidateStations[0]);
  EXPECT_TRUE(pair.IsICRC2005Posterior(750, -1000));
  EXPECT_TRUE(pair.fCoreInTriangle);
}

TEST(IsPos, GradesTheEnclosingTriangle) {
  using Positions = std::vector<std::pair<double, double>>;
  struct Case {
    std::string what;
    Positions positions;
    double x, y;
    int grade;
  };
  // Grade 1 is the best and 3 the loosest, and 0 means no enclosing triangle. In the second case
  // (1500, 0) and (-750, 1299) are about 2598 m apart, which gives 2; adding (750, 1299) offers a
  // tighter triangle around the same point, and the better grade wins.
  const Case cases[] = {
      {"neighbouring triangle", {{0, 0}, {1500, 0}, {750, 1299}, {2250, 1299}}, 750, 433, 1},
      {"apex two crowns from one base station", {{0, 0}, {1500, 0}, {-750, 1299}, {-1500, 0}}, 300, 300, 2},
      {"and a neighbouring apex as well", {{0, 0}, {1500, 0}, {-750, 1299}, {-1500, 0}, {750, 1299}}, 300, 300, 1},
      {"only stations two crowns away", {{3000, 0}, {-1500, 2598}, {-1500, -2598}, {0, 2598}}, 0, 0, 3},
      {"not enclosed", {{0, 0}, {1500, 0}, {750, 1299}, {2250, 1299}}, 750, -1500, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<TCalibStation> stations;
    for (const auto& [x, y] : c.positions) stations.push_back(Station(201 + static_cast<unsigned>(stations.size()), x, y));
    const TVuEvent event(MakeEvent(stations));
    EXPECT_EQ(event.IsPos(c.x, c.y), c.grade);
  }

  TVuEvent twoCandidates(MakeEvent({Station(201, 0, 0), Station(202, 1500, 0), Station(203, 750, 1299),
                                    Station(204, 2250, 1299), Station(205, -750, 1299)}));
  // Candidates 201, 202 and 205 remain, just the three that IsPos asks for, while 203 still forms
  // the enclosing triangle from the secondary list.
  MoveCandidate(twoCandidates, 203, twoCandidates.fSecondaryStations);
  MoveCandidate(twoCandidates, 204, twoCandidates.fAccidentalStations);
  EXPECT_EQ(twoCandidates.IsPos(750, 433), 1);
  // All five stations are still in lists that IsPos reads, so the 0 below is due to the candidate
  // count having dropped to two.
  MoveCandidate(twoCandidates, 205, twoCandidates.fLonelyStations);
  EXPECT_EQ(twoCandidates.IsPos(750, 433), 0) << "fewer than three candidates";
}

// Under a search budget the grid and the graded test take only the first 250
// stations they gather and say so; without one, all.
TEST(Posterior, UnderASearchBudgetTheFirst250GatheredStations) {
  struct Budget {
    explicit Budget(unsigned long long units) { kVu::UseSearchBudget(units); }
    // The budget is global to kVu, so it has to be switched off on every way out of the scope, or
    // later tests would run under it. Zero means no budget.
    ~Budget() { kVu::UseSearchBudget(0); }
  };
  // 250 records in a spiral 50 m wide, 1300 m from the point: no triangle
  // of them encloses it.
  std::vector<TCalibStation> spiral;
  for (unsigned k = 0; k < 250; ++k) {
    // The square root makes r * r grow evenly with k, which spreads the records over the disc
    // instead of crowding them at its centre. The largest r is just under 50.
    const double r = 50 * std::sqrt((k + 0.5) / 250);
    spiral.push_back(Station(1000 + k, 750 + r * std::cos(2.39996 * k), -900 + r * std::sin(2.39996 * k)));
  }
  const std::vector<TCalibStation> triangle = {Station(201, 0, 0), Station(202, 1500, 0), Station(203, 750, 1299),
                                               Station(204, 2250, 1299)};
  // The order of joining matters, because stations are gathered in list order and the limit cuts
  // off the end.
  const auto join = [](std::vector<TCalibStation> first, const std::vector<TCalibStation>& then) {
    first.insert(first.end(), then.begin(), then.end());
    return first;
  };

  // The triangle after the spiral: the graded test no longer sees it.
  TVuEvent after(MakeEvent(join(spiral, triangle)));
  EXPECT_EQ(after.IsPos(750, 433), 1);
  EXPECT_FALSE(after.fSearchTruncated);
  {
    // One unit is enough to turn the limit of 250 on. The braces end the budget before the next
    // event is built.
    const Budget budget(1);
    // The spiral uses up all 250 places, so records 251 to 254, the triangle and its fourth
    // station, are not gathered.
    EXPECT_EQ(after.IsPos(750, 433), 0);
    EXPECT_TRUE(after.fSearchTruncated);
  }

  // The triangle before it: the same answers, and the event says the
  // tests stopped gathering.
  TVuEvent before(MakeEvent(join(triangle, spiral)));
  const Budget budget(1);
  EXPECT_TRUE(before.IsICRC2005Posterior(750, 433));
  EXPECT_TRUE(before.fSearchTruncated);
  // Cleared by hand so that the last check shows IsPos raising the flag itself, not a leftover
  // from the grid test.
  before.fSearchTruncated = false;
  EXPECT_EQ(before.IsPos(750, 433), 1);
  EXPECT_TRUE(before.fSearchTruncated);

  // 250 gathered: nothing left out.
  TVuEvent few(MakeEvent(join(triangle, std::vector<TCalibStation>(spiral.begin(), spiral.begin() + 246))));
  // For IsPos, 4 + 246 records reach the limit exactly, which does not count as truncated.
  EXPECT_TRUE(few.IsICRC2005Posterior(750, 433));
  EXPECT_EQ(few.IsPos(750, 433), 1);
  EXPECT_FALSE(few.fSearchTruncated);
}

TEST(GetNeighbours, CountsRecordsWithinOneCrownOfTheHottestCandidate) {
  struct Case {
    std::string what;
    void (*arrange)(TVuEvent&);
    int count;
  };
  // Records are counted here, not distinct ids as in T5Criteria: a neighbour in two lists counts
  // twice, and so does the hottest station's own record when it turns up again in another list.
  const Case cases[] = {
      {"complete first crown", [](TVuEvent&) {}, 6},
      {"another id at the hottest station's position",
       [](TVuEvent& e) { e.fCandidateStations.push_back(&e.fCalibStations.back()); }, 7},
      {"the hottest station's record also accidental",
       [](TVuEvent& e) { e.fAccidentalStations.push_back(e.fCandidateStations[0]); }, 7},
      {"a neighbour both secondary and accidental",
       [](TVuEvent& e) {
         MoveCandidate(e, 211, e.fSecondaryStations);
         e.fAccidentalStations.push_back(e.fSecondaryStations.back());
       },
       7},
      {"a neighbour rejected, one lonely",
       [](TVuEvent& e) {
         // Of the six neighbours the rejected one is lost and the lonely one still counts, hence
         // 5.
         MoveCandidate(e, 211, e.fRejectedStations);
         MoveCandidate(e, 212, e.fLonelyStations);
       },
       5},
      {"a single candidate and six secondary stations",
       [](TVuEvent& e) {
         // One candidate cannot form a T4, so the word is given by hand to let the count go ahead.
         e.fT4Flags = TVuEvent::kT4ThreeStations;
         for (unsigned id = 211; id <= 216; ++id) MoveCandidate(e, id, e.fSecondaryStations);
       },
       6},
      {"two candidates with the largest signal: the earlier is the hottest",
       [](TVuEvent& e) { e.fCandidateStations[1]->fSignal = 100; }, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<TCalibStation> stations = Crown(200, 6);
    stations.push_back(Station(221, 0, 0));  // not a candidate unless a case adds it
    TVuEvent event(MakeEvent(stations));
    // Drops station 221 from the candidates while its record stays last in fCalibStations, where
    // the second case picks it up.
    event.fCandidateStations.pop_back();
    c.arrange(event);
    EXPECT_EQ(event.GetNeighbours(), c.count);
    EXPECT_EQ(event.fHottestStationId, 200u);
  }
}

TEST(GetNeighbours, NoHottestStation) {
  TVuEvent noT4(MakeEvent(Crown(200, 6)));
  noT4.fT4Flags = 0;
  // No station has the id 77, so it shows whether GetNeighbours wrote the field or left it alone.
  noT4.fHottestStationId = 77;
  EXPECT_EQ(noT4.GetNeighbours(), 0);
  EXPECT_EQ(noT4.fHottestStationId, 77u) << "left alone without T4";

  // Id 0 also stands for "no hottest station", so the count is 0 although six neighbours surround
  // it.
  TVuEvent idZero(MakeEvent(Crown(0, 6)));
  idZero.fT4Flags = TVuEvent::kT4ThreeStations;
  idZero.fHottestStationId = 77;
  EXPECT_EQ(idZero.GetNeighbours(), 0);
  EXPECT_EQ(idZero.fHottestStationId, 0u);

  std::vector<TCalibStation> weak = Crown(200, 6);
  // A signal of -1 is not above the starting value of the search, so no candidate becomes the
  // hottest.
  for (TCalibStation& station : weak) station.fSignal = -1;
  TVuEvent noSignal(MakeEvent(weak));
  noSignal.fT4Flags = TVuEvent::kT4ThreeStations;
  noSignal.fHottestStationId = 77;
  EXPECT_EQ(noSignal.GetNeighbours(), 0);
  EXPECT_EQ(noSignal.fHottestStationId, 0u);

  TVuEvent empty(MakeEvent(Crown(200, 6)));
  empty.fT4Flags = TVuEvent::kT4ThreeStations;
  empty.fHottestStationId = 77;
  // Station 200 keeps its signal of 100 in the secondary list, yet it is not chosen: the hottest
  // station is sought among the candidates alone.
  MoveCandidate(empty, 200, empty.fSecondaryStations);
  empty.fCandidateStations.clear();
  EXPECT_EQ(empty.GetNeighbours(), 0);
  EXPECT_EQ(empty.fHottestStationId, 0u);
}

}  // namespace
