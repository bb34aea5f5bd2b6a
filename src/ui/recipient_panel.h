// The recipient controls of one event page, shared by the main window's
// e-mail page and the E-Mail window: a one-column grid of ten rows showing
// the editor's recipient list, the entry field, and the add and remove
// buttons.  Every event page of an editor edits the same list; after a change
// the panel emits listChanged and the editor refreshes all of its grids.
// The rules themselves (at-sign, ten at most, the entry kept or cleared) are
// AddRecipient and RemoveRecipient of the notification library.
#pragma once

#include <QWidget>
#include <string>
#include <vector>

class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTableWidget;

namespace zz {

class RecipientPanel final : public QWidget {
  Q_OBJECT

 public:
  // objectNames: prefix + "Grid", "Entry", "Add", "Remove" + suffix.
  RecipientPanel(std::vector<std::string>& list, const QString& prefix, const QString& suffix,
                 const QString& addText, const QString& removeText, QWidget* parent = nullptr);

  // Row i shows entry i of the list, or nothing when i >= its count.
  void Refresh();
  void ClearEntry();

  QTableWidget* grid() const { return grid_; }
  QLineEdit* entry() const { return entry_; }

 signals:
  void listChanged();
  // The entry had no at-sign: the editor shows "E-Mail Address formula
  // error!" captioned "E-Mail Message".
  void formulaError();

 private:
  void Add();
  void Remove();

  std::vector<std::string>& list_;
  QTableWidget* grid_;
  QLineEdit* entry_;
  QPushButton* add_;
  QPushButton* remove_;
};

// A multi-line box's lines: none for an empty box; a final line break does
// not make an extra empty line (so a box filled from a file saves the same
// file again).
std::vector<std::string> BoxLines(const QPlainTextEdit* box);
void SetBoxLines(QPlainTextEdit* box, const std::vector<std::string>& lines);

}  // namespace zz
