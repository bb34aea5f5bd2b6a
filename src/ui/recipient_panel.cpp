/*
 * Builds a recipient panel over a string vector owned by the caller, plus two helpers that move
 * lines between a plain-text box and a string vector. The panel keeps only a reference to that
 * vector, so the vector must outlive the panel. Add and Remove change the vector through
 * AddRecipient and RemoveRecipient, then emit listChanged or formulaError. Refresh redraws every
 * grid row from the vector. Selecting or clicking a row copies its text into the entry field, so a
 * following Remove or Add acts on that text.
 */
#include "ui/recipient_panel.h"

#include <QGridLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>

#include "notify/notification_settings.h"

namespace zz {

RecipientPanel::RecipientPanel(std::vector<std::string>& list, const QString& prefix,
                               const QString& suffix, const QString& addText,
                               const QString& removeText, QWidget* parent)
    : QWidget(parent), list_(list) {
  setObjectName(prefix + "Recipients" + suffix);
  auto* g = new QGridLayout(this);
  g->setContentsMargins(0, 0, 0, 0);
  // The grid always has exactly kMaxRecipients rows and never grows; Refresh blanks the rows past
  // the end of the list.
  grid_ = new QTableWidget(kMaxRecipients, 1, this);
  grid_->setObjectName(prefix + "Grid" + suffix);
  grid_->horizontalHeader()->setVisible(false);
  grid_->horizontalHeader()->setStretchLastSection(true);
  grid_->verticalHeader()->setVisible(false);
  grid_->verticalHeader()->setDefaultSectionSize(20);
  grid_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  grid_->setSelectionBehavior(QAbstractItemView::SelectRows);
  grid_->setSelectionMode(QAbstractItemView::SingleSelection);
  grid_->setMinimumWidth(220);
  // The height fits every row at 20 pixels plus the frame on both sides and two spare pixels, so
  // no scroll bar is needed; ten rows with a 1-pixel frame give 200 + 2 + 2 = 204.
  grid_->setFixedHeight(kMaxRecipients * 20 + 2 * grid_->frameWidth() + 2);
  // Every row gets an empty item up front, so Refresh and the selection handlers can call item(r,
  // 0) without creating one.
  for (int r = 0; r < kMaxRecipients; ++r) grid_->setItem(r, 0, new QTableWidgetItem);
  entry_ = new QLineEdit(this);
  entry_->setObjectName(prefix + "Entry" + suffix);
  add_ = new QPushButton(addText, this);
  add_->setObjectName(prefix + "Add" + suffix);
  remove_ = new QPushButton(removeText, this);
  remove_->setObjectName(prefix + "Remove" + suffix);
  // Short texts ("+", "-") make small buttons; words keep their width.
  for (QPushButton* b : {add_, remove_})
    if (b->text().size() <= 1) b->setFixedWidth(36);
  g->setColumnStretch(0, 1);
  g->addWidget(grid_, 0, 0, 1, 3);
  g->addWidget(entry_, 1, 0);
  g->addWidget(add_, 1, 1);
  g->addWidget(remove_, 1, 2);

  connect(add_, &QPushButton::clicked, this, [this] { Add(); });
  connect(remove_, &QPushButton::clicked, this, [this] { Remove(); });
  // Selecting a row copies its text into the entry field.
  connect(grid_, &QTableWidget::currentCellChanged, this, [this](int row, int, int, int) {
    // The row is -1 when the current cell is cleared, which is why it is checked.
    if (row >= 0 && grid_->item(row, 0)) entry_->setText(grid_->item(row, 0)->text());
  });
  connect(grid_, &QTableWidget::cellClicked, this, [this](int row, int) {
    // Also listens to cellClicked, because clicking the row that is already current does not
    // change the current cell.
    if (grid_->item(row, 0)) entry_->setText(grid_->item(row, 0)->text());
  });
}

void RecipientPanel::Refresh() {
  for (int r = 0; r < kMaxRecipients; ++r) {
    const QString text =
        r < static_cast<int>(list_.size()) ? QString::fromStdString(list_[static_cast<size_t>(r)])
                                           : QString();
    // Sets only the texts that changed.
    if (grid_->item(r, 0)->text() != text) grid_->item(r, 0)->setText(text);
  }
}

void RecipientPanel::ClearEntry() { entry_->clear(); }

void RecipientPanel::Add() {
  std::string entry = entry_->text().toStdString();
  const AddRecipientResult r = AddRecipient(list_, entry);
  // An Ignored result leaves the typed entry in place; any other result clears it first.
  if (r == AddRecipientResult::Ignored) return;
  entry_->clear();
  if (r == AddRecipientResult::Added)
    emit listChanged();
  else
    emit formulaError();
}

void RecipientPanel::Remove() {
  std::string entry = entry_->text().toStdString();
  // Passes the selected row (-1 when none) and the entry text; on a false result the entry stays
  // as it is and nothing is emitted.
  if (!RemoveRecipient(list_, grid_->currentRow(), entry)) return;
  entry_->clear();
  emit listChanged();
}

std::vector<std::string> BoxLines(const QPlainTextEdit* box) {
  QString text = box->toPlainText();
  std::vector<std::string> out;
  if (text.isEmpty()) return out;
  // Drops a single trailing line break, so "a\nb\n" gives {"a", "b"} and not a third, empty line.
  if (text.endsWith(QLatin1Char('\n'))) text.chop(1);
  for (const QString& l : text.split(QLatin1Char('\n'))) out.push_back(l.toStdString());
  return out;
}

void SetBoxLines(QPlainTextEdit* box, const std::vector<std::string>& lines) {
  QStringList l;
  for (const auto& s : lines) l << QString::fromStdString(s);
  const QString text = l.join(QLatin1Char('\n'));
  // Only rewrites a box whose text differs, so an unchanged box keeps its cursor and undo history.
  if (box->toPlainText() != text) box->setPlainText(text);
}

}  // namespace zz
