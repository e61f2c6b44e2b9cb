// The move observer: every step that moves a station tells which station
// went from where to where and why; without an observer the event ends in
// the same state; Init starts the record afresh; each computed T4 word is
// told.
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace {

using vutest::MakeEvent;
using vutest::MakeStation;
using Texts = std::vector<std::string>;

// The height of an equilateral triangle of 1500 m side: 1500 * sqrt(3) / 2 = 1299.04, rounded to
// whole metres, so the slanted sides come out at 1499.97 m.
constexpr double kRow = 1299;  // between the rows of the 1500 m grid

// Every call as a line: "restarted", "t4 WORD", or "ID STEP FROM>TO: REASON".
class Recorder : public TVuMoveObserver {
public:
  // Only fMoves is emptied. fCalls keeps the whole history, restarts included, so a test can check
  // where each restart falls among the moves and T4 words.
  void Restarted() override {
    fCalls.push_back("restarted");
    fMoves.clear();
  }
  // The station is read during the call and only text is kept, so the record stays valid when the
  // event later shifts or drops its stations. The expected strings of the cases are compared with
  // this text letter by letter, so a change of format here changes them all.
  void Moved(const TVuMove& move) override {
    const std::string text = std::to_string(move.fStation->fId) + ' ' + TVuStepName(move.fStep) + ' ' +
                             TVuListName(move.fFrom) + '>' + TVuListName(move.fTo) + ": " + move.fReason;
    fCalls.push_back(text);
    fMoves.push_back(text);
  }
  // Goes to fCalls alone, so the move lists of the cases stay free of T4 words.
  void T4Computed(unsigned word) override { fCalls.push_back("t4 " + std::to_string(word)); }

  Texts fCalls;
  Texts fMoves;  // since the last restart
};

// A station meant to pass the checks the cases switch on: T2 activity in both fields, time over
// threshold set and good PMTs. A case then spoils just the field it is about.
TCalibStation Station(unsigned id, double x, double y, int timeNs = 0, float vem = 10, int triggerType = 3) {
  TCalibStation station = MakeStation(id, x, y, timeNs, triggerType);
  station.fSignal = vem;
  station.fPeak = vem;
  station.fTot = true;
  station.fT2Life = 1;
  station.fT2LifeCommsCrisis = 1;
  vutest::SetGoodPmts(station);
  // Set again after SetGoodPmts, so that the station ends with the signal asked for, whatever that
  // helper leaves in it.
  station.fSignal = vem;
  return station;
}

// An elementary triangle of the 1500 m grid at equal times: 201, 202, 203.
std::vector<TCalibStation> Triangle(int triggerType = 3) {
  // Equal times put the shower front level, which is why the vertical case at the end of the table
  // reads zenith 0.0°.
  return {Station(201, 0, 0, 0, 10, triggerType), Station(202, 1500, 0, 0, 10, triggerType),
          Station(203, 750, kRow, 0, 10, triggerType)};
}

// The extra stations go behind the triangle, so the first of them has index 3. The order also
// counts for duplicates: the triangle's record of an id is the earlier one and stays.
std::vector<TCalibStation> TriangleWith(std::vector<TCalibStation> more, int triggerType = 3) {
  std::vector<TCalibStation> stations = Triangle(triggerType);
  stations.insert(stations.end(), more.begin(), more.end());
  return stations;
}

// Works on its own copy of the station. The default tag 0 matters with error 2: such a station is
// rejected, while one with a tag becomes secondary.
TCalibStation WithError(TCalibStation station, unsigned error, unsigned tag = 0) {
  station.fError = error;
  station.fTriggerTag = tag;
  return station;
}

// A front of zenith 65 degrees towards +x over the triangle, and 204,
// 4500 m from its nearest station, on the same front.
std::vector<TCalibStation> InclinedTriangleAndFarStation() {
  const double u = 0.9063077870366499;  // sin 65 degrees
  // Arrival time in ns, with the speed of light as 0.299792458 m/ns; the cast cuts towards zero.
  // Stations further along +x are hit earlier: x = 1500 gives -4534 ns and x = 6000 gives -18138
  // ns.
  const auto time = [u](double x) { return static_cast<int>(-u * x / 0.299792458); };
  // 204 is 4500 m from 202 but about 5408 m from 203 and 6000 m from 201, hence the one candidate
  // within 5000 m in the expected reason.
  return {Station(201, 0, 0, time(0)), Station(202, 1500, 0, time(1500)), Station(203, 750, kRow, time(750)),
          Station(204, 6000, 0, time(6000))};
}

// One row of the table, filled by position. The members with defaults come last, and a row that
// needs fConfigure must also spell out fSecond, which stands before it.
struct Case {
  const char* fName;
  std::function<std::vector<TCalibStation>()> fStations;
  std::function<void(TVuEvent&)> fRun;
  Texts fMoves;  // after the last Init
  unsigned fSecond = vutest::kEventSecond;
  // Runs before the event is built, because the constructor already runs Init and the switches
  // have to be in place by then.
  std::function<void()> fConfigure = [] {};
};

// For rows whose moves all come from the Init inside the constructor.
void Nothing(TVuEvent&) {}

class Explain : public vutest::KVuStateTest {
protected:
  void SetUp() override {
    ResetConfiguration();
    // An Init that finds this false fills kVu::BadStations with the default list, so it has to be
    // true before an event is built.
    kVu::IsInit = true;  // no special station set declared bad
  }
};

TEST_F(Explain, EveryStepTellsItsMovesWithTheirReasons) {
  const Case cases[] = {
      {"status codes",
       [] {
         // One station for each outcome of the status code. 208 is built just like a triangle
         // station; what rejects it is the T2 life file set up after the table, which reports 206
         // and 208 as not alive.
         return TriangleWith({WithError(Station(204, 0, 5000), 2, 5), WithError(Station(205, 0, 6000), 2),
                              WithError(Station(206, 0, 7000), 7), WithError(Station(207, 0, 8000), 9),
                              Station(208, 0, 9000)});
       },
       Nothing,
       {"204 status none>secondary: status code 2, trigger tag 5: set aside",
        "205 status none>rejected: status code 2 without a trigger tag",
        "206 status none>rejected: status code 7: not reported alive by the station status",
        "207 status none>rejected: status code 9",
        "208 status none>rejected: status code 1: not alive in the station status of the event second"}},
      {"T2 check",
       [] {
         auto stations = Triangle();
         stations[1].fT2Life = 0;
         return stations;
       },
       Nothing,
       {"202 t2-check candidate>rejected: no T2 activity (fT2Life 0)"}, vutest::kEventSecond,
       [] { kVu::UseCheckT2(1); }},
      {"T2 check of a communications crisis",
       [] {
         auto stations = Triangle();
         // Only 203 may appear in the moves. 202 lacks the ordinary T2 activity, so a check that
         // read the wrong field would reject it as well and show up here.
         stations[2].fT2LifeCommsCrisis = 0;
         stations[1].fT2Life = 0;  // not looked at
         return stations;
       },
       [](TVuEvent& e) {
         // The flag is set on a finished event, whose first Init ran without it, so Init must run
         // again to act on it. That restart also empties fMoves, leaving the moves of the second
         // pass alone.
         e.fCommsCrisis = true;
         e.Init();
       },
       {"203 t2-check-crisis candidate>rejected: no T2 activity in the communications crisis "
        "(fT2LifeCommsCrisis 0)"},
       vutest::kEventSecond, [] { kVu::UseCheckT2CommsCrisis(1); }},
      {"T2 check before 2006", [] { return TriangleWith({WithError(Station(204, 0, 5000), 9)}); }, Nothing,
       {"204 status none>rejected: status code 9",
        "204 t2-pre-2006 rejected>secondary: T2 activity 1 (fT2Life) at GPS second 800000000, before 2006: set "
        "aside as secondary"},
       800000000, [] { kVu::UseCheckT2(1); }},
      {"PMT quality masks",
       [] {
         auto stations = Triangle();
         // A PMT has to be present in all the masks: 6 & 7 leaves PMTs 2 and 3, the PMT mask 1
         // leaves only PMT 1, and 6 & 7 & 1 = 0.
         stations[1].fPmtQuality->fPmtGoodMask = 6;
         stations[1].fPmtCalib->fPmtMask = 1;
         return stations;
       },
       Nothing, {"202 pmt-quality candidate>rejected: no PMT left in use after the quality masks 6 and 7, PMT mask 1"},
       vutest::kEventSecond, [] { kVu::UseQualityCuts(1); }},
      {"calibration ranges",
       [] {
         auto stations = Triangle();
         TCalibStation& s = stations[1];
         s.fPmt[0].fPmtFlag = 1;
         // Each PMT fails on a different parameter, so the reason must list three causes: 95 is
         // above 90, 45 above 40 and 12.04 above 12. The indices count from 0, the PMT numbers in
         // the text from 1. With one decimal 12.04 would read 12.0 and not show why it fails, so
         // it is told with two.
         s.fPmt[0].fPmtParamC = 95;
         s.fPmtCalib->fPmtParamB[1] = 45;
         s.fPmtCalib->fPmtParamA[2] = 12.04f;
         return stations;
       },
       Nothing,
       {"202 calibration-range candidate>rejected: no PMT left in use: PMT 1 param_c 95.0 outside [20, 90], PMT 2 "
        "param_b 45.0 outside [25, 40], PMT 3 param_a 12.04 above 12"},
       vutest::kEventSecond, [] { kVu::UseQualityCuts(1); }},
      {"non-raining PMTs",
       [] {
         auto stations = Triangle();
         // The non-raining mask 0 shares no bit with the PMT mask 7, so 201 has no PMT left. The
         // others keep theirs and stay candidates.
         stations[0].fPmtQuality->fPmtNonRainingMask = 0;
         return stations;
       },
       [](TVuEvent& e) { e.UseNonRainingOnly(); },
       {"201 non-raining candidate>rejected: no PMT left that is not raining (non-raining mask 0, PMT mask 7)"}},
      {"duplicate records",
       [] {
         // Three kinds of repeat: 201 twice among the candidates, 202 as candidate and secondary,
         // 205 twice among the secondaries. The candidate wins over the secondary, which is
         // rejected. Within one list the earlier record stays and the later one goes to none, that
         // is, into no list at all.
         return TriangleWith({Station(201, 0, 5000), WithError(Station(202, 0, 6000), 2, 1),
                              WithError(Station(205, 0, 7000), 2, 1), WithError(Station(205, 0, 8000), 2, 1)});
       },
       Nothing,
       {"202 status none>secondary: status code 2, trigger tag 1: set aside",
        "205 status none>secondary: status code 2, trigger tag 1: set aside",
        "205 status none>secondary: status code 2, trigger tag 1: set aside",
        "202 duplicate secondary>rejected: id 202 is also a candidate station",
        "201 duplicate candidate>none: an earlier record of id 201 stands in the same list",
        "205 duplicate secondary>none: an earlier record of id 205 stands in the same list"}},
      {"radio module", [] { return TriangleWith({Station(1570, 0, 5000)}); }, Nothing,
       {"1570 radio-module candidate>rejected: id 1570 carries a radio module, rejected from GPS second 926640001 "
        "to 961977599"},
       926640001},
      {"newer trigger kinds",
       [] {
         auto stations = Triangle();
         // 0x101 and 0x202 together cover 0x303, and 0x400 & 0x303 = 0, so the station has only a
         // newer kind of trigger.
         stations[1].fTriggerBits = 0x400;
         return stations;
       },
       [](TVuEvent& e) { e.UseNewTriggers(false); },
       {"202 new-trigger-kind candidate>secondary: trigger word 0x400: no bit of 0x101 or 0x202 (the newer "
        "trigger kinds are not in use)"}},
      {"external trigger",
       [] {
         auto stations = Triangle();
         // Decimal 16 is the 0x10 of the expected reason.
         stations[2].fTriggerBits = 16;
         return stations;
       },
       [](TVuEvent& e) { e.RemoveExternalTriggers(); },
       {"203 external-trigger candidate>accidental: trigger word 0x10: external trigger"}},
      {"lightning",
       [] {
         auto stations = Triangle();
         // One flagged station is enough to clear all candidates, and each move names 202 as the
         // cause, not the station being moved.
         stations[1].fLightning = true;
         return stations;
       },
       [](TVuEvent& e) { e.RemoveLightning(); },
       {"201 lightning candidate>accidental: lightning in the event (seen by station 202)",
        "202 lightning candidate>accidental: lightning in the event (seen by station 202)",
        "203 lightning candidate>accidental: lightning in the event (seen by station 202)"}},
      {"bad-station list", [] { return TriangleWith({WithError(Station(204, 0, 5000), 2, 1)}); },
       [](TVuEvent& e) { e.RemoveBadStations(); },
       {"204 status none>secondary: status code 2, trigger tag 1: set aside",
        "202 bad-station candidate>rejected: id 202 is on the bad-station list",
        "204 bad-station secondary>rejected: id 204 is on the bad-station list"},
       vutest::kEventSecond, [] { kVu::BadStations = {204, 202}; }},
      {"altitude",
       [] {
         auto stations = Triangle();
         stations[0].fAltitude = 999.96;  // 1000.0 with one decimal: a second one shows why
         stations[2].fAltitude = 980.5;
         return stations;
       },
       [](TVuEvent& e) { e.RemoveBadAltitude(); },
       {"201 altitude candidate>rejected: altitude 999.96 m, below 1000 m",
        "203 altitude candidate>rejected: altitude 980.5 m, below 1000 m"}},
      {"no seed triplet", [] { return std::vector<TCalibStation>{Station(201, 0, 0), Station(202, 1500, 0)}; },
       [](TVuEvent& e) { e.BottomUpSelection(-1, -1); },
       {"201 no-seed-triplet candidate>accidental: no seed triplet (compact, time-compatible, with a signal) among "
        "the 2 candidates",
        "202 no-seed-triplet candidate>accidental: no seed triplet (compact, time-compatible, with a signal) among "
        "the 2 candidates"}},
      {"off the plane front",
       [] {
         // The core lies at (750, 433): 204 is 1200 m from the axis and
         // 2841 ns late, 205 in time but 1000 m from the axis, secondary
         // 206 3000 m from it.
         return TriangleWith({Station(204, 750, -767, 2841, 1, 2), Station(205, 750, 1433, 0, 1, 2),
                              WithError(Station(206, 750, 3433), 2, 1)});
       },
       [](TVuEvent& e) { e.BottomUpSelection(1000, 2000); },
       {"206 status none>secondary: status code 2, trigger tag 1: set aside",
        "206 secondary-off-axis secondary>rejected: 3000 m from the axis, beyond 2000 m",
        "204 off-front candidate>accidental: time residual 2841 ns outside (-700, 2600) ns; 1200 m from the axis, "
        "limit 1000 m",
        "205 off-front candidate>accidental: 1000 m from the axis, limit 1000 m"}},
      {"lonely", [] { return TriangleWith({Station(204, 6000, 0)}); },
       [](TVuEvent& e) { e.RemoveLonelyStations(1800, 5000); },
       {"204 lonely candidate>accidental: 0 candidates within 1800 m (needs 1), 1 within 5000 m (needs 2)"}},
      {"top-down exclusion",
       [] {
         // Without the late 204 the triangle is good (see test_topdown).
         auto stations = TriangleWith({Station(204, 2250, kRow, 3000, 5)});
         // Index 0 is 201 and index 3 the appended 204. Of the four, 204 is the one that is 3000
         // ns late and has 5 VEM instead of 10, and it is the one taken away.
         stations[0].fTot = false;
         stations[3].fTot = false;
         return stations;
       },
       [](TVuEvent& e) { e.TopDownSelection(true); },
       {"204 topdown-excluded candidate>accidental: signal 5.0 VEM: taken away so that the other 3 candidates "
        "form one shower"}},
      {"top-down mark found again by Init",
       [] {
         auto stations = TriangleWith({Station(204, 2250, kRow, 3000, 5)});
         stations[0].fTot = false;
         stations[3].fTot = false;
         return stations;
       },
       [](TVuEvent& e) {
         // The selection leaves status code 777 on 204. The Init that follows sorts the stations
         // anew and finds the mark, so 204 ends as rejected instead of accidental. The restart has
         // by then wiped the selection's own move from fMoves, so only the status move is
         // expected.
         e.TopDownSelection(true);
         e.Init();
       },
       {"204 status none>rejected: status code 777: taken away by an earlier top-down selection"}},
      {"off the best seed's front", [] { return TriangleWith({Station(204, 750, -2500, 2300)}); },
       [](TVuEvent& e) { e.ExperimentalT4(); },
       {"204 off-seed-front candidate>accidental: time residual 2300 ns outside (-1000, 2000) ns of the best "
        "seed's front"}},
      {"no physics seed", [] { return Triangle(2); }, [](TVuEvent& e) { e.ExperimentalT4(); },
       {"201 no-physics-seed candidate>accidental: the best seed is no physics event: not all three of its "
        "stations of trigger type 3 or more, and 3 candidates within 4 crowns of it (needs 4)",
        "202 no-physics-seed candidate>accidental: the best seed is no physics event: not all three of its "
        "stations of trigger type 3 or more, and 3 candidates within 4 crowns of it (needs 4)",
        "203 no-physics-seed candidate>accidental: the best seed is no physics event: not all three of its "
        "stations of trigger type 3 or more, and 3 candidates within 4 crowns of it (needs 4)"}},
      {"no seed at all", [] { return std::vector<TCalibStation>{Station(201, 0, 0)}; },
       [](TVuEvent& e) { e.ExperimentalT4(); },
       {"201 no-physics-seed candidate>accidental: no seed: no compact, time-compatible triplet of candidates"}},
      {"experimental lonely, inclined", InclinedTriangleAndFarStation, [](TVuEvent& e) { e.ExperimentalT4(); },
       {"204 experimental-lonely candidate>lonely: 0 candidates within 1800 m (needs 1), 1 within 5000 m (needs "
        "2); zenith 65.0°, above 60°: set aside"}},
      {"experimental lonely, vertical", [] { return TriangleWith({Station(204, 6000, 0)}); },
       [](TVuEvent& e) { e.ExperimentalT4(); },
       {"204 experimental-lonely candidate>accidental: 0 candidates within 1800 m (needs 1), 1 within 5000 m "
        "(needs 2); zenith 0.0°, not above 40°"}},
  };
  // Every station alive at the seconds of the cases, except 206 and 208.
  UseT2LifeFile(vutest::T2LifeLine(800000000 - 10, 800000000 + 10) +
                vutest::T2LifeLine(926640001 - 10, 926640001 + 10) +
                vutest::T2LifeLine(vutest::kEventSecond - 10, vutest::kEventSecond + 10, {206, 208}));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fName);
    // The kVu settings are shared by the whole process. Without a reset for each row, the switches
    // and bad-station list of one case would act on the next.
    ResetConfiguration();
    kVu::IsInit = true;
    c.fConfigure();
    TRyEvent raw = MakeEvent(c.fStations(), c.fSecond);
    raw.fQualityCutsFlag = 1;  // the quality cuts run where their switch is on
    Recorder recorder;
    // The observer is handed to the constructor, since the first Init runs there and its moves
    // would otherwise be missed. The recorder is declared first and so outlives the event that
    // points to it.
    TVuEvent observed(raw, &recorder);
    observed.fInfillMode = false;
    c.fRun(observed);
    // Compares the whole list, so the order of the moves and the absence of extra ones are checked
    // along with the texts.
    EXPECT_EQ(recorder.fMoves, c.fMoves);

    // Without an observer the same steps leave the same lists.
    TVuEvent plain(raw);
    plain.fInfillMode = false;
    c.fRun(plain);
    // Gives the ids list by list, so a station that ends in the wrong list is noticed even when
    // the total is the same.
    const auto lists = [](const TVuEvent& e) {
      return std::vector<std::vector<unsigned>>{vutest::Ids(e.fCandidateStations), vutest::Ids(e.fSecondaryStations),
                                                vutest::Ids(e.fRejectedStations), vutest::Ids(e.fAccidentalStations),
                                                vutest::Ids(e.fLonelyStations)};
    };
    EXPECT_EQ(lists(plain), lists(observed));
    EXPECT_EQ(plain.fT4Flags, observed.fT4Flags);
  }
}

// Each Init voids what was told before; the T4 word is told when
// computed, not when a cached word is returned.
TEST_F(Explain, InitRestartsAndEachComputedT4WordIsTold) {
  // A T4 triangle of 1800 m sides whose stations are all lonely, and a
  // secondary station.
  Recorder recorder;
  // 201 and 202 lie exactly 1800 m apart, which does not count as within 1800 m, and 203 is
  // 1800.13 m from both, so no station has a close neighbour.
  TVuEvent event(MakeEvent({Station(201, 0, 0), Station(202, 1800, 0), Station(203, 900, 1559),
                            WithError(Station(204, 0, 9000), 2, 1)}),
                 &recorder);
  event.fInfillMode = false;
  EXPECT_FALSE(event.OfficialSelection());
  // Asks for the T4 result again after the selection. The expected calls end with a single "t4 0",
  // which shows that this request computed nothing new.
  EXPECT_EQ(event.IsT5(1), 0);  // the cached word
  const std::string secondary = "204 status none>secondary: status code 2, trigger tag 1: set aside";
  const std::string lonely = "candidate>accidental: 0 candidates within 1800 m (needs 1), ";
  // The constructor and OfficialSelection each run Init, so the restart and the secondary station
  // appear twice. Each removal counts at once for the next station: 201 still sees two candidates
  // within 5000 m, 202 only one and 203 none. The T4 word falls from 2 to 0 with them.
  EXPECT_EQ(recorder.fCalls, (Texts{"restarted", secondary, "restarted", secondary, "t4 2",
                                    "201 lonely " + lonely + "2 within 5000 m (needs 2)",
                                    "202 lonely " + lonely + "1 within 5000 m (needs 2)",
                                    "203 lonely " + lonely + "0 within 5000 m (needs 2)", "t4 0"}));
  // Entries 5 to 7 of fCalls are the three lonely moves; the secondary told before the second
  // restart is gone.
  EXPECT_EQ(recorder.fMoves, (Texts{secondary, recorder.fCalls[5], recorder.fCalls[6], recorder.fCalls[7]}));

  // A copy is not observed.
  const TVuEvent copy(event);
  // The copy starts with no observer, so steps run on it cannot mix into the record of the
  // original.
  EXPECT_EQ(copy.fMoveObserver, nullptr);
  EXPECT_EQ(event.fMoveObserver, &recorder);
}

TEST(MoveObserverNames, ListsAndStepsHaveDistinctNames) {
  // Written out by hand: a new TVuList value must be added here and to the expected names to be
  // covered.
  const TVuList lists[] = {TVuList::kNone,     TVuList::kCandidate,  TVuList::kSecondary,
                           TVuList::kRejected, TVuList::kAccidental, TVuList::kLonely};
  std::vector<std::string> names;
  for (const TVuList list : lists) names.push_back(TVuListName(list));
  EXPECT_EQ(names, (Texts{"none", "candidate", "secondary", "rejected", "accidental", "lonely"}));

  std::vector<std::string> steps;
  // Counts on the steps being numbered without gaps from 0 and on kNoPhysicsSeed being the last; a
  // step added behind it is only checked once this bound moves.
  for (int step = 0; step <= static_cast<int>(TVuStep::kNoPhysicsSeed); ++step) {
    const std::string name = TVuStepName(static_cast<TVuStep>(step));
    EXPECT_FALSE(name.empty()) << step;
    // Counted before the name is added, so a name found at all belongs to an earlier step. Two
    // steps sharing a name could not be told apart in the recorded lines.
    EXPECT_EQ(std::count(steps.begin(), steps.end(), name), 0) << name;
    steps.push_back(name);
  }
}

}  // namespace
