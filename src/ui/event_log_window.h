// The event log window: the day's log as it grows, refreshed every second,
// or any earlier log file the user opens.  The status page's log button
// opens it with Open(): window-modal, without an event loop of its own.
#pragma once

#include <QDialog>
#include <QString>
#include <functional>
#include <string>

#include "monitor/event_log.h"

class QPlainTextEdit;
class QPushButton;
class QTimer;

namespace zz {

// The application's timestamp: the system locale's short date, a blank, its
// long time, of the local date and time.
std::string LocaleTimestamp(WallTime t);

class EventLogWindow : public QDialog {
  Q_OBJECT

 public:
  // The open dialog's filter.
  static inline const char* const kLogFileFilter = "Log File (*.log);;All File (*)";

  // `armed`: polling is armed (the paused caption otherwise).
  // `pollRunning`: a polling cycle is reading the controller; the view does
  // not read the log meanwhile.
  EventLogWindow(const EventLog& log, std::function<bool()> armed, std::function<bool()> pollRunning,
         QWidget* parent = nullptr);

  // Opens the window from a click.  The click may arrive while a polling
  // cycle lets the window handle its events: a nested event loop (exec())
  // would then run inside the cycle and hold it up until the window
  // closed.  So the window opens window-modal over its parent without a
  // loop of its own, and while a cycle reads the controller the opening
  // waits (checked every 50 ms) until it has returned, so the view fills at
  // once and polling goes on while the window is open.
  void Open();
  bool OpenPending() const { return openPending_; }

  // One refresh of the live view (what refreshTimer_ does every second).
  void Tick();
  // "Real Time Log": back to the live view, filled anew.
  void RealTimeLog();
  // "View Log File": shows the file `chooseFile` returns (nothing when it
  // returns an empty name).
  void ViewLogFile();
  int ShownCount() const { return shownCount_; }

  // Picks the file for "View Log File"; the open dialog by default.
  std::function<QString()> chooseFile;

 protected:
  void showEvent(QShowEvent* e) override;
  void hideEvent(QHideEvent* e) override;

 private:
  void SetLiveCaption();
  void SetTextColour(const QColor& c);
  void FillAll();
  void ShowLines(const std::vector<std::string>& lines);
  // Appends lines to the live view; it follows them when it showed the end.
  void AppendLines(const QString& text);
  void CentreOnScreen();

  const EventLog& log_;
  std::function<bool()> armed_;
  std::function<bool()> pollRunning_;

  QPlainTextEdit* logView_;
  QPushButton* realTimeButton_;
  QPushButton* viewFileButton_;
  QTimer* refreshTimer_;

  int shownCount_ = 0;            // lines of the log the view holds
  uint64_t shownGeneration_ = 0;  // which list of the log those lines came from
  bool live_ = true;             // false while a file is shown
  bool openPending_ = false;     // Open() waits for a polling cycle to return
};

}  // namespace zz
