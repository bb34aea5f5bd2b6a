// Desktop notifications through the freedesktop notification service
// (org.freedesktop.Notifications on the session bus).  A thin sender: what
// is told, with which title and urgency, is DesktopAlertFor's
// (monitor/desktop_alert.h).  Without a session bus or a notification server
// nothing is shown and nothing waits: the call is sent without waiting for
// its answer.
#pragma once

#include <QObject>
#include <QString>

#include "monitor/desktop_alert.h"

namespace zz {

class DesktopNotifier final : public QObject {
  Q_OBJECT
 public:
  static constexpr char kService[] = "org.freedesktop.Notifications";
  static constexpr char kPath[] = "/org/freedesktop/Notifications";

  explicit DesktopNotifier(QObject* parent = nullptr);
  // Sends the alert; false when there is no session bus to send it on.
  bool Notify(const DesktopAlert& alert);
  // How many calls the service answered with an error (none running, ...).
  int failedCalls() const { return failedCalls_; }

 signals:
  // The service answered a call (id > 0) or failed it (id 0).
  void answered(uint id);

 private:
  int failedCalls_ = 0;
};

}  // namespace zz
