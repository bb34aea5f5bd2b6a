/*
 * Windows versions of the file helpers: reading a whole file, replacing a file through a flushed
 * temporary file and a rename, checking whether a folder accepts new files, removing a file,
 * flushing a folder's entries, and a File handle for positioned reads, appends, truncation and
 * syncing. Failures return false and, when a string pointer is given, a reason from ErrorText, so
 * the usual errors read the same as on Linux. File keeps its HANDLE in the intptr_t handle_, with
 * kClosed meaning none, and every other member acts on the handle Open stored.
 */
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
  // With FORMAT_MESSAGE_ALLOCATE_BUFFER the system allocates the text and stores its address
  // through the cast pointer, so it must be freed with LocalFree; n is the length, 0 on failure.
  char* text = nullptr;
  const DWORD n = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                     FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, error, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string s = n && text ? std::string(text, n) : std::string();
  if (text) LocalFree(text);
  // Trailing CR, LF, spaces and periods are stripped so the text can sit inside a longer message;
  // an empty result falls back to the number, e.g. "Windows error 1234".
  while (!s.empty() && (s.back() == '\r' || s.back() == '\n' || s.back() == ' ' || s.back() == '.'))
    s.pop_back();
  if (s.empty()) s = "Windows error " + std::to_string(error);
  return s;
}

// Shared exit for failures after the temporary file exists: records the step and reason, then
// deletes the temporary file so only the original remains; the caller closes the handle first.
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
    // A synchronous read that succeeds with zero bytes marks the end of the file.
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
  // No sharing while the temporary file is written; CREATE_ALWAYS truncates one left over from an
  // earlier failed call.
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
    // WriteFile takes a DWORD count, so pieces are at most 1 MiB (1048576 bytes): 2.5 MiB takes
    // three calls. A zero-byte write counts as failure so the loop cannot spin.
    const DWORD chunk = left > (1u << 20) ? (1u << 20) : static_cast<DWORD>(left);
    DWORD written = 0;
    if (!WriteFile(h, p, chunk, &written, nullptr) || written == 0) {
      // The error is read before CloseHandle, which may overwrite it.
      const DWORD error = GetLastError();
      CloseHandle(h);
      return Fail(ReplaceStep::Write, error, temp, failed, why);
    }
    p += written;
    left -= written;
  }
  // The data must be on disk before the rename makes it visible under path, or a crash could leave
  // the name on an incomplete file.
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
  // With unique 0, GetTempFileNameA picks a fresh name and creates the file, so success shows the
  // folder accepts new files; an empty folder means the current directory.
  char name[MAX_PATH + 16];
  // Creates an empty file of a fresh name in the folder.
  if (GetTempFileNameA(folder.empty() ? "." : folder.c_str(), "zzw", 0, name) == 0) {
    if (why) *why = ErrorText(GetLastError());
    return false;
  }
  DeleteFileA(name);
  return true;
}

bool RemoveFile(const std::string& path) { return DeleteFileA(path.c_str()) != 0; }

void SyncFolderOf(const std::string& path) {
  // Where the file system allows it (NTFS on current Windows), flushing a
  // folder's handle writes its entries; elsewhere this quietly does nothing.
  const std::filesystem::path folder = std::filesystem::path(path).parent_path();
  const std::string name = folder.empty() ? "." : folder.string();
  // FILE_FLAG_BACKUP_SEMANTICS is needed to open a directory; failures to open or flush are
  // ignored.
  HANDLE h = CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return;
  FlushFileBuffers(h);
  CloseHandle(h);
}

namespace {

// The default argument is evaluated at each call, so the error is captured at the call site;
// always false, for "return Failed(why)" and "x || Failed(why)".
bool Failed(std::string* why, DWORD error = GetLastError()) {
  if (why) *why = ErrorText(error);
  return false;
}

HANDLE AsHandle(intptr_t h) { return reinterpret_cast<HANDLE>(h); }

}  // namespace

File::~File() { Close(); }

bool File::Open(const std::string& path, Mode mode, std::string* why) {
  // Closing first lets a File be reopened without leaking the earlier handle.
  Close();
  DWORD access = GENERIC_READ;
  DWORD disposition = OPEN_EXISTING;
  switch (mode) {
    case Mode::Read: break;
    case Mode::ReadWrite: access = GENERIC_READ | GENERIC_WRITE; break;
    case Mode::Create:
      access = GENERIC_WRITE;
      disposition = CREATE_ALWAYS;
      break;
  }
  // Shared like the POSIX file: others may read, replace or remove it
  // meanwhile (the log notices a replaced file by its size).
  HANDLE h = CreateFileA(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Failed(why);
  // Pipes, consoles and devices also open here; only disk files support the seeks, positioned
  // reads and truncation below.
  if (GetFileType(h) != FILE_TYPE_DISK) {
    CloseHandle(h);
    if (why) *why = "not a regular file";
    return false;
  }
  handle_ = reinterpret_cast<intptr_t>(h);
  return true;
}

bool File::Size(int64_t& size, std::string* why) const {
  LARGE_INTEGER n{};
  if (!GetFileSizeEx(AsHandle(handle_), &n)) return Failed(why);
  size = n.QuadPart;
  return true;
}

bool File::ReadAt(int64_t offset, char* p, size_t n, std::string* why) const {
  while (n > 0) {
    // A synchronous handle reads at the offset the OVERLAPPED names.
    OVERLAPPED at{};
    // The offset is split into 32-bit halves: 0x100000010 gives Offset 0x10 and OffsetHigh 1.
    at.Offset = static_cast<DWORD>(static_cast<uint64_t>(offset) & 0xFFFFFFFFu);
    at.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(offset) >> 32);
    const DWORD chunk = n > (1u << 20) ? (1u << 20) : static_cast<DWORD>(n);
    DWORD got = 0;
    if (!ReadFile(AsHandle(handle_), p, chunk, &got, &at)) {
      const DWORD error = GetLastError();
      // A read at or past the end fails with ERROR_HANDLE_EOF; it is treated as a zero-byte read,
      // reported as "the file ends early".
      if (error != ERROR_HANDLE_EOF) return Failed(why, error);
      got = 0;
    }
    if (got == 0) {
      if (why) *why = "the file ends early";
      return false;
    }
    p += got;
    n -= got;
    offset += got;
  }
  return true;
}

bool File::Append(const std::string& data, std::string* why) {
  const HANDLE h = AsHandle(handle_);
  LARGE_INTEGER zero{};
  // Seeking to the end before each append places the data after anything another writer added or
  // Truncate removed.
  if (!SetFilePointerEx(h, zero, nullptr, FILE_END)) return Failed(why);
  const char* p = data.data();
  size_t left = data.size();
  while (left > 0) {
    const DWORD chunk = left > (1u << 20) ? (1u << 20) : static_cast<DWORD>(left);
    DWORD written = 0;
    if (!WriteFile(h, p, chunk, &written, nullptr)) return Failed(why);
    if (written == 0) return Failed(why, ERROR_DISK_FULL);
    p += written;
    left -= written;
  }
  return true;
}

bool File::Truncate(int64_t size, std::string* why) {
  const HANDLE h = AsHandle(handle_);
  LARGE_INTEGER to{};
  to.QuadPart = size;
  // SetEndOfFile cuts or extends at the current pointer, so the pointer is moved to size first and
  // stays there.
  if (!SetFilePointerEx(h, to, nullptr, FILE_BEGIN) || !SetEndOfFile(h)) return Failed(why);
  return true;
}

bool File::SyncData(std::string* why) { return FlushFileBuffers(AsHandle(handle_)) || Failed(why); }

bool File::Close(std::string* why) {
  if (handle_ == kClosed) return true;
  const HANDLE h = AsHandle(handle_);
  // The handle is marked closed before CloseHandle, so a failed close is not retried by a later
  // Close or the destructor.
  handle_ = kClosed;
  return CloseHandle(h) || Failed(why);
}

}  // namespace zz::fileops
