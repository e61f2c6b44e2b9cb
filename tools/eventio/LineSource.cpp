#include "LineSource.h"

#include "EventReader.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace vuio {

namespace {

std::string Where(std::uint64_t lines) {
  return lines == 0 ? "before its first line" : "after line " + std::to_string(lines);
}

}  // namespace

std::string LineSource::Failure(const std::string& name) const {
  switch (fState) {
    case State::kReadError: return "reading " + name + " failed " + Where(fLineNumber) + ": " + fProblem;
    case State::kBadGzip: return name + " is gzip-compressed and cannot be read " + Where(fLineNumber) + ": " + fProblem;
    case State::kOtherFormat:
      return "cannot read " + name + ": it is " + fProblem + "; event files are read as plain text or gzip-compressed";
    case State::kReading:
    case State::kEnd:
    case State::kInterrupted: break;
  }
  return {};
}

namespace {

constexpr std::size_t kRawBytes = 256u << 10;
constexpr std::size_t kTextBytes = 256u << 10;
// How long one wait for input lasts before the stop request is asked again.
constexpr int kWaitSliceMs = 200;
// The most of a line held while it is read: the limit, and room for the
// byte-order mark and the CR that are trimmed off.
constexpr std::size_t kHeldLineBytes = kMaxLineBytes + 4;
// Enough leading bytes to tell every recognised format.
constexpr std::size_t kMagicBytes = 6;

struct Format {
  const char* fMagic;
  std::size_t fSize;
  const char* fName;  // empty for gzip, which is read
};

const Format kFormats[] = {{"\x1f\x8b", 2, ""},
                           {"\xfd" "7zXZ\0", 6, "xz-compressed"},
                           {"BZh", 3, "bzip2-compressed"},
                           {"\x28\xb5\x2f\xfd", 4, "zstd-compressed"}};

bool StartsWith(const char* data, std::size_t size, const Format& format) {
  return size >= format.fSize && std::memcmp(data, format.fMagic, format.fSize) == 0;
}

// True while the bytes so far could still be the start of a recognised
// format, so that more are needed to tell.
bool MayBeMagic(const char* data, std::size_t size) {
  for (const Format& format : kFormats)
    if (size < format.fSize && std::memcmp(data, format.fMagic, size) == 0) return true;
  return false;
}

}  // namespace

struct LineSource::Gzip {
  z_stream fZ{};
  bool fOk = false;        // the decompressor is set up
  bool fInMember = false;  // inside a gzip member; false between members

  Gzip() { fOk = inflateInit2(&fZ, 16 + MAX_WBITS) == Z_OK; }
  ~Gzip() {
    if (fOk) inflateEnd(&fZ);
  }
  Gzip(const Gzip&) = delete;
  Gzip& operator=(const Gzip&) = delete;
};

LineSource::LineSource(int fd, Hooks hooks) : fFd(fd), fHooks(std::move(hooks)), fRaw(kRawBytes) {
  struct stat info {};
  fMayWait = fstat(fd, &info) != 0 || !S_ISREG(info.st_mode);
  if (!fMayWait) {
    const off_t start = lseek(fd, 0, SEEK_CUR);
    if (start >= 0 && start <= info.st_size) fExpectedBytes = static_cast<std::uint64_t>(info.st_size - start);
  }
}

LineSource::~LineSource() = default;

bool LineSource::Fail(State state, std::string problem) {
  fState = state;
  fProblem = std::move(problem);
  return false;
}

bool LineSource::Next(std::string& line) {
  line.clear();
  fOverlong = false;
  bool partial = false;
  while (fState == State::kReading) {
    if (fSize == 0 && !Refill()) break;
    const char* end = static_cast<const char*>(std::memchr(fData, '\n', fSize));
    const std::size_t take = end ? static_cast<std::size_t>(end - fData) : fSize;
    if (!fOverlong && line.size() + take > kHeldLineBytes) {
      // Over the limit: nothing more of this line is kept.
      fOverlong = true;
      std::string().swap(line);
    }
    if (!fOverlong) line.append(fData, take);
    partial = true;
    const std::size_t used = take + (end ? 1 : 0);
    fData += used;
    fSize -= used;
    if (end) return Finish(line);
  }
  // The last line of a file may lack its line end; a line cut short by a
  // failure or a stop is dropped.
  if (fState != State::kEnd || !partial) return false;
  return Finish(line);
}

bool LineSource::Finish(std::string& line) {
  TrimLine(line, ++fLineNumber);
  if (!fOverlong && line.size() > kMaxLineBytes) {
    fOverlong = true;
    std::string().swap(line);
  }
  return true;
}

bool LineSource::Refill() {
  if (!fFormatKnown) return RecogniseFormat();
  if (fGzip) return Inflate();
  if (!ReadRaw()) return fState == State::kReading ? Fail(State::kEnd) : false;
  fData = fRaw.data();
  fSize = fRawEndPos;
  fRawPos = fRawEndPos;
  return true;
}

bool LineSource::RecogniseFormat() {
  fFormatKnown = true;
  while ((fRawEndPos == 0 || (fRawEndPos < kMagicBytes && MayBeMagic(fRaw.data(), fRawEndPos))) && ReadRaw()) {
  }
  if (fState != State::kReading) return false;
  if (fRawEndPos == 0) return Fail(State::kEnd);
  for (const Format& format : kFormats) {
    if (!StartsWith(fRaw.data(), fRawEndPos, format)) continue;
    if (*format.fName) return Fail(State::kOtherFormat, format.fName);
    fGzip = std::make_unique<Gzip>();
    fText.resize(kTextBytes);
    if (!fGzip->fOk) return Fail(State::kBadGzip, "the decompressor could not be set up");
    return Inflate();
  }
  fData = fRaw.data();
  fSize = fRawEndPos;
  fRawPos = fRawEndPos;
  return true;
}

bool LineSource::Inflate() {
  z_stream& z = fGzip->fZ;
  for (;;) {
    if (!fGzip->fInMember) {
      // Members follow one another; anything else after a member is damage.
      while (fRawEndPos - fRawPos < 2 && ReadRaw()) {
      }
      if (fState != State::kReading) return false;
      if (fRawPos == fRawEndPos) return Fail(State::kEnd);
      if (!StartsWith(fRaw.data() + fRawPos, fRawEndPos - fRawPos, kFormats[0]))
        return Fail(State::kBadGzip, "data that are not gzip follow the compressed data");
      inflateReset(&z);
      fGzip->fInMember = true;
    }
    if (fRawPos == fRawEndPos && !ReadRaw()) {
      if (fState != State::kReading) return false;
      return Fail(State::kBadGzip, "the compressed data end too early (a truncated file?)");
    }
    z.next_in = reinterpret_cast<Bytef*>(fRaw.data() + fRawPos);
    z.avail_in = static_cast<uInt>(fRawEndPos - fRawPos);
    z.next_out = reinterpret_cast<Bytef*>(fText.data());
    z.avail_out = static_cast<uInt>(fText.size());
    const int status = inflate(&z, Z_NO_FLUSH);
    fRawPos = fRawEndPos - z.avail_in;
    const std::size_t produced = fText.size() - z.avail_out;
    switch (status) {
      case Z_STREAM_END: fGzip->fInMember = false; break;
      case Z_OK: break;
      case Z_BUF_ERROR:
        if (z.avail_in == 0) break;
        return Fail(State::kBadGzip, "the decompressor made no progress");
      case Z_MEM_ERROR: return Fail(State::kBadGzip, "out of memory");
      case Z_NEED_DICT: return Fail(State::kBadGzip, "the data need a preset dictionary");
      default: return Fail(State::kBadGzip, z.msg ? z.msg : "corrupt compressed data");
    }
    if (produced > 0) {
      fData = fText.data();
      fSize = produced;
      return true;
    }
  }
}

bool LineSource::ReadRaw() {
  if (fRawPos > 0) {
    std::memmove(fRaw.data(), fRaw.data() + fRawPos, fRawEndPos - fRawPos);
    fRawEndPos -= fRawPos;
    fRawPos = 0;
  }
  if (fRawEnd) return false;
  // Callers read only once the unused bytes are few; a full buffer would
  // read nothing and look like the end of the file.
  if (fRawEndPos == fRaw.size()) return Fail(State::kReadError, "internal error: input buffer full");
  bool waited = false;
  for (;;) {
    if (fMayWait) {
      // Wait in slices, so that a stop requested by a signal that came just
      // before the wait is seen within one slice.
      pollfd ready{fFd, POLLIN, 0};
      const int events = poll(&ready, 1, waited ? kWaitSliceMs : 0);
      if (events == 0 && !waited && fHooks.fBeforeWait) fHooks.fBeforeWait();
      if (events <= 0) {
        if (events < 0 && errno != EINTR) return Fail(State::kReadError, std::strerror(errno));
        if (fHooks.fStop && fHooks.fStop()) return Fail(State::kInterrupted);
        waited = true;
        continue;
      }
    }
    const ssize_t n = read(fFd, fRaw.data() + fRawEndPos, fRaw.size() - fRawEndPos);
    if (n > 0) {
      fRawEndPos += static_cast<std::size_t>(n);
      fBytesRead += static_cast<std::uint64_t>(n);
      return true;
    }
    if (n == 0) {
      fRawEnd = true;
      if (fExpectedBytes && fBytesRead < *fExpectedBytes)
        return Fail(State::kReadError, "the file shrank while it was read: it held " +
                                           std::to_string(*fExpectedBytes) + " bytes when the reading began and ended after " +
                                           std::to_string(fBytesRead) + "; the lines beyond are lost");
      return false;
    }
    if (errno != EINTR) return Fail(State::kReadError, std::strerror(errno));
    if (fHooks.fStop && fHooks.fStop()) return Fail(State::kInterrupted);
  }
}

}  // namespace vuio
