// `--trace-io FILE`: a transport that passes every call to the real one and
// writes one line per pass-through command:
//
//   <local time with ms> <OP> drive=<n> lba=<decimal> <outcome>[ count=<n>][ data=<hex>]
//
// OP is READ, WRITE or INQUIRY (another CDB shows as CDB-<opcode hex>);
// INQUIRY has "lba=-".  The outcome is "ok" or "failed" (the pass-through
// call itself failed); a command on a handle that was never opened reads
// "failed (no handle)".  count appears when more than one sector moves.
// WRITE lines end with the data written, two lower-case hex digits a byte.
// A volume opened by letter shows as drive=<letter>.  Standard C++ only.
#pragma once

#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "device/clock.h"
#include "device/transport.h"

namespace zz {

class TraceTransport final : public Transport {
 public:
  using Sink = std::function<void(const std::string& line)>;  // line without newline

  // `inner` must outlive this.  Its device-change notices are passed on to
  // the listener set on this transport (so wrap before setting listeners).
  TraceTransport(Transport& inner, Clock& clock, Sink sink);

  void CloseDrive(DriveHandle handle) override;
  bool Execute(DriveHandle handle, const ScsiCommand& command, uint8_t* data) override;
  bool QueryVolumeExtents(DriveHandle handle, VolumeExtent& extent) override;
  std::vector<char> LogicalDrives() override { return inner_.LogicalDrives(); }
  void Rescan() override { inner_.Rescan(); }
  uint8_t DriveType(char letter) override { return inner_.DriveType(letter); }
  bool StatusExtensionTrusted() const override { return inner_.StatusExtensionTrusted(); }
  std::vector<OpenFailure> OpenFailures() override { return inner_.OpenFailures(); }

  // The line for one command, as written (time given).
  static std::string FormatLine(const std::string& time, const std::string& drive,
                                const ScsiCommand& command, const uint8_t* data, bool ok,
                                bool knownHandle);
  // Local time "YYYY-MM-DD HH:MM:SS.mmm".
  static std::string FormatTime(std::chrono::system_clock::time_point t);

 protected:
  DriveHandle OpenDevice(uint8_t selector, OpenMode mode) override;

 private:
  Transport& inner_;
  Clock& clock_;
  Sink sink_;
  std::mutex mutex_;  // the detection thread and the main thread both send
  std::map<DriveHandle, std::string> drives_;
};

// An append-only trace file: each line is flushed as written, so a crash
// keeps everything up to its last command.  Write errors (a full disk) are
// counted, never raised: tracing must not disturb the commands.
class TraceFile {
 public:
  // nullptr and *error = "<path>: <reason>" when the file cannot be opened.
  static std::unique_ptr<TraceFile> Open(const std::string& path, std::string* error);
  ~TraceFile();
  void Write(const std::string& line);
  TraceTransport::Sink AsSink() {
    return [this](const std::string& l) { Write(l); };
  }
  unsigned WriteErrors() const { return errors_; }

 private:
  explicit TraceFile(std::FILE* f) : file_(f) {}
  std::FILE* file_;
  std::mutex mutex_;
  unsigned errors_ = 0;
};

}  // namespace zz
