/*
 * POSIX versions of the event log's file operations. Replace writes a temporary file, syncs and
 * closes it, renames it over the target and then syncs the folder, so the target is either the old
 * file or the whole new one. ReadWhole reads with raw read(2) and treats any error part way as
 * failure. File wraps one descriptor: Open refuses anything but a regular file, and every failing
 * call leaves strerror text in *why.
 */
#include "monitor/file_ops.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

namespace zz::fileops {
namespace fs = std::filesystem;

namespace {

// write(2) may write fewer bytes than asked, so this loops until all are written; EINTR is
// retried, and any other error returns false with errno left for the caller.
bool WriteAll(int fd, const std::string& data) {
  const char* p = data.data();
  size_t left = data.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  return true;
}

// Makes a finished rename survive a power cut: the directory entry itself is
// flushed.  A folder that cannot be opened for this is not an error; the file
// is already in place.
void SyncFolder(const fs::path& folder) {
  // A bare name such as "260101.log" has an empty parent path, so "." is opened instead.
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// The error number is passed in, captured before close or unlink could overwrite errno.
bool Fail(ReplaceStep step, int error, const std::string& temp, ReplaceStep* failed, std::string* why) {
  if (failed) *failed = step;
  if (why) *why = std::strerror(error);
  ::unlink(temp.c_str());
  return false;
}

}  // namespace

bool ReadWhole(const std::string& path, std::string& data) {
  data.clear();
  // Plain read(2): a stream would take an I/O error part way for the end of
  // the file.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  // Only a capacity hint: the loop still reads until read(2) returns 0, whatever fstat said.
  if (::fstat(fd, &st) == 0 && st.st_size > 0) data.reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return false;
    }
    data.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return true;
}

bool Replace(const std::string& path, const std::string& temp, const std::string& data,
             ReplaceStep* failed, std::string* why) {
  if (failed) *failed = ReplaceStep::None;
  // O_TRUNC empties a temporary file left by an earlier run instead of appending to it.
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    // Nothing was created, so unlike the later steps there is no temporary file to remove.
    const int error = errno;
    if (failed) *failed = ReplaceStep::Create;
    if (why) *why = std::strerror(error);
    return false;
  }
  // The fsync comes before the rename, so the renamed file never shows up with data still
  // unwritten.
  if (!WriteAll(fd, data) || ::fsync(fd) != 0) {
    const int error = errno;
    ::close(fd);
    return Fail(ReplaceStep::Write, error, temp, failed, why);
  }
  // close can report a deferred write error; that counts as a failed write, not a success.
  if (::close(fd) != 0) return Fail(ReplaceStep::Write, errno, temp, failed, why);
  if (::rename(temp.c_str(), path.c_str()) != 0) return Fail(ReplaceStep::Replace, errno, temp, failed, why);
  // The rename is only durable once the folder's entry is flushed.
  SyncFolder(fs::path(path).parent_path());
  return true;
}

bool CanCreateIn(const std::string& folder, std::string* why) {
  // mkstemp needs a writable, NUL-ended buffer ending in "XXXXXX", hence the copy into a vector.
  const std::string probe = (fs::path(folder.empty() ? "." : folder) / ".zavizar-write-test-XXXXXX").string();
  std::vector<char> name(probe.begin(), probe.end());
  name.push_back('\0');
  const int fd = ::mkstemp(name.data());
  if (fd < 0) {
    if (why) *why = std::strerror(errno);
    return false;
  }
  ::close(fd);
  ::unlink(name.data());
  return true;
}

bool RemoveFile(const std::string& path) { return ::unlink(path.c_str()) == 0; }

void SyncFolderOf(const std::string& path) { SyncFolder(fs::path(path).parent_path()); }

namespace {

bool Failed(std::string* why) {
  if (why) *why = std::strerror(errno);
  return false;
}

}  // namespace

// The result of closing is dropped here; call Close() first to see it.
File::~File() { Close(); }

bool File::Open(const std::string& path, Mode mode, std::string* why) {
  // Opening a File that is already open closes the old descriptor first.
  Close();
  // O_NONBLOCK: a FIFO in the file's place must not stop the program in
  // open(); it is refused below.  Regular files do not notice it.
  int flags = O_CLOEXEC | O_NONBLOCK;
  switch (mode) {
    case Mode::Read: flags |= O_RDONLY; break;
    case Mode::ReadWrite: flags |= O_RDWR; break;
    case Mode::Create: flags |= O_WRONLY | O_CREAT | O_TRUNC; break;
  }
  const int fd = ::open(path.c_str(), flags, 0644);
  if (fd < 0) return Failed(why);
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int error = errno;
    ::close(fd);
    // errno is restored after close so Failed reports fstat's error, not close's.
    errno = error;
    return Failed(why);
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    if (why) *why = "not a regular file";
    return false;
  }
  handle_ = fd;
  return true;
}

bool File::Size(int64_t& size, std::string* why) const {
  struct stat st {};
  if (::fstat(static_cast<int>(handle_), &st) != 0) return Failed(why);
  size = static_cast<int64_t>(st.st_size);
  return true;
}

bool File::ReadAt(int64_t offset, char* p, size_t n, std::string* why) const {
  while (n > 0) {
    // pread leaves the descriptor's offset alone; a return of 0 before n bytes were read means the
    // file is shorter than offset + n.
    const ssize_t got = ::pread(static_cast<int>(handle_), p, n, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return Failed(why);
    if (got == 0) {
      if (why) *why = "the file ends early";
      return false;
    }
    p += got;
    n -= static_cast<size_t>(got);
    offset += got;
  }
  return true;
}

bool File::Append(const std::string& data, std::string* why) {
  const int fd = static_cast<int>(handle_);
  // The file is not opened with O_APPEND, so the end is sought explicitly before each append.
  if (::lseek(fd, 0, SEEK_END) < 0) return Failed(why);
  return WriteAll(fd, data) || Failed(why);
}

bool File::Truncate(int64_t size, std::string* why) {
  return ::ftruncate(static_cast<int>(handle_), static_cast<off_t>(size)) == 0 || Failed(why);
}

// fdatasync flushes the data and the size needed to read it back, not every timestamp.
bool File::SyncData(std::string* why) { return ::fdatasync(static_cast<int>(handle_)) == 0 || Failed(why); }

bool File::Close(std::string* why) {
  if (handle_ == kClosed) return true;
  const int fd = static_cast<int>(handle_);
  // The handle is marked closed before close(2), so a failing close is never retried on a
  // descriptor that may already be freed.
  handle_ = kClosed;
  return ::close(fd) == 0 || Failed(why);
}

}  // namespace zz::fileops
