// The event log window: the live view and its refresh, the paused caption,
// the refill after a day change and the view of an earlier file.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "ui/event_log_window.h"

namespace zz {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

WallTime LocalTime(int y, int mo, int d, int h, int mi, int s) {
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  tm.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

Lines ViewLines(const QPlainTextEdit* memo) {
  const QString text = memo->toPlainText();
  Lines out;
  if (text.isEmpty()) return out;
  for (const QString& l : text.split(QLatin1Char('\n'))) out.push_back(l.toStdString());
  return out;
}

EnclosureStatus TwoDisks() {
  EnclosureStatus st;
  uint8_t* b = st.bytes.data();
  b[57] = 1;
  ToAta(b + 58, 20, "WD-WCC6Y0KXT7ZA1234");
  ToAta(b + 78, 20, "ZFL0ABCD");
  st.setArrayCapacity(1953525168);
  b[104] = 0x22;
  ToAta(b + 256, 40, "WDC WD10EZEX-08WN4A0");
  PutLe(b + 296, 6, 1953525168);
  ToAta(b + 302, 40, "ST2000DM008-2FR102");
  PutLe(b + 342, 6, 3907029168);
  return st;
}

class EventLogWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "zz_event_log_window_XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    log_ = std::make_unique<EventLog>(dir_.string(), clock_);
    clock_.SetWall(LocalTime(2016, 7, 7, 23, 50, 0));
    // The start-up pass: start line, one device block, separator.
    Pass(true);
  }
  void TearDown() override {
    window_.reset();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // One event pass the way the polling cycle writes it.
  void Pass(bool startup) {
    const WallTime now = clock_.WallNow();
    if (log_->OpenDayLog(now, startup, "ZAVI ZAR v0.50.11-2", listChanged_, pending_)) {
      log_->WriteDeviceBlock(0, TwoDisks(), info_);
      log_->AddSeparator();
    }
    log_->SaveDayLog(now);
  }
  void AddEvent(LogEvent e) {
    log_->AddEventLine(e, 0, 0, TwoDisks(), log_->Timestamp(clock_.WallNow()));
  }

  EventLogWindow& Window() {
    if (!window_)
      window_ = std::make_unique<EventLogWindow>(
          *log_, [this] { return armed_; }, [this] { return pollRunning_; });
    return *window_;
  }
  QPlainTextEdit* Memo() { return Window().findChild<QPlainTextEdit*>("Memo1"); }
  QTimer* Timer() { return Window().findChild<QTimer*>("Timer1"); }
  void Show() {
    Window().show();
    QApplication::processEvents();
  }

  fs::path dir_;
  ManualClock clock_;
  std::unique_ptr<EventLog> log_;
  ControllerInfo info_;
  bool listChanged_ = false;
  Lines pending_;
  bool armed_ = true;
  bool pollRunning_ = false;
  std::unique_ptr<EventLogWindow> window_;
};

TEST_F(EventLogWindowTest, CreatedEmptyWithItsParts) {
  EventLogWindow& w = Window();
  EXPECT_EQ(w.windowTitle(), "Event Log");
  ASSERT_NE(Memo(), nullptr);
  EXPECT_TRUE(Memo()->isReadOnly());
  EXPECT_EQ(Memo()->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
  EXPECT_TRUE(ViewLines(Memo()).empty());
  EXPECT_EQ(w.ShownCount(), static_cast<int>(log_->Lines().size()));

  auto* b1 = w.findChild<QPushButton*>("Button1");
  auto* b2 = w.findChild<QPushButton*>("Button2");
  ASSERT_NE(b1, nullptr);
  ASSERT_NE(b2, nullptr);
  EXPECT_EQ(b1->text(), "Real Time Log");
  EXPECT_EQ(b2->text(), "View Log File");
  ASSERT_NE(Timer(), nullptr);
  EXPECT_EQ(Timer()->interval(), 1000);
  EXPECT_FALSE(Timer()->isActive());
  EXPECT_STREQ(EventLogWindow::kLogFileFilter, "Log File (*.log);;All File (*)");
}

TEST_F(EventLogWindowTest, ShownFillsTheViewAndStartsTheTimer) {
  Show();
  EXPECT_EQ(Window().windowTitle(), "Event log - Real Time");
  EXPECT_EQ(ViewLines(Memo()), log_->Lines());
  EXPECT_EQ(Window().ShownCount(), static_cast<int>(log_->Lines().size()));
  EXPECT_TRUE(Timer()->isActive());
  EXPECT_EQ(Memo()->palette().color(QPalette::Text),
            Window().palette().color(QPalette::Active, QPalette::WindowText));

  Window().hide();  // closing stops the refresh
  EXPECT_FALSE(Timer()->isActive());
}

TEST_F(EventLogWindowTest, NewLineAppearsOnTheNextTick) {
  Show();
  clock_.Advance(5000);
  Pass(false);
  AddEvent(LogEvent::MemberRemoved);
  AddEvent(LogEvent::BothMembersOk);
  log_->SaveDayLog(clock_.WallNow());
  EXPECT_NE(ViewLines(Memo()), log_->Lines());

  Window().Tick();
  EXPECT_EQ(ViewLines(Memo()), log_->Lines());
  EXPECT_EQ(Window().ShownCount(), static_cast<int>(log_->Lines().size()));

  // A tick with nothing new changes nothing.
  Window().Tick();
  EXPECT_EQ(ViewLines(Memo()), log_->Lines());
}

TEST_F(EventLogWindowTest, TimerDrivesTheRefresh) {
  Show();
  AddEvent(LogEvent::MemberInserted);
  // refreshTimer_ itself picks the line up about a second later.
  QElapsedTimer waited;
  waited.start();
  while (ViewLines(Memo()) != log_->Lines() && waited.elapsed() < 5000)
    QApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
  EXPECT_EQ(ViewLines(Memo()), log_->Lines());
  EXPECT_GE(waited.elapsed(), 500);  // by the timer, not at once
}

TEST_F(EventLogWindowTest, NothingIsReadWhilePollingReadsTheController) {
  Show();
  const Lines before = ViewLines(Memo());
  pollRunning_ = true;
  armed_ = false;
  AddEvent(LogEvent::MemberRemoved);
  Window().Tick();
  EXPECT_EQ(ViewLines(Memo()), before);
  // The caption still follows the armed state.
  EXPECT_EQ(Window().windowTitle(), "Event log - Real Time( Paused )");

  pollRunning_ = false;
  Window().Tick();
  EXPECT_EQ(ViewLines(Memo()), log_->Lines());
}

TEST_F(EventLogWindowTest, ShownDuringACycleFillsOnTheFirstTickAfterIt) {
  pollRunning_ = true;
  Show();
  EXPECT_EQ(Window().ShownCount(), 0);
  EXPECT_TRUE(ViewLines(Memo()).empty());
  pollRunning_ = false;
  Window().Tick();
  EXPECT_EQ(ViewLines(Memo()), log_->Lines());
}

TEST_F(EventLogWindowTest, PausedCaptionAndGreyText) {
  armed_ = false;
  Show();
  EXPECT_EQ(Window().windowTitle(), "Event log - Real Time( Paused )");
  const QColor grey = Window().palette().color(QPalette::Disabled, QPalette::Text);
  const QColor normal = Window().palette().color(QPalette::Active, QPalette::WindowText);
  ASSERT_NE(grey, normal);
  EXPECT_EQ(Memo()->palette().color(QPalette::Text), grey);

  armed_ = true;
  Window().Tick();
  EXPECT_EQ(Window().windowTitle(), "Event log - Real Time");
  EXPECT_EQ(Memo()->palette().color(QPalette::Text), normal);
}

// After midnight the log holds the new day's lines only; the view shows
// exactly those, whether the new day has fewer lines than the view or more.
class EventLogWindowDayChange : public EventLogWindowTest, public ::testing::WithParamInterface<int> {};

TEST_P(EventLogWindowDayChange, EmptiesAndRefills) {
  for (int i = 0; i < GetParam(); ++i) AddEvent(LogEvent::ProgressRebuild);
  Show();
  ASSERT_EQ(ViewLines(Memo()), log_->Lines());
  const size_t beforeMidnight = log_->Lines().size();

  clock_.Advance(15 * 60 * 1000);  // 00:05 the next day
  Pass(false);
  AddEvent(LogEvent::BothMembersOk);
  AddEvent(LogEvent::MemberRemoved);
  ASSERT_EQ(log_->Lines().front(), EventLog::Separator());
  ASSERT_EQ(log_->Lines().size() < beforeMidnight, GetParam() > 0);

  Window().Tick();
  EXPECT_EQ(ViewLines(Memo()), log_->Lines());
  EXPECT_EQ(Window().ShownCount(), static_cast<int>(log_->Lines().size()));
}

// 6 extra lines: the new day has fewer lines than the view; none: more.
INSTANTIATE_TEST_SUITE_P(NewDay, EventLogWindowDayChange, ::testing::Values(6, 0));

TEST_F(EventLogWindowTest, ViewLogFileShowsThePickedFile) {
  const fs::path earlier = dir_ / "160101.log";
  {
    std::ofstream out(earlier, std::ios::binary);
    out << "Device1 information :\r\nD1 HDD1 OK, HDD2 OK, 2016-01-01 10:00:00\r\n";
  }
  Show();
  const QString picked = QString::fromStdString(earlier.string());
  int asked = 0;
  Window().chooseFile = [&] {
    ++asked;
    return picked;
  };
  Window().ViewLogFile();
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(Window().windowTitle(), "Event log - 160101.log");
  EXPECT_EQ(ViewLines(Memo()),
            (Lines{"Device1 information :", "D1 HDD1 OK, HDD2 OK, 2016-01-01 10:00:00"}));
  EXPECT_FALSE(Timer()->isActive());

  // The live log goes on growing; the file stays in view until Real Time Log.
  AddEvent(LogEvent::MemberRemoved);
  Window().Tick();
  EXPECT_EQ(Window().windowTitle(), "Event log - 160101.log");
  EXPECT_EQ(ViewLines(Memo()).size(), 2u);

  Window().findChild<QPushButton*>("Button1")->click();
  EXPECT_EQ(Window().windowTitle(), "Event log - Real Time");
  EXPECT_EQ(ViewLines(Memo()), log_->Lines());
  EXPECT_TRUE(Timer()->isActive());
}

TEST_F(EventLogWindowTest, PickingNothingKeepsTheView) {
  Show();
  const Lines before = ViewLines(Memo());
  Window().chooseFile = [] { return QString(); };
  Window().ViewLogFile();
  EXPECT_EQ(ViewLines(Memo()), before);
  EXPECT_EQ(Window().windowTitle(), "Event log - Real Time");
  // The live view keeps refreshing rather than freezing under its caption.
  EXPECT_TRUE(Timer()->isActive());
}

TEST(LocaleTimestamp, ShortDateBlankLongTimeOfTheLocalTime) {
  const std::string ts = LocaleTimestamp(LocalTime(2016, 7, 7, 9, 5, 3));
  const QLocale locale = QLocale::system();
  const std::string date = locale.toString(QDate(2016, 7, 7), QLocale::ShortFormat).toStdString();
  ASSERT_GT(ts.size(), date.size() + 1);
  EXPECT_EQ(ts.substr(0, date.size() + 1), date + " ");
  // The long time without the zone name: a log line carries local wall time.
  const std::string time = ts.substr(date.size() + 1);
  EXPECT_NE(time.find('9'), std::string::npos);
  EXPECT_NE(time.find("05"), std::string::npos);
  EXPECT_NE(time.find("03"), std::string::npos);
  EXPECT_EQ(time.find("UTC"), std::string::npos);
  EXPECT_EQ(time, time.substr(0, time.find_last_not_of(' ') + 1));
}

}  // namespace
}  // namespace zz

namespace zz {
namespace {

// The live view follows new lines as terminals do: while it shows the end,
// every refresh scrolls to the new end; once the user scrolled up, it stays
// where the user put it.  Its text never ends in an empty line.
TEST_F(EventLogWindowTest, LiveViewFollowsTheEndUnlessScrolledAway) {
  for (int i = 0; i < 120; ++i) AddEvent(LogEvent::ProgressRebuild);
  Window().resize(640, 300);
  Show();
  QScrollBar* bar = Memo()->verticalScrollBar();
  ASSERT_GT(bar->maximum(), 0);
  EXPECT_EQ(bar->value(), bar->maximum());

  for (int round = 0; round < 3; ++round) {
    AddEvent(LogEvent::MemberRemoved);
    const int before = bar->maximum();
    Window().Tick();
    QApplication::processEvents();
    EXPECT_GT(bar->maximum(), before) << round;
    EXPECT_EQ(bar->value(), bar->maximum()) << round;
    EXPECT_FALSE(Memo()->toPlainText().endsWith(QLatin1Char('\n'))) << round;
    EXPECT_EQ(ViewLines(Memo()), log_->Lines()) << round;
  }

  bar->setValue(bar->maximum() / 3);
  const int away = bar->value();
  AddEvent(LogEvent::MemberInserted);
  Window().Tick();
  QApplication::processEvents();
  EXPECT_EQ(bar->value(), away);
  EXPECT_EQ(ViewLines(Memo()), log_->Lines());

  // Back at the end, it follows again.
  bar->setValue(bar->maximum());
  AddEvent(LogEvent::MemberRemoved);
  Window().Tick();
  QApplication::processEvents();
  EXPECT_EQ(bar->value(), bar->maximum());
}

// Filled line by line from an empty view (opened during a cycle): no empty
// first or last line.
TEST_F(EventLogWindowTest, ViewFilledAfterACycleHasNoEmptyLines) {
  pollRunning_ = true;
  Show();
  pollRunning_ = false;
  clock_.Advance(5000);
  AddEvent(LogEvent::MemberRemoved);
  Window().Tick();
  const QString text = Memo()->toPlainText();
  EXPECT_FALSE(text.startsWith(QLatin1Char('\n')));
  EXPECT_FALSE(text.endsWith(QLatin1Char('\n')));
  EXPECT_EQ(ViewLines(Memo()), log_->Lines());
}

}  // namespace
}  // namespace zz
