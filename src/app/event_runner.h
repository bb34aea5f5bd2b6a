// `monitor --exec PROGRAM`: runs PROGRAM for every event, without a shell,
// as
//     PROGRAM <kind> <enclosure> <member> <line>
// with the same four values in its environment: ZAVIZAR_EVENT (kind name,
// e.g. "member-removed"), ZAVIZAR_ENCLOSURE ("1" for Device1),
// ZAVIZAR_MEMBER ("HDD1", "HDD2" or empty) and ZAVIZAR_LINE (the log line).
// Its standard input is empty; its standard output and error go to our
// standard error.  Run() returns at once: the program runs beside the
// event loop, and one still running after the time limit is killed and the
// kill said on standard error.
#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <string>

#include "monitor/monitor_event.h"

class QProcess;

namespace zz {

class EventRunner : public QObject {
  Q_OBJECT
 public:
  static constexpr int kDefaultTimeoutMs = 30000;
  // Programs running at once; an event beyond that is not run (and said).
  static constexpr int kMaxRunning = 16;

  // `errorOut` receives the programs' output and our own notices; by
  // default standard error.
  explicit EventRunner(QString program, QObject* parent = nullptr);
  ~EventRunner() override;

  void SetTimeoutMs(int ms) { timeoutMs_ = ms; }
  void SetErrorOutput(std::function<void(const QByteArray&)> out) { errorOut_ = std::move(out); }

  void Run(const MonitorEvent& event);
  int Running() const { return running_; }
  // Lets the event loop run until no program is running or `ms` passed;
  // true when none is left.  For shutdown and tests.
  bool WaitIdle(int ms);
  // Kills every running program (each said on the error output).
  void KillAll();

 signals:
  void finished(int exitCode, bool killed);

 private:
  void Say(const QString& text);

  QString program_;
  int timeoutMs_ = kDefaultTimeoutMs;
  int running_ = 0;
  std::function<void(const QByteArray&)> errorOut_;
};

}  // namespace zz
