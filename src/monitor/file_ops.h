// The file operations of the event log and the metrics file that differ
// between platforms.  One implementation per platform, chosen by the build:
// file_ops_posix.cpp (open/write/fsync/rename, pread/ftruncate/fdatasync for
// the log's append journal) and file_ops_win.cpp (CreateFile,
// FlushFileBuffers, MoveFileEx with MOVEFILE_REPLACE_EXISTING |
// MOVEFILE_WRITE_THROUGH, ReadFile at an offset, SetEndOfFile).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace zz::fileops {

// Reads the whole file.  False when it cannot be opened or a read fails part
// way: a half-read file never counts as the whole.
bool ReadWhole(const std::string& path, std::string& data);

// The step at which Replace failed.
enum class ReplaceStep { None, Create, Write, Replace };

// Writes `data` to `temp`, flushes it to the disk and puts it in the place
// of `path` in one step: until then the old file stays as it was.  On
// failure `temp` is removed, *failed names the step and *why holds the
// system's text.
bool Replace(const std::string& path, const std::string& temp, const std::string& data,
             ReplaceStep* failed, std::string* why);

// Whether a file can be created in `folder` ("" is the current folder);
// otherwise *why says why.
bool CanCreateIn(const std::string& folder, std::string* why);

// Removes a file; false when it could not be removed (or was not there).
bool RemoveFile(const std::string& path);

// Makes the names created, renamed or removed in the folder of `path`
// survive a power cut, as far as the platform allows (POSIX: fsync on the
// folder; Windows: FlushFileBuffers on the folder's handle, where the file
// system takes it).  A folder that cannot be opened for this is no error.
void SyncFolderOf(const std::string& path);

// An open regular file and the few operations the event log's append
// journal needs.  Closed by the destructor; Close() reports what closing
// found.  Every failing call leaves the system's text in *why (when given).
class File {
 public:
  enum class Mode {
    Read,       // an existing file, for reading
    ReadWrite,  // an existing file, for reading, writing and cutting
    Create,     // created or emptied, for writing
  };

  File() = default;
  ~File();
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // False when it cannot be opened or is no regular file (a folder, say).
  bool Open(const std::string& path, Mode mode, std::string* why = nullptr);
  bool IsOpen() const { return handle_ != kClosed; }

  // The file's size now.
  bool Size(int64_t& size, std::string* why = nullptr) const;
  // Reads exactly `n` bytes at `offset`; false on a short read or an error.
  bool ReadAt(int64_t offset, char* p, size_t n, std::string* why = nullptr) const;
  // Writes all of `data` at the file's end.
  bool Append(const std::string& data, std::string* why = nullptr);
  // Cuts the file to `size` bytes.
  bool Truncate(int64_t size, std::string* why = nullptr);
  // Puts the file's data (and what is needed to read it back: its size) on
  // the disk.
  bool SyncData(std::string* why = nullptr);
  // Closes the file; false when closing reported an error (the data may not
  // have been written).  Closing a closed file is true.
  bool Close(std::string* why = nullptr);

 private:
  static constexpr intptr_t kClosed = -1;
  intptr_t handle_ = kClosed;  // a file descriptor, or a Windows HANDLE
};

}  // namespace zz::fileops
