#include "app/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace zz {

std::vector<std::string> SingleInstance::Folders() {
  std::vector<std::string> folders;
  if (const char* d = std::getenv("ZAVIZAR_LOCK_DIR"); d && *d) {
    folders.push_back(d);
    return folders;
  }
  folders.push_back("/run/lock");
  if (const char* d = std::getenv("XDG_RUNTIME_DIR"); d && *d) folders.push_back(d);
  folders.push_back("/tmp");
  return folders;
}

SingleInstance::SingleInstance(std::string folder, std::string name) {
  const std::vector<std::string> folders = folder.empty() ? Folders() : std::vector<std::string>{folder};
  for (const std::string& f : folders) {
    const std::string path = f + "/" + name;
    // Read-only is enough for flock, so a lock file another user created
    // (say a run as root) still serves.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) continue;  // this folder is not ours to use: try the next
    path_ = path;
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
      fd_ = fd;
      state_ = State::Acquired;
    } else {
      state_ = errno == EWOULDBLOCK ? State::HeldElsewhere : State::Unavailable;
      ::close(fd);
    }
    return;
  }
  state_ = State::Unavailable;
}

SingleInstance::~SingleInstance() {
  if (fd_ >= 0) {
    flock(fd_, LOCK_UN);
    ::close(fd_);
  }
}

}  // namespace zz
