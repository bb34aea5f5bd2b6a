/*
 * Provides the firmware-upgrade tab: two enclosure selectors, the chosen enclosure's revision, a
 * read-only image path, Load and Upgrade buttons, warnings and a progress panel. Every action goes
 * to the FirmwareService, which may be null. In that case the actions return at once and both
 * buttons stay disabled. After each action the page calls Sync(), which redraws all widgets from
 * core_.ui, core_.state and the service; Shown() first reapplies the service's remembered choice
 * while no enclosure is locked. The progress panel mirrors core_.ui.progress, which stays current
 * during an upgrade because the flash loops let the window process events.
 */
#include "ui/firmware_page.h"

#include <QFileDialog>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <algorithm>
#include <cstdint>
#include <QPushButton>
#include <QRegularExpression>
#include <QStringList>
#include <QVBoxLayout>

#include "app/core.h"
#include "firmware/upgrade.h"
#include "ui/art.h"
#include "ui/main_window.h"

namespace zz {

// Turns pairs "description|pattern;pattern" into Qt's "description (patterns)" entries joined by
// ";;". For "Firmware (*.bin)|*.bin;*.hex|All|*.*" the parts are four; pair one gives "Firmware
// (*.bin *.hex)" and pair two, with "*.*" made "*", gives "All (*)". A trailing description with
// no pattern part is dropped by the i + 1 < size test.
QString QtFileFilter(const std::string& filter) {
  const QStringList parts = QString::fromStdString(filter).split(QLatin1Char('|'));
  QStringList entries;
  for (int i = 0; i + 1 < parts.size(); i += 2) {
    QStringList patterns = parts[i + 1].split(QLatin1Char(';'), Qt::SkipEmptyParts);
    for (QString& p : patterns) {
      p = p.trimmed();
      if (p == QLatin1String("*.*")) p = QStringLiteral("*");
    }
    const QString joined = patterns.join(QLatin1Char(' '));
    QString description = parts[i].trimmed();
    // Strips a trailing parenthesised list from the description so the patterns are not shown
    // twice.
    static const QRegularExpression named(QStringLiteral("\\s*\\([^()]*\\)\\s*$"));
    description.remove(named);
    entries << description + QStringLiteral(" (") + joined + QLatin1Char(')');
  }
  return entries.join(QStringLiteral(";;"));
}

QString ProgressPhaseText(const ProgressPanel& progress) {
  // Empty while the panel is hidden or the phase is outside 1..3.
  if (!progress.visible || progress.phase < 1 || progress.phase > 3) return {};
  // A backup run reads the enclosure, so its phase text is always "Reading", whatever the phase
  // number.
  const bool backup = progress.label == kBackupLabel;
  static const char* const kPhases[3] = {"Erasing", "Programming", "Verifying"};
  const QString phase = backup ? QStringLiteral("Reading") : QString::fromLatin1(kPhases[progress.phase - 1]);
  // An empty time-left text falls back to TimeLeftText with no value. Phase 2 of an upgrade gives
  // "Programming - " followed by that text.
  const QString left = QString::fromStdString(progress.timeLeft.empty() ? TimeLeftText(std::nullopt)
                                                                        : progress.timeLeft);
  return phase + QStringLiteral(" - ") + left;
}

namespace {

QLabel* Named(QLabel* l, const char* name) {
  l->setObjectName(name);
  return l;
}

}  // namespace

FirmwarePage::FirmwarePage(Core& core, FirmwareService* service, QWidget* parent)
    : QWidget(parent), core_(core), service_(service) {
  setObjectName("TabSheet_FWUpg");
  setStyleSheet(
      "QLabel#UpgradeTitle { font-size: 14pt; font-weight: bold; }"
      "QLabel.warning { color: #9a2a00; }"
      "QFrame#ProgressPanel { background: #eef3f8; border: 1px solid #c5d3e0; border-radius: 6px; }");
  auto* v = new QVBoxLayout(this);
  v->setSpacing(8);
  auto* title = Named(new QLabel("Firmware upgrade", this), "UpgradeTitle");
  v->addWidget(title);

  // The enclosures to choose from.
  auto* row = new QHBoxLayout;
  // Both selectors start hidden; Sync() shows one only when the UI state marks it both visible and
  // checked.
  for (int k = 0; k < 2; ++k) {
    auto* col = new QVBoxLayout;
    enclosureButtons_[k] = new ImageButton(k == 0 ? "Image2_D1" : "Image2_D2", this);
    enclosureButtons_[k]->setPixmap(art::EnclosureTab(k == 0));
    enclosureButtons_[k]->setVisible(false);
    connect(enclosureButtons_[k], &ImageButton::clicked, this, [this, k] { ChooseEnclosure(k); });
    enclosureCaptions_[k] = new QLabel(k == 0 ? "Device1" : "Device2", this);
    enclosureCaptions_[k]->setAlignment(Qt::AlignHCenter);
    enclosureCaptions_[k]->setVisible(false);
    col->addWidget(enclosureButtons_[k], 0, Qt::AlignHCenter);
    col->addWidget(enclosureCaptions_[k]);
    row->addLayout(col);
  }
  row->addStretch(1);
  v->addLayout(row);

  auto* g = new QGridLayout;
  g->setHorizontalSpacing(10);
  g->addWidget(new QLabel("Firmware Version:", this), 0, 0);
  revisionLabel_ = Named(new QLabel(this), "UpgradeFirmwareVersion");
  revisionLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  g->addWidget(revisionLabel_, 0, 1, 1, 2);
  g->addWidget(new QLabel("Firmware file:", this), 1, 0);
  pathBox_ = new QLineEdit(this);
  pathBox_->setObjectName("FirmwarePath");
  pathBox_->setReadOnly(true);
  g->addWidget(pathBox_, 1, 1);
  loadButton_ = new QPushButton("Load", this);
  loadButton_->setObjectName("Image2_Load");
  g->addWidget(loadButton_, 1, 2);
  g->setColumnStretch(1, 1);
  v->addLayout(g);

  upgradeButton_ = new QPushButton("Upgrade", this);
  upgradeButton_->setObjectName("Image2_Upgrade");
  v->addWidget(upgradeButton_, 0, Qt::AlignLeft);
  // Both start disabled until Sync() enables them. Without auto-default, Enter in the page cannot
  // start a load or an upgrade.
  for (QPushButton* b : {loadButton_, upgradeButton_}) {
    b->setEnabled(false);
    b->setAutoDefault(false);
  }
  connect(loadButton_, &QPushButton::clicked, this, [this] { Load(); });
  connect(upgradeButton_, &QPushButton::clicked, this, [this] { Upgrade(); });

  // The warnings: an upgrade that is cut short leaves the enclosure
  // without working firmware.
  for (const char* text :
       {"Warning: Do not power off, unplug or use the enclosure until the upgrade has completed.",
        "The upgrade erases, programs and verifies the enclosure's firmware; it takes several minutes.",
        "Load only a firmware file made for this enclosure."}) {
    auto* w = new QLabel(text, this);
    w->setProperty("class", "warning");
    w->setWordWrap(true);
    v->addWidget(w);
  }

  progressPanel_ = new QFrame(this);
  progressPanel_->setObjectName("ProgressPanel");
  auto* p = new QGridLayout(progressPanel_);
  progressLabel_ = Named(new QLabel(progressPanel_), "ProgressLabel");
  QFont bold = progressLabel_->font();
  bold.setBold(true);
  progressLabel_->setFont(bold);
  // Room for the longest texts at once: the panel is laid out while the
  // upgrade runs.
  progressLabel_->setMinimumWidth(QFontMetrics(bold).horizontalAdvance(kBackupLabel) + 8);
  progressCaption_ = Named(new QLabel(progressPanel_), "ProgressCaption");
  progressBar_ = new QProgressBar(progressPanel_);
  progressBar_->setObjectName("ProgressBar1");
  progressBar_->setTextVisible(true);
  progressPhase_ = Named(new QLabel(progressPanel_), "ProgressPhase");
  // Fixed minimum widths keep the panel from reflowing as its texts change mid-upgrade; "Process 3
  // / 3" is the sizing sample.
  progressPhase_->setMinimumWidth(220);
  progressCaption_->setMinimumWidth(progressCaption_->fontMetrics().horizontalAdvance("Process 3 / 3") + 8);
  auto* top = new QHBoxLayout;
  top->addWidget(progressLabel_);
  top->addSpacing(12);
  top->addWidget(progressCaption_);
  top->addStretch(1);
  p->addLayout(top, 0, 0, 1, 2);
  p->addWidget(progressBar_, 1, 0);
  p->addWidget(progressPhase_, 1, 1);
  p->setColumnStretch(0, 1);
  progressPanel_->setVisible(false);
  v->addWidget(progressPanel_);
  v->addStretch(1);

  // Returns an empty name when the dialog is cancelled or nothing is selected, which Load() treats
  // as no choice.
  chooseImage = [this] {
    QFileDialog dialog(this);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setNameFilter(QtFileFilter(kImageFilter));
    dialog.setSizeGripEnabled(true);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return QString();
    return dialog.selectedFiles().first();
  };
  // The first Sync() makes the initial widgets match the current state.
  Sync();
}

void FirmwarePage::ChooseEnclosure(int position) {
  // Inert while an enclosure is locked (the service refuses).
  if (!service_ || !service_->ChooseEnclosure(position)) return;
  Sync();
}

void FirmwarePage::Shown() {
  // The return value is ignored: Sync() redraws from whatever choice the service holds.
  if (service_ && core_.state.LockedEnclosure == kNoLock) service_->ChooseEnclosure(service_->upgradeChoice());
  Sync();
}

void FirmwarePage::Load() {
  // The dialog opens only while no exclusive operation runs.
  if (!service_ || core_.state.exclusiveBusy) return;
  const QString path = chooseImage ? chooseImage() : QString();
  // A cancelled choice loads nothing and skips the Sync().
  if (path.isEmpty()) return;
  service_->LoadImage(path.toStdString());
  Sync();
}

void FirmwarePage::Upgrade() {
  if (!service_ || core_.state.exclusiveBusy) return;
  // Runs here, on the main thread; the flash loops let the window run, so
  // the progress panel follows and closing is refused meanwhile.
  service_->UpgradeFirmware();
  Sync();
}

void FirmwarePage::Sync() {
  const UiState& ui = core_.ui;
  const int choice = service_ ? service_->upgradeChoice() : 0;
  const bool locked = core_.state.LockedEnclosure != kNoLock;
  for (int k = 0; k < 2; ++k) {
    const size_t i = static_cast<size_t>(k);
    const bool shown = ui.selectorVisible[i] && ui.selectorChecked[i];
    enclosureButtons_[k]->setVisible(shown);
    enclosureCaptions_[k]->setVisible(shown);
    const bool chosen = k == choice;
    // "zzhl" records the pixmap last set: 1 chosen, 2 not. A button that has never had it reads 0,
    // so the first Sync() always sets the pixmap; later ones redraw only on a change of choice.
    if (enclosureButtons_[k]->property("zzhl").toInt() != (chosen ? 1 : 2)) {
      enclosureButtons_[k]->setPixmap(art::EnclosureTab(chosen));
      enclosureButtons_[k]->setProperty("zzhl", chosen ? 1 : 2);
    }
    enclosureButtons_[k]->SetHighlighted(chosen);
    // While any enclosure is locked, neither selector takes clicks, and the cursor shows it.
    enclosureButtons_[k]->setEnabled(!locked);
    enclosureButtons_[k]->setCursor(locked ? Qt::ArrowCursor : Qt::PointingHandCursor);
    const QString hint = QString::fromStdString(core_.page.deviceHint[i]);
    enclosureButtons_[k]->setToolTip(hint);
  }
  const QString revision = service_ ? QString::fromStdString(service_->ChosenRevisionText()) : QString();
  // The revision and path texts are replaced only when they differ.
  if (revisionLabel_->text() != revision) revisionLabel_->setText(revision);
  const QString path = QString::fromStdString(ui.firmwarePath);
  if (pathBox_->text() != path) pathBox_->setText(path);

  const bool busy = core_.state.exclusiveBusy;
  // Load needs a service, enabled page buttons and no exclusive operation; Upgrade also needs
  // ui.upgradeButtonEnabled.
  loadButton_->setEnabled(service_ && ui.pageButtonsEnabled && !busy);
  upgradeButton_->setEnabled(service_ && ui.pageButtonsEnabled && ui.upgradeButtonEnabled && !busy);

  const ProgressPanel& pr = ui.progress;
  progressPanel_->setVisible(pr.visible);
  if (pr.visible) {
    progressLabel_->setText(QString::fromStdString(pr.label));
    progressCaption_->setText(QString::fromStdString(pr.caption));
    // QProgressBar takes int, so a maximum of 3,000,000,000 is shown as 2,147,483,647; the range
    // is reset only when it changes.
    const int maximum = static_cast<int>(std::min<unsigned>(pr.maximum, INT32_MAX));
    if (progressBar_->maximum() != maximum) progressBar_->setRange(0, maximum);
    // The position is clamped so the bar never passes pr.maximum.
    progressBar_->setValue(static_cast<int>(std::min<unsigned>(pr.position, pr.maximum)));
    progressPhase_->setText(ProgressPhaseText(pr));
  }
}

}  // namespace zz
