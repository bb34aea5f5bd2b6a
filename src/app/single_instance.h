// The single-instance rule: an flock-style lock named "ZI_ZER" in the
// system's runtime lock folder.  The kernel releases it when the process
// ends, however it ends, so a crashed instance never blocks the next start.
#pragma once

#include <string>

namespace zz {

class SingleInstance {
 public:
  // Tries to take the lock; `folder` empty picks the runtime lock folder
  // ($ZAVIZAR_LOCK_DIR, /run/lock when writable, $XDG_RUNTIME_DIR, /tmp).
  explicit SingleInstance(std::string folder = {});
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // False when another instance holds the lock.
  bool Acquired() const { return fd_ >= 0; }
  const std::string& Path() const { return path_; }
  static std::string DefaultFolder();

 private:
  int fd_ = -1;
  std::string path_;
};

}  // namespace zz
