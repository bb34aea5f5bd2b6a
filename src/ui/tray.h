// The tray icon: its picture shows the worst state of all enclosures, its
// tooltip one line per enclosure, its menu shows the window, opens the event
// log or quits (through the window's own close, so its rules hold).  Where
// the desktop has no tray the menu and the state are still kept (tests) and
// nothing is shown.
#pragma once

#include <QColor>
#include <QIcon>
#include <QObject>
#include <QString>
#include <array>

#include "monitor/desktop_alert.h"

class QAction;
class QMenu;
class QSystemTrayIcon;

namespace zz {

class Core;
class MainWindow;

// One picture per overall state: a disc of `colour` with a glyph.
struct TrayPicture {
  OverallState state;
  const char* name;   // "tray-normal", ...
  QColor colour;
  QChar glyph;
};
// The table, one row per state in OverallState order.
const std::array<TrayPicture, 4>& TrayPictures();
const TrayPicture& TrayPictureFor(OverallState state);
// The picture drawn at 16, 22, 32 and 64 pixels.
QIcon TrayIconFor(OverallState state);

class Tray final : public QObject {
  Q_OBJECT
 public:
  Tray(Core& core, MainWindow& window, QObject* parent = nullptr);
  ~Tray() override;

  // Follows the core's state (connected to Core::changed).
  void Refresh();

  OverallState state() const { return state_; }
  QString toolTip() const { return toolTip_; }
  QMenu* menu() const { return menu_; }
  QAction* showAction() const { return showAction_; }
  QAction* eventLogAction() const { return eventLogAction_; }
  QAction* quitAction() const { return quitAction_; }
  // Null where the desktop has no tray.
  QSystemTrayIcon* icon() const { return icon_; }

 private:
  void ShowWindow();

  Core& core_;
  MainWindow& window_;
  QMenu* menu_ = nullptr;
  QAction* showAction_ = nullptr;
  QAction* eventLogAction_ = nullptr;
  QAction* quitAction_ = nullptr;
  QSystemTrayIcon* icon_ = nullptr;
  OverallState state_ = OverallState::NoEnclosure;
  bool drawn_ = false;
  QString toolTip_;
};

}  // namespace zz
