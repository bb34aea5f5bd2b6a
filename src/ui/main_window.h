// The main window.  It mirrors the application core's state into widgets
// named as the rest of the program knows them (Notebook1, Image_Sts,
// Label18, CheckBox1, ...) and turns clicks into core calls.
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

class TForm1 final : public QMainWindow {
  Q_OBJECT

 public:
  explicit TForm1(Core& core, QWidget* parent = nullptr);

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
  QStackedWidget* notebook_ = nullptr;
  std::array<ImageButton*, 6> pageButtons_{};
  std::array<QLabel*, 5> panels_{};
  QLabel* staticText1_ = nullptr;
  QCheckBox* selector_[2] = {nullptr, nullptr};
  ImageButton* tabs_[2] = {nullptr, nullptr};
  QLabel* fwTabs_[2] = {nullptr, nullptr};
  ImageButton* logButton_ = nullptr;
  QLabel* disk_[2] = {nullptr, nullptr};
  QFrame* panel11_ = nullptr;
  QCheckBox* buzzer_ = nullptr;
  QCheckBox* autoScan_ = nullptr;
  QPushButton* button3_ = nullptr;
  QPushButton* button4_ = nullptr;
  QTableWidget* smartGrid_ = nullptr;
  int shownDiskLook_[2] = {-1, -1};
};

}  // namespace zz
