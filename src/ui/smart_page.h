// The SMART page: the HDD1 / HDD2 tabs, the title, a header grid and the
// attribute grid of the shown member disk, its verdict and the refresh
// countdown.  Everything it does is the SMART service's (core.smart()); the
// page draws the service's view and forwards the clicks.
#pragma once

#include <QWidget>
#include <string>
#include <vector>

class QLabel;
class QTableWidget;

namespace zz {

class Core;
class ImageButton;
class SmartService;

class SmartAttributePage final : public QWidget {
  Q_OBJECT

 public:
  // `service` may be null (a core without its services): the page is then
  // drawn empty and does nothing.
  SmartAttributePage(Core& core, SmartService* service, QWidget* parent = nullptr);

  // Draws the service's view.
  void Sync();

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  void SelectDisk(int disk);
  void CellSelected(int row, int column);
  void FillGrid();

  Core& core_;
  SmartService* service_;
  ImageButton* tabs_[2] = {nullptr, nullptr};
  QLabel* title_ = nullptr;
  QTableWidget* header_ = nullptr;
  QTableWidget* grid_ = nullptr;
  QLabel* verdict_ = nullptr;
  QLabel* refresh_ = nullptr;
  // What the grid holds: the six cell texts and the colour of every row.
  std::vector<std::string> shownCells_;
};

}  // namespace zz
