// Event lines in, result lines out: the reader's fields, defaults and bad
// input, the line sources of plain and compressed files, and the writer's
// format; the look at status files and the progress lines of the tools.
#include "ArrayLayout.h"
#include "Direction.h"
#include "DisplayWriter.h"
#include "EventDisplay.h"
#include "EventReader.h"
#include "GzipSupport.h"
#include "LabelPlacement.h"
#include "LineSource.h"
#include "Printable.h"
#include "Progress.h"
#include "ResultWriter.h"
#include "SelectionSteps.h"
#include "StationGeometry.h"
#include "StatusFile.h"
#include "TableWriter.h"
#include "TestSupport.h"

#include <hdf5.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <optional>
#include <set>
#include <sstream>
#include <string>

namespace {

using vuio::InputEvent;
using vuio::Truth;

// A station with every required field; `extra` fields replace those of the
// same name or follow them.  Each extra field is ", \"key\": value"; a
// "pmt" field comes last and takes the rest of `extra`.
std::string Station(unsigned id, const std::string& extra = "") {
  // The pairs sit in a vector, not a map, so the fields come out in this order and a replaced
  // field keeps its place. Each value is raw JSON text, quotes included, which lets a test put in
  // tokens such as NaN or 01.5 that no JSON library would write.
  std::vector<std::pair<std::string, std::string>> fields = {
      {"id", std::to_string(id)}, {"x", "1500.5"},       {"y", "-2.25"},          {"z", "1401"},
      {"trigger_bits", "257"},     {"trigger_type", "3"}, {"gps_nanosecond", "5000"}, {"signal", "12.5"}};
  std::string rest;
  std::size_t pos = 0;
  // The search looks for the three characters comma, space, quote. In ", \"x\": null" the match is
  // at 0, the key starts at 3, its closing quote is at 4 and the value starts at 7, past the
  // quote, colon and space. `extra` must keep this exact spacing, or a field is not seen.
  while ((pos = extra.find(", \"", pos)) != std::string::npos) {
    const std::size_t keyEnd = extra.find('"', pos + 3);
    // The value runs up to the next comma, space and quote, so it may hold a list of numbers such
    // as [1, 2] but not an object with several members or a list of strings. Those would be cut in
    // the middle.
    const std::size_t next = extra.find(", \"", keyEnd);
    const std::string key = extra.substr(pos + 3, keyEnd - pos - 3);
    // The members of "pmt" are themselves separated by a comma, space and quote, so the loop has
    // to stop here and take the remaining text whole. The text passes unchanged, which is how a
    // test can give "mask" twice inside "pmt".
    if (key == "pmt") {
      fields.emplace_back(key, extra.substr(keyEnd + 3));
      break;
    }
    const std::string value = extra.substr(keyEnd + 3, next == std::string::npos ? std::string::npos : next - keyEnd - 3);
    // A name that is already in the list is replaced, so this helper cannot produce a station with
    // a doubled field at its top level. A name that is new, such as "peak", goes to the end.
    auto it = std::find_if(fields.begin(), fields.end(), [&](const auto& f) { return f.first == key; });
    if (it != fields.end())
      it->second = value;
    else
      fields.emplace_back(key, value);
    // Going on from the closing quote of the key, not from the start of the match, keeps the same
    // field from being found again.
    pos = keyEnd;
  }
  std::string text = "{";
  // The text holds just the opening brace before the first field, so a size above 1 means that a
  // separator is due.
  for (const auto& [key, value] : fields) text += (text.size() > 1 ? ", \"" : "\"") + key + "\": " + value;
  return text + "}";
}

// `extra` is pasted in as it is, between "gps_second" and "stations", without the replacing that
// Station does. A field given here that the line already has therefore appears twice: the extra ",
// \"id\": 2" follows the id 12 and leads to "id: given twice".
std::string Event(const std::string& stations, const std::string& extra = "") {
  return "{\"id\": 12, \"gps_second\": 1000000000" + extra + ", \"stations\": [" + stations + "]}";
}

// The outcome of one call of the parser. When fOk is false, fInput may hold whatever was read
// before the fault, so the tests look at little more than fError then.
struct Parsed {
  bool fOk;
  std::string fError;
  InputEvent fInput;
};

// Each call makes its own parser and record, so the cases of a table cannot influence one another.
// Tests about what a parser keeps between lines, such as its station limit, have to hold a parser
// of their own.
Parsed Parse(const std::string& line) {
  vuio::EventParser parser;
  Parsed parsed;
  parsed.fOk = parser.Parse(line, parsed.fInput, parsed.fError);
  return parsed;
}

// Many values sit at the end of their field's range, such as 4294967295, 18446744073709551615,
// 65535 and -2147483648, so that a passage through a narrower or differently signed type would
// change them. Others are chosen to differ from the default: "start_bin" is 700 where 768 would be
// filled in, and "altitude" is 999.5 where z gives 1401.
TEST(EventReader, EveryFieldReachesItsRecord) {
  const std::string line =
      "{\"id\": 4294967295, \"gps_second\": 1000000000, \"fd\": true, \"quality_cuts\": true, "
      "\"error_mask\": 18446744073709551615, \"infill\": true, \"comms_crisis\": true, "
      "\"core\": {\"x\": -10.5, \"y\": 20.25}, \"mc\": {\"energy\": 3.5e18, \"zenith\": 30.94, "
      "\"azimuth\": 354.36, \"seed\": [1, 2]}, \"stations\": [" +
      Station(101,
              ", \"error\": 7, \"altitude\": 999.5, \"trigger_tag\": 20, \"tot\": true, \"lightning\": true, "
              "\"t2life\": 0, \"t2life_comms_crisis\": 65535, \"gps_second\": 1000000001, \"ref_second\": 999999999, "
              "\"time_offset\": -2147483648, \"start_bin\": 700, \"peak\": 3.5, \"truth\": \"accidental\", "
              "\"pmt\": {\"mask\": 5, \"in_use\": [1, 0, 65535], \"param_a\": [1, 2, 3], \"param_b\": [24, 30, 41], "
              "\"param_c\": [19, 50, 91], \"flag\": [0, -1, 2147483647], \"good_mask\": -32768, "
              "\"good_mask2\": 32767, \"non_raining_mask\": 6, \"signal\": [1.5, 2.5, 3.5]}") +
      "]}";
  const Parsed p = Parse(line);
  // The checks below index into the stations, so a refused line has to end the test here, with the
  // parser's message as the explanation.
  ASSERT_TRUE(p.fOk) << p.fError;
  const TRyEvent& e = p.fInput.fEvent;
  EXPECT_EQ(e.fEventId, 4294967295u);
  EXPECT_EQ(e.fT3.fSecond, 1000000000u);
  EXPECT_TRUE(e.fT3.IsFd());
  EXPECT_EQ(e.fQualityCutsFlag, 1);
  EXPECT_EQ(e.fErrorMask, 18446744073709551615ull);
  EXPECT_TRUE(p.fInput.fInfill);
  EXPECT_TRUE(p.fInput.fCommsCrisis);
  EXPECT_TRUE(p.fInput.fHasCore);
  // Exact comparison is right for these doubles: the parser must give the double nearest to the
  // decimal text, and the compiler gives the same one for the literal.
  EXPECT_EQ(p.fInput.fCoreX, -10.5);
  EXPECT_EQ(p.fInput.fCoreY, 20.25);
  EXPECT_TRUE(p.fInput.fHasMc);
  EXPECT_EQ(p.fInput.fMc.fEnergy, 3.5e18);
  EXPECT_EQ(p.fInput.fMc.fZenith, 30.94);
  EXPECT_EQ(p.fInput.fMc.fAzimuth, 354.36);
  ASSERT_EQ(e.fCalibStations.size(), 1u);
  const TCalibStation& s = e.fCalibStations[0];
  EXPECT_EQ(s.fId, 101u);
  EXPECT_EQ(s.fError, 7u);
  EXPECT_EQ(s.fX, 1500.5);
  EXPECT_EQ(s.fY, -2.25);
  EXPECT_EQ(s.fZ, 1401);
  EXPECT_EQ(s.fAltitude, 999.5);
  EXPECT_EQ(s.fTriggerBits, 257u);
  EXPECT_EQ(s.fTriggerTag, 20u);
  EXPECT_EQ(s.TriggerType(), 3);
  EXPECT_TRUE(s.IsTOT());
  EXPECT_TRUE(s.IsLightningEvent());
  EXPECT_EQ(s.fT2Life, 0);
  EXPECT_EQ(s.fT2LifeCommsCrisis, 65535);
  // Three different seconds are in play: 1000000000 for the event, 1000000001 for the station and
  // 999999999 as its reference. Mixing up any two of them would show here or in fRefSecond.
  EXPECT_EQ(s.fGps->fSecond, 1000000001);
  EXPECT_EQ(s.fGps->fNanosecond, 5000u);
  EXPECT_EQ(s.fRefSecond, 999999999);
  EXPECT_EQ(s.fTimeOffset, INT32_MIN);
  EXPECT_EQ(s.fStartBin, 700u);
  EXPECT_EQ(s.SigInVEM(), 12.5f);
  EXPECT_EQ(s.fPeak, 3.5f);
  // The values for the three tubes are spread over two places: some are arrays in fPmtCalib,
  // others are members of fPmt[k]. The elements of a list differ, or are checked at several
  // positions, so that a swapped index is noticed.
  EXPECT_EQ(s.fPmtCalib->fPmtMask, 5);
  EXPECT_EQ(s.fPmtCalib->fPmtInUse[0], 1);
  EXPECT_EQ(s.fPmtCalib->fPmtInUse[1], 0);
  EXPECT_EQ(s.fPmtCalib->fPmtInUse[2], 65535);
  EXPECT_EQ(s.fPmtCalib->fPmtParamA[2], 3.0f);
  EXPECT_EQ(s.fPmtCalib->fPmtParamB[0], 24.0f);
  EXPECT_EQ(s.fPmt[2].fPmtParamC, 91.0f);
  EXPECT_EQ(s.fPmt[1].fPmtFlag, -1);
  EXPECT_EQ(s.fPmt[2].fPmtFlag, INT32_MAX);
  EXPECT_EQ(s.fPmtQuality->fPmtGoodMask, -32768);
  EXPECT_EQ(s.fPmtQuality->fPmtGoodMask2, 32767);
  EXPECT_EQ(s.fPmtQuality->fPmtNonRainingMask, 6);
  EXPECT_EQ(s.fPmt[0].fSignal, 1.5f);
  EXPECT_EQ(s.fPmt[2].fSignal, 3.5f);
  // The truth labels are not part of the station record; they stand in a vector of their own that
  // runs parallel to fCalibStations.
  EXPECT_EQ(p.fInput.fTruth, std::vector<Truth>{Truth::kAccidental});
}

// Station 101 has just the required fields and station 102 adds a truth label. The pair shows that
// an unlabelled station still takes a place in fTruth, as kNone; without it the label of station
// 102 would slide to index 0.
TEST(EventReader, DefaultsOfOptionalFields) {
  const Parsed p = Parse(Event(Station(101) + ", " + Station(102, ", \"truth\": \"shower\"")));
  ASSERT_TRUE(p.fOk) << p.fError;
  const TRyEvent& e = p.fInput.fEvent;
  EXPECT_FALSE(e.fT3.IsFd());
  EXPECT_EQ(e.fQualityCutsFlag, 0);
  EXPECT_EQ(e.fErrorMask, 0u);
  EXPECT_FALSE(p.fInput.fInfill);
  EXPECT_FALSE(p.fInput.fCommsCrisis);
  EXPECT_FALSE(p.fInput.fHasCore);
  EXPECT_FALSE(p.fInput.fHasMc);
  // Without "mc" the energy is NaN and not 0, so an unknown energy cannot be mistaken for a value.
  EXPECT_TRUE(std::isnan(p.fInput.fMc.fEnergy));
  EXPECT_EQ(p.fInput.fTruth, (std::vector<Truth>{Truth::kNone, Truth::kShower}));
  ASSERT_EQ(e.fCalibStations.size(), 2u);
  const TCalibStation& s = e.fCalibStations[0];
  EXPECT_EQ(s.fError, 0u);
  EXPECT_EQ(s.fAltitude, 1401);  // the value of z
  EXPECT_EQ(s.fTriggerTag, 0u);
  EXPECT_FALSE(s.IsTOT());
  EXPECT_FALSE(s.IsLightningEvent());
  EXPECT_EQ(s.fT2Life, 1);
  EXPECT_EQ(s.fT2LifeCommsCrisis, 1);
  // The station's second and its reference second both fall back to the second of the event.
  EXPECT_EQ(s.fGps->fSecond, 1000000000);
  EXPECT_EQ(s.fRefSecond, 1000000000);
  EXPECT_EQ(s.fTimeOffset, 0);
  EXPECT_EQ(s.fStartBin, 768u);
  // The peak falls back to the station's signal, 12.5, and so do the signals of the three tubes
  // checked below.
  EXPECT_EQ(s.fPeak, 12.5f);
  EXPECT_EQ(s.fPmtCalib->fPmtMask, 7);
  EXPECT_EQ(s.fPmtQuality->fPmtGoodMask, 7);
  EXPECT_EQ(s.fPmtQuality->fPmtGoodMask2, 7);
  EXPECT_EQ(s.fPmtQuality->fPmtNonRainingMask, 7);
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(s.fPmtCalib->fPmtInUse[k], 1);
    EXPECT_EQ(s.fPmtCalib->fPmtParamA[k], 0.0f);
    EXPECT_EQ(s.fPmtCalib->fPmtParamB[k], 30.0f);
    EXPECT_EQ(s.fPmt[k].fPmtParamC, 50.0f);
    EXPECT_EQ(s.fPmt[k].fPmtFlag, 0);
    EXPECT_EQ(s.fPmt[k].fSignal, 12.5f);
  }
}

// With the default reference second, offset and start bin, the station
// time is the nanosecond plus 1e9 times the seconds after the event second,
// also when the station's second comes before the event's in the line.
TEST(EventReader, DefaultStationTimeCountsFromTheEventSecond) {
  // Station 102 has no second of its own and stands before "gps_second" in the line, so its
  // default can be settled only after the whole object has been read.
  const Parsed p = Parse("{\"stations\": [" + Station(101, ", \"gps_second\": 1000000001") + ", " + Station(102) +
                         "], \"gps_second\": 1000000000, \"id\": 1}");
  ASSERT_TRUE(p.fOk) << p.fError;
  // Station 101 is one second past the event second: 1 * 1e9 + 5000 ns. Station 102 takes the
  // event second itself, which leaves its 5000 ns.
  EXPECT_EQ(vu::StationTimeNs(p.fInput.fEvent.fCalibStations[0]), 1e9 + 5000);
  EXPECT_EQ(vu::StationTimeNs(p.fInput.fEvent.fCalibStations[1]), 5000);
}

TEST(EventReader, AcceptedEdgesOfTheRanges) {
  // These lines mark the accepting side of limits whose refusing side is in
  // BadLinesNameTheFieldAndTheFault. 3.4028235e38 is slightly above FLT_MAX as a double but rounds
  // to it as a float, so the range has to be judged after the rounding; 3.5e38 is refused there.
  // Likewise null is fine in an unknown field but not in a known one.
  const std::string good[] = {
      Event("", ", \"unknown\": null, \"also\": {\"deep\": [1, 2.5e300, \"x\", true, null, {}]}"),
      Event(Station(101, ", \"signal\": 3.4028235e38")),  // FLT_MAX as printed for a float
      Event(Station(101, ", \"trigger_type\": -2147483648, \"gps_second\": 2147483647")),
      Event(Station(101, ", \"x\": -0, \"y\": 1e-400")),  // underflow is a finite 0
      Event(Station(101, ", \"pmt\": {}")),
      Event("", ", \"mc\": {}"),  // every member of mc is optional
      "\t " + Event("") + " \r",
      "{\"id\": 0, \"gps_second\": 4294967295, \"stations\": []}",
  };
  for (const std::string& line : good) {
    const Parsed p = Parse(line);
    EXPECT_TRUE(p.fOk) << line << "\n" << p.fError;
  }
}

// One refused line with the message expected for it. Both are std::string, not C strings, because
// some of the lines contain NUL bytes.
struct BadCase {
  std::string fLine;
  std::string fError;  // the message, or its start up to the varying part
};

// A message begins with the path of the field: members joined by dots, array positions in brackets
// counted from 0, as in "stations[1].x" for the second station. Faults that belong to no field,
// such as text after the object, come without a path.
TEST(EventReader, BadLinesNameTheFieldAndTheFault) {
  // The integer cases go one step past a limit, such as 65536 for a field of 0..65535, so a limit
  // that is off by one shows up here or in the accepted lines above. In "[1,,2]" the fault is at
  // "extra[1]", the position where the second value should start. With 65 opening brackets the
  // path has 64 times "[0]": the bracket that goes too deep is the one inside the 64th level.
  const BadCase cases[] = {
      {"{\"gps_second\": 1, \"stations\": []}", "id: missing (required)"},
      {"{\"id\": 1, \"stations\": []}", "gps_second: missing (required)"},
      {"{\"id\": 1, \"gps_second\": 1}", "stations: missing (required)"},
      {Event("", ", \"id\": 2"), "id: given twice"},
      {"{\"id\": -1, \"gps_second\": 1, \"stations\": []}", "id: -1 is out of range 0..4294967295"},
      {"{\"id\": 4294967296, \"gps_second\": 1, \"stations\": []}", "id: 4294967296 is out of range 0..4294967295"},
      {"{\"id\": 1.0, \"gps_second\": 1, \"stations\": []}", "id: expected an integer, found 1.0"},
      {"{\"id\": 1e3, \"gps_second\": 1, \"stations\": []}", "id: expected an integer, found 1e3"},
      {"{\"id\": \"1\", \"gps_second\": 1, \"stations\": []}", "id: expected an integer, found a string"},
      {"{\"id\": null, \"gps_second\": 1, \"stations\": []}", "id: is null; expected an integer"},
      {Event("", ", \"error_mask\": 18446744073709551616"),
       "error_mask: 18446744073709551616 is out of range 0..18446744073709551615"},
      {Event("", ", \"fd\": 1"), "fd: expected true or false, found a number"},
      {Event("", ", \"core\": {\"x\": 1}"), "core.y: missing (required)"},
      {Event("", ", \"core\": [1, 2]"), "core: expected an object {\"x\": number, \"y\": number}, found an array"},
      {Event("", ", \"mc\": 3"), "mc: expected an object, found a number"},
      {Event("", ", \"mc\": {\"energy\": null}"), "mc.energy: is null; expected a number"},
      {Event("", ", \"mc\": {\"azimuth\": \"330\"}"), "mc.azimuth: expected a number, found a string"},
      {Event("", ", \"mc\": {\"zenith\": 1, \"zenith\": 2}"), "mc.zenith: given twice"},
      {Event("1"), "stations[0]: expected a station object, found a number"},
      {"{\"id\": 1, \"gps_second\": 1, \"stations\": {}}", "stations: expected an array of stations, found an object"},
      {Event(Station(101) + ", {\"id\": 102}"), "stations[1].x: missing (required)"},
      {Event(Station(101, ", \"x\": NaN")), "stations[0].x: NaN is not allowed: numbers must be finite"},
      {Event(Station(101, ", \"y\": -Infinity")), "stations[0].y: -Infinity is not allowed: numbers must be finite"},
      {Event(Station(101, ", \"z\": 1e400")), "stations[0].z: 1e400 is beyond the range of a finite double"},
      {Event(Station(101, ", \"signal\": 3.5e38")), "stations[0].signal: 3.5e38 is beyond the range of a finite float"},
      {Event(Station(101, ", \"peak\": -1e39")), "stations[0].peak: -1e39 is beyond the range of a finite float"},
      {Event(Station(101, ", \"t2life\": 65536")), "stations[0].t2life: 65536 is out of range 0..65535"},
      {Event(Station(101, ", \"trigger_type\": 2147483648")),
       "stations[0].trigger_type: 2147483648 is out of range -2147483648..2147483647"},
      {Event(Station(101, ", \"time_offset\": -2147483649")), 
       "stations[0].time_offset: -2147483649 is out of range -2147483648..2147483647"},
      {Event(Station(101, ", \"gps_nanosecond\": 4294967296")), 
       "stations[0].gps_nanosecond: 4294967296 is out of range 0..4294967295"},
      {Event(Station(101, ", \"tot\": \"yes\"")), "stations[0].tot: expected true or false, found a string"},
      {Event(Station(101, ", \"truth\": \"Shower\"")), "stations[0].truth: expected \"shower\" or \"accidental\""},
      {Event(Station(101, ", \"pmt\": {\"good_mask\": 32768}")), 
       "stations[0].pmt.good_mask: 32768 is out of range -32768..32767"},
      {Event(Station(101, ", \"pmt\": {\"non_raining_mask\": -32769}")), 
       "stations[0].pmt.non_raining_mask: -32769 is out of range -32768..32767"},
      {Event(Station(101, ", \"pmt\": {\"in_use\": [1, 1]}")), 
       "stations[0].pmt.in_use: expected 3 integers, found 2 values"},
      {Event(Station(101, ", \"pmt\": {\"flag\": [0, 0, 0, 0]}")),
       "stations[0].pmt.flag: expected 3 integers, found more than 3 values"},
      {Event(Station(101, ", \"pmt\": {\"param_b\": [30, 30, null]}")), 
       "stations[0].pmt.param_b[2]: is null; expected a number"},
      {Event(Station(101, ", \"pmt\": {\"signal\": [1, 2, 1e39]}")),
       "stations[0].pmt.signal[2]: 1e39 is beyond the range of a finite float"},
      {Event(Station(101, ", \"pmt\": {\"mask\": 7, \"mask\": 7}")), "stations[0].pmt.mask: given twice"},
      {Event("", ", \"extra\": tru"), "extra: not valid JSON"},
      {Event("", ", \"fd\": tru"), "fd: not valid JSON"},
      {"{\"id\": nul, \"gps_second\": 1, \"stations\": []}", "id: not valid JSON"},
      {Event("", ", \"fd\": 1x"), "fd: not valid JSON: bad number"},
      {Event("", ", \"extra\": [1,,2]"), "extra[1]: not valid JSON"},
      {Event("", ", \"extra\": {\"a\": 1e999}"), "extra.a: 1e999 is beyond the range of a finite double"},
      {Event("") + " x", "not valid JSON: text after the event object"},
      {Event("") + "}", "not valid JSON: text after the event object"},
      {"[1, 2]", "not a JSON object: found an array"},
      {"42", "not a JSON object: found a number"},
      {"null", "not a JSON object: found null"},
      {"{\"id\": 1, \"gps_second\": 1, \"stations\": [", "not valid JSON: the line ends inside an object or array"},
      {"{\"id\": 1, \"gps_second\": 1, \"stations\": [], \"s\": \"\xff\"}", "s: not valid UTF-8"},
      {"nonsense", "not valid JSON: bad literal"},
      {"\f", "not valid JSON"},
      {std::string(1, '\0'), "not valid JSON"},
      {"x", "not valid JSON"},
      // Text after a complete object, whatever it is.
      {Event("") + std::string(1, '\0'), "not valid JSON: text after the event object"},
      {Event("") + std::string("\0\0\x01", 3), "not valid JSON: text after the event object"},
      {Event("") + " {}", "not valid JSON: text after the event object"},
      // Numbers that JSON does not have, in known and unknown fields.
      {"{\"id\": 01, \"gps_second\": 1, \"stations\": []}", "id: 01 is not valid JSON: leading zeros are not allowed"},
      {Event("", ", \"extra\": -007"), "extra: -007 is not valid JSON: leading zeros are not allowed"},
      {Event(Station(101, ", \"x\": 01.5")), "stations[0].x: 01.5 is not valid JSON: leading zeros are not allowed"},
      {Event(Station(101, ", \"error\": -01")),
       "stations[0].error: -01 is not valid JSON: leading zeros are not allowed"},
      {Event("", ", \"extra\": nan"), "extra: nan is not allowed: numbers must be finite"},
      {Event(Station(101, ", \"x\": Inf")), "stations[0].x: Inf is not allowed: numbers must be finite"},
      {Event(Station(101, ", \"t2life\": -Infinity")),
       "stations[0].t2life: -Infinity is not allowed: numbers must be finite"},
      {"{\"id\": NaN, \"gps_second\": 1, \"stations\": []}", "id: NaN is not allowed: numbers must be finite"},
      {Event("", ", \"fd\": inf"), "fd: inf is not allowed: numbers must be finite"},
      // The nesting limit of fields that are not read: 64 levels.
      {Event("", ", \"deep\": " + std::string(65, '[') + std::string(65, ']')),
       "deep" + [] { std::string p; for (int i = 0; i < 64; ++i) p += "[0]"; return p; }() +
           ": nested deeper than 64 levels, the limit for fields that are not read"},
      // Strings and UTF-8: the field where the fault lies.
      {Event(Station(101) + ", " + Station(102, ", \"truth\": \"\xc3\"")), "stations[1].truth: not valid UTF-8"},
      {Event(Station(101, ", \"truth\": \"a\tb\"")), "stations[0].truth: not valid JSON: bad string"},
      {Event("", ", \"extra\": {\"a\": [1, \"\xed\xa0\x80\"]}"), "extra.a[1]: not valid UTF-8"},
      {"{\"id\": 1, \"gps_second\": 1, \"stations\": [], \"open\": \"ab}", "open: not valid JSON: bad string"},
      {"{\"id\": 1, \"k\xff\": 1}", "not valid UTF-8"},
      // Keys and tokens are shown escaped: no line break, no terminal
      // control, no forged "file:line:" message.
      {Event("", ", \"a\\nevents.jsonl:9: forged\\u001b[31m\": nan"),
       "a\\nevents.jsonl:9: forged\\x1b[31m: nan is not allowed: numbers must be finite"},
      {Event("", ", \"\xe2\x80\xae\": {\"b\\u0000\": tru}"), "\\u{202e}.b\\x00: not valid JSON"},
  };
  for (const BadCase& c : cases) {
    const Parsed p = Parse(c.fLine);
    EXPECT_FALSE(p.fOk) << c.fLine;
    // The message is compared whole, so rewording one in the reader means changing this table too.
    EXPECT_EQ(p.fError, c.fError) << c.fLine << "\n  got:      " << p.fError << "\n  expected: " << c.fError;
  }
  // The other side of the nesting limit: 64 levels of an unread field still pass, where 65 are
  // refused above.
  const Parsed deepest = Parse(Event("", ", \"extra\": " + std::string(64, '[') + std::string(64, ']')));
  EXPECT_TRUE(deepest.fOk) << deepest.fError;
}

// One parser, one record and one error string serve three lines. The first fails late, when fd,
// the core and station 101 have been read, and the second breaks off inside a station. The third
// must then show no flag, no core, a single station and an empty error, so the parser has to reset
// all of these itself.
TEST(EventReader, ABadLineLeavesNothingForTheNext) {
  vuio::EventParser parser;
  InputEvent input;
  std::string error;
  EXPECT_FALSE(parser.Parse(Event(Station(101) + ", " + Station(102, ", \"x\": null"), ", \"fd\": true, "
                                                                                        "\"core\": {\"x\": 1, \"y\": 2}"),
                            input, error));
  EXPECT_FALSE(parser.Parse("{\"id\": 1, \"gps_second\": 1, \"stations\": [{\"id\":", input, error));
  ASSERT_TRUE(parser.Parse(Event(Station(103)), input, error)) << error;
  EXPECT_TRUE(error.empty());
  EXPECT_FALSE(input.fEvent.fT3.IsFd());
  EXPECT_FALSE(input.fHasCore);
  ASSERT_EQ(input.fEvent.fCalibStations.size(), 1u);
  EXPECT_EQ(input.fEvent.fCalibStations[0].fId, 103u);
  EXPECT_EQ(input.fTruth.size(), 1u);
}

// A line with more station records than the limit is refused before the
// record after the limit is read: that record may be anything.
TEST(EventReader, StationRecordsBeyondTheLimitMakeABadLine) {
  std::string stations;
  // The ids run from 1 to the limit without a repeat, so the count of the records is the one thing
  // that could be objected to.
  for (unsigned id = 1; id <= vuio::kDefaultMaxStations; ++id) stations += (id > 1 ? ", " : "") + Station(id);
  EXPECT_TRUE(Parse(Event(stations)).fOk);
  // The record after the limit has a null x. If it were read, the message would be about that
  // field; the message about the limit proves that the parser stopped first.
  const Parsed over = Parse(Event(stations + ", " + Station(1, ", \"x\": null")));
  EXPECT_FALSE(over.fOk);
  EXPECT_EQ(over.fError, "stations: more than 10000 station records, the limit of one event");
  // A refused line must not leave more records behind than the limit allows, which bounds the
  // memory that a line can take.
  EXPECT_LE(over.fInput.fEvent.fCalibStations.size(), vuio::kDefaultMaxStations);

  vuio::EventParser parser;
  // The same three steps with a small limit. It belongs to the parser and not to the line, so it
  // still holds for the last call, where one station is within it and the records of the refused
  // line are gone.
  parser.SetMaxStations(2);
  InputEvent input;
  std::string error;
  EXPECT_TRUE(parser.Parse(Event(Station(1) + ", " + Station(2)), input, error)) << error;
  EXPECT_FALSE(parser.Parse(Event(Station(1) + ", " + Station(2) + ", {\"x\": null}"), input, error));
  EXPECT_EQ(error, "stations: more than 2 station records, the limit of one event");
  EXPECT_LE(input.fEvent.fCalibStations.size(), 2u);
  ASSERT_TRUE(parser.Parse(Event(Station(3)), input, error)) << error;
  EXPECT_EQ(input.fEvent.fCalibStations.size(), 1u);
}

// The id of a refused line, for its error line: found wherever it stands in
// the readable part of the object, not for a broken or doubled id.
TEST(EventReader, FindsTheIdOfARefusedLine) {
  // An id that comes first is found even if the line breaks off later. If the object is complete
  // the id may also come last, but a line that is cut short after another first field gives none.
  // An id that the parser would refuse, such as 05, 5.5 or 4294967296, gives no value, nor does
  // one inside a nested object or an array.
  const std::pair<std::string, std::optional<std::uint32_t>> cases[] = {
      {Event(Station(101, ", \"x\": null")), 12},
      {"{\"stations\": [{\"x\": NaN}], \"gps_second\": 1, \"id\": 4294967295}", 4294967295u},
      {"{\"id\": 5, \"gps_second\": 1, \"stations\": [", 5},  // cut short
      {" { \"id\" : 0 , \"stations\": [{", 0},
      {"{\"gps_second\": 1, \"id\": 5, \"stations\": [", std::nullopt},
      {"{\"id\": 05, \"stations\": [", std::nullopt},
      {"{\"id\": 5.5, \"stations\": [", std::nullopt},
      {"{\"id\": 42949672950, \"stations\": [", std::nullopt},
      {"{\"gps_second\": 1, \"stations\": []}", std::nullopt},
      {"{\"id\": 5, \"id\": 5}", std::nullopt},
      {"{\"id\": -1}", std::nullopt},
      {"{\"id\": 4294967296}", std::nullopt},
      {"{\"id\": 1.0}", std::nullopt},
      {"{\"id\": \"5\"}", std::nullopt},
      {"[{\"id\": 5}]", std::nullopt},
      {"{\"a\": {\"id\": 5}}", std::nullopt},
      {"nonsense", std::nullopt},
  };
  vuio::EventParser parser;
  for (const auto& [line, id] : cases) {
    InputEvent input;
    std::string error;
    // Each line must be one that Parse refuses, since FindId is there for such lines. It gets the
    // text of the line again as its argument.
    EXPECT_FALSE(parser.Parse(line, input, error)) << line;
    EXPECT_EQ(parser.FindId(line), id) << line;
  }
}

// The input puts the special cases in one text: a byte-order mark, a CRLF end, an empty line, a
// line of spaces and a last line without a line end. Empty lines are delivered and counted, so
// "last" is number 4; leaving them out is up to the caller, who has IsBlankLine for it.
TEST(LineReader, CountsLinesAndDropsLineEndsAndTheByteOrderMark) {
  std::istringstream in("\xEF\xBB\xBF{\"a\": 1}\r\n\n  \nlast");
  vuio::LineReader reader(in);
  std::string line;
  std::vector<std::pair<std::uint64_t, std::string>> lines;
  while (reader.Next(line)) lines.emplace_back(reader.LineNumber(), line);
  const std::vector<std::pair<std::uint64_t, std::string>> expected = {
      {1, "{\"a\": 1}"}, {2, ""}, {3, "  "}, {4, "last"}};
  EXPECT_EQ(lines, expected);
  EXPECT_FALSE(reader.ReadError());
  EXPECT_TRUE(vuio::IsBlankLine(lines[2].second));
  EXPECT_FALSE(vuio::IsBlankLine(lines[3].second));
}

using Lines = std::vector<std::pair<std::uint64_t, std::string>>;

// Reads until Next gives false, which happens at the end of the input as well as at a fault. A
// caller that needs to know which it was has to ask GetState afterwards.
Lines ReadAll(vuio::LineSource& source) {
  Lines lines;
  std::string line;
  while (source.Next(line)) lines.emplace_back(source.LineNumber(), line);
  return lines;
}

// The yardstick for LineSource: the same text split by the plain stream reader.
Lines ReadAllWithLineReader(const std::string& text) {
  std::istringstream in(text);
  vuio::LineReader reader(in);
  Lines lines;
  std::string line;
  while (reader.Next(line)) lines.emplace_back(reader.LineNumber(), line);
  return lines;
}

// A line source over a file holding `content`.
struct FileSource {
  // The descriptor has to be declared before the source, since members are initialised in the
  // order of their declaration and fSource is built from fFd. The file is named "input" in the
  // scratch directory, and the test of the shrinking file changes it under that name while it is
  // open.
  FileSource(const vutest::ScratchDir& scratch, const std::string& content)
      : fFd(open(scratch.Write("input", content).c_str(), O_RDONLY | O_CLOEXEC)), fSource(fFd) {}
  ~FileSource() { close(fFd); }
  int fFd;
  vuio::LineSource fSource;
};

// The decoded text split by LineReader is the expected result of every case, so both readers must
// agree on line ends, numbers and the byte-order mark. Two gzip members in a row have to read as
// one text. A lone 0x1f byte, the first of the two that open a gzip file, must not be taken for
// compressed data.
TEST(LineSource, PlainAndGzipGiveTheLinesOfTheLineReader) {
  const std::string text = "\xEF\xBB\xBF{\"a\": 1}\r\n\n  \nlast";
  const std::string more = "\x1f and more\nBZ\n";
  const struct {
    std::string encoded, decoded;
    bool compressed;
  } cases[] = {
      {text, text, false},
      {vutest::Gzip(text), text, true},
      {vutest::Gzip(text + "\n") + vutest::Gzip(more), text + "\n" + more, true},
      {more, more, false},
      {"\x1f", "\x1f", false},
      {"", "", false},
  };
  vutest::ScratchDir scratch;
  for (const auto& c : cases) {
    const Lines expected = ReadAllWithLineReader(c.decoded);
    FileSource file(scratch, c.encoded);
    EXPECT_EQ(ReadAll(file.fSource), expected) << c.decoded;
    EXPECT_EQ(file.fSource.GetState(), vuio::LineSource::State::kEnd) << file.fSource.Problem();
    EXPECT_EQ(file.fSource.Compressed(), c.compressed);
    // BytesRead counts the bytes of the file, not those of the text that comes out of it. For a
    // compressed file the two differ, and it is the count to compare with the file's size.
    EXPECT_EQ(file.fSource.BytesRead(), c.encoded.size());

    // Through a pipe, a byte at a time: the next byte is written whenever
    // the source would wait for input.
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    std::size_t fed = 0;
    vuio::LineSource::Hooks hooks;
    // The hook runs in the same thread, just before the source would block, and supplies the byte
    // it would wait for. Without it the read on the empty pipe would hang the test. Single bytes
    // also split the gzip header and the line ends in every possible place.
    hooks.fBeforeWait = [&] {
      if (fed < c.encoded.size()) {
        EXPECT_EQ(write(fds[1], c.encoded.data() + fed++, 1), 1);
      } else if (fds[1] >= 0) {
        // When all the bytes are sent, the write end has to be closed, or the source would not see
        // the end of the input. The -1 marks it as closed, so that neither a later call of the
        // hook nor the clean-up below closes it again.
        close(fds[1]);
        fds[1] = -1;
      }
    };
    vuio::LineSource piped(fds[0], hooks);
    EXPECT_EQ(ReadAll(piped), expected) << c.decoded;
    EXPECT_EQ(piped.GetState(), vuio::LineSource::State::kEnd) << piped.Problem();
    EXPECT_EQ(piped.BytesRead(), c.encoded.size());
    close(fds[0]);
    // The write end is still open if the source stopped before it had waited for the end of the
    // input.
    if (fds[1] >= 0) close(fds[1]);
  }
}

// A file cut short while it is read loses the lines beyond the cut: the
// source says so instead of ending as if the file had ended there.  A file
// that grows is read on to its new end.
TEST(LineSource, AFileThatShrinksWhileReadIsAReadError) {
  std::string content;
  // Just over 2 MiB of short lines, twice the size that the file is cut to below.
  for (int i = 0; content.size() < (2u << 20); ++i) content += "{\"id\": " + std::to_string(i) + "}\n";
  vutest::ScratchDir scratch;
  {
    FileSource file(scratch, content);
    std::string line;
    // The first Next makes the source start on the file before it is changed; the size it reports
    // later is the one from that time. It must also not have read beyond the first 1 MiB, or the
    // message could not say that the file ended after 1048576 bytes.
    ASSERT_TRUE(file.fSource.Next(line));
    ASSERT_EQ(truncate((scratch.Path() / "input").c_str(), 1u << 20), 0);
    const Lines rest = ReadAll(file.fSource);
    EXPECT_LT(rest.size(), 1u << 20);
    EXPECT_EQ(file.fSource.GetState(), vuio::LineSource::State::kReadError);
    // The message has both sizes, the original one and the point where the data ended, so a user
    // can see how much is lost.
    EXPECT_EQ(file.fSource.Problem(), "the file shrank while it was read: it held " + std::to_string(content.size()) +
                                          " bytes when the reading began and ended after " +
                                          std::to_string(1u << 20) + "; the lines beyond are lost");
  }
  {
    FileSource file(scratch, content);
    std::string line;
    // The reading has begun when the extra line is appended, so the source can deliver it only if
    // it reads until the file gives no more bytes rather than up to the size it saw at the start.
    ASSERT_TRUE(file.fSource.Next(line));
    const std::string more = "{\"id\": -1}\n";
    std::ofstream(scratch.Path() / "input", std::ios::app) << more;
    const Lines rest = ReadAll(file.fSource);
    ASSERT_FALSE(rest.empty());
    EXPECT_EQ(rest.back().second, "{\"id\": -1}");
    EXPECT_EQ(file.fSource.GetState(), vuio::LineSource::State::kEnd) << file.fSource.Problem();
  }
}

TEST(LineSource, DamagedAndForeignCompressedFilesAreNamed) {
  using State = vuio::LineSource::State;
  std::string text;
  for (int i = 0; i < 2000; ++i) text += "{\"id\": " + std::to_string(i) + ", \"padding\": \"" + std::to_string(i * 7919) + "\"}\n";
  const std::string gz = vutest::Gzip(text);
  std::string flipped = gz;
  // XOR with a value other than zero is certain to change the byte, whatever it was.
  flipped[flipped.size() / 2] = static_cast<char>(flipped[flipped.size() / 2] ^ 0x55);
  // A gzip file ends with a checksum and a length of four bytes each, so cutting four bytes leaves
  // all the text but an incomplete trailer, which must still count as damage. For the flipped byte
  // no message is given, because the way the fault shows depends on where it falls. The xz case
  // needs its length, 11, because it contains a NUL byte, and its literal is split so that the 7
  // is not read as part of the hex escape.
  const struct {
    std::string content;
    State state;
    const char* problem;
  } cases[] = {
      {gz.substr(0, gz.size() - 4), State::kBadGzip, "the compressed data end too early (a truncated file?)"},
      {gz + "x", State::kBadGzip, "data that are not gzip follow the compressed data"},
      {flipped, State::kBadGzip, ""},
      {std::string("\xfd" "7zXZ\0 rest", 11), State::kOtherFormat, "xz-compressed"},
      {"BZh91AY&SY", State::kOtherFormat, "bzip2-compressed"},
      {"\x28\xb5\x2f\xfd rest", State::kOtherFormat, "zstd-compressed"},
  };
  vutest::ScratchDir scratch;
  for (const auto& c : cases) {
    FileSource file(scratch, c.content);
    const Lines lines = ReadAll(file.fSource);
    EXPECT_EQ(file.fSource.GetState(), c.state) << c.problem;
    if (*c.problem) {
      EXPECT_EQ(file.fSource.Problem(), c.problem);
    }
    // Even where the wording is left open, a source that failed has to say something.
    EXPECT_FALSE(file.fSource.Problem().empty());
    // Only whole lines of the text come out before the damage.
    for (std::size_t i = 0; i < lines.size(); ++i)
      EXPECT_EQ(lines[i].second + "\n", text.substr(text.find("{\"id\": " + std::to_string(i) + ","),
                                                     lines[i].second.size() + 1));
  }

  // On Linux a directory can be opened for reading, but read() on it fails. That gives a genuine
  // read error without special hardware or permissions.
  const int directory = open(scratch.Path().c_str(), O_RDONLY | O_CLOEXEC);
  vuio::LineSource unreadable(directory);
  std::string line;
  EXPECT_FALSE(unreadable.Next(line));
  EXPECT_EQ(unreadable.GetState(), State::kReadError);
  close(directory);
}

// A line over the limit is not kept: it comes back empty and marked, and
// the lines around it come whole; a line of exactly the limit is kept.
TEST(LineSource, DropsAnOverlongLineAsItStreamsPast) {
  // The five lines lie on both sides of the limit: the limit itself behind a byte-order mark and
  // before CRLF, one byte more, the limit again, one byte more before CRLF, and a short line to
  // show that reading goes on as usual.
  vutest::ScratchDir scratch;
  const std::string longest(vuio::kMaxLineBytes, 'y');
  // The limit counts the line without its CR and without the byte-order
  // mark of the first line.
  FileSource file(scratch, "\xEF\xBB\xBF" + longest + "\r\n" + std::string(vuio::kMaxLineBytes + 1, 'x') + "\n" +
                               longest + "\r\n" + longest + "x\r\n{}");
  std::string line;
  std::vector<std::pair<std::size_t, bool>> seen;  // size and Overlong() of each line
  while (file.fSource.Next(line)) seen.emplace_back(line.size(), file.fSource.Overlong());
  const std::vector<std::pair<std::size_t, bool>> expected = {
      {vuio::kMaxLineBytes, false}, {0, true}, {vuio::kMaxLineBytes, false}, {0, true}, {2, false}};
  EXPECT_EQ(seen, expected);
  // The two dropped lines count as well, so the numbers in later messages still match the file.
  EXPECT_EQ(file.fSource.LineNumber(), 5u);
  EXPECT_EQ(vuio::LineTooLongError(), "line longer than " + std::to_string(vuio::kMaxLineBytes) + " bytes");
  vuio::EventParser parser;
  vuio::InputEvent input;
  std::string error;
  // The parser applies the same limit itself, so a line that did not pass through a LineSource is
  // refused with the same words. The line is all spaces, and yet the message is about its length:
  // the size is checked before the content.
  EXPECT_FALSE(parser.Parse(std::string(vuio::kMaxLineBytes + 1, ' '), input, error));
  EXPECT_EQ(error, vuio::LineTooLongError());
}

// The one helper that makes text from an input safe for a terminal.
TEST(Printable, EscapesWhatCouldBreakALineOrControlTheTerminal) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain text: 1.5 {}[]", "plain text: 1.5 {}[]"},
      {"a\\b", "a\\\\b"},
      {"line\nfile:9: forged", "line\\nfile:9: forged"},
      {"\r\t", "\\r\\t"},
      {std::string("\0\x01\x1b[31m\x7f", 8), "\\x00\\x01\\x1b[31m\\x7f"},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8c\x8d", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8c\x8d"},
      {"\xff\xc3", "\\xff\\xc3"},                         // invalid and cut UTF-8
      {"\xc0\xaf\xed\xa0\x80", "\\xc0\\xaf\\xed\\xa0\\x80"},  // overlong form, surrogate
      {"\xc2\x9b" "2J", "\\u{009b}2J"},                         // C1 control sequence introducer
      {"\xe2\x80\xae\xe2\x80\xa8\xef\xbb\xbf", "\\u{202e}\\u{2028}\\u{feff}"},
  };
  for (const auto& [text, shown] : cases) EXPECT_EQ(vuio::Printable(text), shown) << text;
}

TEST(StatusFile, ScanReadsTheRangeFieldsAsTheReaderDoes) {
  vutest::ScratchDir scratch;
  // Four lines are ranges: 1000-2000, 2500-3000, 3000-4000 and 3500-3600. "5 5" is empty and
  // counted apart. "abc 1 2", "7", the pair above 32 bits and "-1 5" are skipped, and the two
  // blank lines count nowhere. The one gap is from 2000 to 2500, as 3000 follows 3000 directly;
  // the one disorder is 3500, which starts before 4000.
  const vuio::StatusFileScan scan = vuio::ScanStatusFile(scratch.Write(
      "T2Life.txt", "1000 2000 1 0 1\n\n  \t\r\n2500 3000\n+3000 4000 1\r\nabc 1 2\n5 5\n7\n"
                    "4294967296 4294967297\n-1 5\n3500 3600"));
  EXPECT_TRUE(scan.fReadable);
  EXPECT_EQ(scan.fRanges, 4u);
  EXPECT_EQ(scan.fEmpty, 1u);
  EXPECT_EQ(scan.fSkipped, 4u);
  EXPECT_EQ(scan.fGaps, 1u);
  EXPECT_EQ(scan.fDisorder, 1u);
  // The empty range at 5 does not move the start, and the last range ends at 3600, before the
  // latest end. fFirst and fLast are thus the bounds over the ranges that count.
  EXPECT_EQ(scan.fFirst, 1000u);
  EXPECT_EQ(scan.fLast, 4000u);

  // The length of 5 keeps the leading NUL and drops the last line break. Two lines remain, one of
  // control bytes and one with a single number, and both are skipped. The file counts as readable
  // all the same: that is about opening and reading it, not about its content.
  const vuio::StatusFileScan garbage = vuio::ScanStatusFile(scratch.Write("garbage", std::string("\0\x01\n12\n", 5)));
  EXPECT_TRUE(garbage.fReadable);
  EXPECT_EQ(garbage.fRanges, 0u);
  EXPECT_EQ(garbage.fSkipped, 2u);

  const vuio::StatusFileScan missing = vuio::ScanStatusFile((scratch.Path() / "missing").string());
  EXPECT_FALSE(missing.fReadable);
  EXPECT_EQ(missing.fProblem, "No such file or directory");
}

class StatusCoverage : public vutest::KVuStateTest {};

TEST_F(StatusCoverage, FollowsTheReaderOfTheLastRequest) {
  T2Life& reader = UseT2LifeFile("1000 2000 1\n");
  // CoverageOfLastEvent takes no argument; its answer follows from the latest request to the
  // reader in use. The request for a second must therefore come right before the question.
  reader.GetValidStations(1500);
  EXPECT_EQ(vuio::CoverageOfLastEvent(), vuio::Coverage::kCovered);
  reader.GetValidStations(2500);
  EXPECT_EQ(vuio::CoverageOfLastEvent(), vuio::Coverage::kUncovered);
  T2Life without{std::string()};
  // The global pointer selects the reader that counts, so the new one has to be installed before
  // its request is made.
  T2Life::gfT2Life = &without;
  without.GetValidStations(1500);
  EXPECT_EQ(vuio::CoverageOfLastEvent(), vuio::Coverage::kNoStatus);

  vuio::CoverageTally tally;
  // The uncovered seconds arrive as 50, 10, 30, out of order, so the first and last of them must
  // be the smallest and the largest and not those that came first and last. The seconds 5 and 1
  // are lower still but belong to other kinds of coverage and must not count.
  for (const auto& [coverage, second] : {std::pair{vuio::Coverage::kUncovered, 50u}, {vuio::Coverage::kCovered, 5u},
                                         {vuio::Coverage::kUncovered, 10u}, {vuio::Coverage::kUncovered, 30u},
                                         {vuio::Coverage::kNoStatus, 1u}})
    tally.Add(coverage, second);
  EXPECT_EQ(tally.fCovered, 1u);
  EXPECT_EQ(tally.fUncovered, 3u);
  EXPECT_EQ(tally.fNoStatus, 1u);
  EXPECT_EQ(tally.fFirstUncovered, 10u);
  EXPECT_EQ(tally.fLastUncovered, 50u);
}

TEST(Progress, CountShareRateAndTimeLeft) {
  // With a total of 0 neither the share nor the time left can be given. With 250 of 1000 done in 2
  // s, the other 750 need 6 s. After 0.5 s the rate is shown but no time left yet. With 1 of 10
  // done in 500 s, 4500 s remain, which is 1:15:00. The share comes from the position, not from
  // the count of lines.
  const struct {
    std::uint64_t done, position, total;
    double seconds;
    bool finished;
    const char* text;
  } cases[] = {
      {10, 0, 0, 2, false, "vu-select: 10 lines, 5 lines/s"},
      {10, 250, 1000, 2, false, "vu-select: 10 lines (25.0%), 5 lines/s, 0:06 left"},
      {10, 250, 1000, 0.5, false, "vu-select: 10 lines (25.0%), 20 lines/s"},
      {1, 1, 10, 500, false, "vu-select: 1 lines (10.0%), 0 lines/s, 1:15:00 left"},
      {10, 1000, 1000, 2, true, "vu-select: 10 lines (100.0%), 5 lines/s, done in 0:02"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(vuio::FormatProgress("vu-select", "lines", c.done, c.position, c.total, c.seconds, c.finished), c.text);

  // Plain lines for a log: one per update here (no interval), and one at the end.
  std::FILE* log = std::tmpfile();
  ASSERT_NE(log, nullptr);
  {
    // The block ends the life of the progress object before the file is read, so anything its
    // destructor might write is counted too.
    vuio::Progress progress("vu-sim", "events", vuio::Progress::Style::kLines, log, std::chrono::milliseconds(0));
    progress.SetTotal(4);
    progress.Update(1);
    progress.Update(2);
    // Clear has nothing to remove in the style for logs and must not write a line, and the update
    // after Finish must be ignored. That leaves three lines: two updates and the end.
    progress.Clear();
    progress.Finish();
    progress.Update(3);
  }
  std::rewind(log);
  std::string text(4096, '\0');
  // fread returns the number of bytes it got, and the string is cut to it. Otherwise the rest of
  // the 4096 NUL bytes would belong to the text.
  text.resize(std::fread(text.data(), 1, text.size(), log));
  std::fclose(log);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3) << text;
  // rfind with position 0 can match only at the start of the text, so this tests for a beginning.
  EXPECT_EQ(text.rfind("vu-sim: 1 events (25.0%), ", 0), 0u) << text;
  EXPECT_NE(text.find("\nvu-sim: 2 events (50.0%), "), std::string::npos) << text;
  EXPECT_NE(text.find(" events/s, done in 0:00\n"), std::string::npos) << text;
  // A carriage return is for redrawing a line on a terminal; in a log it would be noise.
  EXPECT_EQ(text.find('\r'), std::string::npos) << text;
}

// The writer appends to a buffer that its caller owns; this wrapper gives one call a fresh buffer.
std::string Json(std::string_view text) {
  fmt::memory_buffer out;
  vuio::AppendJsonString(out, text);
  return fmt::to_string(out);
}

TEST(ResultWriter, StringsAndNumbersStayValidJson) {
  EXPECT_EQ(Json("a\"b\\c"), "\"a\\\"b\\\\c\"");
  EXPECT_EQ(Json(std::string("\n\t\x01\x7f", 4)), "\"\\n\\t\\u0001\\u007f\"");
  EXPECT_EQ(Json(std::string("nul\0!", 5)), "\"nul\\u0000!\"");
  EXPECT_EQ(Json("\xCE\xB8 ok"), "\"\xCE\xB8 ok\"");
  // Each byte that is not part of valid UTF-8 becomes one U+FFFD: one for 0xFF, two for the
  // overlong C0 80, three for the surrogate ED A0 80 and two for the character that is cut short.
  // The output is then valid UTF-8 whatever came in.
  EXPECT_EQ(Json("bad \xff \xC0\x80 \xED\xA0\x80 \xE2\x82"), "\"bad \xEF\xBF\xBD \xEF\xBF\xBD\xEF\xBF\xBD "
                                                                "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD \xEF\xBF\xBD"
                                                                "\xEF\xBF\xBD\"");
  // JSON has no NaN or infinity, so both become null. Finite numbers come out in the short form
  // that reads back as the same double, such as 0.1.
  for (const auto& [value, text] : std::vector<std::pair<double, std::string>>{
           {0.1, "0.1"},
           {-2, "-2"},
           {1e300, "1e+300"},
           {std::numeric_limits<double>::quiet_NaN(), "null"},
           {-std::numeric_limits<double>::infinity(), "null"}}) {
    fmt::memory_buffer out;
    vuio::AppendJsonNumber(out, value);
    EXPECT_EQ(fmt::to_string(out), text);
  }
  fmt::memory_buffer out;
  vuio::AppendError(out, 7, "x: \"bad\"");
  EXPECT_EQ(fmt::to_string(out), "{\"line\": 7, \"error\": \"x: \\\"bad\\\"\"}\n");
  // The functions append, so the buffer has to be emptied before the second line. That call has
  // the id of the event as a further argument, and the id then stands between the line number and
  // the message.
  out.clear();
  vuio::AppendError(out, 8, 4294967295u, "y");
  EXPECT_EQ(fmt::to_string(out), "{\"line\": 8, \"id\": 4294967295, \"error\": \"y\"}\n");
}

// Azimuth from the x axis towards y, in [0, 360), of the direction the
// shower comes from; the simulator's (zenith, azimuth) give back its own
// direction cosines' angles.
TEST(ResultWriter, ArrivalAnglesCountTheAzimuthFromXTowardsY) {
  struct Case {
    double fU, fV;
    std::optional<vuio::ZenithAzimuth> fAngles;
  };
  // A u of 0.5 is the sine of 30 degrees. The tiny negative v has an angle so small that adding
  // 360 to it rounds to exactly 360, which is outside the range [0, 360) and has to be turned into
  // 0.
  const double s30 = 0.5, tiny = 1e-300;
  const Case cases[] = {
      {0, 0, vuio::ZenithAzimuth{0, 0}},
      {s30, 0, vuio::ZenithAzimuth{30, 0}},
      {0, s30, vuio::ZenithAzimuth{30, 90}},
      {-s30, 0, vuio::ZenithAzimuth{30, 180}},
      {0, -s30, vuio::ZenithAzimuth{30, 270}},
      {s30, -tiny, vuio::ZenithAzimuth{30, 0}},  // not 360
      {s30, -0.0, vuio::ZenithAzimuth{30, 0}},   // not -0
      {1, 0, vuio::ZenithAzimuth{90, 0}},
      {0.8, 0.8, std::nullopt},  // u^2 + v^2 > 1: no physical direction
      {std::numeric_limits<double>::quiet_NaN(), 0, std::nullopt},
      {0, std::numeric_limits<double>::infinity(), std::nullopt},
  };
  for (const Case& c : cases) {
    const std::optional<vuio::ZenithAzimuth> angles = vuio::ZenithAzimuthOf(c.fU, c.fV);
    // Cases without a physical direction must give no value at all. The assertion comes first
    // because the checks below read both optionals.
    ASSERT_EQ(angles.has_value(), c.fAngles.has_value()) << c.fU << " " << c.fV;
    if (!angles) continue;
    EXPECT_NEAR(angles->fZenith, c.fAngles->fZenith, 1e-12) << c.fU << " " << c.fV;
    EXPECT_NEAR(angles->fAzimuth, c.fAngles->fAzimuth, 1e-12) << c.fU << " " << c.fV;
    // EXPECT_NEAR treats -0 and 0 as equal, but a -0 would be printed with its sign, so the sign
    // needs a check of its own.
    EXPECT_FALSE(std::signbit(angles->fAzimuth)) << c.fU << " " << c.fV;
  }
  const double kDegree = 3.14159265358979323846 / 180;
  // The way there and back: angles to direction cosines and again to angles. The tolerance is
  // wider than above because sine, cosine and their inverses each add a rounding error.
  for (const auto& [zenith, azimuth] : std::vector<std::pair<double, double>>{{30.94, 354.36}, {59.9, 180.5}, {1, 1}}) {
    const double u = std::sin(zenith * kDegree) * std::cos(azimuth * kDegree);
    const double v = std::sin(zenith * kDegree) * std::sin(azimuth * kDegree);
    const std::optional<vuio::ZenithAzimuth> angles = vuio::ZenithAzimuthOf(u, v);
    ASSERT_TRUE(angles);
    EXPECT_NEAR(angles->fZenith, zenith, 1e-9);
    EXPECT_NEAR(angles->fAzimuth, azimuth, 1e-9);
  }
}

class ResultLine : public vutest::KVuStateTest {};

TEST_F(ResultLine, WritesTheFinalStateInTheDocumentedOrder) {
  ResetConfiguration();
  T2Life none("/nonexistent/T2Life.txt");
  T2Life::gfT2Life = &none;
  TRyEvent raw = vutest::MakeEvent({vutest::MakeStation(201, 0, 0), vutest::MakeStation(202, 1500, 0),
                                    vutest::MakeStation(203, 750, 1299)});
  TVuEvent event(raw);
  // The station has to be copied to the rejected list before it is taken off the candidates, since
  // back() refers to an element that pop_back destroys. Station 203 is thus the rejected one in
  // the expected text.
  event.fRejectedStations.push_back(event.fCandidateStations.back());
  event.fCandidateStations.pop_back();
  event.fShowerParams.fU = 0.25;
  // A number that is not finite must appear as null in the line and not spoil the JSON.
  event.fShowerParams.fV = std::numeric_limits<double>::quiet_NaN();
  event.fT4Flags = 2;
  event.fHottestStationId = 202;
  event.fAligned = -3;
  event.fQualityCutCount = 100;

  vuio::SelectionResult result;
  result.fSelection = "official";
  result.fSelected = true;
  result.fT5 = 202;
  result.fIcrc2005 = true;
  result.fNeighbours = 5;
  fmt::memory_buffer out;
  // The whole line is compared, so the order of the fields, their spacing and the final line break
  // are all fixed here. There is no "posterior" field, since fPosterior has not been set.
  vuio::AppendResult(out, event, result, vuio::StationKey::kId);
  EXPECT_EQ(fmt::to_string(out),
            "{\"id\": 7, \"selection\": \"official\", \"selected\": true, \"t4\": 2, \"t5\": 202, "
            "\"t5_full_crown\": false, \"icrc2005\": true, \"neighbours\": 5, \"hottest\": 202, "
            "\"removed_by_t2\": false, \"quality_cut_removed\": false, \"quality_cut_count\": 100, \"aligned\": -3, "
            "\"shower\": {\"u\": 0.25, \"v\": null, \"x_core\": 0, \"y_core\": 0, \"z_core\": 0, \"core_time\": 0, "
            "\"plane_time\": 0, \"zenith\": null, \"azimuth\": null}, \"stations\": {\"candidate\": [201, 202], \"secondary\": [], \"rejected\": [203], "
            "\"accidental\": [], \"lonely\": []}}\n");

  // The optional part appears once it is set, between "hottest" and "removed_by_t2". With kIndex
  // the lists hold the positions of the stations in the event, counted from 0: 201, 202 and 203
  // become 0, 1 and 2. "hottest" remains an id.
  result.fPosterior = vuio::Posterior{true, false, 3};
  out.clear();
  vuio::AppendResult(out, event, result, vuio::StationKey::kIndex);
  const std::string line = fmt::to_string(out);
  EXPECT_NE(line.find("\"hottest\": 202, \"posterior\": {\"old\": true, \"grid\": false, \"graded\": 3}, "
                      "\"removed_by_t2\""),
            std::string::npos)
      << line;
  EXPECT_NE(line.find("\"candidate\": [0, 1], \"secondary\": [], \"rejected\": [2]"), std::string::npos) << line;

  // Angles only for a direction that the selection computed: (0, 0) is a
  // vertical shower then, and nothing otherwise.
  event.fShowerParams.fU = 0;
  event.fShowerParams.fV = 0;
  // Cuts the two angles out of the line: from the end of the "plane_time" entry, whose text is 17
  // characters long, to the brace that closes "shower". If the entry is not found the whole line
  // is returned, so that a failure shows it.
  const auto angles = [&](bool computed) {
    result.fHasDirection = computed;
    out.clear();
    vuio::AppendResult(out, event, result, vuio::StationKey::kId);
    const std::string text = fmt::to_string(out);
    const std::size_t at = text.find("\"plane_time\": 0, ");
    return at == std::string::npos ? text : text.substr(at + 17, text.find('}', at) - at - 17);
  };
  EXPECT_EQ(angles(true), "\"zenith\": 0, \"azimuth\": 0");
  EXPECT_EQ(angles(false), "\"zenith\": null, \"azimuth\": null");
  // Here u^2 + v^2 is 1.62, which is no direction, so the angles are null although the selection
  // says that it computed one.
  event.fShowerParams.fU = 0.9;
  event.fShowerParams.fV = -0.9;
  EXPECT_EQ(angles(true), "\"zenith\": null, \"azimuth\": null");
}

TEST_F(ResultLine, CarriesTheSimulatedTruthOfTheLine) {
  ResetConfiguration();
  T2Life none("/nonexistent/T2Life.txt");
  T2Life::gfT2Life = &none;
  InputEvent input;
  input.fEvent = vutest::MakeEvent({vutest::MakeStation(201, 0, 0), vutest::MakeStation(202, 1500, 0),
                                    vutest::MakeStation(203, 750, 1299)});
  // The labels go by the position of the stations in the event: 201 is accidental, 202 has no
  // label and 203 belongs to the shower. Station 202 must then be in neither list.
  input.fTruth = {Truth::kAccidental, Truth::kNone, Truth::kShower};
  input.fHasCore = true;
  input.fCoreX = -10.5;
  input.fCoreY = 20.25;
  input.fHasMc = true;
  input.fMc = vuio::SimulatedShower{3.5e18, 30.94, 354.36};
  TVuEvent event(input.fEvent);
  vuio::SelectionResult result;
  result.fSelection = "none";
  // The result holds a pointer, not a copy, so the later changes to `input` take effect in the
  // next call of the lambda below. The input has to outlive the result.
  result.fTruth = &input;
  // Returns the line from the "truth" field on, or an empty text if there is none. The field is
  // the last one, so the closing brace of the line and the line break are part of what is
  // compared.
  const auto truth = [&](vuio::StationKey key) {
    fmt::memory_buffer out;
    vuio::AppendResult(out, event, result, key);
    const std::string text = fmt::to_string(out);
    const std::size_t at = text.find(", \"truth\"");
    return at == std::string::npos ? std::string() : text.substr(at);
  };
  EXPECT_EQ(truth(vuio::StationKey::kId),
            ", \"truth\": {\"energy\": 3.5e+18, \"zenith\": 30.94, \"azimuth\": 354.36, \"x_core\": -10.5, "
            "\"y_core\": 20.25, \"shower\": [203], \"accidental\": [201]}}\n");
  EXPECT_EQ(truth(vuio::StationKey::kIndex),
            ", \"truth\": {\"energy\": 3.5e+18, \"zenith\": 30.94, \"azimuth\": 354.36, \"x_core\": -10.5, "
            "\"y_core\": 20.25, \"shower\": [2], \"accidental\": [0]}}\n");

  // Labels without "mc": the shower is unknown, and so is the true core.
  input.fHasMc = false;
  input.fMc = vuio::SimulatedShower();
  EXPECT_EQ(truth(vuio::StationKey::kId),
            ", \"truth\": {\"energy\": null, \"zenith\": null, \"azimuth\": null, \"x_core\": null, "
            "\"y_core\": null, \"shower\": [203], \"accidental\": [201]}}\n");
  // No truth on the line, or none asked for: no truth field.
  input.fTruth.assign(3, Truth::kNone);
  // fHasCore is still set here: a core alone does not bring back the field. The next check is the
  // reverse, where "mc" is there but the result has no pointer to the input.
  EXPECT_EQ(truth(vuio::StationKey::kId), "");
  input.fHasMc = true;
  result.fTruth = nullptr;
  EXPECT_EQ(truth(vuio::StationKey::kId), "");
}

// Each selection tells whether it computed a direction; a vertical shower
// (u = v = 0) is one, an event without a seed has none.
TEST_F(ResultLine, SelectionsTellWhetherTheyComputedADirection) {
  using vuio::Selection;
  ResetConfiguration();
  T2Life none("/nonexistent/T2Life.txt");
  T2Life::gfT2Life = &none;
  // An elementary triangle with equal times: a vertical shower when its
  // stations are time-over-threshold (type 3), no seed of any selection
  // when they are type 2 without ToT and signal.
  const auto triangle = [](int triggerType) {
    TRyEvent raw = vutest::MakeEvent({vutest::MakeStation(201, 0, 0, 0, triggerType),
                                      vutest::MakeStation(202, 1500, 0, 0, triggerType),
                                      vutest::MakeStation(203, 750, 1299, 0, triggerType)});
    // ToT, signal and peak are set together with the trigger type, since a selection may go by any
    // of them when it looks for a seed.
    for (TCalibStation& station : raw.fCalibStations) {
      station.fTot = triggerType >= 3;
      station.fSignal = triggerType >= 3 ? 20.0f : 0.0f;
      station.fPeak = station.fSignal;
    }
    return raw;
  };
  // The expected flag for the event with a shower and for the one without a seed. kNone computes
  // no direction in either, though it too accepts the first event and refuses the second.
  const struct {
    Selection fSelection;
    bool fShower, fNoSeed;
  } cases[] = {{Selection::kOfficial, true, false},
               {Selection::kTopDown, true, false},
               {Selection::kExperimental, true, false},
               {Selection::kNone, false, false}};
  for (const auto& c : cases) {
    const char* name = vuio::NameOf(c.fSelection);
    TVuEvent shower(triangle(3));
    // The flag starts as false here and as true for the second event. A selection that left it
    // untouched would fail in one of the two.
    bool direction = false;
    EXPECT_TRUE(vuio::RunSelection(shower, c.fSelection, false, direction)) << name;
    EXPECT_EQ(direction, c.fShower) << name;

    TVuEvent noSeed(triangle(2));
    noSeed.fShowerParams.fU = 0.125;  // kept as it was by every selection that sets no direction
    direction = true;
    EXPECT_FALSE(vuio::RunSelection(noSeed, c.fSelection, false, direction)) << name;
    EXPECT_EQ(direction, c.fNoSeed) << name;
    // The value put in beforehand is checked for these two selections alone; for the others just
    // the flag is tested.
    if (c.fSelection == Selection::kExperimental || c.fSelection == Selection::kNone) {
      EXPECT_EQ(noSeed.fShowerParams.fU, 0.125) << name;
    }
  }
}

// Three stations, the last made accidental, with the results a selection
// could have given; stations 201 to 203 at times 0, 10 and -5 ns.
class Tables : public vutest::KVuStateTest {
protected:
  void SetUp() override {
    ResetConfiguration();
    T2Life::gfT2Life = &fNoT2Life;
    fInput.fEvent = vutest::MakeEvent({vutest::MakeStation(201, 0, 0, 0), vutest::MakeStation(202, 1500, 0, 10),
                                       vutest::MakeStation(203, 750, 1299, -5)});
    // All three are exact in binary, so they come back from the files as the same number and can
    // be compared without a tolerance.
    const float signals[] = {20.5f, 3.25f, 0.0f};
    for (std::size_t i = 0; i < 3; ++i) fInput.fEvent.fCalibStations[i].fSignal = signals[i];
    fInput.fTruth = {Truth::kAccidental, Truth::kNone, Truth::kShower};
    fInput.fHasCore = true;
    fInput.fCoreX = -10.5;
    fInput.fCoreY = 20.25;
    fInput.fHasMc = true;
    fInput.fMc = vuio::SimulatedShower{3.5e18, 30.94, 354.36};
    // The event is built from the station records, so this has to come after their signals are
    // set; the optional makes it possible to wait until then.
    fEvent.emplace(fInput.fEvent);
    // Station 203 moves from the candidates to the accidentals, copied before it is removed. Its
    // true label is kShower and that of station 201 is kAccidental, the opposite of the lists, so
    // a writer that mixed up the list and the truth would be found out.
    fEvent->fAccidentalStations.push_back(fEvent->fCandidateStations.back());
    fEvent->fCandidateStations.pop_back();
    fEvent->fT4Flags = 2;
    fEvent->fHottestStationId = 202;
    fResult.fSelection = "official";
    fResult.fSelected = true;
    fResult.fT5 = 202;
    fResult.fIcrc2005 = true;
    fResult.fNeighbours = 5;
    fResult.fPosterior = vuio::Posterior{true, false, 3};
    fResult.fHasDirection = true;
    // Points into the fixture itself, so the truth is valid for as long as the test runs.
    fResult.fTruth = &fInput;
    // One entry for each station of the event, by position. The middle one contains a comma and
    // quotes, the characters that need quoting in CSV.
    fResult.fStationReasons = {"", "cut a, \"b\"", ""};
  }

  // The same event as a line without truth, core or direction, after the
  // top-down selection.
  vuio::SelectionResult Plain() const {
    // Starts from the full result and takes the optional parts away, so both rows share all other
    // values and differ only where something is absent.
    vuio::SelectionResult plain = fResult;
    plain.fSelection = "topdown";
    plain.fPosterior.reset();
    plain.fHasDirection = false;
    plain.fTruth = nullptr;
    plain.fStationReasons.clear();
    return plain;
  }

  static std::string Read(const std::string& path) {
    // Binary mode keeps the bytes as they are in the file, so the line ends are compared too.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // SetUp puts the address of this reader into the global pointer; it is a member so that it lives
  // through the whole test.
  T2Life fNoT2Life{"/nonexistent/T2Life.txt"};
  vutest::ScratchDir fScratch;
  InputEvent fInput;
  std::optional<TVuEvent> fEvent;
  vuio::SelectionResult fResult;
};

TEST_F(Tables, CsvHasOneRowPerEventAndPerListEntry) {
  const std::string path = (fScratch.Path() / "run.csv").string();
  // The station table goes into a second file beside the first, its name made by putting
  // ".stations" before the extension.
  EXPECT_EQ(vuio::StationsCsvPath(path), (fScratch.Path() / "run.stations.csv").string());
  std::string error;
  std::unique_ptr<vuio::TableWriter> writer = vuio::OpenTableWriter(path, error);
  ASSERT_TRUE(writer) << error;
  ASSERT_TRUE(writer->Add(*fEvent, fResult));
  // Set between the two rows, so the last column must be false in the first and true in the
  // second.
  fEvent->fSearchTruncated = true;
  ASSERT_TRUE(writer->Add(*fEvent, Plain()));
  // The files are read back right after this, so the writer has to be closed first for all rows to
  // be in them.
  ASSERT_TRUE(writer->Close()) << writer->Error();

  // The column "event" counts the rows from 0, which keeps them apart although both have the id 7.
  // What is unknown is an empty cell, as the angles and the truth of the second row are; a missing
  // posterior gives false and 0 instead, with "posterior" itself telling the two cases apart.
  EXPECT_EQ(Read(path),
            "event,id,gps_second,selection,selected,t4,t5,t5_full_crown,icrc2005,neighbours,hottest,posterior,"
            "posterior_old,posterior_grid,posterior_graded,removed_by_t2,quality_cut_removed,quality_cut_count,aligned,"
            "u,v,x_core,y_core,z_core,core_time,plane_time,zenith,azimuth,n_candidate,n_secondary,n_rejected,"
            "n_accidental,n_lonely,truth_energy,truth_zenith,truth_azimuth,truth_x_core,truth_y_core,search_truncated\n"
            "0,7,1000000000,official,true,2,202,false,true,5,202,true,true,false,3,false,false,0,0,"
            "0,0,0,0,0,0,0,0,0,2,0,0,1,0,3.5e+18,30.94,354.36,-10.5,20.25,false\n"
            "1,7,1000000000,topdown,true,2,202,false,true,5,202,false,false,false,0,false,false,0,0,"
            "0,0,0,0,0,0,0,,,2,0,0,1,0,,,,,,true\n");
  // The rows follow the position of the station in the event, and "event" links them to the first
  // table. The reason is quoted with its inner quotes doubled. Without truth the label column says
  // none for all three stations.
  EXPECT_EQ(Read(vuio::StationsCsvPath(path)),
            "event,event_id,index,id,list,x,y,z,signal,time,truth,reason\n"
            "0,7,0,201,candidate,0,0,1400,20.5,0,accidental,\n"
            "0,7,1,202,candidate,1500,0,1400,3.25,10,none,\"cut a, \"\"b\"\"\"\n"
            "0,7,2,203,accidental,750,1299,1400,0,-5,shower,\n"
            "1,7,0,201,candidate,0,0,1400,20.5,0,none,\n"
            "1,7,1,202,candidate,1500,0,1400,3.25,10,none,\n"
            "1,7,2,203,accidental,750,1299,1400,0,-5,none,\n");
}

TEST_F(Tables, UnusableNamesAndFilesAreRefused) {
  for (const std::string& path : {(fScratch.Path() / "run.txt").string(), (fScratch.Path() / "run").string(),
                                  (fScratch.Path() / "no" / "run.csv").string(),
                                  (fScratch.Path() / "no" / "run.h5").string(), fScratch.Path().string() + "/.h5"}) {
    // Turns the last of the paths into an existing directory, so it can be opened neither as a
    // named table nor as a file. Calling this again in later rounds does no harm. The message must
    // contain the path, for users who run several outputs.
    std::filesystem::create_directories(fScratch.Path() / ".h5");
    std::string error;
    EXPECT_FALSE(vuio::OpenTableWriter(path, error)) << path;
    EXPECT_NE(error.find(path), std::string::npos) << error;
  }
}

// HDF5 handles of a test, closed at the end of the scope.
struct H5 {
  // HDF5 reports a failed call by a negative id, which must not be closed. Handles close in the
  // reverse order of their declaration, so the file, opened first, goes last. A copy of this
  // object would close the same id twice; the tests pass the plain id on instead.
  hid_t fId;
  herr_t (*fClose)(hid_t);
  ~H5() {
    if (fId >= 0) fClose(fId);
  }
  operator hid_t() const { return fId; }
};

// Gives "?" for an attribute that is missing, is not a string of variable length or cannot be
// read, so the comparison in the test fails and shows it.
std::string TextAttribute(hid_t object, const char* name) {
  const H5 attribute{H5Aopen(object, name, H5P_DEFAULT), H5Aclose};
  const H5 type{H5Aget_type(attribute), H5Tclose};
  if (attribute < 0 || H5Tis_variable_str(type) <= 0) return "?";
  char* text = nullptr;
  if (H5Aread(attribute, type, &text) < 0 || !text) return "?";
  std::string value = text;
  // HDF5 allocated the text, so it goes back through the library's own function, and only after it
  // has been copied.
  H5free_memory(text);
  return value;
}

// Native in-memory type of the member `name` of a dataset's row type.
hid_t MemberType(hid_t dataset, const char* name) {
  // The row type and the member's type are closed on return, but the native type is a new handle
  // that belongs to the caller, who wraps it in an H5.
  const H5 rowType{H5Dget_type(dataset), H5Tclose};
  const H5 member{H5Tget_member_type(rowType, static_cast<unsigned>(H5Tget_member_index(rowType, name))), H5Tclose};
  return H5Tget_native_type(member, H5T_DIR_ASCEND);
}

// More rows than one chunk, read back with the HDF5 C library: the tables,
// their compression, units and values.
TEST_F(Tables, Hdf5TablesReadBack) {
  const std::string path = (fScratch.Path() / "run.h5").string();
  // With chunks of 4096 rows the events fill one chunk and part of a second, and their 15000
  // station rows reach into a fourth. Both a full chunk and an incomplete last one must therefore
  // be written.
  constexpr std::size_t kEvents = 5000;
  {
    std::string error;
    std::unique_ptr<vuio::TableWriter> writer = vuio::OpenTableWriter(path, error);
    ASSERT_TRUE(writer) << error;
    for (std::size_t k = 0; k < kEvents; ++k) {
      fEvent->fEventId = static_cast<unsigned>(1000 + k);
      // Even rows have the full result, odd ones the plain one. The reason of station 202 contains
      // the row number, so text that ended up in another row would be noticed.
      vuio::SelectionResult result = k % 2 ? Plain() : fResult;
      if (k % 2 == 0) result.fStationReasons[1] = "step " + std::to_string(k);
      ASSERT_TRUE(writer->Add(*fEvent, result));
    }
    ASSERT_TRUE(writer->Close()) << writer->Error();
  }

  const H5 file{H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT), H5Fclose};
  ASSERT_GE(file, 0);
  EXPECT_EQ(TextAttribute(file, "producer"), "vu-select");
  const H5 events{H5Dopen2(file, "events", H5P_DEFAULT), H5Dclose};
  const H5 stations{H5Dopen2(file, "stations", H5P_DEFAULT), H5Dclose};
  ASSERT_GE(events, 0);
  ASSERT_GE(stations, 0);
  for (const auto& [dataset, rows] : {std::pair<hid_t, hsize_t>{events, kEvents}, {stations, 3 * kEvents}}) {
    const H5 space{H5Dget_space(dataset), H5Sclose};
    hsize_t size = 0, chunk = 0;
    // Writes one extent for each dimension. A single variable is enough because the tables have
    // one dimension, the rows.
    H5Sget_simple_extent_dims(space, &size, nullptr);
    EXPECT_EQ(size, rows);
    const H5 properties{H5Dget_create_plist(dataset), H5Pclose};
    EXPECT_EQ(H5Pget_chunk(properties, 1, &chunk), 1);
    EXPECT_EQ(chunk, 4096u);
    bool deflate = false;
    // Other filters may stand in the pipeline before or after the compression, so all of them are
    // looked at.
    for (int i = 0; i < H5Pget_nfilters(properties); ++i) {
      unsigned flags = 0;
      std::size_t count = 0;
      deflate |= H5Pget_filter2(properties, static_cast<unsigned>(i), &flags, &count, nullptr, 0, nullptr, nullptr) ==
                 H5Z_FILTER_DEFLATE;
    }
    EXPECT_TRUE(deflate);
  }
  EXPECT_EQ(TextAttribute(events, "zenith_unit"), "deg");
  EXPECT_EQ(TextAttribute(events, "truth_energy_unit"), "eV");
  EXPECT_EQ(TextAttribute(stations, "signal_unit"), "VEM");
  EXPECT_EQ(TextAttribute(stations, "time_unit"), "ns");

  // HDF5 matches the members of a compound type by name, so this struct can pick a few columns in
  // an order of its own. The offsets inserted below tell the library where each one goes.
  struct EventBack {
    std::uint32_t fId;
    std::uint8_t fSelection;
    bool fPosterior;
    double fZenith, fTruthEnergy;
  };
  const H5 eventType{H5Tcreate(H5T_COMPOUND, sizeof(EventBack)), H5Tclose};
  const H5 selectionType{MemberType(events, "selection"), H5Tclose};
  const H5 boolType{MemberType(events, "posterior"), H5Tclose};
  H5Tinsert(eventType, "id", HOFFSET(EventBack, fId), H5T_NATIVE_UINT32);
  H5Tinsert(eventType, "selection", HOFFSET(EventBack, fSelection), selectionType);
  H5Tinsert(eventType, "posterior", HOFFSET(EventBack, fPosterior), boolType);
  H5Tinsert(eventType, "zenith", HOFFSET(EventBack, fZenith), H5T_NATIVE_DOUBLE);
  H5Tinsert(eventType, "truth_energy", HOFFSET(EventBack, fTruthEnergy), H5T_NATIVE_DOUBLE);
  std::vector<EventBack> eventRows(kEvents);
  ASSERT_GE(H5Dread(events, eventType, H5S_ALL, H5S_ALL, H5P_DEFAULT, eventRows.data()), 0);
  char name[16] = "";
  // Ties the stored number to its name: 1 must mean "topdown". The rows below can then be compared
  // with k % 2, which is 0 for the official selection and 1 for this one.
  const std::uint8_t topdown = 1;
  ASSERT_GE(H5Tenum_nameof(selectionType, &topdown, name, sizeof name), 0);
  EXPECT_STREQ(name, "topdown");
  for (std::size_t k = 0; k < kEvents; ++k) {
    const EventBack& row = eventRows[k];
    ASSERT_EQ(row.fId, 1000 + k);
    EXPECT_EQ(row.fSelection, k % 2);
    EXPECT_EQ(row.fPosterior, k % 2 == 0);
    if (k % 2) {
      // Missing numbers are NaN in this format, where the CSV has an empty cell.
      EXPECT_TRUE(std::isnan(row.fZenith) && std::isnan(row.fTruthEnergy)) << k;
    } else {
      EXPECT_EQ(row.fZenith, 0) << k;
      EXPECT_EQ(row.fTruthEnergy, 3.5e18) << k;
    }
  }

  struct StationBack {
    std::uint64_t fEvent;
    std::uint32_t fId;
    std::uint8_t fList, fTruth;
    float fSignal;
    double fTime;
    // A pointer to memory that HDF5 allocates while reading; it is given back at the end of the
    // test.
    char* fReason;
  };
  const H5 stationType{H5Tcreate(H5T_COMPOUND, sizeof(StationBack)), H5Tclose};
  const H5 listType{MemberType(stations, "list"), H5Tclose};
  const H5 truthType{MemberType(stations, "truth"), H5Tclose};
  const H5 textType{MemberType(stations, "reason"), H5Tclose};
  H5Tinsert(stationType, "event", HOFFSET(StationBack, fEvent), H5T_NATIVE_UINT64);
  H5Tinsert(stationType, "id", HOFFSET(StationBack, fId), H5T_NATIVE_UINT32);
  H5Tinsert(stationType, "list", HOFFSET(StationBack, fList), listType);
  H5Tinsert(stationType, "truth", HOFFSET(StationBack, fTruth), truthType);
  H5Tinsert(stationType, "signal", HOFFSET(StationBack, fSignal), H5T_NATIVE_FLOAT);
  H5Tinsert(stationType, "time", HOFFSET(StationBack, fTime), H5T_NATIVE_DOUBLE);
  H5Tinsert(stationType, "reason", HOFFSET(StationBack, fReason), textType);
  std::vector<StationBack> stationRows(3 * kEvents);
  ASSERT_GE(H5Dread(stations, stationType, H5S_ALL, H5S_ALL, H5P_DEFAULT, stationRows.data()), 0);
  // The same for the lists of stations: 3 must be the accidental one, the number that the rows of
  // station 203 are checked against.
  const std::uint8_t accidental = 3;
  ASSERT_GE(H5Tenum_nameof(listType, &accidental, name, sizeof name), 0);
  EXPECT_STREQ(name, "accidental");
  const float signals[] = {20.5f, 3.25f, 0.0f};
  const double times[] = {0, 10, -5};
  // The stored labels by station: 2 is accidental, 0 none and 1 shower, as SetUp gives them to
  // 201, 202 and 203.
  const std::uint8_t truths[] = {2, 0, 1};
  for (std::size_t r = 0; r < stationRows.size(); ++r) {
    const StationBack& row = stationRows[r];
    // Three rows for each event, in the order of its stations. Row 7, for example, is station 202
    // of event 2.
    const std::size_t k = r / 3, i = r % 3;
    ASSERT_EQ(row.fEvent, k);
    EXPECT_EQ(row.fId, 201 + i);
    EXPECT_EQ(row.fList, i == 2 ? 3 : 0);
    EXPECT_EQ(row.fTruth, k % 2 ? 0 : truths[i]);
    EXPECT_EQ(row.fSignal, signals[i]);
    EXPECT_EQ(row.fTime, times[i]);
    // An empty text may come back as a null pointer, from which a std::string must not be made.
    const std::string reason = row.fReason ? row.fReason : "";
    EXPECT_EQ(reason, k % 2 == 0 && i == 1 ? "step " + std::to_string(k) : "") << r;
  }
  const H5 space{H5Dget_space(stations), H5Sclose};
  // Frees the reason texts of all rows. It needs the same type and space as the read, and has to
  // run while the vector still holds the pointers.
  H5Dvlen_reclaim(stationType, space, H5P_DEFAULT, stationRows.data());
}

TEST_F(ResultLine, DisplayTitleNamesTheEventItsDateAndTriggers) {
  ResetConfiguration();
  T2Life none("/nonexistent/T2Life.txt");
  T2Life::gfT2Life = &none;
  vuio::InputEvent input;
  input.fEvent = vutest::MakeEvent({vutest::MakeStation(201, 0, 0), vutest::MakeStation(202, 1500, 0, 100)});
  input.fTruth = {Truth::kShower, Truth::kAccidental};
  input.fHasCore = true;
  TVuEvent event(input.fEvent);
  // 6 is 2 + 4, the two kinds of T4 that the title has to join with "and".
  event.fT4Flags = 6;
  vuio::SelectionResult result;
  result.fSelection = "none";
  result.fT5 = 202;
  const std::string svg = vuio::RenderEventDisplay(event, result, input);
  // GPS second 1e9 is 2011-09-14 01:46:25 UTC (15 leap seconds then).
  EXPECT_NE(svg.find(">Event 7 \xE2\x80\x94 2011-09-14 01:46:25 UTC<"), std::string::npos) << svg;
  EXPECT_NE(svg.find(">T4 by three stations of trigger type 3 or more and by four stations; T5 (all six first-crown "
                     "neighbours of station 202 working); ICRC2005 no<"),
            std::string::npos);
  EXPECT_NE(svg.find("station 202 (candidate, simulated accidental)"), std::string::npos);
  EXPECT_EQ(svg.rfind("<?xml ", 0), 0u);
  // The closing tag and its line break are 7 characters, so this says that the picture ends with
  // them.
  EXPECT_EQ(svg.rfind("</svg>\n"), svg.size() - 7);
}

TEST(EventDisplay, WordsOfTheT4WordAndT5) {
  // The word is a sum of flags: 1 for an FD trigger, 2 for three stations and 4 for four. A word
  // of 1 has neither kind of T4 and 8 has no known flag, so both are shown as plain numbers. For
  // the experimental selection the word is just passed or failed. All bits set stands for a word
  // that was not computed.
  const struct {
    unsigned word;
    const char* selection;
    const char* words;
  } t4[] = {{0xFFFFFFFFu, "official", "T4 not computed"},
            {0, "official", "no T4"},
            {2, "official", "T4 by three stations of trigger type 3 or more"},
            {4, "topdown", "T4 by four stations"},
            {7, "none", "T4 by three stations of trigger type 3 or more and by four stations, FD-triggered event"},
            {5, "official", "T4 by four stations, FD-triggered event"},
            {1, "experimental", "experimental T4 passed"},
            {0, "experimental", "experimental T4 failed"},
            {1, "official", "T4 word 1"},
            {8, "official", "T4 word 8"}};
  for (const auto& c : t4) EXPECT_EQ(vuio::T4Words(c.word, c.selection), c.words) << c.word << " " << c.selection;
  // The T5 value has three meanings: 0 for none, 1 for the case with five neighbours, and any
  // other number for the id of the station with all six.
  EXPECT_EQ(vuio::T5Words(0), "no T5");
  EXPECT_EQ(vuio::T5Words(1), "T5 (five of the six first-crown neighbours working)");
  EXPECT_EQ(vuio::T5Words(1234), "T5 (all six first-crown neighbours of station 1234 working)");
}

TEST(ArrayLayout, ReadsStationsAndNamesTheBadLine) {
  std::istringstream good("id, x, y ,z\r\n\n101,-9006.4,-15579.3,1409.4\r\n  102 ,1.5e3, 0 ,1400\n");
  vuio::ArrayLayout layout;
  std::string error;
  ASSERT_TRUE(vuio::ReadArrayLayout(good, "array.csv", layout, error)) << error;
  ASSERT_EQ(layout.fStations.size(), 2u);
  EXPECT_EQ(layout.fStations[0].fId, 101u);
  EXPECT_EQ(layout.fStations[0].fX, -9006.4);
  EXPECT_EQ(layout.fStations[0].fZ, 1409.4);
  EXPECT_EQ(layout.fStations[1].fX, 1500);
  EXPECT_EQ(layout.fStations[1].fLine, 4u);
  EXPECT_FALSE(layout.fStations[1].fInfill);
  std::istringstream infill("id,x,y,z,infill\n101,0,0,0,0\n102,750,0,0,1\n");
  // The same layout object is used again and must hold the new stations only: had they been added
  // to the old ones, index 1 would still be the earlier station 102, which is not infill.
  ASSERT_TRUE(vuio::ReadArrayLayout(infill, "array.csv", layout, error)) << error;
  EXPECT_FALSE(layout.fStations[0].fInfill);
  EXPECT_TRUE(layout.fStations[1].fInfill);

  const std::pair<const char*, const char*> bad[] = {
      {"", "a.csv: no station in the layout"},
      {"id,x,y,z\n", "a.csv: no station in the layout"},
      {"x,y,z,id\n101,0,0,0\n", "a.csv:1: expected the header line \"id,x,y,z\" or \"id,x,y,z,infill\""},
      {"id,x,y,z,grid\n101,0,0,0,0\n", "a.csv:1: expected the header line \"id,x,y,z\" or \"id,x,y,z,infill\""},
      {"id,x,y,z,infill\n101,0,0,0\n", "a.csv:2: expected 5 columns (id,x,y,z,infill), found 4"},
      {"id,x,y,z,infill\n101,0,0,0,yes\n", "a.csv:2: infill: \"yes\" is not 0 or 1"},
      {"id,x,y,z\n101,0,0\n", "a.csv:2: expected 4 columns (id,x,y,z), found 3"},
      {"id,x,y,z\n\n101,0,0,0,5\n", "a.csv:3: expected 4 columns (id,x,y,z), found 5"},
      {"id,x,y,z\n-1,0,0,0\n", "a.csv:2: id: \"-1\" is not an integer 0..4294967295"},
      {"id,x,y,z\n4294967296,0,0,0\n", "a.csv:2: id: \"4294967296\" is not an integer 0..4294967295"},
      {"id,x,y,z\n101,0,nan,0\n", "a.csv:2: y: \"nan\" is not a finite number"},
      {"id,x,y,z\n101,0,0,1e999\n", "a.csv:2: z: \"1e999\" is not a finite number"},
      {"id,x,y,z\n101,,0,0\n", "a.csv:2: x: \"\" is not a finite number"},
      {"id,x,y,z\n101,0,0,0\n102,1,1,1\n101,2,2,2\n", "a.csv:4: station 101 is given twice"},
  };
  for (const auto& [text, message] : bad) {
    std::istringstream in(text);
    EXPECT_FALSE(vuio::ReadArrayLayout(in, "a.csv", layout, error)) << text;
    EXPECT_EQ(error, message) << text;
  }
}

TEST(LabelPlacement, LabelsKeepClearOfArrowsMarkersAndEachOther) {
  vuio::LabelPlacer placer(vuio::Box{0, 0, 400, 400});
  // An arrow leaving the marker at (100, 100) to the right: the label goes left.
  placer.AddObstacle(100, 100, 10);
  placer.AddObstacle(vuio::Segment{100, 100, 300, 100, 2});
  const vuio::Box first = placer.Place(100, 100, 10, 30, 12);
  // The edge of the marker is at 100 - 10 = 90, so a right side below it puts the whole label on
  // the side away from the arrow.
  EXPECT_LT(first.fRight, 90);
  EXPECT_FALSE(placer.CrossesSegment(first));
  // A second label at the same marker takes another free place.
  const vuio::Box second = placer.Place(100, 100, 10, 30, 12);
  EXPECT_FALSE(second.Overlaps(first));
  EXPECT_FALSE(placer.CrossesSegment(second));
  // At the left edge the label stays inside the picture.
  const vuio::Box edge = placer.Place(5, 300, 4, 30, 12);
  EXPECT_TRUE(edge.Inside(vuio::Box{0, 0, 400, 400}));
}

TEST(DisplayWriter, IdListsAreCommaSeparatedIds) {
  std::set<std::uint32_t> ids;
  std::string error;
  // The second call adds to the same set and keeps what is there. A repeated id is accepted and
  // counts once.
  EXPECT_TRUE(vuio::ParseIdList("12,7,12", ids, error));
  EXPECT_TRUE(vuio::ParseIdList("4294967295", ids, error));
  EXPECT_EQ(ids, (std::set<std::uint32_t>{7, 12, 4294967295u}));
  for (const char* bad : {"", "1,,2", "1,", "x", "-3", "1 2", "4294967296"}) {
    EXPECT_FALSE(vuio::ParseIdList(bad, ids, error)) << bad;
    EXPECT_NE(error.find("--display-ids"), std::string::npos) << error;
  }
}

class Display : public vutest::KVuStateTest {};

// Four stations of a shower on the grid, one of them dead in the status
// file, and one late station far away; the layout has the positions around.
TEST_F(Display, DrawsTheArrayAroundAndMarksWhatIsOutOfTheOrdinary) {
  ResetConfiguration();
  // One range around the event's second, 1000000000, followed by a flag for each station. The
  // flags have no ids: the first stands for station 101, so the loop has to start there for the
  // zeros to fall on 205 and 210.
  std::string status = "999999000 1000001000";
  for (unsigned id = 101; id <= 220; ++id) status += id == 205 || id == 210 ? " 0" : " 1";
  UseT2LifeFile(status + "\n");
  vuio::InputEvent input;
  input.fEvent = vutest::MakeEvent({vutest::MakeStation(201, 0, 0, 0), vutest::MakeStation(202, 1500, 0, 10),
                                    vutest::MakeStation(203, 750, 1299, 5), vutest::MakeStation(205, -750, 1299, 8),
                                    vutest::MakeStation(204, 6000, 0, 90000)});
  for (TCalibStation& station : input.fEvent.fCalibStations) station.fSignal = 20;
  input.fHasCore = true;
  input.fCoreX = 700;
  input.fCoreY = 500;
  TVuEvent event(input.fEvent);
  vuio::SelectionResult result;
  result.fSelection = "official";
  // The selection has to run before the picture is made, because it sorts the stations into the
  // lists that the titles name.
  result.fSelected = event.OfficialSelection();
  ASSERT_TRUE(result.fSelected);

  vuio::ArrayLayout layout;
  // The layout includes the stations of the event too, so the picture must leave those out when it
  // marks the silent ones. Station 201 is checked for this below.
  for (unsigned id = 201; id <= 220; ++id)
    layout.fStations.push_back({id, 1500.0 * (static_cast<double>(id) - 210), id >= 215 ? 2598.0 : -1299.0, 1400});
  vuio::DisplayContext context;
  context.fLayout = &layout;
  // The context keeps pointers to the layout and the status, so both have to exist until the
  // picture has been drawn.
  context.fStatus = &StationsStatusFromT2Files(event.fT3.fSecond);
  context.fSimulated = vuio::SimulatedShower{3.2e18, 20, 300};
  // The prefix goes in front of the ids inside the SVG, such as "event-7-arrow". Several pictures
  // in one page would otherwise share their ids.
  context.fIdPrefix = "event-7";
  context.fXmlDeclaration = false;
  const std::string svg = vuio::RenderEventDisplay(event, result, input, context);

  EXPECT_EQ(svg.rfind("<svg ", 0), 0u);
  EXPECT_NE(svg.find("station 205 (rejected, dead in the status file)"), std::string::npos) << svg;
  EXPECT_NE(svg.find("station 210: dead in the status file"), std::string::npos);
  EXPECT_NE(svg.find("station 211: silent (in the array, not in the event)"), std::string::npos);
  EXPECT_EQ(svg.find("station 201: silent"), std::string::npos) << "a station of the event is not silent";
  // Station 204 triggered 90 us after the candidates: dashed, and said so.
  EXPECT_NE(svg.find("station 204 (accidental): 20 VEM, t = 90000 ns, 89.99 \xC2\xB5s after the time scale"),
            std::string::npos);
  EXPECT_NE(svg.find("stroke-dasharray=\"2.5 2\"/><circle"), std::string::npos);
  EXPECT_NE(svg.find("marker-end=\"url(#event-7-arrow-simulated)\""), std::string::npos);
  EXPECT_NE(svg.find("<marker id=\"event-7-arrow\""), std::string::npos);
  EXPECT_NE(svg.find(">simulated<"), std::string::npos);
  EXPECT_NE(svg.find(">300.0\xC2\xB0<"), std::string::npos);
  EXPECT_NE(svg.find(">3.2 EeV<"), std::string::npos);

  EXPECT_EQ(svg.find("does not cover"), std::string::npos);

  // A second that the status file does not cover: every station counts as
  // dead, and the picture says why.
  const std::vector<unsigned> uncovered(T2Life::kMinStations, 0);
  context.fStatus = &uncovered;
  const std::string allDead = vuio::RenderEventDisplay(event, result, input, context);
  EXPECT_NE(allDead.find("the status file does not cover this second: every station counts as dead"),
            std::string::npos);
  EXPECT_NE(allDead.find("station 211: dead in the status file"), std::string::npos);

  // Every station label comes after every marker, core and arrow, so that
  // none of them is painted over a label.
  const std::size_t firstLabel = svg.find("font-size=\"10\" fill=\"#222222\"");
  ASSERT_NE(firstLabel, std::string::npos);
  for (const char* drawn : {"<circle", "<line", "<path d=\"M"}) {
    // The search goes backwards from the legend, whose own symbols come after the labels and must
    // not count. A shape that is not found at all gives npos, the largest value, and fails the
    // check as well.
    const std::size_t last = svg.rfind(drawn, svg.find("final list (fill)"));
    EXPECT_LT(last, firstLabel) << drawn;
  }
}

}  // namespace
