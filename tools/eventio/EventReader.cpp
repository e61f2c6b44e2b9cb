/*
 * Turns one line of JSON into an InputEvent, or into an error message that names the field at
 * fault. EventParser::Parse copies the line into a padded buffer and opens it with simdjson's
 * on-demand parser; a LineParser then walks the fields once, in the order of the line, and fills
 * in defaults that depend on other fields afterwards. Values are checked only when they are read,
 * so unknown fields are walked too. A reading method that fails has set the message, and its
 * callers return at once. When simdjson refuses a line as a whole, a second, simpler walk looks
 * for the place. FindId gets just the id, even from some lines that Parse refuses.
 */
#include "EventReader.h"

#include "Printable.h"

#include <simdjson.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <utility>

namespace vuio {

namespace od = simdjson::ondemand;
using simdjson::error_code;

namespace {

// Unknown fields are checked to be valid JSON down to this depth.
constexpr int kMaxDepth = 64;
// Used from two places: when the first look at the line already fails, and when the object was
// read but more follows it.
const char kTextAfterObject[] = "not valid JSON: text after the event object";
const char kTooDeep[] = "nested deeper than 64 levels, the limit for fields that are not read";
static_assert(kMaxDepth == 64, "kTooDeep names the limit");
// Finite floats: every double below FLT_MAX plus half an ulp of FLT_MAX
// rounds to a finite float.
const double kFloatLimit = static_cast<double>(FLT_MAX) + std::ldexp(1.0, 103);

// Where a value lies in the line: a chain of object keys and array indices,
// rendered only when an error is reported.
struct Path {
  // Points to the Path of the enclosing value, which lives on the stack of a caller, so a Path
  // must not be kept after that caller returns. Building one costs no allocation, which matters
  // because one is made for each field and element.
  const Path* fParent = nullptr;
  std::string_view fKey;  // empty for an array element
  std::size_t fIndex = 0;

  // Renders the parents first: the chain stations, 2, pmt, signal, 0 gives
  // "stations[2].pmt.signal[0]". The root has neither key nor parent and gives an empty text.
  std::string Render() const {
    std::string text = fParent ? fParent->Render() : std::string();
    if (!fKey.empty()) {
      if (!text.empty()) text += '.';
      text += Printable(fKey);
    } else if (fParent) {
      text += '[' + std::to_string(fIndex) + ']';
    }
    return text;
  }
};

// The result keeps the address of `parent`, so passing a temporary would leave it dangling.
Path Child(const Path& parent, std::string_view key) { return Path{&parent, key, 0}; }
Path Element(const Path& parent, std::size_t index) { return Path{&parent, {}, index}; }

const char* Describe(od::json_type type) {
  switch (type) {
    case od::json_type::array: return "an array";
    case od::json_type::object: return "an object";
    case od::json_type::number: return "a number";
    case od::json_type::string: return "a string";
    case od::json_type::boolean: return "a boolean";
    case od::json_type::null: return "null";
  }
  return "an unknown value";
}

// Several codes share one message on purpose, so that it says what is wrong with the line and not
// how the parser came upon it.
const char* DescribeSyntax(error_code code) {
  switch (code) {
    case simdjson::UTF8_ERROR: return "not valid UTF-8";
    case simdjson::STRING_ERROR:
    case simdjson::UNCLOSED_STRING:
    case simdjson::UNESCAPED_CHARS: return "not valid JSON: bad string";
    case simdjson::T_ATOM_ERROR:
    case simdjson::F_ATOM_ERROR:
    case simdjson::N_ATOM_ERROR: return "not valid JSON: bad literal";
    case simdjson::NUMBER_ERROR: return "not valid JSON: bad number";
    case simdjson::INCOMPLETE_ARRAY_OR_OBJECT: return "not valid JSON: the line ends inside an object or array";
    case simdjson::DEPTH_ERROR: return "not valid JSON: nested too deeply";
    case simdjson::EMPTY: return "not valid JSON: no value";
    default: return "not valid JSON";
  }
}

// The text of a scalar value, trimmed and shortened for a message.
std::string TokenText(od::value& value) {
  // The raw token runs on to the next one and so can end in blanks. The trimming also removes a
  // NUL of the padding, because strchr finds the terminator of its own string.
  std::string_view token = value.raw_json_token();
  while (!token.empty() && std::strchr(" \t\r\n", token.back())) token.remove_suffix(1);
  // Cut to 40 bytes so that a huge value cannot flood the message; the dots show that it was cut.
  std::string text = Printable(token.substr(0, 40));
  if (token.size() > 40) text += "...";
  return text;
}

// JSON number grammar: -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
bool IsNumberSyntax(std::string_view s) {
  std::size_t i = 0;
  // Takes a run of digits and tells whether there was at least one, as the grammar asks in the
  // whole, fraction and exponent parts.
  auto digits = [&] {
    const std::size_t start = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    return i > start;
  };
  if (i < s.size() && s[i] == '-') ++i;
  // A zero must stand alone before the point: for "01" the scan stops after the zero, and the
  // final comparison of lengths fails.
  if (i < s.size() && s[i] == '0') {
    ++i;
  } else if (!digits()) {
    return false;
  }
  if (i < s.size() && s[i] == '.') {
    ++i;
    if (!digits()) return false;
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (!digits()) return false;
  }
  // Anything left over makes the text invalid, so "12x" fails although it begins with a number.
  return i == s.size();
}

// A number written with a leading zero before more digits ("01", "-007"),
// which JSON does not allow.
bool HasLeadingZero(std::string_view token) {
  // "0" and "0.5" are valid and give false: the zero has to be followed directly by another digit.
  if (!token.empty() && token[0] == '-') token.remove_prefix(1);
  return token.size() > 1 && token[0] == '0' && token[1] >= '0' && token[1] <= '9';
}

// NaN or an infinity in one of the spellings that writers use.
bool IsNonFinite(std::string_view token) {
  if (!token.empty() && (token[0] == '-' || token[0] == '+')) token.remove_prefix(1);
  // Compares beginnings only, so spellings with something added, such as "nan(ind)", are covered
  // too.
  if (token.rfind("NaN", 0) == 0 || token.rfind("Infinity", 0) == 0 || token.rfind("inf", 0) == 0 ||
      token.rfind("nan", 0) == 0)
    return true;
  // Other mixtures of case, such as "INF" or "NAN", must match as whole words.
  std::string lower(token);
  for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return lower == "nan" || lower == "inf" || lower == "infinity";
}

// Reads the fields of one line. In each reading method true means that the value was stored, and
// false that fError holds the message; after false nothing more may be read. The error text and
// the flags belong to the caller and must outlive the parser.
class LineParser {
public:
  LineParser(std::string& error, std::vector<std::uint8_t>& stationFlags, std::size_t maxStations)
      : fError(error), fStationFlags(stationFlags), fMaxStations(maxStations) {}

  bool ParseEvent(od::object& object, InputEvent& out);

private:
  // Bits of what a station line gave explicitly, for the defaults taken
  // from the event.
  enum : std::uint8_t { kHasGpsSecond = 1, kHasRefSecond = 2 };

  // Returns false in all cases, so that a caller can report and leave in one statement. At the top
  // level there is no path, and the message stands without a prefix.
  bool Fail(const Path& path, const std::string& what) {
    const std::string where = path.Render();
    fError = where.empty() ? what : where + ": " + what;
    return false;
  }
  bool Syntax(const Path& path, error_code code) { return Fail(path, DescribeSyntax(code)); }
  bool Missing(const Path& path) { return Fail(path, "missing (required)"); }
  bool Twice(const Path& path) { return Fail(path, "given twice"); }

  bool Expect(od::value& value, const Path& path, od::json_type want, const char* wantText);
  bool ExpectNumber(od::value& value, const Path& path, const char* wantText);
  bool BadNumber(od::value& value, const Path& path, error_code code);
  bool LeadingZero(od::value& value, const Path& path) {
    return Fail(path, TokenText(value) + " is not valid JSON: leading zeros are not allowed");
  }

  bool ReadUnsigned(od::value& value, const Path& path, std::uint64_t max, std::uint64_t& out);
  bool ReadSigned(od::value& value, const Path& path, std::int64_t min, std::int64_t max, std::int64_t& out);
  bool ReadDouble(od::value& value, const Path& path, double& out);
  bool ReadFloat(od::value& value, const Path& path, float& out);
  bool ReadBool(od::value& value, const Path& path, bool& out);
  bool Skip(od::value& value, const Path& path, int depth);

  // `max` must fit into T, since the cast itself does not check. On failure `out` keeps its former
  // value, because the number is first read into a local.
  template <class T>
  bool ReadU(od::value& value, const Path& path, std::uint64_t max, T& out) {
    std::uint64_t v = 0;
    if (!ReadUnsigned(value, path, max, v)) return false;
    out = static_cast<T>(v);
    return true;
  }
  // The signed counterpart: both limits must be representable in T.
  template <class T>
  bool ReadS(od::value& value, const Path& path, std::int64_t min, std::int64_t max, T& out) {
    std::int64_t v = 0;
    if (!ReadSigned(value, path, min, max, v)) return false;
    out = static_cast<T>(v);
    return true;
  }
  // Calls read(element, path, index) for each of exactly three elements.
  template <class Read>
  bool ReadTriple(od::value& value, const Path& path, const char* wantText, Read read);

  // Walks the fields of `object`: an unknown field is checked and skipped,
  // a known one (names[i]) is read once by read(i, value, path) and marked
  // in bit i of `seen`; a known field given twice is an error.
  template <std::size_t N, class Read>
  bool ReadFields(od::object& object, const Path& path, const std::string_view (&names)[N], std::uint32_t& seen,
                  Read read);

  bool ParseCore(od::value& value, const Path& path, InputEvent& out);
  bool ParseMc(od::value& value, const Path& path, InputEvent& out);
  bool ParseStations(od::value& value, const Path& path, InputEvent& out);
  bool ParseStation(od::value& value, const Path& path, TCalibStation& station, Truth& truth,
                    std::uint8_t& flags);
  bool ParsePmt(od::value& value, const Path& path, TCalibStation& station, bool& hasPmtSignal);

  std::string& fError;
  // One entry for each station record, at the same index as the station. ParseStations fills it,
  // and ParseEvent reads it once the whole line is known.
  std::vector<std::uint8_t>& fStationFlags;
  const std::size_t fMaxStations;
};

// Index of `key` in `names`, or -1 for an unknown field.
template <std::size_t N>
int FieldIndex(std::string_view key, const std::string_view (&names)[N]) {
  // A linear search is enough for the short name tables. The index returned is what the enums
  // beside those tables count, so each enum must follow the order of its table.
  for (std::size_t i = 0; i < N; ++i)
    if (key == names[i]) return static_cast<int>(i);
  return -1;
}

// Marks field `index` as seen; false when it was seen already.
bool FirstTime(std::uint32_t& seen, int index) {
  // One bit for each field, so a table can have at most 32 names; the longest here, for a station,
  // has 22.
  const std::uint32_t bit = 1u << index;
  if (seen & bit) return false;
  seen |= bit;
  return true;
}

template <std::size_t N, class Read>
bool LineParser::ReadFields(od::object& object, const Path& path, const std::string_view (&names)[N],
                            std::uint32_t& seen, Read read) {
  for (auto result : object) {
    od::field field;
    std::string_view key;
    // Each step of the iteration can carry an error, since on-demand parsing meets bad syntax only
    // when it gets there.
    if (const error_code code = std::move(result).get(field)) return Syntax(path, code);
    if (const error_code code = field.unescaped_key().get(key)) return Syntax(path, code);
    // Path takes an empty key for an array element, so a key that really is empty is shown as a
    // pair of quotes.
    const Path child = Child(path, key.empty() ? std::string_view("\"\"") : key);
    const int index = FieldIndex(key, names);
    // A name that is not in the table is no error, but its value must be valid JSON. Since unknown
    // names have no bit in `seen`, one given twice is accepted.
    if (index < 0) {
      if (!Skip(field.value(), child, 1)) return false;
      continue;
    }
    // Checked before the read, so that a second value never overwrites the first.
    if (!FirstTime(seen, index)) return Twice(child);
    if (!read(index, field.value(), child)) return false;
  }
  return true;
}

bool LineParser::Expect(od::value& value, const Path& path, od::json_type want, const char* wantText) {
  // On true only the first character has been judged; the caller still has to read the value and
  // handle its errors.
  od::json_type type{};
  // A value that starts like no JSON type, such as NaN, has no type at all and is explained by
  // BadNumber.
  if (const error_code code = value.type().get(type)) return BadNumber(value, path, code);
  if (type == want) return true;
  // The type comes from the first character only: a scalar of another type
  // must be read before it is named, so that "tru" is not called a boolean.
  error_code code = simdjson::SUCCESS;
  if (type == od::json_type::boolean) {
    bool ignored = false;
    code = value.get_bool().get(ignored);
  } else if (type == od::json_type::null) {
    bool isNull = false;
    code = value.is_null().get(isNull);
    // "nan" starts like null, but is_null may simply say no without an error. Setting a code here
    // sends it on to BadNumber, which reports that numbers must be finite.
    if (!code && !isNull) code = simdjson::N_ATOM_ERROR;
  } else if (type == od::json_type::number) {
    double ignored = 0;
    code = value.get_double().get(ignored);
    if (code) return BadNumber(value, path, code);
  } else if (type == od::json_type::string) {
    std::string_view ignored;
    code = value.get_string().get(ignored);
    // A bad string is reported directly: its text starts with a quote, so none of the number
    // spellings could apply.
    if (code) return Syntax(path, code);
  }
  // A literal that is none ("nan", "tru") may be a number of a spelling
  // that JSON does not have.
  if (code) return BadNumber(value, path, code);
  if (type == od::json_type::null) return Fail(path, std::string("is null; expected ") + wantText);
  // Reached by arrays and objects without a look inside them, and by scalars that proved valid:
  // "expected a number, found a string".
  return Fail(path, std::string("expected ") + wantText + ", found " + Describe(type));
}

bool LineParser::ExpectNumber(od::value& value, const Path& path, const char* wantText) {
  return Expect(value, path, od::json_type::number, wantText);
}

// A value that simdjson could not take as a number: NaN and Infinity, a
// number beyond the range of a double, or text that is no JSON at all.
bool LineParser::BadNumber(od::value& value, const Path& path, error_code code) {
  const std::string token = TokenText(value);
  // The order of tests picks the most helpful message: "NaN" must be finite, "007" has leading
  // zeros, and "1e400" is well formed and so can only be out of range. What is left gets the
  // parser's own reason.
  if (IsNonFinite(token)) return Fail(path, token + " is not allowed: numbers must be finite");
  if (HasLeadingZero(token)) return LeadingZero(value, path);
  if (IsNumberSyntax(token)) return Fail(path, token + " is beyond the range of a finite double");
  return Syntax(path, code);
}

bool LineParser::ReadUnsigned(od::value& value, const Path& path, std::uint64_t max, std::uint64_t& out) {
  if (!ExpectNumber(value, path, "an integer")) return false;
  od::number_type type{};
  // The type depends on the spelling: 1.0 and 1e3 count as floating point and are refused,
  // although their values are whole.
  if (const error_code code = value.get_number_type().get(type)) return BadNumber(value, path, code);
  // A number with leading zeros can also arrive here, and naming the zeros says more than naming
  // the range.
  const auto outOfRange = [&] {
    if (HasLeadingZero(TokenText(value))) return LeadingZero(value, path);
    return Fail(path, TokenText(value) + " is out of range 0.." + std::to_string(max));
  };
  if (type == od::number_type::floating_point_number)
    return Fail(path, "expected an integer, found " + TokenText(value));
  // simdjson calls integers signed when they fit into 64 signed bits and unsigned above that, so
  // most positive values come this way. For -5 the test of the sign gives "-5 is out of range 0.."
  // with the limit.
  if (type == od::number_type::signed_integer) {
    std::int64_t v = 0;
    if (value.get_int64().get(v) || v < 0) return outOfRange();
    out = static_cast<std::uint64_t>(v);
  } else if (value.get_uint64().get(out)) {
    return outOfRange();
  }
  // `out` has been written already, even when it exceeds `max`, so callers must not use it after
  // false.
  return out <= max || outOfRange();
}

bool LineParser::ReadSigned(od::value& value, const Path& path, std::int64_t min, std::int64_t max,
                            std::int64_t& out) {
  if (!ExpectNumber(value, path, "an integer")) return false;
  od::number_type type{};
  if (const error_code code = value.get_number_type().get(type)) return BadNumber(value, path, code);
  const auto outOfRange = [&] {
    if (HasLeadingZero(TokenText(value))) return LeadingZero(value, path);
    return Fail(path, TokenText(value) + " is out of range " + std::to_string(min) + ".." + std::to_string(max));
  };
  if (type == od::number_type::floating_point_number)
    return Fail(path, "expected an integer, found " + TokenText(value));
  // An integer that is not signed lies above INT64_MAX, as 9223372036854775808 does, and so is
  // beyond any limit that can be passed here.
  if (type != od::number_type::signed_integer || value.get_int64().get(out)) return outOfRange();
  return (min <= out && out <= max) || outOfRange();
}

bool LineParser::ReadDouble(od::value& value, const Path& path, double& out) {
  if (!ExpectNumber(value, path, "a number")) return false;
  if (const error_code code = value.get_double().get(out)) return BadNumber(value, path, code);
  // Guards the rest of the program against an infinity, in case the conversion yields one without
  // reporting an error.
  if (!std::isfinite(out)) return Fail(path, TokenText(value) + " is beyond the range of a finite double");
  return true;
}

bool LineParser::ReadFloat(od::value& value, const Path& path, float& out) {
  double v = 0;
  if (!ReadDouble(value, path, v)) return false;
  // Tested before the cast, whose result is undefined for a value outside the range of float.
  // 3.4e38 passes and 3.5e38 is refused.
  if (!(std::fabs(v) < kFloatLimit)) return Fail(path, TokenText(value) + " is beyond the range of a finite float");
  out = static_cast<float>(v);
  return true;
}

bool LineParser::ReadBool(od::value& value, const Path& path, bool& out) {
  // Expect looks at the first letter only; a word such as "trux" is found out by the read that
  // follows.
  if (!Expect(value, path, od::json_type::boolean, "true or false")) return false;
  if (const error_code code = value.get_bool().get(out)) return Syntax(path, code);
  return true;
}

// Walks a value of an unknown field to the end, so that it is known to be
// valid JSON.
bool LineParser::Skip(od::value& value, const Path& path, int depth) {
  // The value of an unknown field has depth 1, and each object or array around an inner value adds
  // one, so depth 65 is refused. The limit also bounds the recursion and with it the use of the
  // stack.
  if (depth > kMaxDepth) return Fail(path, kTooDeep);
  od::json_type type{};
  if (const error_code code = value.type().get(type)) return BadNumber(value, path, code);
  switch (type) {
    case od::json_type::object: {
      od::object object;
      if (const error_code code = value.get_object().get(object)) return Syntax(path, code);
      // On-demand parsing would pass over an unread value without checking it, so each member is
      // visited although nothing is kept.
      for (auto result : object) {
        od::field field;
        std::string_view key;
        if (const error_code code = std::move(result).get(field)) return Syntax(path, code);
        if (const error_code code = field.unescaped_key().get(key)) return Syntax(path, code);
        const Path child = Child(path, key.empty() ? std::string_view("\"\"") : key);
        if (!Skip(field.value(), child, depth + 1)) return false;
      }
      return true;
    }
    case od::json_type::array: {
      od::array array;
      if (const error_code code = value.get_array().get(array)) return Syntax(path, code);
      std::size_t index = 0;
      for (auto result : array) {
        od::value element;
        if (const error_code code = std::move(result).get(element)) return Syntax(path, code);
        if (!Skip(element, Element(path, index++), depth + 1)) return false;
      }
      return true;
    }
    // Numbers go through ReadDouble, so 1e400 is refused in an unknown field just as in a known
    // one.
    case od::json_type::number: {
      double ignored = 0;
      return ReadDouble(value, path, ignored);
    }
    case od::json_type::string: {
      std::string_view ignored;
      if (const error_code code = value.get_string().get(ignored)) return Syntax(path, code);
      return true;
    }
    case od::json_type::boolean: {
      bool ignored = false;
      return ReadBool(value, path, ignored);
    }
    case od::json_type::null: {
      bool isNull = false;
      if (const error_code code = value.is_null().get(isNull)) return BadNumber(value, path, code);
      // Without an error the answer can still be no, for a word that merely starts with n.
      return isNull || BadNumber(value, path, simdjson::N_ATOM_ERROR);
    }
  }
  // Reached only for a type that the cases above do not name.
  return Syntax(path, simdjson::TAPE_ERROR);
}

template <class Read>
bool LineParser::ReadTriple(od::value& value, const Path& path, const char* wantText, Read read) {
  if (!Expect(value, path, od::json_type::array, wantText)) return false;
  od::array array;
  if (const error_code code = value.get_array().get(array)) return Syntax(path, code);
  std::size_t count = 0;
  for (auto result : array) {
    od::value element;
    if (const error_code code = std::move(result).get(element)) return Syntax(path, code);
    // Checked before `read` is called, so the index never gets past 2 and a longer array in the
    // line cannot write beyond a member that has three places.
    if (count == 3) return Fail(path, std::string("expected ") + wantText + ", found more than 3 values");
    if (!read(element, Element(path, count), count)) return false;
    ++count;
  }
  // Catches the short and the empty array; the wording gives "found 1 value" but "found 0 values".
  if (count != 3) return Fail(path, std::string("expected ") + wantText + ", found " + std::to_string(count) +
                                        (count == 1 ? " value" : " values"));
  return true;
}

bool LineParser::ParseCore(od::value& value, const Path& path, InputEvent& out) {
  static constexpr std::string_view kNames[] = {"x", "y"};
  if (!Expect(value, path, od::json_type::object, "an object {\"x\": number, \"y\": number}")) return false;
  od::object object;
  if (const error_code code = value.get_object().get(object)) return Syntax(path, code);
  std::uint32_t seen = 0;
  const bool read = ReadFields(object, path, kNames, seen, [&](int index, od::value& v, const Path& child) {
    return ReadDouble(v, child, index == 0 ? out.fCoreX : out.fCoreY);
  });
  if (!read) return false;
  // Both coordinates are needed, and the first that is absent is reported by its path, such as
  // "core.y".
  for (int i = 0; i < 2; ++i)
    if (!(seen & (1u << i))) return Missing(Child(path, kNames[i]));
  // Set last, so the flag never announces a core of which only one coordinate was read.
  out.fHasCore = true;
  return true;
}

bool LineParser::ParseMc(od::value& value, const Path& path, InputEvent& out) {
  static constexpr std::string_view kNames[] = {"energy", "zenith", "azimuth"};
  if (!Expect(value, path, od::json_type::object, "an object")) return false;
  od::object object;
  if (const error_code code = value.get_object().get(object)) return Syntax(path, code);
  SimulatedShower& mc = out.fMc;
  // Must follow the order of kNames, since the index of the name selects the member.
  double* const members[] = {&mc.fEnergy, &mc.fZenith, &mc.fAzimuth};
  std::uint32_t seen = 0;
  const bool read = ReadFields(object, path, kNames, seen, [&](int index, od::value& v, const Path& child) {
    return ReadDouble(v, child, *members[index]);
  });
  if (!read) return false;
  // None of the three fields is required: one left out keeps the value of a fresh InputEvent, and
  // an empty object still sets the flag.
  out.fHasMc = true;
  return true;
}

bool LineParser::ParsePmt(od::value& value, const Path& path, TCalibStation& station, bool& hasPmtSignal) {
  // The order must match kNames below, entry for entry; an entry added to only one of them would
  // send values to the wrong member.
  enum { kMask, kInUse, kParamA, kParamB, kParamC, kFlag, kGoodMask, kGoodMask2, kNonRainingMask, kSignal };
  static constexpr std::string_view kNames[] = {"mask",      "in_use",     "param_a",          "param_b", "param_c",
                                       "flag",      "good_mask", "good_mask2", "non_raining_mask", "signal"};
  if (!Expect(value, path, od::json_type::object, "an object")) return false;
  od::object object;
  if (const error_code code = value.get_object().get(object)) return Syntax(path, code);
  // The fields of one JSON object are spread over three places: the calibration, the quality
  // record and the three entries of station.fPmt.
  ObriPmtCalib& calib = *station.fPmtCalib;
  ObriPmtQuality& quality = *station.fPmtQuality;
  std::uint32_t seen = 0;
  const bool read = ReadFields(object, path, kNames, seen, [&](int index, od::value& v, const Path& child) {
    bool ok = false;
    switch (index) {
      case kMask: ok = ReadU(v, child, 65535, calib.fPmtMask); break;
      case kInUse:
        ok = ReadTriple(v, child, "3 integers", [&](od::value& e, const Path& p, std::size_t k) {
          return ReadU(e, p, 65535, calib.fPmtInUse[k]);
        });
        break;
      case kParamA:
        ok = ReadTriple(v, child, "3 numbers", [&](od::value& e, const Path& p, std::size_t k) {
          return ReadFloat(e, p, calib.fPmtParamA[k]);
        });
        break;
      case kParamB:
        ok = ReadTriple(v, child, "3 numbers", [&](od::value& e, const Path& p, std::size_t k) {
          return ReadFloat(e, p, calib.fPmtParamB[k]);
        });
        break;
      case kParamC:
        ok = ReadTriple(v, child, "3 numbers", [&](od::value& e, const Path& p, std::size_t k) {
          return ReadFloat(e, p, station.fPmt[k].fPmtParamC);
        });
        break;
      case kFlag:
        ok = ReadTriple(v, child, "3 integers", [&](od::value& e, const Path& p, std::size_t k) {
          return ReadS(e, p, INT32_MIN, INT32_MAX, station.fPmt[k].fPmtFlag);
        });
        break;
      case kGoodMask: ok = ReadS(v, child, -32768, 32767, quality.fPmtGoodMask); break;
      case kGoodMask2: ok = ReadS(v, child, -32768, 32767, quality.fPmtGoodMask2); break;
      case kNonRainingMask: ok = ReadS(v, child, -32768, 32767, quality.fPmtNonRainingMask); break;
      case kSignal:
        ok = ReadTriple(v, child, "3 numbers", [&](od::value& e, const Path& p, std::size_t k) {
          return ReadFloat(e, p, station.fPmt[k].fSignal);
        });
        // Tells ParseStation not to copy the station's signal over these. It is set whether or not
        // the read worked, which has no effect because a failure refuses the line.
        hasPmtSignal = true;
        break;
    }
    return ok;
  });
  return read;
}

bool LineParser::ParseStation(od::value& value, const Path& path, TCalibStation& station, Truth& truth,
                              std::uint8_t& flags) {
  enum {
    kId, kError, kX, kY, kZ, kAltitude, kTriggerBits, kTriggerTag, kTriggerType, kTot, kLightning, kT2Life,
    kT2LifeCommsCrisis, kGpsSecond, kGpsNanosecond, kRefSecond, kTimeOffset, kStartBin, kSignal, kPeak, kPmt,
    kTruth
  };
  static constexpr std::string_view kNames[] = {
      "id",        "error",        "x",          "y",          "z",           "altitude",
      "trigger_bits", "trigger_tag", "trigger_type", "tot",     "lightning",   "t2life",
      "t2life_comms_crisis", "gps_second", "gps_nanosecond", "ref_second", "time_offset", "start_bin",
      "signal",    "peak",         "pmt",        "truth"};
  // Also the order in which missing fields are reported: a station with nothing but an id gives
  // "stations[0].x: missing (required)".
  static const int kRequired[] = {kId, kX, kY, kZ, kTriggerBits, kTriggerType, kGpsNanosecond, kSignal};

  if (!Expect(value, path, od::json_type::object, "a station object")) return false;
  od::object object;
  if (const error_code code = value.get_object().get(object)) return Syntax(path, code);

  // Values that stand when the line leaves them out.
  station.fT2Life = 1;
  station.fT2LifeCommsCrisis = 1;
  station.fStartBin = 768;
  ObriPmtCalib& calib = *station.fPmtCalib;
  calib.fPmtMask = 7;
  // Defaults are written before any field is read, so that a field in the line simply replaces
  // them. Setting them afterwards would need a check of `seen` for each one, also inside "pmt".
  for (int k = 0; k < 3; ++k) {
    calib.fPmtInUse[k] = 1;
    calib.fPmtParamA[k] = 0;
    calib.fPmtParamB[k] = 30;
    station.fPmt[k].fPmtParamC = 50;
  }
  station.fPmtQuality->fPmtGoodMask = 7;
  station.fPmtQuality->fPmtGoodMask2 = 7;
  station.fPmtQuality->fPmtNonRainingMask = 7;

  std::uint32_t seen = 0;
  bool hasPmtSignal = false;
  const bool read = ReadFields(object, path, kNames, seen, [&](int index, od::value& v, const Path& child) {
    bool ok = false;
    // Each case names the limits of its member, so a number that does not fit is refused with its
    // range and not cut down by the cast.
    switch (index) {
      case kId: ok = ReadU(v, child, UINT32_MAX, station.fId); break;
      case kError: ok = ReadU(v, child, UINT32_MAX, station.fError); break;
      case kX: ok = ReadDouble(v, child, station.fX); break;
      case kY: ok = ReadDouble(v, child, station.fY); break;
      case kZ: ok = ReadDouble(v, child, station.fZ); break;
      case kAltitude: ok = ReadDouble(v, child, station.fAltitude); break;
      case kTriggerBits: ok = ReadU(v, child, UINT32_MAX, station.fTriggerBits); break;
      case kTriggerTag: ok = ReadU(v, child, UINT32_MAX, station.fTriggerTag); break;
      case kTriggerType: ok = ReadS(v, child, INT32_MIN, INT32_MAX, station.fTriggerType); break;
      case kTot: ok = ReadBool(v, child, station.fTot); break;
      case kLightning: ok = ReadBool(v, child, station.fLightning); break;
      case kT2Life: ok = ReadU(v, child, 65535, station.fT2Life); break;
      case kT2LifeCommsCrisis: ok = ReadU(v, child, 65535, station.fT2LifeCommsCrisis); break;
      case kGpsSecond: ok = ReadS(v, child, INT32_MIN, INT32_MAX, station.fGps->fSecond); break;
      case kGpsNanosecond: ok = ReadU(v, child, UINT32_MAX, station.fGps->fNanosecond); break;
      case kRefSecond: ok = ReadS(v, child, INT32_MIN, INT32_MAX, station.fRefSecond); break;
      case kTimeOffset: ok = ReadS(v, child, INT32_MIN, INT32_MAX, station.fTimeOffset); break;
      case kStartBin: ok = ReadU(v, child, UINT32_MAX, station.fStartBin); break;
      case kSignal: ok = ReadFloat(v, child, station.fSignal); break;
      case kPeak: ok = ReadFloat(v, child, station.fPeak); break;
      // Defaults for single PMT fields stay in place when "pmt" is given but lists only some of
      // them.
      case kPmt: ok = ParsePmt(v, child, station, hasPmtSignal); break;
      // Without this field the value stays Truth::kNone, which ParseStations put there. Another
      // text than the two names is an error rather than being ignored.
      case kTruth: {
        std::string_view text;
        if (!Expect(v, child, od::json_type::string, "a string")) return false;
        if (const error_code code = v.get_string().get(text)) return Syntax(child, code);
        if (text == "shower") {
          truth = Truth::kShower;
        } else if (text == "accidental") {
          truth = Truth::kAccidental;
        } else {
          return Fail(child, "expected \"shower\" or \"accidental\"");
        }
        ok = true;
        break;
      }
    }
    return ok;
  });
  if (!read) return false;
  // Runs after the walk, as fields may come in any order and only the end of the object shows what
  // is absent.
  for (int index : kRequired)
    if (!(seen & (1u << index))) return Missing(Child(path, kNames[index]));

  // These defaults copy other fields, so they have to wait until the whole station is read:
  // "altitude" may stand before "z" in the line. A station with signal 12 and no "peak" gets peak
  // 12, and without PMT signals each PMT gets 12 as well.
  if (!(seen & (1u << kAltitude))) station.fAltitude = station.fZ;
  if (!(seen & (1u << kPeak))) station.fPeak = station.fSignal;
  if (!hasPmtSignal)
    for (TPmtData& pmt : station.fPmt) pmt.fSignal = station.fSignal;
  // The seconds cannot be filled in here, because the event's "gps_second" may come after
  // "stations" in the line. The flags carry the question to ParseEvent.
  flags = static_cast<std::uint8_t>(((seen & (1u << kGpsSecond)) ? kHasGpsSecond : 0) |
                                    ((seen & (1u << kRefSecond)) ? kHasRefSecond : 0));
  return true;
}

bool LineParser::ParseStations(od::value& value, const Path& path, InputEvent& out) {
  if (!Expect(value, path, od::json_type::array, "an array of stations")) return false;
  od::array array;
  if (const error_code code = value.get_array().get(array)) return Syntax(path, code);
  std::vector<TCalibStation>& stations = out.fEvent.fCalibStations;
  std::size_t index = 0;
  for (auto result : array) {
    // Checked before anything is added, so with a limit of 3 the fourth record is refused and
    // never stored.
    if (index == fMaxStations)
      return Fail(path, "more than " + std::to_string(fMaxStations) + " station records, the limit of one event");
    od::value element;
    if (const error_code code = std::move(result).get(element)) return Syntax(path, code);
    // The stations, their truth and their flags grow together, one entry each, so that one index
    // fits all three.
    stations.emplace_back();
    out.fTruth.push_back(Truth::kNone);
    fStationFlags.push_back(0);
    // The references to the last entries hold only until the next one is added, since growth can
    // move the vectors. ParseStation adds none and keeps none.
    if (!ParseStation(element, Element(path, index), stations.back(), out.fTruth.back(), fStationFlags.back()))
      return false;
    ++index;
  }
  return true;
}

bool LineParser::ParseEvent(od::object& object, InputEvent& out) {
  enum { kId, kGpsSecond, kFd, kQualityCuts, kErrorMask, kInfill, kCommsCrisis, kCore, kStations, kMc };
  static constexpr std::string_view kNames[] = {"id",     "gps_second",   "fd",   "quality_cuts", "error_mask",
                                       "infill", "comms_crisis", "core", "stations",     "mc"};
  static const int kRequired[] = {kId, kGpsSecond, kStations};
  // The empty path at the top: messages for its fields begin with the name of the field itself.
  const Path root;
  std::uint32_t seen = 0;
  const bool read = ReadFields(object, root, kNames, seen, [&](int index, od::value& v, const Path& child) {
    bool ok = false;
    // The quality flag is stored as a number, so the boolean is read into a local first. After a
    // failed read it is false, and the line is refused anyway.
    bool flag = false;
    switch (index) {
      case kId: ok = ReadU(v, child, UINT32_MAX, out.fEvent.fEventId); break;
      case kGpsSecond: ok = ReadU(v, child, UINT32_MAX, out.fEvent.fT3.fSecond); break;
      case kFd: ok = ReadBool(v, child, out.fEvent.fT3.fFd); break;
      case kQualityCuts:
        ok = ReadBool(v, child, flag);
        out.fEvent.fQualityCutsFlag = flag ? 1 : 0;
        break;
      // The whole unsigned 64-bit range is allowed, which works because ReadUnsigned handles
      // values above INT64_MAX separately.
      case kErrorMask: ok = ReadU(v, child, UINT64_MAX, out.fEvent.fErrorMask); break;
      case kInfill: ok = ReadBool(v, child, out.fInfill); break;
      case kCommsCrisis: ok = ReadBool(v, child, out.fCommsCrisis); break;
      case kCore: ok = ParseCore(v, child, out); break;
      case kStations: ok = ParseStations(v, child, out); break;
      case kMc: ok = ParseMc(v, child, out); break;
    }
    return ok;
  });
  if (!read) return false;
  for (int index : kRequired)
    if (!(seen & (1u << index))) return Missing(Child(root, kNames[index]));

  // Station seconds default to the event second, taken as the signed 32-bit
  // value that the station records hold.
  const int eventSecond = static_cast<int>(out.fEvent.fT3.fSecond);
  // Done last because only now are both the event second and the complete list known. With an
  // event second of 1000, a station that gave only "ref_second" gets 1000 as its GPS second and
  // keeps its own reference.
  for (std::size_t i = 0; i < out.fEvent.fCalibStations.size(); ++i) {
    TCalibStation& station = out.fEvent.fCalibStations[i];
    if (!(fStationFlags[i] & kHasGpsSecond)) station.fGps->fSecond = eventSecond;
    if (!(fStationFlags[i] & kHasRefSecond)) station.fRefSecond = eventSecond;
  }
  return true;
}

// A light walk over the structure of a line (strings, brackets, commas and
// colons) for what the parser's first pass reports without a place: the
// first byte that is not valid UTF-8 or may not stand in a string, with
// the field around it, and where the top-level value ends.
class StructureWalk {
public:
  enum class Fault { kNone, kUtf8, kString };

  // The constructor does the whole walk, and the other methods just report what it found. Keys are
  // kept as views into the line, so the line must outlive the object.
  explicit StructureWalk(std::string_view line) : fLine(line) { Walk(); }

  Fault FoundFault() const { return fFault; }
  // The field or element in which the fault lies ("" at the top level).
  const std::string& FaultPath() const { return fFaultPath; }
  // True when the line holds a complete object and, after it, more than
  // blanks.
  bool TextAfterObject() const {
    // fEnd is set only when the brackets closed in the right order, so a line cut short or with
    // crossed brackets gives false.
    if (fEnd == std::string_view::npos || !fObject) return false;
    for (char c : fLine.substr(fEnd))
      if (c != ' ' && c != '\t' && c != '\r' && c != '\n') return true;
    return false;
  }

private:
  // One open bracket: for an object the key at hand counts, for an array the index. Together the
  // stack of frames spells the path of the current position.
  struct Frame {
    bool fObject = false;
    bool fHasKey = false;  // in an object: the key of the value at hand was read
    std::string_view fKey;
    std::size_t fIndex = 0;
  };

  void Walk() {
    std::size_t i = 0;
    // Stops at the first fault, as later ones may merely follow from it.
    while (i < fLine.size() && fFault == Fault::kNone) {
      const char c = fLine[i];
      // Strings are passed over in one go, so that brackets and commas inside them do not count as
      // structure.
      if (c == '"') {
        i = String(i);
        continue;
      }
      if (static_cast<unsigned char>(c) >= 0x80) {
        const std::size_t length = Utf8Length(fLine.substr(i));
        // A length of 0 stands for bytes that form no valid character. Adding it to i would also
        // keep the loop in place for ever.
        if (length == 0) return Found(Fault::kUtf8);
        i += length;
        continue;
      }
      if (c == '{' || c == '[') {
        // Only the first bracket at the top level decides; a second value after the end does not
        // change the answer.
        if (fStack.empty() && fEnd == std::string_view::npos) fObject = c == '{';
        Frame frame;
        frame.fObject = c == '{';
        fStack.push_back(frame);
      } else if (c == '}' || c == ']') {
        // A closing bracket that does not match leaves the stack as it is and marks the line as
        // broken, after which no end is recorded.
        if (fStack.empty() || fStack.back().fObject != (c == '}')) {
          fBroken = true;
        } else {
          fStack.pop_back();
          if (fStack.empty() && !fBroken && fEnd == std::string_view::npos) fEnd = i + 1;
        }
      } else if (c == ',' && !fStack.empty()) {
        Frame& frame = fStack.back();
        // After a comma, the next string in an object is a key again. The index counts for objects
        // too but is used only for arrays.
        frame.fHasKey = false;
        ++frame.fIndex;
      }
      ++i;
    }
  }

  // Reads the string that opens at `open`; returns the offset after it.
  std::size_t String(std::size_t open) {
    std::size_t i = open + 1;
    while (i < fLine.size()) {
      const unsigned char c = static_cast<unsigned char>(fLine[i]);
      if (c == '"') break;
      if (c == '\\') {
        // Skips the backslash with the byte after it, so an escaped quote does not end the string.
        // At the end of the line i can pass the size, which the test after the loop takes as a
        // string never closed.
        i += 2;
        continue;
      }
      if (c < 0x20) {
        Found(Fault::kString);
        // Returning the size of the line ends the caller's loop as well.
        return fLine.size();
      }
      const std::size_t length = c < 0x80 ? 1 : Utf8Length(fLine.substr(i));
      if (length == 0) {
        Found(Fault::kUtf8);
        return fLine.size();
      }
      i += length;
    }
    if (i >= fLine.size()) {
      Found(Fault::kString);  // never closed
      return fLine.size();
    }
    // The first string in an object, or after a comma, is the key; later ones are values. The key
    // is kept as written, with its escapes, and only once it is complete, so a fault inside a key
    // is placed in the object around it.
    if (!fStack.empty() && fStack.back().fObject && !fStack.back().fHasKey) {
      fStack.back().fHasKey = true;
      fStack.back().fKey = fLine.substr(open + 1, i - open - 1);
    }
    return i + 1;
  }

  void Found(Fault fault) {
    fFault = fault;
    std::string path;
    // Builds the path from the outside in: an object at "stations", an array at index 2 and an
    // object at "x" give "stations[2].x".
    for (const Frame& frame : fStack) {
      if (!frame.fObject) {
        path += '[' + std::to_string(frame.fIndex) + ']';
      } else if (frame.fHasKey) {
        if (!path.empty()) path += '.';
        path += frame.fKey.empty() ? std::string("\"\"") : Printable(frame.fKey);
      }
    }
    fFaultPath = std::move(path);
  }

  std::string_view fLine;
  std::vector<Frame> fStack;
  Fault fFault = Fault::kNone;
  std::string fFaultPath;
  std::size_t fEnd = std::string_view::npos;  // after the top-level value, when it closed
  bool fObject = false;                       // the top-level value opens as an object
  bool fBroken = false;                       // a bracket closed what it did not open
};

// The message for a line that the parser's first pass, or its look at the
// top-level value, refused with `code`.
std::string DescribeLine(std::string_view line, error_code code) {
  // Only lines that were refused are walked a second time, so good lines do not pay for it.
  const StructureWalk walk(line);
  const auto at = [&](const char* what) {
    return walk.FaultPath().empty() ? std::string(what) : walk.FaultPath() + ": " + what;
  };
  switch (code) {
    case simdjson::UTF8_ERROR:
      // The place is added only when the walk met the same kind of fault as the parser. If they
      // differ, the place could belong to something else, and the general message is used.
      if (walk.FoundFault() == StructureWalk::Fault::kUtf8) return at(DescribeSyntax(code));
      break;
    case simdjson::STRING_ERROR:
    case simdjson::UNCLOSED_STRING:
    case simdjson::UNESCAPED_CHARS:
      if (walk.FoundFault() == StructureWalk::Fault::kString) return at(DescribeSyntax(code));
      break;
    default:
      // For a line such as {"id":1} x the parser's code says little, but the walk sees a complete
      // object with more after it.
      if (walk.FoundFault() == StructureWalk::Fault::kNone && walk.TextAfterObject()) return kTextAfterObject;
      break;
  }
  return DescribeSyntax(code);
}

// What a line that is no object holds instead: another JSON value, or no
// valid JSON at all.
std::string DescribeNonObject(od::document& document) {
  od::json_type type{};
  if (const error_code code = document.type().get(type)) return DescribeSyntax(code);
  // As in LineParser::Expect, the type comes from the first character, so a scalar is read before
  // the message calls it a number or a boolean.
  error_code code = simdjson::SUCCESS;
  switch (type) {
    case od::json_type::array:
    case od::json_type::object: break;
    case od::json_type::number: {
      double ignored = 0;
      code = document.get_double().get(ignored);
      break;
    }
    case od::json_type::string: {
      std::string_view ignored;
      code = document.get_string().get(ignored);
      break;
    }
    case od::json_type::boolean: {
      bool ignored = false;
      code = document.get_bool().get(ignored);
      break;
    }
    case od::json_type::null: {
      bool isNull = false;
      code = document.is_null().get(isNull);
      if (!code && !isNull) code = simdjson::N_ATOM_ERROR;
      break;
    }
  }
  if (code) return DescribeSyntax(code);
  return std::string("not a JSON object: found ") + Describe(type);
}

// The id of a line that begins {"id": N followed by a comma or the end of
// the object, as the writers of event files put it: what is left of a
// line cut short, whose structure the JSON parser cannot take.
std::optional<std::uint32_t> LeadingId(std::string_view line) {
  std::size_t i = 0;
  const auto skipSpace = [&] {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r' || line[i] == '\n')) ++i;
  };
  // Skips blanks and then needs the exact text, moving on only when it is there. The position
  // never passes the end of the line, as substr requires.
  const auto take = [&](std::string_view word) {
    skipSpace();
    if (line.substr(i, word.size()) != word) return false;
    i += word.size();
    return true;
  };
  if (!take("{") || !take("\"id\"") || !take(":")) return std::nullopt;
  skipSpace();
  const std::size_t start = i;
  std::uint64_t value = 0;
  // Stops after 11 digits, so the value stays below 1e11 and cannot overflow. That is still enough
  // to see that a number exceeds 32 bits.
  while (i < line.size() && line[i] >= '0' && line[i] <= '9' && i - start < 11)
    value = value * 10 + static_cast<std::uint64_t>(line[i++] - '0');
  const std::size_t digits = i - start;
  if (digits == 0 || (digits > 1 && line[start] == '0') || value > UINT32_MAX) return std::nullopt;
  // The number must be seen to end. A line cut off after {"id": 12 could have held 1234, so it
  // gives no id.
  if (!take(",") && !take("}")) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

}  // namespace

// Kept between lines so that their memory is used again. A document reads from both the parser and
// the buffer, so neither may change while one is in use, and one EventParser can handle only one
// line at a time.
struct EventParser::Impl {
  od::parser fParser;
  std::string fBuffer;
  std::vector<std::uint8_t> fStationFlags;
};

EventParser::EventParser() : fImpl(std::make_unique<Impl>()) {}
// Defined here, where Impl is complete, because unique_ptr needs the full type to delete it.
EventParser::~EventParser() = default;

void EventParser::Trim() {
  // Nothing is released while both are within the kept size, so ordinary lines do not cause
  // repeated allocation.
  if (fImpl->fBuffer.capacity() <= kKeptLineBytes && fImpl->fParser.capacity() <= kKeptLineBytes) return;
  // Swapping with an empty string gives the memory back; clear() would keep the capacity.
  std::string().swap(fImpl->fBuffer);
  fImpl->fParser = od::parser();
  std::vector<std::uint8_t>().swap(fImpl->fStationFlags);
}

bool EventParser::Parse(std::string_view line, InputEvent& out, std::string& error) {
  // A fresh event, keeping the room of the station and truth lists for the
  // next line.
  std::vector<TCalibStation> stations = std::move(out.fEvent.fCalibStations);
  std::vector<Truth> truth = std::move(out.fTruth);
  stations.clear();
  truth.clear();
  // Resets each other member, so nothing of the previous line can survive in a field that this
  // line leaves out. After a failure `out` may be partly filled and should not be used.
  out = InputEvent();
  out.fEvent.fCalibStations = std::move(stations);
  out.fTruth = std::move(truth);
  error.clear();
  // Tested before the copy, so an overlong line cannot make the buffer grow.
  if (line.size() > kMaxLineBytes) {
    error = LineTooLongError();
    return false;
  }
  // simdjson reads a little past the end of its input: parse a padded copy.
  std::string& buffer = fImpl->fBuffer;
  buffer.assign(line);
  buffer.append(simdjson::SIMDJSON_PADDING, '\0');
  // The length leaves out the padding and the capacity includes it, so the parser may read the
  // extra bytes but does not take them for content.
  const simdjson::padded_string_view view(buffer.data(), line.size(), buffer.size());

  od::document document;
  // This first pass checks the encoding and finds the structure of the whole line; numbers and
  // literals are checked only when LineParser reads them.
  if (const error_code code = fImpl->fParser.iterate(view).get(document)) {
    // Out of memory is no fault of the line: the caller must not take it
    // for a bad one.
    if (code == simdjson::MEMALLOC) throw std::bad_alloc();
    error = DescribeLine(line, code);
    return false;
  }
  od::object object;
  if (const error_code code = document.get_object().get(object)) {
    // A wrong type means that the line starts with another JSON value, which can be named. Other
    // codes mean that the structure itself is faulty.
    error = code == simdjson::INCORRECT_TYPE ? DescribeNonObject(document) : DescribeLine(line, code);
    return false;
  }
  fImpl->fStationFlags.clear();
  LineParser parser(error, fImpl->fStationFlags, fMaxStations);
  if (!parser.ParseEvent(object, out)) return false;
  const char* rest = nullptr;
  // After the last bracket simdjson reports a position only when something is left in the line, so
  // success here is the error case.
  if (document.current_location().get(rest) == simdjson::SUCCESS) {
    error = kTextAfterObject;
    return false;
  }
  return true;
}

// Uses the same buffer and parser as Parse, so it must not be called while a document of this
// object is in use. It checks no other field, and so can find the id of a line that Parse refuses
// for a bad station.
std::optional<std::uint32_t> EventParser::FindId(std::string_view line) {
  if (line.size() > kMaxLineBytes) return std::nullopt;
  std::string& buffer = fImpl->fBuffer;
  buffer.assign(line);
  buffer.append(simdjson::SIMDJSON_PADDING, '\0');
  const simdjson::padded_string_view view(buffer.data(), line.size(), buffer.size());
  od::document document;
  od::object object;
  // For a line whose structure cannot be opened, the id can still be read from its first
  // characters.
  if (fImpl->fParser.iterate(view).get(document) || document.get_object().get(object)) return LeadingId(line);
  std::optional<std::uint32_t> id;
  bool seen = false;
  for (auto result : object) {
    od::field field;
    std::string_view key;
    // A fault further on ends the search but does not discard an id found before it.
    if (std::move(result).get(field) || field.unescaped_key().get(key)) break;
    if (key != "id") continue;
    // With two ids it is not clear which one is meant, so none is returned, even when they are
    // equal.
    if (seen) return std::nullopt;
    seen = true;
    std::uint64_t value = 0;
    // A negative, fractional or too large id is left out without an error, but it still counts as
    // seen.
    if (field.value().get_uint64().get(value) == simdjson::SUCCESS && value <= UINT32_MAX)
      id = static_cast<std::uint32_t>(value);
  }
  return id;
}

std::string LineTooLongError() { return "line longer than " + std::to_string(kMaxLineBytes) + " bytes"; }

bool IsBlankLine(std::string_view line) {
  // An empty line counts as blank as well, since the loop finds nothing against it.
  for (char c : line)
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') return false;
  return true;
}

bool LineReader::Next(std::string& line) {
  // The line number grows only when a line was read, so at the end of the input it stays at the
  // last line.
  if (!std::getline(fIn, line)) return false;
  TrimLine(line, ++fLineNumber);
  return true;
}

void TrimLine(std::string& line, std::uint64_t lineNumber) {
  if (lineNumber == 1 && line.compare(0, 3, "\xEF\xBB\xBF") == 0) line.erase(0, 3);
  // getline removes the newline only, so a line that ended in CR LF still has its CR. One is
  // removed, and not more.
  if (!line.empty() && line.back() == '\r') line.pop_back();
}

}  // namespace vuio
