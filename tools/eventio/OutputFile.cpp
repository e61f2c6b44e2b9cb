/*
 * Wraps POSIX descriptors so that each has one owner, writes files through a temporary name, and
 * opens inputs and direct outputs without waiting on a FIFO. A ReplacingFile goes through Open,
 * Write calls and Commit, with both of its names resolved against the handle held by the
 * OutputDirectory. A failed Write or Commit discards the temporary file, as the destructor does
 * for an uncommitted one. ReplaceFile runs the whole sequence for contents already in memory.
 * Failures come back as false or null with a message built from errno or from the kind of file
 * found.
 */
#include "OutputFile.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vuio {

namespace {

// The longest part of a file name kept in its temporary name, so that the
// temporary name stays within the file-name limit.
constexpr std::size_t kKeptNameLength = 200;

}  // namespace

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
  // Without this check a self-move would close the descriptor and leave the object empty.
  if (this != &other) {
    Reset();
    fFd = other.Release();
  }
  return *this;
}

int FileDescriptor::Release() {
  const int fd = fFd;
  // The -1 turns later Reset calls and the destructor into no-ops, so closing is now up to the
  // caller.
  fFd = -1;
  return fd;
}

bool FileDescriptor::Reset() {
  // Having nothing to close counts as success, so Reset may be called repeatedly.
  if (fFd < 0) return true;
  // Linux releases the descriptor even when close is interrupted.
  return close(Release()) == 0 || errno == EINTR;
}

bool OutputDirectory::Open(const std::string& path, bool create, const std::string& what, std::string& error) {
  fPath = path;
  // fPath stays empty so that PathOf gives bare names, while the system calls need ".".
  const std::string opened = path.empty() ? "." : path;
  if (create) {
    std::error_code code;
    std::filesystem::create_directories(opened, code);
    if (code) {
      error = fmt::format("cannot create {} {}: {}", what, opened, code.message());
      return false;
    }
  }
  fFd = FileDescriptor(open(opened.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fFd.IsOpen()) {
    error = fmt::format("cannot open {} {}: {}", what, opened, std::strerror(errno));
    return false;
  }
  return true;
}

std::string OutputDirectory::PathOf(std::string_view name) const {
  return fPath.empty() ? std::string(name) : (std::filesystem::path(fPath) / name).string();
}

bool ReplacingFile::Open(const OutputDirectory& directory, const std::string& name, const std::string& what,
                         std::string& error) {
  // An uncommitted file from an earlier Open has to go before fDirectory changes, because Discard
  // unlinks relative to the old directory.
  Discard();
  fDirectory = &directory;
  fName = name;
  fWhat = what;
  struct stat existing;
  // The entry itself is examined, so a link passes even when it points to a directory. If fstatat
  // fails, as for a name not yet in use, creation below goes ahead and reports its own error.
  if (fstatat(directory.Fd(), name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISDIR(existing.st_mode)) {
      error = Failure(EISDIR);
      return false;
    }
    // A FIFO, device or socket in its place is no older copy to replace.
    if (!S_ISREG(existing.st_mode) && !S_ISLNK(existing.st_mode)) {
      error = fmt::format("cannot write {} {}: it is {}", fWhat, fDirectory->PathOf(fName),
                          FileKindName(existing.st_mode));
      return false;
    }
  }
  // For the name "out.txt" in process 42 the first candidate is ".out.txt.42.0.tmp".
  const std::string stem = "." + name.substr(0, kKeptNameLength) + "." + std::to_string(getpid()) + ".";
  for (unsigned attempt = 0;; ++attempt) {
    std::string temporary = stem + std::to_string(attempt) + ".tmp";
    // O_EXCL creates a new file and refuses any existing name, a link
    // included.
    const int fd = openat(directory.Fd(), temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          0666);
    if (fd >= 0) {
      fFd = FileDescriptor(fd);
      fTemporaryName = std::move(temporary);
      return true;
    }
    // A name already taken is the one error that leads to another attempt; after the numbers 0 to
    // 1000 are used up it is reported too.
    if (errno != EEXIST || attempt == 1000) {
      error = Failure(errno);
      return false;
    }
  }
}

bool ReplacingFile::Write(std::string_view text, std::string& error) {
  while (!text.empty()) {
    const ssize_t written = write(fFd.Get(), text.data(), text.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      // The message is built before Discard, whose system calls may change errno.
      error = Failure(errno);
      Discard();
      return false;
    }
    // write may accept part of the text: if 4 of 10 bytes go out, the next round sends the other
    // 6.
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

bool ReplacingFile::Commit(std::string& error) {
  if (!fFd.IsOpen()) {
    // Reached when Open has not succeeded, or after a failed Write has discarded the file.
    error = Failure(EBADF);
    return false;
  }
  // Closing comes first, so an error that shows up only at close stops the rename and leaves the
  // destination untouched.
  if (!fFd.Reset() || renameat(fDirectory->Fd(), fTemporaryName.c_str(), fDirectory->Fd(), fName.c_str()) != 0) {
    error = Failure(errno);
    Discard();
    return false;
  }
  // An empty name tells Discard and the destructor that there is nothing to unlink.
  fTemporaryName.clear();
  return true;
}

void ReplacingFile::Discard() {
  fFd.Reset();
  if (!fTemporaryName.empty()) unlinkat(fDirectory->Fd(), fTemporaryName.c_str(), 0);
  fTemporaryName.clear();
}

std::string ReplacingFile::Failure(int code) const {
  return fmt::format("cannot write {} {}: {}", fWhat, fDirectory->PathOf(fName), std::strerror(code));
}

const char* FileKindName(unsigned mode) {
  switch (mode & S_IFMT) {
    case S_IFREG: return "a regular file";
    case S_IFDIR: return "a directory";
    case S_IFIFO: return "a FIFO";
    case S_IFCHR: return "a character device";
    case S_IFBLK: return "a block device";
    case S_IFSOCK: return "a socket";
    default: return "not a regular file";
  }
}

bool OpenForReading(const std::string& path, unsigned accept, FileDescriptor& fd, std::string& problem) {
  // O_NONBLOCK keeps open from waiting for a FIFO's writer; it is cleared again once the kind is
  // accepted.
  fd = FileDescriptor(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  struct stat info {};
  if (!fd.IsOpen() || fstat(fd.Get(), &info) != 0) {
    problem = std::strerror(errno);
    fd.Reset();
    return false;
  }
  // Directories and sockets stay at 0, which matches no `accept` set.
  unsigned kind = 0;
  if (S_ISREG(info.st_mode)) kind = kRegularFile;
  if (S_ISFIFO(info.st_mode)) kind = kFifo;
  if (S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode)) kind = kDevice;
  if (!(kind & accept)) {
    problem = std::string("it is ") + FileKindName(info.st_mode);
    fd.Reset();
    return false;
  }
  const int flags = fcntl(fd.Get(), F_GETFL);
  // With the flag left on, a read from a FIFO that is momentarily empty would fail with EAGAIN
  // instead of waiting.
  if (flags < 0 || fcntl(fd.Get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
    problem = std::strerror(errno);
    fd.Reset();
    return false;
  }
  return true;
}

std::FILE* OpenForWriting(const std::string& path, std::string& problem) {
  FileDescriptor fd(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_CLOEXEC, 0666));
  const int flags = fd.IsOpen() ? fcntl(fd.Get(), F_GETFL) : -1;
  // `fd` keeps ownership until fdopen succeeds, so every failure path closes the descriptor on
  // return.
  std::FILE* file = flags >= 0 && fcntl(fd.Get(), F_SETFL, flags & ~O_NONBLOCK) == 0 ? fdopen(fd.Get(), "wb") : nullptr;
  if (!file) {
    problem = errno == ENXIO ? "it is a FIFO that nobody reads" : std::strerror(errno);
    return nullptr;
  }
  fd.Release();  // the stream owns it now
  return file;
}

bool ReadWhole(int fd, std::size_t limit, std::string& text, std::string& problem) {
  text.clear();
  char buffer[1 << 16];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n == 0) return true;
    if (n < 0) {
      if (errno == EINTR) continue;
      problem = std::strerror(errno);
      return false;
    }
    // The check precedes the append, so `text` stays within the limit: with a limit of 10 and 8
    // bytes held, 2 more fit and 3 fail. On failure it keeps what was read before.
    if (text.size() + static_cast<std::size_t>(n) > limit) {
      problem = "longer than " + std::to_string(limit) + " bytes";
      return false;
    }
    text.append(buffer, static_cast<std::size_t>(n));
  }
}

bool ReplaceFile(const OutputDirectory& directory, const std::string& name, const std::string& what,
                 std::string_view contents, std::string& error) {
  ReplacingFile file;
  // The chain stops at the first failure, and the destructor of `file` removes any temporary file
  // left.
  return file.Open(directory, name, what, error) && file.Write(contents, error) && file.Commit(error);
}

}  // namespace vuio
