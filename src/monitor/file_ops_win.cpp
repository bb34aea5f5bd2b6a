#include "monitor/file_ops.h"

#include <windows.h>

#include <cstdio>
#include <filesystem>

namespace zz::fileops {

namespace {

// The common errors in the words the program uses on Linux (strerror's), so
// a message reads the same on both; the system's own text for the rest.
std::string ErrorText(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_DIRECTORY:  // a folder that is not there, to GetTempFileName
      return "No such file or directory";
    case ERROR_ACCESS_DENIED:
      return "Permission denied";
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return "No space left on device";
    case ERROR_WRITE_PROTECT:
      return "Read-only file system";
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return "Device or resource busy";
    default:
      break;
  }
  char* text = nullptr;
  const DWORD n = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                     FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, error, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string s = n && text ? std::string(text, n) : std::string();
  if (text) LocalFree(text);
  while (!s.empty() && (s.back() == '\r' || s.back() == '\n' || s.back() == ' ' || s.back() == '.'))
    s.pop_back();
  if (s.empty()) s = "Windows error " + std::to_string(error);
  return s;
}

bool Fail(ReplaceStep step, DWORD error, const std::string& temp, ReplaceStep* failed, std::string* why) {
  if (failed) *failed = step;
  if (why) *why = ErrorText(error);
  DeleteFileA(temp.c_str());
  return false;
}

}  // namespace

bool ReadWhole(const std::string& path, std::string& data) {
  data.clear();
  HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  char buf[65536];
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(h, buf, sizeof buf, &n, nullptr)) {
      CloseHandle(h);
      return false;
    }
    if (n == 0) break;
    data.append(buf, n);
  }
  CloseHandle(h);
  return true;
}

bool Replace(const std::string& path, const std::string& temp, const std::string& data,
             ReplaceStep* failed, std::string* why) {
  if (failed) *failed = ReplaceStep::None;
  HANDLE h = CreateFileA(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                         nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (failed) *failed = ReplaceStep::Create;
    if (why) *why = ErrorText(error);
    return false;
  }
  const char* p = data.data();
  size_t left = data.size();
  while (left > 0) {
    const DWORD chunk = left > (1u << 20) ? (1u << 20) : static_cast<DWORD>(left);
    DWORD written = 0;
    if (!WriteFile(h, p, chunk, &written, nullptr) || written == 0) {
      const DWORD error = GetLastError();
      CloseHandle(h);
      return Fail(ReplaceStep::Write, error, temp, failed, why);
    }
    p += written;
    left -= written;
  }
  if (!FlushFileBuffers(h)) {
    const DWORD error = GetLastError();
    CloseHandle(h);
    return Fail(ReplaceStep::Write, error, temp, failed, why);
  }
  if (!CloseHandle(h)) return Fail(ReplaceStep::Write, GetLastError(), temp, failed, why);
  // One step, and not reported done before the new name is on the disk.
  if (!MoveFileExA(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return Fail(ReplaceStep::Replace, GetLastError(), temp, failed, why);
  return true;
}

bool CanCreateIn(const std::string& folder, std::string* why) {
  char name[MAX_PATH + 16];
  // Creates an empty file of a fresh name in the folder.
  if (GetTempFileNameA(folder.empty() ? "." : folder.c_str(), "zzw", 0, name) == 0) {
    if (why) *why = ErrorText(GetLastError());
    return false;
  }
  DeleteFileA(name);
  return true;
}

}  // namespace zz::fileops
