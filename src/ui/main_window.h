// The main window.  It mirrors the application core's state into widgets
// and turns clicks into core calls.  Each widget is a member named for what
// it is; its Qt objectName is the name tests and accessibility tools look
// up (see DEVELOPERS.md).
#pragma once

#include <QLabel>
#include <QMainWindow>
#include <array>
#include <functional>

#include "app/core.h"

class QCheckBox;
class QPushButton;
class QStackedWidget;
class QTableWidget;
class QFrame;
class QSessionManager;

namespace zz {

// A picture that acts as a button.
class ImageButton final : public QLabel {
  Q_OBJECT
 public:
  explicit ImageButton(const QString& name, QWidget* parent = nullptr);
 signals:
  void clicked();

 protected:
  void mousePressEvent(QMouseEvent* e) override;
};

class MainWindow final : public QMainWindow {
  Q_OBJECT

 public:
  explicit MainWindow(Core& core, QWidget* parent = nullptr);

  // Applies the core's state to the widgets.
  void Sync();
  // Opens the event log window (installed by the application).
  std::function<void()> openEventLog;
  // Shows an information box; tests replace it to keep the run unattended.
  std::function<void(const QString& caption, const QString& text)> showMessage;

 protected:
  void closeEvent(QCloseEvent* e) override;

 private:
  void BuildStatusPage(QWidget* page);
  void BuildOtherPages();
  void ApplySkin();
  void OnCommitData(QSessionManager& manager);

  Core& core_;
  QStackedWidget* pages_ = nullptr;
  std::array<ImageButton*, 6> pageButtons_{};
  std::array<QLabel*, 5> panels_{};
  QLabel* detectText_ = nullptr;
  QCheckBox* selector_[2] = {nullptr, nullptr};
  ImageButton* tabs_[2] = {nullptr, nullptr};
  QLabel* fwTabs_[2] = {nullptr, nullptr};
  ImageButton* logButton_ = nullptr;
  QLabel* disk_[2] = {nullptr, nullptr};
  QFrame* environmentPanel_ = nullptr;
  QCheckBox* buzzerMuteSwitch_ = nullptr;
  QCheckBox* autoScanSwitch_ = nullptr;
  QPushButton* hdd1ScanButton_ = nullptr;
  QPushButton* hdd2ScanButton_ = nullptr;
  QTableWidget* smartGrid_ = nullptr;
  QLabel* modeLabel_ = nullptr;
  QLabel* systemCapacityLabel_ = nullptr;
  QLabel* capacityLabel_[2] = {nullptr, nullptr};
  QLabel* modelLabel_[2] = {nullptr, nullptr};
  QLabel* centreText_ = nullptr;
  QLabel* firmwareVersionLabel_ = nullptr;
  QLabel* fanRpmLabel_ = nullptr;
  QLabel* temperatureLabel_ = nullptr;
  QLabel* productLabel_ = nullptr;
  QPushButton* loadButton_ = nullptr;
  QPushButton* upgradeButton_ = nullptr;
  int shownDiskLook_[2] = {-1, -1};
  // The icon of the box showMessage is showing (the core's message kind).
  MessageKind messageKind_ = MessageKind::Information;
};

}  // namespace zz
