// The file operations of the event log and the metrics file that differ
// between platforms.  One implementation per platform, chosen by the build:
// file_ops_posix.cpp (open/write/fsync/rename) and file_ops_win.cpp
// (CreateFile, FlushFileBuffers, MoveFileEx with MOVEFILE_REPLACE_EXISTING |
// MOVEFILE_WRITE_THROUGH).
#pragma once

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

}  // namespace zz::fileops
