// A double click anywhere on a status bar (its panels included) shows the
// system information block in a box captioned "System Information".
#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <string>
#include <vector>

class QStatusBar;

namespace zz {

class SystemInfoBox final : public QObject {
  Q_OBJECT

 public:
  using Show = std::function<void(const QString& caption, const QString& text)>;
  // Watches the bar and the widgets on it; `show` puts up the box.  The
  // block is kept as given (it is built once at start-up).
  SystemInfoBox(QStatusBar* bar, std::vector<std::string> block, Show show);

  // The box's text: the five entries joined with nothing between them.
  QString Text() const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Watch(QObject* o);

  std::vector<std::string> block_;
  Show show_;
};

}  // namespace zz
