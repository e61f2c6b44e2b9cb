// Reader of the station-status file "T2Life.txt".
#include "T2Life.h"

#include "VersionCheck.h"
#include "kRy.h"

#include <climits>
#include <cstdint>
#include <iostream>
#include <string>

namespace {

const char kFileName[] = "T2Life.txt";

// Reads one line of the file straight from the stream buffer, token by
// token, without holding the line in memory: lines may be arbitrarily long
// and the file may hold anything.  Tokens are separated by blanks, tabs,
// carriage returns, vertical tabs and form feeds; a line ends at a newline or
// at the end of the file.
class LineScanner {
public:
  explicit LineScanner(std::streambuf& buffer) : fBuffer(buffer) {}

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

  // Consumes the rest of the line and its newline.
  void SkipRestOfLine() {
    while (!fLineEnded) {
      const int c = fBuffer.sbumpc();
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
    while (IsBlank(c)) c = fBuffer.snextc();
    if (c == Traits::eof() || c == '\n') {
      fBuffer.sbumpc();
      fLineEnded = true;
      return false;
    }
    if (c == '+' || c == '-') {
      number.negative = c == '-';
      c = fBuffer.snextc();
    }
    bool digits = false;
    bool wellFormed = true;
    for (; !EndsToken(c); c = fBuffer.snextc()) {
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

  std::streambuf& fBuffer;
  bool fLineEnded = false;
};

}  // namespace

T2Life* T2Life::gfT2Life = nullptr;

T2Life::T2Life(const std::string& path) : fFile(path, std::ios::in | std::ios::binary) {
  if (!fFile.is_open() && kRy::gDebug) std::cerr << "No T2 Life file found. Will run Without!" << std::endl;
}

T2Life* T2Life::GetT2Life() {
  if (!gfT2Life) {
    static T2Life reader(kFileName);
    gfT2Life = &reader;
  }
  return gfT2Life;
}

const std::vector<unsigned>& T2Life::GetValidStations(unsigned second) {
  if (fStartSecond <= second && second < fEndSecond) return fValidStations;
  fValidStations.clear();
  if (!fFile.is_open() || fFile.fail()) return fValidStations;
  if (second < fStartSecond) {
    Rewind();
    if (kRy::gDebug) std::cerr << "Rewinding T2Life file. Why?" << std::endl;
  }

  unsigned lineStart = 0;
  unsigned lineEnd = 0;
  for (;;) {
    LineScanner line(*fFile.rdbuf());
    if (line.AtEndOfFile()) return NoCoveringRange(second, lineStart, lineEnd);
    ++fLineNumber;
    unsigned start = 0;
    unsigned end = 0;
    if (!line.ReadUnsigned(start) || !line.ReadUnsigned(end)) {
      if (kRy::gDebug)
        std::cerr << "Skipping line " << fLineNumber
                  << " of T2Life file: it does not start with two unsigned integers" << std::endl;
      line.SkipRestOfLine();
      continue;
    }
    lineStart = start;
    lineEnd = end;
    if (second < start) return NoCoveringRange(second, lineStart, lineEnd);
    if (second >= end) {
      line.SkipRestOfLine();
      continue;
    }

    fStartSecond = start;
    fEndSecond = end;
    fValidStations.assign(kFirstStationId, 0);
    int status = 0;
    while (line.ReadInt(status)) fValidStations.push_back(static_cast<unsigned>(status));
    line.SkipRestOfLine();
    if (fValidStations.size() < kMinStations) fValidStations.resize(kMinStations, 0);
    return fValidStations;
  }
}

// The error state is cleared first: a stream left failed by reading to the
// end would otherwise fail every later read.
void T2Life::Rewind() {
  fFile.clear();
  fFile.seekg(0);
  fLineNumber = 0;
}

// No range covers the second: every station counts as not alive.  The cache
// is emptied and the next request reads from the start of the file.
const std::vector<unsigned>& T2Life::NoCoveringRange(unsigned second, unsigned lineStart, unsigned lineEnd) {
  if (kRy::gDebug)
    std::cerr << second << " out of range in T2Life. Why? (" << lineStart << "-" << lineEnd << ")" << std::endl;
  fStartSecond = 0;
  fEndSecond = 0;
  Rewind();
  fValidStations.assign(kMinStations, 0);
  return fValidStations;
}

const std::vector<unsigned>& StationsStatusFromT2Files(unsigned second) {
  return T2Life::GetT2Life()->GetValidStations(second);
}
