/*
 * Turns a double click anywhere on a status bar into a call of the show callback with the system
 * information caption and text. The object filters the bar, each widget on it at construction and
 * each widget added to it later.
 */
#include "ui/system_info_box.h"

#include <QChildEvent>
#include <QEvent>
#include <QStatusBar>
#include <QWidget>

#include "notify/system_info.h"

namespace zz {

SystemInfoBox::SystemInfoBox(QStatusBar* bar, std::vector<std::string> block, Show show)
    : QObject(bar), block_(std::move(block)), show_(std::move(show)) {
  Watch(bar);
  for (QWidget* w : bar->findChildren<QWidget*>()) Watch(w);
}

void SystemInfoBox::Watch(QObject* o) { o->installEventFilter(this); }

QString SystemInfoBox::Text() const { return QString::fromStdString(SystemInfoText(block_)); }

bool SystemInfoBox::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::MouseButtonDblClick:
      if (show_) show_(kSystemInfoCaption, Text());
      // The double click is consumed even when no callback is set, so the bar's panels never
      // receive it.
      return true;
    case QEvent::ChildAdded:
      // Panels added to the bar later are watched too.
      if (auto* c = static_cast<QChildEvent*>(event)->child(); c && c->isWidgetType()) Watch(c);
      break;
    default:
      break;
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace zz
