/*
 * Draws 24 hours of one drive's history as per-minute averages of temperature and fan speed, with
 * shaded alarm periods and dashed vertical lines for member events, on a chart stacked under a
 * label that shows instead when nothing was plotted. Show rebuilds everything on each call: it
 * drops the old series and axes, buckets the records by minute, derives the axis ranges from the
 * bucket averages, then adds alarm areas, line segments and event marks in that order. Follow
 * calls Refresh on every Core::changed, and Refresh calls Show only when a redraw is due.
 */
#include "ui/history_plot.h"

#include <QAreaSeries>
#include <QChart>
#include <QChartView>
#include <QDateTime>
#include <QDateTimeAxis>
#include <QLabel>
#include <QLegend>
#include <QLegendMarker>
#include <QLineSeries>
#include <QStackedLayout>
#include <QValueAxis>
#include <algorithm>
#include <map>

#include "app/core.h"
#include "app/desktop_feature.h"

namespace zz {

namespace {

// Only these three kinds count as a loss and get the dark red mark; every other marked kind is
// drawn green.
bool IsLoss(MonitorEventKind k) {
  return k == MonitorEventKind::MemberRemoved || k == MonitorEventKind::MemberFailed ||
         k == MonitorEventKind::DeviceRemoved;
}

// Holds sums, not averages: readers divide by n. A bucket only exists once a reading was added to
// it, so n is at least 1 and the division is defined.
struct Bucket {
  double celsius = 0, rpm = 0;
  int n = 0;
  bool alarm = false;
};

}  // namespace

// StackAll keeps the label and the chart view layered over each other rather than paging between
// them; the closing Show({}, -1, 0) draws the empty state with the "No history recorded" text.
HistoryPlot::HistoryPlot(QWidget* parent) : QWidget(parent) {
  setObjectName("HistoryPlot");
  setMinimumHeight(190);
  auto* stack = new QStackedLayout(this);
  stack->setStackingMode(QStackedLayout::StackAll);
  chart_ = new QChart;
  chart_->setMargins(QMargins(2, 2, 2, 2));
  chart_->setBackgroundRoundness(4);
  chart_->legend()->setAlignment(Qt::AlignBottom);
  QFont small = chart_->legend()->font();
  small.setPointSizeF(std::max(6.0, small.pointSizeF() - 1.5));
  chart_->legend()->setFont(small);
  view_ = new QChartView(chart_, this);
  view_->setRenderHint(QPainter::Antialiasing);
  empty_ = new QLabel(this);
  empty_->setObjectName("HistoryPlotEmpty");
  empty_->setAlignment(Qt::AlignCenter);
  empty_->setAttribute(Qt::WA_TransparentForMouseEvents);
  empty_->setStyleSheet("color: #4a5a6a;");
  stack->addWidget(empty_);
  stack->addWidget(view_);
  Show({}, -1, 0);
}

void HistoryPlot::Show(const std::vector<HistoryRecord>& records, int drive, int64_t now) {
  // removeAllSeries also deletes the series; removeAxis does not delete its axis, so each axis is
  // deleted by hand.
  chart_->removeAllSeries();
  for (QAbstractAxis* a : chart_->axes()) {
    chart_->removeAxis(a);
    delete a;
  }
  points_ = alarms_ = events_ = 0;
  // The window is [now - 86400, now], with both ends included by the filter below.
  const int64_t from = now - kSpanSeconds;

  // Per-minute averages; alarm = any alarm in the minute.
  std::map<int64_t, Bucket> buckets;
  std::vector<const HistoryRecord*> marks;
  for (const HistoryRecord& r : records) {
    if (r.drive != drive || r.time < from || r.time > now) continue;
    if (r.type == HistoryRecord::Type::Event) {
      // OverHeat and FanFail events get no mark; no event record ever enters a bucket.
      if (r.event != MonitorEventKind::OverHeat && r.event != MonitorEventKind::FanFail) marks.push_back(&r);
      continue;
    }
    // The key is rounded down to the minute, e.g. time 3725 goes into bucket 3720.
    Bucket& b = buckets[r.time / kBucketSeconds * kBucketSeconds];
    b.celsius += r.celsius;
    b.rpm += r.fanRpm;
    ++b.n;
    b.alarm = b.alarm || r.fanAlarm || r.temperatureAlarm;
  }

  auto* axisX = new QDateTimeAxis;
  axisX->setFormat("HH:mm");
  axisX->setTickCount(7);
  axisX->setRange(QDateTime::fromSecsSinceEpoch(from), QDateTime::fromSecsSinceEpoch(now));
  axisX->setTitleText("last 24 hours");
  auto* axisT = new QValueAxis;
  axisT->setTitleText("\u00B0C");
  axisT->setLabelFormat("%d");
  auto* axisF = new QValueAxis;
  axisF->setTitleText("rpm");
  axisF->setLabelFormat("%d");
  chart_->addAxis(axisX, Qt::AlignBottom);
  chart_->addAxis(axisT, Qt::AlignLeft);
  chart_->addAxis(axisF, Qt::AlignRight);

  double tMin = 1e9, tMax = -1e9, fMax = 0;
  for (const auto& [t, b] : buckets) {
    tMin = std::min(tMin, b.celsius / b.n);
    tMax = std::max(tMax, b.celsius / b.n);
    fMax = std::max(fMax, b.rpm / b.n);
  }
  // With no readings the temperature range falls back to 20..50, the same as quiet readings give.
  if (buckets.empty()) tMin = 20, tMax = 50;
  // The range always covers 20..50 with 5 °C of headroom, rounded out to tens: averages 34..41
  // give 20..50; averages -3..41 give -10..50; a top of 97 gives 20..110, whose span 90 is over 80
  // and not a multiple of 20, so highT becomes 120.
  const double lowT = std::floor(std::min(tMin - 5, 20.0) / 10) * 10;
  double highT = std::ceil(std::max(tMax + 5, 50.0) / 10) * 10;
  if ((highT - lowT) > 80 && static_cast<int>(highT - lowT) % 20 != 0) highT += 10;
  axisT->setRange(lowT, highT);
  // A tick every 10 °C (every 20 above a span of 80).
  const int tens = static_cast<int>((highT - lowT) / 10);
  // Span 80 gives tens 8 and 9 ticks; span 100 gives tens 10 and 6 ticks, one every 20.
  axisT->setTickCount(tens > 8 ? tens / 2 + 1 : tens + 1);
  // The fan axis tops out at 1.25 times the highest average, at least 1000, rounded up to 500: a
  // top average of 2600 gives 3250, then 3500.
  axisF->setRange(0, std::ceil(std::max(fMax * 1.25, 1000.0) / 500) * 500);
  // Each series is added to the chart before its axes are attached, as Qt Charts requires.
  auto attach = [&](QAbstractSeries* s, QAbstractAxis* y) {
    chart_->addSeries(s);
    s->attachAxis(axisX);
    s->attachAxis(y);
  };

  // Alarm periods first, so the lines draw over them.
  const QColor alarmColour(0xd3, 0x2f, 0x2f, 60);
  // alarmStart of -1 means no alarm period is open; last is the previous bucket's time.
  int64_t alarmStart = -1, last = -1;
  // The area runs the full height of the temperature axis; x values are milliseconds since the
  // epoch, as QDateTimeAxis expects.
  auto closeAlarm = [&](int64_t end) {
    if (alarmStart < 0) return;
    auto* upper = new QLineSeries;
    upper->append(alarmStart * 1000.0, highT);
    upper->append(end * 1000.0, highT);
    auto* lower = new QLineSeries;
    lower->append(alarmStart * 1000.0, lowT);
    lower->append(end * 1000.0, lowT);
    auto* area = new QAreaSeries(upper, lower);
    // The area does not own its boundary lines: hand them to it, so they go
    // when the chart deletes the area.
    upper->setParent(area);
    lower->setParent(area);
    area->setName("alarm");
    area->setColor(alarmColour);
    area->setBorderColor(alarmColour);
    attach(area, axisT);
    // Only the first alarm area keeps a legend entry.
    if (alarms_ > 0) chart_->legend()->markers(area).value(0)->setVisible(false);
    ++alarms_;
    alarmStart = -1;
  };
  for (const auto& [t, b] : buckets) {
    // Alarm buckets at 600 and 660 followed by a bucket at 900 (a gap of 240, over 180) close the
    // period at 720, the end of the last alarm minute; a bucket without alarm closes it the same
    // way.
    if (alarmStart >= 0 && (!b.alarm || t - last > kGapSeconds)) closeAlarm(last + kBucketSeconds);
    if (b.alarm && alarmStart < 0) alarmStart = t;
    last = t;
  }
  // Closes a period still open after the last bucket; does nothing when none is open, including
  // when there are no buckets.
  closeAlarm(last + kBucketSeconds);

  // The two lines, broken where no sample was taken for a while.
  const QColor tempColour(0xc6, 0x28, 0x28), fanColour(0x15, 0x65, 0xc0);
  QLineSeries* temp = nullptr;
  QLineSeries* fan = nullptr;
  bool first = true;
  last = -1;
  for (const auto& [t, b] : buckets) {
    // A new pair of series starts at the first bucket and after each gap: buckets 60 and 300 (gap
    // 240) break the line, 60 and 240 (gap 180) do not. Segments after the first hide their legend
    // markers, so the legend shows one temperature and one fan entry.
    if (!temp || t - last > kGapSeconds) {
      if (temp) first = false;
      temp = new QLineSeries;
      temp->setName("temperature");
      temp->setPen(QPen(tempColour, 2));
      fan = new QLineSeries;
      fan->setName("fan");
      fan->setPen(QPen(fanColour, 1.5));
      attach(temp, axisT);
      attach(fan, axisF);
      if (!first) {
        chart_->legend()->markers(temp).value(0)->setVisible(false);
        chart_->legend()->markers(fan).value(0)->setVisible(false);
      }
    }
    temp->append(t * 1000.0, b.celsius / b.n);
    fan->append(t * 1000.0, b.rpm / b.n);
    ++points_;
    last = t;
  }

  // Member events: a vertical line, dark red for a loss, green otherwise.
  bool legendLoss = false, legendOther = false;
  for (const HistoryRecord* e : marks) {
    const bool loss = IsLoss(e->event);
    auto* line = new QLineSeries;
    line->setName(loss ? "disk removed or failed" : "disk event");
    line->setPen(QPen(loss ? QColor(0x8e, 0x1b, 0x1b) : QColor(0x2e, 0x7d, 0x32), 2, Qt::DashLine));
    line->append(e->time * 1000.0, lowT);
    line->append(e->time * 1000.0, highT);
    attach(line, axisT);
    // The first loss mark and the first other mark each keep one legend entry; later marks of the
    // same kind hide theirs.
    bool& shown = loss ? legendLoss : legendOther;
    if (shown) chart_->legend()->markers(line).value(0)->setVisible(false);
    shown = true;
    ++events_;
  }

  // Alarm areas are not counted here, since they only come from buckets that also produced points.
  const bool nothing = points_ == 0 && events_ == 0;
  empty_->setText(drive < 0 ? QString("No history recorded") : QString("No readings in the last 24 hours"));
  empty_->setVisible(nothing);
  view_->setVisible(!nothing);
  if (nothing) empty_->raise();
}

void HistoryPlot::Follow(Core& core) {
  connect(&core, &Core::changed, this, [this, &core] { Refresh(core); });
  Refresh(core);
}

// History is null when the core has no DesktopFeature; the selection is clamped into [0, count -
// 1] before its drive is looked up.
void HistoryPlot::Refresh(Core& core) {
  auto* feature = core.Service<DesktopFeature>();
  History* history = feature ? feature->history() : nullptr;
  const int count = core.state.EnclosureCount;
  int drive = -1;
  if (count > 0) {
    const int sel = std::clamp(core.state.SelectedEnclosure, 0, count - 1);
    drive = DriveOf(core.state.entries[static_cast<size_t>(sel)]);
  }
  const int64_t now =
      std::chrono::duration_cast<std::chrono::seconds>(core.clock.WallNow().time_since_epoch()).count();
  const size_t records = history ? history->Records().size() : 0;
  // A redraw is due when the drive changed, when the record count changed and a minute has passed
  // (new records 30 s after a draw wait another 30 s), or after 15 minutes in any case, so the
  // 24-hour window keeps sliding without new records.
  const bool due = drive != shownDrive_ || (records != shownRecords_ && now - shownAt_ >= kBucketSeconds) ||
                   now - shownAt_ >= 15 * 60;
  if (!due) return;
  shownDrive_ = drive;
  shownAt_ = now;
  shownRecords_ = records;
  // No history or no enclosure draws the empty state with drive -1.
  if (!history || drive < 0) {
    Show({}, -1, now);
    return;
  }
  Show(history->Records(), drive, now);
}

}  // namespace zz
