// The polling cycle and event detection: keeps the enclosure records current
// and turns every change into log lines, mail requests and redraws.  Runs on
// the main thread; the window side is reached through MonitorHost.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "device/clock.h"
#include "device/enclosure.h"
#include "device/knock.h"
#include "monitor/event_log.h"

namespace zz {

inline constexpr char kAppTitle[] = "ZAVI ZAR v0.50.11-2";

// Per-enclosure bookkeeping of the event detector, by list position.
struct EnclosureBook {
  uint8_t pollErrorCount = 0;
  uint8_t progressPending = 0;
  uint8_t lastMemberFlags = 0;
  uint8_t lastPercent = 0xFF;
  uint8_t scanRunning = 0;
  uint8_t scanDisk = 0;
  uint8_t userAbort = 0;
  uint8_t badReported = 0;
};

class MonitorHost {
 public:
  virtual ~MonitorHost() = default;
  virtual void SetPanel(int panel, const std::string& text) = 0;
  virtual void ProcessMessages() = 0;
  virtual bool SelectorChecked(int position) = 0;
  // Unchecks the selector as a click would (the selection moves).
  virtual void UncheckSelector(int position) = 0;
  virtual bool StatusPageCurrent() = 0;
  virtual void RedrawStatus(bool force) = 0;
  // kind 1 disk failure, 2 device removed, 3 over heat, 4 fan failure.
  virtual void SendEventMail(int kind, int enclosure, int disk) = 0;
  // The day's log could not be written.
  virtual void LogSaveFailed() = 0;
};

class Monitor {
 public:
  // A busy controller whose progress never reports a running task would
  // keep the status/progress exchange going for ever; after this many turns
  // the reading ends as a failure.
  static constexpr int kMaxTurns = 6;

  Monitor(DeviceState& state, KnockChannel& channel, Clock& clock, EventLog& log, MonitorHost& host);

  void PollTick();
  void PollCycle();
  // Reads enclosure `position` once exactly as the polling cycle does
  // (environment, status, progress while a member is busy), decoding into
  // its records, without event detection: `zavizar status`.  Returns
  // kKnockOk or the failed command's result code (kKnockNoReply when the
  // exchange was bounded out).
  uint8_t ReadOnce(int position);

  // Hooks of the headless monitor (may be empty): the outcome of every
  // enclosure reading of a cycle, and the end of a cycle that read.
  std::function<void(int position, bool ok)> readOutcome;
  std::function<void()> cycleDone;
  void DetectEvents(uint8_t mask);
  // Before publication: compares the published list with the pass's list.
  void ReportListChange(const DetectionResult& fresh);

  std::array<EnclosureBook, 4> book{};
  uint32_t pollCount = 0;
  bool pollRunning = false;
  bool listChanged = false;
  std::vector<std::string> pendingDeviceLines;
  uint8_t lastEnvFlags = 0;
  // Derived from the selected enclosure's firmware (status page refresh).
  bool scanReporting = false;
  // The application title of the start line.
  std::string title = kAppTitle;

 private:
  bool Interrupted() const { return state_.exclusiveBusy || state_.closing; }
  // Reads enclosure i; returns false on a failed (or bounded-out) reading.
  // `stop` is set when the cycle must end at once.
  bool ReadEnclosure(int i, bool& stop);
  void MemberChanges(int i, EnclosureStatus& st, const std::string& ts);
  void Progress(int i, EnclosureStatus& st, const std::string& ts, bool& changed);
  void TaskEnd(int i, EnclosureStatus& st, const std::string& ts, bool& changed);
  void BadSectors(int i, EnclosureStatus& st, const std::string& ts, bool& changed);

  DeviceState& state_;
  KnockChannel& channel_;
  Clock& clock_;
  EventLog& log_;
  MonitorHost& host_;
  bool saveFailed_ = false;
  uint8_t lastReadResult_ = 0;
};

std::string Hex2(uint32_t v);

}  // namespace zz
