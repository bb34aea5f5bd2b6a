// The Upgrade page: the enclosure buttons D1 / D2, the chosen enclosure's
// firmware revision, the image file (path box and Load), Upgrade, the
// warnings and the progress panel of a running upgrade.  Everything it does
// is the firmware service's (core.firmware()); the page draws the core's
// state and forwards the clicks.
#pragma once

#include <QString>
#include <QWidget>
#include <functional>
#include <string>

class QFrame;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

namespace zz {

class Core;
class FirmwareService;
class ImageButton;
struct ProgressPanel;

// The image file dialog's filter as the program states it ("Binary code
// (*.bin)|*.bin|All files (*.*)|*.*": description and pattern pairs
// separated by '|') in Qt's syntax: one "description (patterns)" entry per
// pair, separated by ";;".  A description that names its patterns in
// parentheses gets the pair's patterns there; "*.*", which means every file,
// becomes "*" (on this system a name need not have a dot).
QString QtFileFilter(const std::string& filter);

// The text beside the progress bar: the phase and the time left, e.g.
// "Programming - about 3 min 20 s left"; empty while nothing runs.
QString ProgressPhaseText(const ProgressPanel& progress);

class FirmwarePage final : public QWidget {
  Q_OBJECT

 public:
  static inline const char* const kImageFilter = "Binary code (*.bin)|*.bin|All files (*.*)|*.*";

  // `service` may be null (a core without its services): the page is then
  // drawn but does nothing.
  FirmwarePage(Core& core, FirmwareService* service, QWidget* parent = nullptr);

  // Draws the core's state.
  void Sync();
  // The page became the current one: the chosen enclosure is the command
  // target again.
  void Shown();

  // The file dialog of Load; tests replace it.  An empty name: cancelled.
  std::function<QString()> chooseImage;

 private:
  void ChooseEnclosure(int position);
  void Load();
  void Upgrade();

  Core& core_;
  FirmwareService* service_;
  ImageButton* enclosureButtons_[2] = {nullptr, nullptr};
  QLabel* enclosureCaptions_[2] = {nullptr, nullptr};
  QLabel* revisionLabel_ = nullptr;
  QLineEdit* pathBox_ = nullptr;
  QPushButton* loadButton_ = nullptr;
  QPushButton* upgradeButton_ = nullptr;
  QFrame* progressPanel_ = nullptr;
  QLabel* progressLabel_ = nullptr;
  QLabel* progressCaption_ = nullptr;
  QProgressBar* progressBar_ = nullptr;
  QLabel* progressPhase_ = nullptr;
};

}  // namespace zz
