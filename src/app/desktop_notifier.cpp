/*
 * Sends each alert as a Notify call to the session bus's notification service without waiting for
 * it, then reports the reply through the answered signal and counts error replies in failedCalls_.
 */
#include "app/desktop_notifier.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>

namespace zz {

DesktopNotifier::DesktopNotifier(QObject* parent) : QObject(parent) {}

bool DesktopNotifier::Notify(const DesktopAlert& alert) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return false;
  QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kService, "Notify");
  QVariantMap hints;
  // The urgency enumerator's underlying value is sent as a byte, the type the notification hints
  // use for urgency.
  hints.insert("urgency", QVariant::fromValue(static_cast<uchar>(alert.urgency)));
  hints.insert("desktop-entry", QString("zavizar"));
  hints.insert("category", QString(alert.urgency == AlertUrgency::Critical ? "device.error" : "device"));
  // app_name, replaces_id, app_icon, summary, body, actions, hints, expire_timeout
  call << QString("zavizar") << uint(0) << QString("zavizar") << QString::fromStdString(alert.title)
       << QString::fromStdString(alert.body) << QStringList() << hints << int(-1);
  // The watcher is parented to the notifier, so it is freed with it even if no reply ever comes;
  // when a reply does come, the lambda frees it.
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
    QDBusPendingReply<uint> reply = *w;
    if (reply.isError()) ++failedCalls_;
    // An error reply is signalled as id 0, and a successful one carries the id the server
    // returned.
    emit answered(reply.isError() ? 0u : reply.value());
    w->deleteLater();
  });
  return true;
}

}  // namespace zz
