#include "app/single_instance.h"

#include <windows.h>

namespace zz {

namespace {

// Mutex names may not hold a backslash (it separates a namespace such as
// "Local\"); a folder's lock takes the folder with '/' in its place, in
// upper case since Windows paths ignore letter case.
std::string MutexName(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  std::string n = name + " ";
  for (char c : folder) {
    if (c == '\\') c = '/';
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    n += c;
  }
  while (n.size() > 1 && n.back() == '/') n.pop_back();
  return n.substr(0, MAX_PATH - 1);
}

}  // namespace

std::vector<std::string> SingleInstance::Folders() { return {}; }

SingleInstance::SingleInstance(std::string folder, std::string name) {
  path_ = MutexName(folder, name);
  // The creator owns it at once.  When it already existed the system opens
  // the existing one without handing it over: another instance holds it.
  HANDLE h = CreateMutexA(nullptr, TRUE, path_.c_str());
  const DWORD error = GetLastError();
  if (!h) {
    // A mutex of that name made by another user (say an elevated instance)
    // exists but may not be opened: it is held all the same.
    state_ = error == ERROR_ACCESS_DENIED ? State::HeldElsewhere : State::Unavailable;
    return;
  }
  if (error == ERROR_ALREADY_EXISTS) {
    CloseHandle(h);
    state_ = State::HeldElsewhere;
    return;
  }
  mutex_ = h;
  state_ = State::Acquired;
}

SingleInstance::~SingleInstance() {
  if (mutex_) {
    ReleaseMutex(static_cast<HANDLE>(mutex_));
    CloseHandle(static_cast<HANDLE>(mutex_));
  }
}

}  // namespace zz
