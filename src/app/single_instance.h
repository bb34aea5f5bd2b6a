// The single-instance rule: an flock-style lock named "ZI_ZER" in the
// system's runtime lock folder (single_instance.cpp), on Windows the named
// mutex "ZI_ZER" (single_instance_win.cpp).  The kernel releases either when
// the process ends, however it ends, so a crashed instance never blocks the
// next start.
//
// The lock guards the real disks.  Runs on the simulated bus (--demo,
// --simulate) touch no disk: they take a lock of their own in their data
// folder instead (kSimulationLockName), so they neither block nor are
// blocked by a real run, and two of them only exclude each other when they
// would share one data folder (its event log).
#pragma once

#include <string>
#include <vector>

namespace zz {

inline constexpr char kSimulationLockName[] = "zavizar-simulation.lock";

class SingleInstance {
 public:
  enum class State { Acquired, HeldElsewhere, Unavailable };

  // Tries to take the lock.  `folder` empty tries the runtime lock folders
  // in turn ($ZAVIZAR_LOCK_DIR alone when set; else /run/lock,
  // $XDG_RUNTIME_DIR, /tmp), taking the first where the lock file opens.
  // On Windows `folder` empty takes the mutex `name` itself; a folder gives
  // a mutex of that folder's own (the simulation lock).
  explicit SingleInstance(std::string folder = {}, std::string name = "ZI_ZER");
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  bool Acquired() const { return state_ == State::Acquired; }
  // Another instance holds the lock.
  bool HeldElsewhere() const { return state_ == State::HeldElsewhere; }
  const std::string& Path() const { return path_; }
  static std::vector<std::string> Folders();

 private:
  int fd_ = -1;
  void* mutex_ = nullptr;  // Windows: the mutex's HANDLE
  State state_ = State::Unavailable;
  std::string path_;
};

}  // namespace zz
