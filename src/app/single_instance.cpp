#include "app/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>

namespace zz {

std::string SingleInstance::DefaultFolder() {
  if (const char* d = std::getenv("ZAVIZAR_LOCK_DIR"); d && *d) return d;
  if (access("/run/lock", W_OK) == 0) return "/run/lock";
  if (const char* d = std::getenv("XDG_RUNTIME_DIR"); d && *d) return d;
  return "/tmp";
}

SingleInstance::SingleInstance(std::string folder) {
  if (folder.empty()) folder = DefaultFolder();
  path_ = folder + "/ZI_ZER";
  fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd_ < 0) return;
  if (flock(fd_, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

SingleInstance::~SingleInstance() {
  if (fd_ >= 0) {
    flock(fd_, LOCK_UN);
    ::close(fd_);
  }
}

}  // namespace zz
