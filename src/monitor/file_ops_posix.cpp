#include "monitor/file_ops.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

namespace zz::fileops {
namespace fs = std::filesystem;

namespace {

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
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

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
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    const int error = errno;
    if (failed) *failed = ReplaceStep::Create;
    if (why) *why = std::strerror(error);
    return false;
  }
  if (!WriteAll(fd, data) || ::fsync(fd) != 0) {
    const int error = errno;
    ::close(fd);
    return Fail(ReplaceStep::Write, error, temp, failed, why);
  }
  if (::close(fd) != 0) return Fail(ReplaceStep::Write, errno, temp, failed, why);
  if (::rename(temp.c_str(), path.c_str()) != 0) return Fail(ReplaceStep::Replace, errno, temp, failed, why);
  SyncFolder(fs::path(path).parent_path());
  return true;
}

bool CanCreateIn(const std::string& folder, std::string* why) {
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

}  // namespace zz::fileops
