#include "ui/event_log_window.h"

#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QLocale>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

namespace zz {

// QLocale::system().toString(QDate, QLocale::ShortFormat) + " " + the local
// time in QLocale::system().timeFormat(QLocale::LongFormat), both of the local
// date and time (QDateTime::fromMSecsSinceEpoch).  Qt's long time format
// ends in the time-zone name ("t"); a log line carries the local wall time
// only, so that token is left out.
static QString LongTimeWithoutZone(const QLocale& locale) {
  QString f = locale.timeFormat(QLocale::LongFormat);
  f.remove(QRegularExpression(QStringLiteral("\\s*t+\\s*$")));
  f.remove(QRegularExpression(QStringLiteral("^\\s*t+\\s*")));
  return f.trimmed();
}

std::string LocaleTimestamp(WallTime t) {
  const qint64 ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
  const QDateTime local = QDateTime::fromMSecsSinceEpoch(ms);
  const QLocale locale = QLocale::system();
  return (locale.toString(local.date(), QLocale::ShortFormat) + QLatin1Char(' ') +
          locale.toString(local.time(), LongTimeWithoutZone(locale)))
      .toStdString();
}

namespace {

QString JoinLines(const std::vector<std::string>& lines, size_t from, size_t to) {
  QString text;
  for (size_t i = from; i < to; ++i) {
    if (i > from) text += QLatin1Char('\n');
    text += QString::fromStdString(lines[i]);
  }
  return text;
}

}  // namespace

EventLogWindow::EventLogWindow(const EventLog& log, std::function<bool()> armed, std::function<bool()> pollRunning,
               QWidget* parent)
    : QDialog(parent), log_(log), armed_(std::move(armed)), pollRunning_(std::move(pollRunning)) {
  setObjectName("TForm5");
  setWindowTitle("Event Log");

  logView_ = new QPlainTextEdit(this);
  logView_->setObjectName("Memo1");
  logView_->setReadOnly(true);
  logView_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  logView_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));

  realTimeButton_ = new QPushButton("Real Time Log", this);
  realTimeButton_->setObjectName("Button1");
  viewFileButton_ = new QPushButton("View Log File", this);
  viewFileButton_->setObjectName("Button2");
  realTimeButton_->setAutoDefault(false);
  viewFileButton_->setAutoDefault(false);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(realTimeButton_);
  buttons->addWidget(viewFileButton_);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(logView_, 1);
  layout->addLayout(buttons);

  // Wide enough for a separator line in the fixed font.
  const int lineWidth =
      QFontMetrics(logView_->font()).horizontalAdvance(QString(90, QLatin1Char('-')));
  resize(std::max(640, lineWidth + 60), 480);

  refreshTimer_ = new QTimer(this);
  refreshTimer_->setObjectName("Timer1");
  refreshTimer_->setInterval(1000);
  connect(refreshTimer_, &QTimer::timeout, this, [this] { Tick(); });
  connect(realTimeButton_, &QPushButton::clicked, this, [this] { RealTimeLog(); });
  connect(viewFileButton_, &QPushButton::clicked, this, [this] { ViewLogFile(); });

  chooseFile = [this] {
    return QFileDialog::getOpenFileName(this, QString(), QString::fromStdString(log_.Folder()),
                                        kLogFileFilter);
  };

  logView_->clear();
  shownCount_ = static_cast<int>(log_.Lines().size());
  shownGeneration_ = log_.Generation();
}

void EventLogWindow::SetTextColour(const QColor& c) {
  QPalette p = logView_->palette();
  p.setColor(QPalette::Text, c);
  logView_->setPalette(p);
}

void EventLogWindow::SetLiveCaption() {
  const bool on = !armed_ || armed_();
  setWindowTitle(on ? "Event log - Real Time" : "Event log - Real Time( Paused )");
  SetTextColour(on ? palette().color(QPalette::Active, QPalette::WindowText)
                   : palette().color(QPalette::Disabled, QPalette::Text));
}

void EventLogWindow::ShowLines(const std::vector<std::string>& lines) {
  logView_->setPlainText(JoinLines(lines, 0, lines.size()));
  logView_->moveCursor(QTextCursor::End);
  logView_->ensureCursorVisible();
}

// The view takes the whole list in one piece: no message processing between
// lines, so no timer tick or polling cycle can run half-way through a fill.
void EventLogWindow::AppendLines(const QString& text) {
  // As terminals and log viewers do: a view that showed the end follows the
  // new lines; one the user scrolled away from stays where it is.
  QScrollBar* bar = logView_->verticalScrollBar();
  const int before = bar->value();
  const bool atEnd = before >= bar->maximum();
  if (logView_->document()->isEmpty()) {
    logView_->setPlainText(text);  // no empty first line
  } else {
    logView_->appendPlainText(text);
  }
  bar->setValue(atEnd ? bar->maximum() : before);
}

void EventLogWindow::FillAll() {
  shownCount_ = static_cast<int>(log_.Lines().size());
  shownGeneration_ = log_.Generation();
  ShowLines(log_.Lines());
}

void EventLogWindow::CentreOnScreen() {
  QScreen* s = screen();
  if (!s) return;
  const QRect area = s->availableGeometry();
  move(area.center() - QPoint(width() / 2, height() / 2));
}

void EventLogWindow::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  if (e->spontaneous()) return;  // restored from minimised: nothing starts anew
  CentreOnScreen();
  live_ = true;
  SetLiveCaption();
  refreshTimer_->start();
  if (pollRunning_ && pollRunning_()) {
    // The first tick after the cycle fills the view.
    logView_->clear();
    shownCount_ = 0;
    shownGeneration_ = log_.Generation();
  } else {
    FillAll();
  }
}

void EventLogWindow::Open() {
  if (isVisible()) {
    raise();
    activateWindow();
    return;
  }
  if (pollRunning_ && pollRunning_()) {
    if (openPending_) return;
    openPending_ = true;
    QTimer::singleShot(50, this, [this] {
      openPending_ = false;
      Open();
    });
    return;
  }
  QDialog::open();
}

void EventLogWindow::hideEvent(QHideEvent* e) {
  QDialog::hideEvent(e);
  if (!e->spontaneous()) refreshTimer_->stop();
}

void EventLogWindow::Tick() {
  if (!live_) return;
  SetLiveCaption();
  if (pollRunning_ && pollRunning_()) return;
  const std::vector<std::string>& lines = log_.Lines();
  const int count = static_cast<int>(lines.size());
  if (log_.Generation() != shownGeneration_ || count < shownCount_) {
    // A new day's list (or the day's file loaded anew): show it from the top.
    FillAll();
    return;
  }
  if (shownCount_ < count) {
    AppendLines(JoinLines(lines, static_cast<size_t>(shownCount_), lines.size()));
    shownCount_ = count;
  }
}

void EventLogWindow::RealTimeLog() {
  refreshTimer_->stop();
  live_ = true;
  SetLiveCaption();
  FillAll();
  refreshTimer_->start();
}

void EventLogWindow::ViewLogFile() {
  const bool wasLive = live_ && refreshTimer_->isActive();
  refreshTimer_->stop();
  const QString path = chooseFile ? chooseFile() : QString();
  if (path.isEmpty()) {
    // Nothing picked: the live view goes on as it was.
    if (wasLive) refreshTimer_->start();
    return;
  }
  std::vector<std::string> lines;
  if (!EventLog::ReadLines(path.toStdString(), lines)) {
    QMessageBox::warning(this, windowTitle(),
                         QString("Cannot open file \"%1\".").arg(QDir::toNativeSeparators(path)));
    if (wasLive) refreshTimer_->start();
    return;
  }
  live_ = false;
  ShowLines(lines);
  // A file is shown in the plain text colour; grey means a paused live view.
  SetTextColour(palette().color(QPalette::Active, QPalette::WindowText));
  setWindowTitle("Event log - " + QFileInfo(path).fileName());
}

}  // namespace zz
