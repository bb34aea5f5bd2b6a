// The Setup page of the HyBrid variant: the "Initialize" sub-page (the
// auto partition, with its warnings and progress panel) and the schedule
// sub-page ("Schedule Backup enable", the four periods, the period label),
// with the one Set button both share.  Everything it does is the HyBrid
// service's (core.hybrid()); the page draws the service's state and the
// core's progress panel and forwards the clicks.
#pragma once

#include <QWidget>
#include <array>

class QCheckBox;
class QFrame;
class QLabel;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QTabWidget;

namespace zz {

class Core;
class HybridService;

class SetupPage final : public QWidget {
  Q_OBJECT

 public:
  // `service` may be null (a core without its services): the page is then
  // drawn but does nothing.
  SetupPage(Core& core, HybridService* service, QWidget* parent = nullptr);

  // Draws the service's state.
  void Sync();

 private:
  void SubPageChosen(int index);

  Core& core_;
  HybridService* service_;
  bool syncing_ = false;
  QTabWidget* subPages_ = nullptr;
  QCheckBox* enableBox_ = nullptr;
  std::array<QRadioButton*, 4> periodButtons_{};
  QLabel* periodLabel_ = nullptr;
  QPushButton* setButton_ = nullptr;
  QFrame* progressPanel_ = nullptr;
  QLabel* progressLabel_ = nullptr;
  QLabel* progressCaption_ = nullptr;
  QProgressBar* progressBar_ = nullptr;
};

// The Status page's HyBrid controls: the "Buzzer Mute" and "Auto Scan"
// switches and the two scan buttons (HDD1 on port P0, HDD2 on port P1).
// Offered in the HyBrid variant while an enclosure is listed; the RAID
// variant keeps them hidden.
class ScanControls final : public QWidget {
  Q_OBJECT

 public:
  ScanControls(Core& core, HybridService* service, QWidget* parent = nullptr);
  void Sync();

 private:
  Core& core_;
  HybridService* service_;
  QCheckBox* buzzerMuteSwitch_ = nullptr;
  QCheckBox* autoScanSwitch_ = nullptr;
  std::array<QPushButton*, 2> scanButtons_{};
  // The caption a button was created with stays until a click or a redraw
  // gives it the scan's own.
  std::array<bool, 2> captionTaken_{};
};

}  // namespace zz
