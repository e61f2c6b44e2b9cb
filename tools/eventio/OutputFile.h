// Output files that are never written through a symbolic link and never seen
// half written: each file is created exclusively under a temporary name in
// its directory and renamed over its own name once complete, so that a link
// or file of that name is replaced, not followed.  The directory is opened
// once; every file is made relative to that handle, so a directory that is
// renamed or replaced by a link during the run cannot redirect them.
#ifndef VU_TOOLS_OUTPUTFILE_H
#define VU_TOOLS_OUTPUTFILE_H

#include <cstdio>
#include <string>
#include <string_view>

namespace vuio {

// An open file descriptor, closed with its owner.
class FileDescriptor {
public:
  FileDescriptor() = default;
  explicit FileDescriptor(int fd) : fFd(fd) {}
  FileDescriptor(FileDescriptor&& other) noexcept : fFd(other.Release()) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept;
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() { Reset(); }

  int Get() const { return fFd; }
  bool IsOpen() const { return fFd >= 0; }
  int Release();
  // Closes the descriptor; false (errno set) when close reported an error.
  bool Reset();

private:
  int fFd = -1;
};

// A directory the files go into, named by the user: a link as the
// directory's own name is followed once, when it is opened.
class OutputDirectory {
public:
  // Opens `path` ("" is the working directory), creating it and its
  // parents first when `create` is true; false with `error` (which names
  // the directory as `what`, "the display directory") when that fails or
  // `path` is no directory.
  bool Open(const std::string& path, bool create, const std::string& what, std::string& error);

  bool IsOpen() const { return fFd.IsOpen(); }
  int Fd() const { return fFd.Get(); }
  // `name` inside the directory, as the user would write it, for messages.
  std::string PathOf(std::string_view name) const;

private:
  FileDescriptor fFd;
  std::string fPath;
};

// One file being written: a new temporary file beside its destination
// until Commit renames it over the destination's name.  Dropped before
// Commit, it removes the temporary file.
class ReplacingFile {
public:
  ReplacingFile() = default;
  ReplacingFile(const ReplacingFile&) = delete;
  ReplacingFile& operator=(const ReplacingFile&) = delete;
  ~ReplacingFile() { Discard(); }

  // Creates the temporary file for `name` (a plain file name) in
  // `directory`, which must outlive this object; false with `error`, which
  // names the file as `what` ("the event display") and its path.  A
  // directory of that name is refused here rather than at Commit.
  bool Open(const OutputDirectory& directory, const std::string& name, const std::string& what, std::string& error);
  bool IsOpen() const { return fFd.IsOpen(); }
  // Appends `text`; false with `error` when the write fails.
  bool Write(std::string_view text, std::string& error);
  // Closes the file and renames it over its name; false with `error`.
  bool Commit(std::string& error);
  // Closes and removes the temporary file, if there is one.
  void Discard();

private:
  // "cannot write DIR/NAME: reason".
  std::string Failure(int code) const;

  const OutputDirectory* fDirectory = nullptr;
  std::string fName, fWhat, fTemporaryName;
  FileDescriptor fFd;
};

// The kinds of file a reader accepts (a set of these bits).
enum ReadableKind : unsigned { kRegularFile = 1, kFifo = 2, kDevice = 4 };

// Opens `path` for reading without waiting: a FIFO is opened at once, and
// then read blocking from the writers connected at that moment (none: it
// reads as empty).  False with `problem` (strerror, or "it is a directory",
// "it is a character device", ...) when `path` cannot be opened or is not
// of a kind in `accept`.
bool OpenForReading(const std::string& path, unsigned accept, FileDescriptor& fd, std::string& problem);

// "a directory", "a FIFO", "a character device", ... for a file mode.
const char* FileKindName(unsigned mode);

// Reads all of `fd` into `text`; false with `problem` on a read error or
// when it holds more than `limit` bytes.
bool ReadWhole(int fd, std::size_t limit, std::string& text, std::string& problem);

// Creates or truncates `path` for writing, as fopen(path, "wb") does, but
// without waiting: a FIFO that nobody reads is refused.  Null with
// `problem` ("it is a FIFO that nobody reads", or strerror) on failure.
std::FILE* OpenForWriting(const std::string& path, std::string& problem);

// Writes `contents` as the file `name` of `directory` through a
// ReplacingFile; false with `error`.
bool ReplaceFile(const OutputDirectory& directory, const std::string& name, const std::string& what,
                 std::string_view contents, std::string& error);

}  // namespace vuio

#endif
