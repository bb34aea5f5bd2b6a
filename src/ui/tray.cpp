/*
 * Draws the tray icon for the overall state of all enclosure reports and keeps its tooltip and
 * menu. Each picture is made at run time from the state table as a coloured disc with a white
 * glyph at four sizes. Refresh runs once at construction and again on every Core::changed. It
 * reads the reports from the core, reduces them to one state, and touches the icon or tooltip only
 * when they differ from what was last set, with drawn_ forcing the first picture.
 */
#include "ui/tray.h"

#include <QAction>
#include <QMenu>
#include <QPainter>
#include <QSystemTrayIcon>

#include "app/core.h"
#include "monitor/status_report.h"
#include "ui/main_window.h"

namespace zz {

const std::array<TrayPicture, 4>& TrayPictures() {
  static const std::array<TrayPicture, 4> table = {{
      {OverallState::NoEnclosure, "tray-none", QColor(0x8a, 0x94, 0x9e), QChar(0x2013)},  // en dash
      {OverallState::Normal, "tray-normal", QColor(0x2e, 0x9d, 0x4f), QChar(0x2713)},      // check mark
      {OverallState::Rebuilding, "tray-rebuilding", QColor(0xe0, 0x9b, 0x1a), QChar(0x21BB)},  // circle arrow
      {OverallState::Trouble, "tray-trouble", QColor(0xd3, 0x2f, 0x2f), QChar('!')},
  }};
  return table;
}

const TrayPicture& TrayPictureFor(OverallState state) {
  for (const TrayPicture& p : TrayPictures())
    if (p.state == state) return p;
  // A state missing from the table falls back to the last row, the trouble picture.
  return TrayPictures().back();
}

QIcon TrayIconFor(OverallState state) {
  const TrayPicture& pic = TrayPictureFor(state);
  QIcon icon;
  for (int s : {16, 22, 32, 64}) {
    QPixmap pm(s, s);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    // The outline width is max(1, s / 16): 1 at 16 pixels, 2 at 32, 4 at 64. The margin is 6 % of
    // the side, so the disc nearly fills the pixmap.
    p.setPen(QPen(pic.colour.darker(150), std::max(1.0, s / 16.0)));
    p.setBrush(pic.colour);
    const qreal m = s * 0.06;
    p.drawEllipse(QRectF(m, m, s - 2 * m, s - 2 * m));
    QFont f = p.font();
    f.setBold(true);
    // The glyph is about 62 % of the side but never below 8 pixels: 16 gives 9, and 64 gives 39.
    f.setPixelSize(std::max(8, static_cast<int>(s * 0.62)));
    p.setFont(f);
    p.setPen(Qt::white);
    p.drawText(QRectF(0, 0, s, s), Qt::AlignCenter, QString(pic.glyph));
    p.end();
    icon.addPixmap(pm);
  }
  return icon;
}

Tray::Tray(Core& core, MainWindow& window, QObject* parent) : QObject(parent), core_(core), window_(window) {
  setObjectName("Tray");
  menu_ = new QMenu(&window_);
  menu_->setObjectName("TrayMenu");
  showAction_ = menu_->addAction("Show window");
  eventLogAction_ = menu_->addAction("Event Log");
  menu_->addSeparator();
  quitAction_ = menu_->addAction("Quit");
  connect(showAction_, &QAction::triggered, this, [this] { ShowWindow(); });
  connect(eventLogAction_, &QAction::triggered, this, [this] {
    ShowWindow();
    if (window_.openEventLog) window_.openEventLog();
  });
  // The window's close decides (refused while the firmware is written).
  connect(quitAction_, &QAction::triggered, &window_, [this] { window_.close(); });
  if (QSystemTrayIcon::isSystemTrayAvailable()) {
    icon_ = new QSystemTrayIcon(this);
    icon_->setContextMenu(menu_);
    connect(icon_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason why) {
      if (why == QSystemTrayIcon::Trigger || why == QSystemTrayIcon::DoubleClick) ShowWindow();
    });
  }
  connect(&core_, &Core::changed, this, [this] { Refresh(); });
  Refresh();
  if (icon_) icon_->show();
}

Tray::~Tray() = default;

void Tray::ShowWindow() {
  if (window_.isMinimized()) window_.showNormal();
  window_.show();
  window_.raise();
  window_.activateWindow();
}

void Tray::Refresh() {
  // Before the first publication nothing is listed: the "none" picture.
  const std::vector<EnclosureReport> reports = ReportsOf(core_.state);
  const OverallState s = OverallStateOf(reports);
  QStringList lines;
  for (const std::string& line : SummaryLines(reports)) lines << QString::fromStdString(line);
  const QString tip = lines.join('\n');
  // drawn_ forces the first icon even when the state equals NoEnclosure, the value state_ starts
  // at.
  if (!drawn_ || s != state_) {
    state_ = s;
    drawn_ = true;
    if (icon_) icon_->setIcon(TrayIconFor(s));
  }
  if (tip != toolTip_) {
    toolTip_ = tip;
    if (icon_) icon_->setToolTip(tip);
  }
}

}  // namespace zz
