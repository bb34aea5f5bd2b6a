/*
 * Builds and redraws the SMART attribute page from a SmartService's view: two disk tab images, a
 * title, a one-row heading grid above a scrolling attribute grid with the same columns, a verdict
 * label and a refresh label. Clicks on tabs and cells, and a double-click on the refresh label, go
 * to the service. Sync copies service_->view and the core's locked-enclosure state into the
 * widgets, touching each one only when its value changed. FillGrid rebuilds the rows only when the
 * cell texts or row colours differ from what was drawn last. With a null service the page is
 * built, but Sync returns at once.
 */
#include "ui/smart_page.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMouseEvent>
#include <QTableWidget>
#include <QVBoxLayout>

#include "app/core.h"
#include "smart/service.h"
#include "ui/art.h"
#include "ui/main_window.h"

namespace zz {

namespace {

QColor ToColor(Rgb c) { return QColor(c.r, c.g, c.b); }

// A grid of the attribute grid's geometry: six fixed columns, rows of 16
// pixels, no headers of its own, black lines.
QTableWidget* MakeGrid(QWidget* parent, const char* name, int rows) {
  // The column count comes from kSmartColumnWidths, so the heading grid and the attribute grid
  // always have the same columns.
  auto* g = new QTableWidget(rows, static_cast<int>(kSmartColumnWidths.size()), parent);
  g->setObjectName(name);
  g->horizontalHeader()->setVisible(false);
  g->verticalHeader()->setVisible(false);
  // Setting the minimum as well lets rows be exactly kSmartRowHeight even if that is below the
  // header's own minimum.
  g->verticalHeader()->setMinimumSectionSize(kSmartRowHeight);
  g->verticalHeader()->setDefaultSectionSize(kSmartRowHeight);
  g->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  g->horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  // A minimum of 1 lets each column take its exact width from kSmartColumnWidths.
  g->horizontalHeader()->setMinimumSectionSize(1);
  for (size_t c = 0; c < kSmartColumnWidths.size(); ++c)
    g->setColumnWidth(static_cast<int>(c), kSmartColumnWidths[c]);
  g->setEditTriggers(QAbstractItemView::NoEditTriggers);
  g->setSelectionMode(QAbstractItemView::SingleSelection);
  g->setSelectionBehavior(QAbstractItemView::SelectItems);
  g->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  g->setWordWrap(false);
  g->setShowGrid(true);
  g->setTextElideMode(Qt::ElideNone);  // a long name is cut at the line, as in a plain grid
  // A small condensed face: twelve hexadecimal digits fit the 75 pixels of
  // the raw value column.
  QFont font = g->font();
  font.setFamilies({QStringLiteral("DejaVu Sans Condensed"), QStringLiteral("Liberation Sans Narrow"),
                    QStringLiteral("Arial Narrow"), QStringLiteral("Sans Serif")});
  font.setPixelSize(10);
  g->setFont(font);
  // Only the lines: an item rule would replace the rows' own colours.
  g->setStyleSheet(QStringLiteral("QTableWidget { gridline-color: black; }"));
  // The width is both frames plus every column width plus one pixel, so all six columns fit with
  // the horizontal scroll bar turned off.
  int width = 2 * g->frameWidth();
  for (int w : kSmartColumnWidths) width += w;
  g->setFixedWidth(width + 1);
  return g;
}

}  // namespace

SmartAttributePage::SmartAttributePage(Core& core, SmartService* service, QWidget* parent)
    : QWidget(parent), core_(core), service_(service) {
  setObjectName("TabSheet_SMART");
  auto* v = new QVBoxLayout(this);
  v->setSpacing(6);

  auto* tabs = new QHBoxLayout;
  for (int d = 0; d < 2; ++d) {
    tabs_[d] = new ImageButton(d == 0 ? "SmartTabHDD1" : "SmartTabHDD2", this);
    tabs_[d]->setPixmap(art::DiskTab(d, d == 0));
    tabs_[d]->setToolTip(d == 0 ? "HDD1" : "HDD2");
    connect(tabs_[d], &ImageButton::clicked, this, [this, d] { SelectDisk(d); });
    tabs->addWidget(tabs_[d]);
  }
  tabs->addStretch(1);
  v->addLayout(tabs);

  title_ = new QLabel(this);
  title_->setObjectName("SmartTitle");
  title_->setStyleSheet("font-size: 12pt; font-weight: bold;");
  v->addWidget(title_);

  // The headings sit in a grid of their own, so they stay in view while the
  // attribute grid scrolls.
  header_ = MakeGrid(this, "SmartHeaderGrid", 1);
  header_->setSelectionMode(QAbstractItemView::NoSelection);
  header_->setFocusPolicy(Qt::NoFocus);
  header_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // The heading grid holds one row: its height is one row, both frames and one pixel.
  header_->setFixedHeight(kSmartRowHeight + 2 * header_->frameWidth() + 1);
  for (size_t c = 0; c < kSmartHeaderTexts.size(); ++c) {
    auto* item = new QTableWidgetItem(QString::fromLatin1(kSmartHeaderTexts[c]));
    item->setTextAlignment(Qt::AlignCenter);
    // Enabled but not selectable, so headings cannot be picked.
    item->setFlags(Qt::ItemIsEnabled);
    header_->setItem(0, static_cast<int>(c), item);
  }
  // Starts with no rows; FillGrid sets the count from the view.
  grid_ = MakeGrid(this, "StringGrid3", 0);
  grid_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  // Room for a scroll bar beside the six columns.
  grid_->setFixedWidth(grid_->width() + 18);
  header_->setFixedWidth(grid_->width());
  grid_->setVisible(false);
  connect(grid_, &QTableWidget::currentCellChanged, this,
          [this](int row, int column, int, int) { CellSelected(row, column); });
  // cellClicked also catches a click on the cell that is already current.
  connect(grid_, &QTableWidget::cellClicked, this, [this](int row, int column) { CellSelected(row, column); });
  auto* grids = new QVBoxLayout;
  grids->setSpacing(2);
  grids->addWidget(header_);
  grids->addWidget(grid_, 1);
  v->addLayout(grids, 1);

  auto* bottom = new QHBoxLayout;
  verdict_ = new QLabel(this);
  verdict_->setObjectName("SmartVerdict");
  refresh_ = new QLabel(this);
  refresh_->setObjectName("SmartRefresh");
  refresh_->setToolTip("Double-click to save the SMART data of Device1 to files");
  // Double-clicks on this label reach eventFilter.
  refresh_->installEventFilter(this);
  bottom->addWidget(verdict_);
  bottom->addSpacing(16);
  bottom->addWidget(refresh_);
  bottom->addStretch(1);
  v->addLayout(bottom);
  Sync();
}

bool SmartAttributePage::eventFilter(QObject* watched, QEvent* e) {
  // The double-click is handled and consumed only when there is a service; every other event goes
  // on as normal.
  if (watched == refresh_ && e->type() == QEvent::MouseButtonDblClick && service_) {
    service_->Dump();
    return true;
  }
  return QWidget::eventFilter(watched, e);
}

void SmartAttributePage::SelectDisk(int disk) {
  // Inert while an enclosure is locked (the service refuses).
  if (service_) service_->SelectDisk(disk);
}

void SmartAttributePage::CellSelected(int row, int column) {
  // Row or column is -1 when the current cell is cleared.
  if (!service_ || row < 0 || column < 0) return;
  grid_->setToolTip(QString::fromStdString(service_->CellSelected(row, column)));
}

void SmartAttributePage::FillGrid() {
  // Reads service_ without a check: this is called only from Sync after its null check.
  const SmartViewState& view = service_->view;
  std::vector<std::string> cells;
  for (const SmartRow& r : view.rows) {
    for (const std::string& c : r.Cells()) cells.push_back(c);
    // Adds each row's colour as six hex digits after its cells, so a change of colour alone also
    // redraws; red (255, 0, 0) adds "ff0000".
    cells.push_back(QString::asprintf("%02x%02x%02x", r.color.r, r.color.g, r.color.b).toStdString());
  }
  // An unchanged view leaves the grid as it is, so the selection and scroll position stay.
  if (cells == shownCells_) return;
  shownCells_ = cells;
  // The rows change as a whole; the selection is not a user's click.
  const QSignalBlocker block(grid_);
  const int rows = static_cast<int>(view.rows.size());
  // The current cell is read before setRowCount, which can drop it.
  const int keepRow = grid_->currentRow(), keepColumn = grid_->currentColumn();
  grid_->setRowCount(rows);
  for (int r = 0; r < rows; ++r) {
    const SmartRow& row = view.rows[static_cast<size_t>(r)];
    const auto texts = row.Cells();
    for (int c = 0; c < static_cast<int>(texts.size()); ++c) {
      QTableWidgetItem* item = grid_->item(r, c);
      // Existing items are reused; new ones are created only for cells that have none yet.
      if (!item) {
        item = new QTableWidgetItem;
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        grid_->setItem(r, c, item);
      }
      item->setText(QString::fromStdString(texts[static_cast<size_t>(c)]));
      item->setTextAlignment(c == kSmartNameColumn ? (Qt::AlignLeft | Qt::AlignTop) : Qt::AlignCenter);
      item->setBackground(ToColor(row.color));
      item->setForeground(Qt::black);
    }
    grid_->setRowHeight(r, kSmartRowHeight);
  }
  // Restores the earlier cell if its row still exists; a column of -1 becomes 0.
  if (keepRow >= 0 && keepRow < rows) grid_->setCurrentCell(keepRow, std::max(keepColumn, 0));
}

void SmartAttributePage::Sync() {
  if (!service_) return;
  const SmartViewState& view = service_->view;
  const bool locked = core_.state.LockedEnclosure != kNoLock;
  for (int d = 0; d < 2; ++d) {
    const bool on = view.tabHighlighted[static_cast<size_t>(d)];
    // The "zzhl" property records which tab image is set, 1 for highlighted and 2 for plain; an
    // unset property reads 0, so the first Sync always sets the image.
    if (tabs_[d]->property("zzhl").toInt() != (on ? 1 : 2)) {
      tabs_[d]->setPixmap(art::DiskTab(d, on));
      tabs_[d]->setProperty("zzhl", on ? 1 : 2);
    }
    tabs_[d]->SetHighlighted(on);
    // The tabs, grid and refresh label are disabled while any enclosure is locked.
    tabs_[d]->setEnabled(!locked);
  }
  const QString title = QString::fromStdString(view.title);
  if (title_->text() != title) title_->setText(title);
  grid_->setEnabled(!locked);
  // Changes visibility only when it differs from the view.
  if (grid_->isHidden() == view.gridVisible) grid_->setVisible(view.gridVisible);
  FillGrid();
  const QString verdict = QString::fromStdString(view.verdictText);
  if (verdict_->text() != verdict) verdict_->setText(verdict);
  // The verdict colour goes into the style sheet as a #rrggbb name, and the sheet is replaced only
  // when it differs.
  const QString css = QStringLiteral("font-weight: bold; font-size: 11pt; color: %1;").arg(ToColor(view.verdictColor).name());
  if (verdict_->styleSheet() != css) verdict_->setStyleSheet(css);
  const QString refresh = QString::fromStdString(view.refreshLabel);
  if (refresh_->text() != refresh) refresh_->setText(refresh);
  refresh_->setEnabled(!locked);

  // The first showing after the grid was hidden (or ever): the first cell
  // is selected and the grid takes the keyboard focus, once.
  if (view.selectFirstCell && view.gridVisible && grid_->rowCount() > 0) {
    // Clears the view's flag, so the first cell is selected and focused only once until the
    // service sets the flag again.
    service_->view.selectFirstCell = false;
    grid_->setCurrentCell(0, 0);
    grid_->setFocus(Qt::OtherFocusReason);
  }
}

}  // namespace zz
