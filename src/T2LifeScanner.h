// Reading of the lines of the station-status file, shared by the literal
// reader (T2LifeLiteral.cpp) and the indexed one (T2LifeIndexed.cpp).
#ifndef VU_SRC_T2LIFESCANNER_H
#define VU_SRC_T2LIFESCANNER_H

#include <climits>
#include <cstdint>
#include <streambuf>
#include <vector>

namespace vu {

// Reads one line of the file straight from the stream buffer, token by
// token, without holding the line in memory: lines may be arbitrarily long
// and the file may hold anything.  Tokens are separated by blanks, tabs,
// carriage returns, vertical tabs and form feeds; a line ends at a newline or
// at the end of the file.
class LineScanner {
public:
  explicit LineScanner(std::streambuf& buffer) : fBuffer(buffer) {}

  // Bytes of the line consumed so far.
  std::uint64_t Consumed() const { return fConsumed; }

  // True when no further line can be read.
  bool AtEndOfFile() const { return fBuffer.sgetc() == Traits::eof(); }

  // Reads the next token as an unsigned 32-bit decimal ("+" allowed).  False,
  // with the token consumed, when it is not one; false at the end of the line.
  bool ReadUnsigned(unsigned& value) {
    Number number;
    if (!ReadNumber(number) || number.negative || number.magnitude > UINT32_MAX) return false;
    value = static_cast<unsigned>(number.magnitude);
    return true;
  }

  // The same for a signed 32-bit decimal ("+" or "-" allowed).
  bool ReadInt(int& value) {
    Number number;
    if (!ReadNumber(number)) return false;
    if (number.negative) {
      if (number.magnitude > static_cast<std::uint64_t>(INT_MAX) + 1) return false;
      value = static_cast<int>(-static_cast<std::int64_t>(number.magnitude));
    } else {
      if (number.magnitude > static_cast<std::uint64_t>(INT_MAX)) return false;
      value = static_cast<int>(number.magnitude);
    }
    return true;
  }

  // Reads the range at the start of a line: two unsigned integers.
  bool ReadRange(unsigned& start, unsigned& end) { return ReadUnsigned(start) && ReadUnsigned(end); }

  // Consumes the rest of the line and its newline.
  void SkipRestOfLine() {
    while (!fLineEnded) {
      const int c = Bump();
      if (c == Traits::eof() || c == '\n') fLineEnded = true;
    }
  }

private:
  using Traits = std::streambuf::traits_type;

  // Magnitudes above this are out of range for every type read here; the
  // value is capped there so that long digit strings cannot overflow.
  static constexpr std::uint64_t kMagnitudeCap = std::uint64_t{1} << 40;

  struct Number {
    bool negative = false;
    std::uint64_t magnitude = 0;
  };

  static bool IsBlank(int c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }
  static bool IsDigit(int c) { return c >= '0' && c <= '9'; }
  bool EndsToken(int c) const { return c == Traits::eof() || c == '\n' || IsBlank(c); }

  // Reads one token; true when the whole token is an optional sign followed
  // by at least one decimal digit.
  bool ReadNumber(Number& number) {
    if (fLineEnded) return false;
    int c = fBuffer.sgetc();
    while (IsBlank(c)) c = Next();
    if (c == Traits::eof() || c == '\n') {
      Bump();
      fLineEnded = true;
      return false;
    }
    if (c == '+' || c == '-') {
      number.negative = c == '-';
      c = Next();
    }
    bool digits = false;
    bool wellFormed = true;
    for (; !EndsToken(c); c = Next()) {
      if (!IsDigit(c)) {
        wellFormed = false;
        continue;
      }
      digits = true;
      if (number.magnitude < kMagnitudeCap)
        number.magnitude = number.magnitude * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return wellFormed && digits;
  }

  // Consumes the character at hand, which is not the end of the file, and
  // looks at the next.
  int Next() {
    ++fConsumed;
    return fBuffer.snextc();
  }

  // Consumes the character at hand, if any, and returns it.
  int Bump() {
    const int c = fBuffer.sbumpc();
    if (c != Traits::eof()) ++fConsumed;
    return c;
  }

  std::streambuf& fBuffer;
  bool fLineEnded = false;
  std::uint64_t fConsumed = 0;
};

// Fills `alive` from the status values that follow the range on `line`:
// ids 0 to 100 are 0, then one entry per value, then zeros up to id 1600.
void ReadStatuses(LineScanner& line, std::vector<unsigned>& alive);

// The diagnostic of a line that does not start with two unsigned integers
// (only when debugging); `number` counts lines from 1.
void ReportSkippedLine(std::uint64_t number);

}  // namespace vu

#endif
