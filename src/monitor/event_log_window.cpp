#include "monitor/event_log_window.h"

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

TForm5::TForm5(const EventLog& log, std::function<bool()> armed, std::function<bool()> pollRunning,
               QWidget* parent)
    : QDialog(parent), log_(log), armed_(std::move(armed)), pollRunning_(std::move(pollRunning)) {
  setObjectName("TForm5");
  setWindowTitle("Event Log");

  Memo1 = new QPlainTextEdit(this);
  Memo1->setObjectName("Memo1");
  Memo1->setReadOnly(true);
  Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  Memo1->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));

  Button1 = new QPushButton("Real Time Log", this);
  Button1->setObjectName("Button1");
  Button2 = new QPushButton("View Log File", this);
  Button2->setObjectName("Button2");
  Button1->setAutoDefault(false);
  Button2->setAutoDefault(false);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(Button1);
  buttons->addWidget(Button2);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(Memo1, 1);
  layout->addLayout(buttons);

  // Wide enough for a separator line in the fixed font.
  const int lineWidth =
      QFontMetrics(Memo1->font()).horizontalAdvance(QString(90, QLatin1Char('-')));
  resize(std::max(640, lineWidth + 60), 480);

  Timer1 = new QTimer(this);
  Timer1->setObjectName("Timer1");
  Timer1->setInterval(1000);
  connect(Timer1, &QTimer::timeout, this, [this] { Tick(); });
  connect(Button1, &QPushButton::clicked, this, [this] { RealTimeLog(); });
  connect(Button2, &QPushButton::clicked, this, [this] { ViewLogFile(); });

  chooseFile = [this] {
    return QFileDialog::getOpenFileName(this, QString(), QString::fromStdString(log_.Folder()),
                                        kLogFileFilter);
  };

  Memo1->clear();
  shownCount = static_cast<int>(log_.Lines().size());
  shownGeneration = log_.Generation();
}

void TForm5::SetTextColour(const QColor& c) {
  QPalette p = Memo1->palette();
  p.setColor(QPalette::Text, c);
  Memo1->setPalette(p);
}

void TForm5::SetLiveCaption() {
  const bool on = !armed_ || armed_();
  setWindowTitle(on ? "Event log - Real Time" : "Event log - Real Time( Paused )");
  SetTextColour(on ? palette().color(QPalette::Active, QPalette::WindowText)
                   : palette().color(QPalette::Disabled, QPalette::Text));
}

void TForm5::ShowLines(const std::vector<std::string>& lines) {
  Memo1->setPlainText(JoinLines(lines, 0, lines.size()));
  Memo1->moveCursor(QTextCursor::End);
  Memo1->ensureCursorVisible();
}

// The view takes the whole list in one piece: no message processing between
// lines, so no timer tick or polling cycle can run half-way through a fill.
void TForm5::FillAll() {
  shownCount = static_cast<int>(log_.Lines().size());
  shownGeneration = log_.Generation();
  ShowLines(log_.Lines());
}

void TForm5::CentreOnScreen() {
  QScreen* s = screen();
  if (!s) return;
  const QRect area = s->availableGeometry();
  move(area.center() - QPoint(width() / 2, height() / 2));
}

void TForm5::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  if (e->spontaneous()) return;  // restored from minimised: nothing starts anew
  CentreOnScreen();
  live_ = true;
  SetLiveCaption();
  Timer1->start();
  if (pollRunning_ && pollRunning_()) {
    // The first tick after the cycle fills the view.
    Memo1->clear();
    shownCount = 0;
    shownGeneration = log_.Generation();
  } else {
    FillAll();
  }
}

void TForm5::hideEvent(QHideEvent* e) {
  QDialog::hideEvent(e);
  if (!e->spontaneous()) Timer1->stop();
}

void TForm5::Tick() {
  if (!live_) return;
  SetLiveCaption();
  if (pollRunning_ && pollRunning_()) return;
  const std::vector<std::string>& lines = log_.Lines();
  const int count = static_cast<int>(lines.size());
  if (log_.Generation() != shownGeneration || count < shownCount) {
    // A new day's list (or the day's file loaded anew): show it from the top.
    FillAll();
    return;
  }
  if (shownCount < count) {
    Memo1->appendPlainText(JoinLines(lines, static_cast<size_t>(shownCount), lines.size()));
    shownCount = count;
  }
}

void TForm5::RealTimeLog() {
  Timer1->stop();
  live_ = true;
  SetLiveCaption();
  FillAll();
  Timer1->start();
}

void TForm5::ViewLogFile() {
  const bool wasLive = live_ && Timer1->isActive();
  Timer1->stop();
  const QString path = chooseFile ? chooseFile() : QString();
  if (path.isEmpty()) {
    // Nothing picked: the live view goes on as it was.
    if (wasLive) Timer1->start();
    return;
  }
  std::vector<std::string> lines;
  if (!EventLog::ReadLines(path.toStdString(), lines)) {
    QMessageBox::warning(this, windowTitle(),
                         QString("Cannot open file \"%1\".").arg(QDir::toNativeSeparators(path)));
    if (wasLive) Timer1->start();
    return;
  }
  live_ = false;
  ShowLines(lines);
  // A file is shown in the plain text colour; grey means a paused live view.
  SetTextColour(palette().color(QPalette::Active, QPalette::WindowText));
  setWindowTitle("Event log - " + QFileInfo(path).fileName());
}

}  // namespace zz
