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

class EmailPage;
class FirmwarePage;
class ScanControls;
class SetupPage;
class SmartAttributePage;

// A picture that acts as a button.
class ImageButton final : public QLabel {
  Q_OBJECT
 public:
  explicit ImageButton(const QString& name, QWidget* parent = nullptr);
  // A highlighted picture keeps its colours while the button is disabled
  // (the current page's button, when no enclosure is listed); any other
  // disabled picture is drawn greyed.
  void SetHighlighted(bool on);
  bool highlighted() const { return highlighted_; }
 signals:
  void clicked();

 protected:
  void mousePressEvent(QMouseEvent* e) override;
  void paintEvent(QPaintEvent* e) override;

 private:
  bool highlighted_ = false;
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
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  void BuildStatusPage(QWidget* page);
  void BuildOtherPages();
  void ApplySkin();
  // The background picture at the central widget's size.
  void UpdateBackground();
  void OnCommitData(QSessionManager& manager);

  Core& core_;
  QStackedWidget* pages_ = nullptr;
  std::array<ImageButton*, 6> pageButtons_{};
  std::array<QLabel*, 5> panels_{};
  QLabel* detectText_ = nullptr;
  QCheckBox* selector_[2] = {nullptr, nullptr};
  ImageButton* tabs_[2] = {nullptr, nullptr};
  ImageButton* logButton_ = nullptr;
  QLabel* disk_[2] = {nullptr, nullptr};
  QFrame* environmentPanel_ = nullptr;
  // "Buzzer Mute", "Auto Scan" and the two scan buttons (HyBrid variant).
  ScanControls* scanControls_ = nullptr;
  SetupPage* setupPage_ = nullptr;
  SmartAttributePage* smartPage_ = nullptr;
  FirmwarePage* firmwarePage_ = nullptr;
  QLabel* modeLabel_ = nullptr;
  QLabel* systemCapacityLabel_ = nullptr;
  QLabel* capacityLabel_[2] = {nullptr, nullptr};
  QLabel* modelLabel_[2] = {nullptr, nullptr};
  QLabel* centreText_ = nullptr;
  QLabel* firmwareVersionLabel_ = nullptr;
  QLabel* fanRpmLabel_ = nullptr;
  QLabel* temperatureLabel_ = nullptr;
  QLabel* productLabel_ = nullptr;
  int shownDiskLook_[2] = {-1, -1};
  EmailPage* emailPage_ = nullptr;
  // The icon of the box showMessage is showing (the core's message kind).
  MessageKind messageKind_ = MessageKind::Information;
};

}  // namespace zz
