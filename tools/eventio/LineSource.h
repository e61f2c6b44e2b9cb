// Lines of an input file read straight from its file descriptor: plain
// text, or gzip-compressed text recognised by its first two bytes and
// decompressed on the way.  A file compressed in another common format is
// recognised too and refused as such.
#ifndef VU_TOOLS_LINESOURCE_H
#define VU_TOOLS_LINESOURCE_H

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vuio {

class LineSource {
public:
  enum class State {
    kReading,      // more lines may follow
    kEnd,          // the file ended cleanly
    kReadError,    // reading the file failed
    kBadGzip,      // gzip-compressed data that cannot be decompressed
    kOtherFormat,  // compressed in a format that is not read
    kInterrupted,  // a wait for input was interrupted and `stop` said to stop
  };

  struct Hooks {
    // Asked when a read is interrupted by a signal: true ends the reading
    // (state kInterrupted), false reads on.
    std::function<bool()> fStop;
    // Called before a read that would wait for input (a pipe or terminal
    // with nothing to read yet), so that pending output can go out first.
    std::function<void()> fBeforeWait;
  };

  // Reads `fd`, which stays owned by the caller.
  explicit LineSource(int fd, Hooks hooks = {});
  ~LineSource();
  LineSource(const LineSource&) = delete;
  LineSource& operator=(const LineSource&) = delete;

  // The next line into `line`, without its line end; false when there is
  // none (see State()).  Lines are counted from 1; a CR before the line end
  // and a UTF-8 byte-order mark at the start of the text are dropped, as by
  // LineReader.  A line longer than `kMaxLineBytes` is not kept: its bytes
  // are dropped as they stream past, `line` comes back empty (its memory
  // released) and Overlong() is true until the next line, so that the line
  // can be refused with LineTooLongError().  Memory stays within about
  // twice kMaxLineBytes, whatever the input holds.
  bool Next(std::string& line);
  // The line last returned was longer than kMaxLineBytes.
  bool Overlong() const { return fOverlong; }

  std::uint64_t LineNumber() const { return fLineNumber; }
  // Bytes read from the file so far (compressed bytes for a gzip file).
  std::uint64_t BytesRead() const { return fBytesRead; }
  bool Compressed() const { return fGzip != nullptr; }
  State GetState() const { return fState; }
  // For kBadGzip and kOtherFormat: what is wrong with the data.
  const std::string& Problem() const { return fProblem; }
  // What went wrong, as a message about the file `name` (without the
  // tool's prefix): for kReadError, kBadGzip and kOtherFormat; empty in
  // the other states.
  std::string Failure(const std::string& name) const;

private:
  struct Gzip;

  // Makes fData hold more text; false when none is left (fState then says why).
  bool Refill();
  // Reads from the file into fRaw, keeping the unused bytes from fRawPos on;
  // false at the end of the file or on failure.
  bool ReadRaw();
  bool RecogniseFormat();
  bool Inflate();
  bool Fail(State state, std::string problem = {});
  // Trims and counts the line just read; true.
  bool Finish(std::string& line);

  int fFd;
  Hooks fHooks;
  bool fMayWait = false;  // not a regular file: a read may wait for input
  State fState = State::kReading;
  std::string fProblem;
  std::uint64_t fLineNumber = 0;
  std::uint64_t fBytesRead = 0;
  // For a regular file, the bytes from the starting offset to its end when
  // the reading began: ending short of them means the file shrank while it
  // was read, and the lines beyond are lost.
  std::optional<std::uint64_t> fExpectedBytes;
  bool fOverlong = false;
  bool fRawEnd = false;  // the file has no more bytes

  std::vector<char> fRaw;  // bytes as read from the file
  std::size_t fRawPos = 0, fRawEndPos = 0;
  std::unique_ptr<Gzip> fGzip;
  std::vector<char> fText;  // decompressed text of a gzip file
  // The text not yet handed out: in fRaw for a plain file, in fText for a
  // gzip file.
  const char* fData = nullptr;
  std::size_t fSize = 0;
  bool fFormatKnown = false;
};

}  // namespace vuio

#endif
