// The Status page's plot of the last 24 hours of the selected enclosure:
// temperature (left axis) and fan speed (right axis) from the recorded
// history, alarm periods shaded, member events marked by vertical lines.
// Fed from a record list (tests), or following the core (Follow).
#pragma once

#include <QWidget>
#include <cstdint>
#include <vector>

#include "monitor/history.h"

class QChart;
class QChartView;
class QLabel;

namespace zz {

class Core;

class HistoryPlot final : public QWidget {
  Q_OBJECT
 public:
  static constexpr int64_t kSpanSeconds = 24 * 3600;
  // Samples are averaged per minute; a gap longer than this breaks the line.
  static constexpr int64_t kBucketSeconds = 60;
  static constexpr int64_t kGapSeconds = 180;

  explicit HistoryPlot(QWidget* parent = nullptr);

  // Draws the records of enclosure drive `drive` in [now - 24 h, now].
  void Show(const std::vector<HistoryRecord>& records, int drive, int64_t now);
  // Redraws from the core's history on every change of the core, at most
  // once a minute unless the selected enclosure changed.
  void Follow(Core& core);

  // What the last Show drew.
  int plottedPoints() const { return points_; }
  int alarmPeriods() const { return alarms_; }
  int eventMarks() const { return events_; }
  QChart* chart() const { return chart_; }

 private:
  void Refresh(Core& core);

  QChartView* view_ = nullptr;
  QChart* chart_ = nullptr;
  QLabel* empty_ = nullptr;
  int points_ = 0, alarms_ = 0, events_ = 0;
  int shownDrive_ = -1;
  int64_t shownAt_ = 0;
  size_t shownRecords_ = 0;
};

}  // namespace zz
