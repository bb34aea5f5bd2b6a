/*
 * Wraps another transport to log each pass-through command. Opens, closes and the other calls are
 * forwarded, while OpenDevice remembers a label for each handle it returns (drive number or volume
 * letter). Execute runs the command on the inner transport and hands one formatted line to the
 * sink. drives_ and the sink call share mutex_, so lines from several threads arrive whole and one
 * at a time. TraceFile is one such sink: it appends each line to a file, flushes it and counts
 * failed writes.
 */
#include "device/trace_transport.h"

#include <cerrno>
#include <cstring>
#include <ctime>

#include "device/local_time.h"

namespace zz {

TraceTransport::TraceTransport(Transport& inner, Clock& clock, Sink sink)
    : inner_(inner), clock_(clock), sink_(std::move(sink)) {
  // The inner transport's listener is replaced by one that relays to this transport's own
  // listener.
  inner_.SetDeviceChangeListener([this] { NotifyDeviceChange(); });
}

DriveHandle TraceTransport::OpenDevice(uint8_t selector, OpenMode mode) {
  const DriveHandle h = inner_.OpenDrive(selector, mode);
  if (h != kInvalidHandle) {
    std::lock_guard lock(mutex_);
    // Physical drives are labelled by decimal number ("0", "1"), volumes by their letter.
    drives_[h] = SelectorIsPhysicalDrive(selector) ? std::to_string(selector)
                                                   : std::string(1, static_cast<char>(selector));
  }
  return h;
}

void TraceTransport::CloseDrive(DriveHandle handle) {
  {
    std::lock_guard lock(mutex_);
    // The label is dropped before the inner close, so a handle number that a new open reuses after
    // the close cannot lose its fresh label to this erase.
    drives_.erase(handle);
  }
  inner_.CloseDrive(handle);
}

bool TraceTransport::QueryVolumeExtents(DriveHandle handle, VolumeExtent& extent) {
  return inner_.QueryVolumeExtents(handle, extent);
}

std::string TraceTransport::FormatTime(std::chrono::system_clock::time_point t) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
  // Rounds toward negative infinity so times before the epoch stay right: ms = -1500 gives secs =
  // -2 and milli = 500.
  const std::time_t secs = static_cast<std::time_t>(ms / 1000 - (ms % 1000 < 0 ? 1 : 0));
  const int milli = static_cast<int>(((ms % 1000) + 1000) % 1000);
  const std::tm tm = LocalTime(secs);
  char buf[40];
  const size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  std::snprintf(buf + n, sizeof buf - n, ".%03d", milli);
  return buf;
}

std::string TraceTransport::FormatLine(const std::string& time, const std::string& drive,
                                       const ScsiCommand& c, const uint8_t* data, bool ok,
                                       bool knownHandle) {
  const uint8_t op = c.cdb[0];
  std::string line = time + " ";
  const bool rw = op == 0x28 || op == 0x2A;
  if (op == 0x28) {
    line += "READ";
  } else if (op == 0x2A) {
    line += "WRITE";
  } else if (op == 0x12) {
    line += "INQUIRY";
  } else {
    char buf[16];
    std::snprintf(buf, sizeof buf, "CDB-%02X", op);
    line += buf;
  }
  line += " drive=" + (drive.empty() ? std::string("?") : drive);
  if (rw) {
    // The LBA is CDB bytes 2..5, most significant first: 00 00 01 00 gives lba=256.
    const uint32_t lba = (uint32_t(c.cdb[2]) << 24) | (uint32_t(c.cdb[3]) << 16) |
                         (uint32_t(c.cdb[4]) << 8) | c.cdb[5];
    line += " lba=" + std::to_string(lba);
  } else {
    line += " lba=-";
  }
  line += ok ? " ok" : knownHandle ? " failed" : " failed (no handle)";
  if (rw) {
    const unsigned count = (unsigned(c.cdb[7]) << 8) | c.cdb[8];
    // A single-sector transfer omits count; any other count, 0 included, is printed.
    if (count != 1) line += " count=" + std::to_string(count);
  }
  // Only WRITE carries its data in the line, two hex digits for each of transferLength bytes, e.g.
  // byte 0x3F as "3f".
  if (op == 0x2A && data != nullptr && c.transferLength > 0) {
    static const char kHex[] = "0123456789abcdef";
    line += " data=";
    line.reserve(line.size() + c.transferLength * 2);
    for (uint32_t i = 0; i < c.transferLength; ++i) {
      line += kHex[data[i] >> 4];
      line += kHex[data[i] & 0x0F];
    }
  }
  return line;
}

bool TraceTransport::Execute(DriveHandle handle, const ScsiCommand& command, uint8_t* data) {
  std::string drive;
  bool known = false;
  {
    std::lock_guard lock(mutex_);
    const auto it = drives_.find(handle);
    if (it != drives_.end()) {
      drive = it->second;
      known = true;
    }
  }
  // The inner call runs without the lock, so a slow command does not hold up opens, closes or
  // other threads' trace lines.
  const bool ok = inner_.Execute(handle, command, data);
  const std::string line = FormatLine(FormatTime(clock_.WallNow()), drive, command, data, ok, known);
  if (sink_) {
    std::lock_guard lock(mutex_);
    sink_(line);
  }
  return ok;
}

std::unique_ptr<TraceFile> TraceFile::Open(const std::string& path, std::string* error) {
  // "a" appends to an existing file; "e" is the glibc flag for close-on-exec.
  std::FILE* f = std::fopen(path.c_str(), "ae");
  if (f == nullptr) {
    if (error) *error = path + ": " + std::strerror(errno);
    return nullptr;
  }
  return std::unique_ptr<TraceFile>(new TraceFile(f));
}

TraceFile::~TraceFile() {
  if (file_) std::fclose(file_);
}

void TraceFile::Write(const std::string& line) {
  std::lock_guard lock(mutex_);
  // Each line is flushed at once; if any step fails the count rises and the error flag is cleared,
  // so later lines are still attempted.
  if (std::fputs(line.c_str(), file_) < 0 || std::fputc('\n', file_) == EOF || std::fflush(file_) != 0) {
    ++errors_;
    std::clearerr(file_);
  }
}

}  // namespace zz
