/*
 * Builds the HyBrid Setup page and the Status page's scan controls, both thin views over a
 * HybridService that may be null. Each click is forwarded to the service and then followed by
 * Sync. Sync redraws from the service's SetupPageState, or from the core's StatusPageState and
 * progress panel, so the widgets always show what those models hold and not the raw click. The
 * syncing_ flag stops SubPageChosen from sending Sync's own tab changes back to the service. With
 * no service, the controls are drawn but their handlers call nothing.
 */
#include "ui/setup_page.h"

#include <QCheckBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "app/core.h"
#include "hybrid/service.h"

namespace zz {

namespace {

// Object names of the four period buttons, in the same order as kBackupPeriodNames and
// periodTicked.
constexpr const char* kPeriodButtonNames[4] = {"RadioButton_10min", "RadioButton_30min", "RadioButton_1hour",
                                               "RadioButton_3hours"};
// Captions the two scan buttons show until the status view gives them a caption of its own.
constexpr const char* kDefaultScanCaptions[2] = {"Start P0 Scan", "Start P1 Scan"};

// Names the label and returns it, so creating, naming and adding a label fit in one expression.
QLabel* Named(QLabel* l, const char* name) {
  l->setObjectName(name);
  return l;
}

}  // namespace

SetupPage::SetupPage(Core& core, HybridService* service, QWidget* parent)
    : QWidget(parent), core_(core), service_(service) {
  setObjectName("TabSheet_Setup");
  // The ".warning" rule matches labels whose "class" property is "warning", which the Initialize
  // sub-page sets on its two lines.
  setStyleSheet(
      "QLabel#SetupTitle { font-size: 14pt; font-weight: bold; }"
      "QLabel.warning { color: #9a2a00; font-weight: bold; }"
      "QLabel#BackupPeriodLabel { color: #1d3f8f; font-weight: bold; }"
      "QFrame#SetupProgressPanel { background: #eef3f8; border: 1px solid #c5d3e0; border-radius: 6px; }");
  auto* v = new QVBoxLayout(this);
  v->setSpacing(8);
  v->addWidget(Named(new QLabel("Setup", this), "SetupTitle"));

  subPages_ = new QTabWidget(this);
  subPages_->setObjectName("SetupNotebook");

  // Initialize: two warning lines; Set starts the sequence at once.
  auto* initialize = new QWidget;
  // The sub-page widgets start without a parent; addTab reparents them into the tab widget.
  initialize->setObjectName("TabSheet_Initialize");
  auto* iv = new QVBoxLayout(initialize);
  for (const char* text : {"Warning: this function formats the enclosed HDD and SSD; all their data will be lost.",
                           "Please confirm that you want to do this, then press Set."}) {
    auto* w = new QLabel(text, initialize);
    w->setProperty("class", "warning");
    w->setWordWrap(true);
    iv->addWidget(w);
  }
  iv->addStretch(1);
  subPages_->addTab(initialize, "Initialize");

  // Schedule backup: the box, the four periods and the label.
  auto* schedule = new QWidget;
  schedule->setObjectName("TabSheet_Schedule");
  auto* sv = new QVBoxLayout(schedule);
  enableBox_ = new QCheckBox("Schedule Backup enable", schedule);
  enableBox_->setObjectName("ScheduleBackupEnable");
  sv->addWidget(enableBox_);
  auto* periods = new QHBoxLayout;
  for (size_t i = 0; i < periodButtons_.size(); ++i) {
    auto* b = new QRadioButton(kBackupPeriodNames[i], schedule);
    b->setObjectName(kPeriodButtonNames[i]);
    // The page fill may untick all four: their ticks are the service's.
    b->setAutoExclusive(false);
    connect(b, &QRadioButton::clicked, this, [this, i] {
      // The button's index matches the index into the service's periodTicked, which Sync reads
      // back.
      if (service_) service_->PeriodClicked(static_cast<int>(i));
      Sync();
    });
    periodButtons_[i] = b;
    periods->addWidget(b);
  }
  periods->addStretch(1);
  sv->addLayout(periods);
  periodLabel_ = Named(new QLabel(schedule), "BackupPeriodLabel");
  sv->addWidget(periodLabel_);
  sv->addStretch(1);
  subPages_->addTab(schedule, "Schedule Backup");
  v->addWidget(subPages_);

  // QCheckBox::clicked fires only on user clicks and not on Sync's setChecked, so redrawing never
  // calls the service again.
  connect(enableBox_, &QCheckBox::clicked, this, [this](bool checked) {
    if (service_) service_->EnableBoxClicked(checked);
    Sync();
  });
  // currentChanged does fire when Sync calls setCurrentIndex; SubPageChosen ignores those changes
  // through syncing_.
  connect(subPages_, &QTabWidget::currentChanged, this, [this](int index) { SubPageChosen(index); });

  setButton_ = new QPushButton("Set", this);
  setButton_->setObjectName("SetupSet");
  // Not auto-default, so pressing Enter on the page does not press Set.
  setButton_->setAutoDefault(false);
  connect(setButton_, &QPushButton::clicked, this, [this] {
    // On the Initialize sub-page this runs the whole sequence here, on the
    // main thread; its commands let the window run meanwhile.
    if (service_) service_->SetPressed();
    Sync();
  });
  v->addWidget(setButton_, 0, Qt::AlignLeft);

  progressPanel_ = new QFrame(this);
  progressPanel_->setObjectName("SetupProgressPanel");
  auto* p = new QGridLayout(progressPanel_);
  progressLabel_ = Named(new QLabel(progressPanel_), "SetupProgressLabel");
  QFont bold = progressLabel_->font();
  bold.setBold(true);
  progressLabel_->setFont(bold);
  // Wide enough for the bold auto-partition label plus 8 pixels, so the layout does not shift when
  // the text appears.
  progressLabel_->setMinimumWidth(QFontMetrics(bold).horizontalAdvance(kAutoPartitionLabel) + 8);
  progressCaption_ = Named(new QLabel(progressPanel_), "SetupProgressCaption");
  progressCaption_->setMinimumWidth(progressCaption_->fontMetrics().horizontalAdvance("Process 8 / 8") + 8);
  progressBar_ = new QProgressBar(progressPanel_);
  progressBar_->setObjectName("SetupProgressBar");
  // A starting range only; Sync sets the maximum from the core's progress panel.
  progressBar_->setRange(0, 100);
  p->addWidget(progressLabel_, 0, 0);
  p->addWidget(progressCaption_, 0, 1);
  p->addWidget(progressBar_, 1, 0, 1, 2);
  p->setColumnStretch(1, 1);
  progressPanel_->setVisible(false);
  v->addWidget(progressPanel_);
  v->addStretch(1);

  // The first sub-page is selected at start, with its Set button.
  if (service_) service_->ShowInitializeSubPage();
  Sync();
}

void SetupPage::SubPageChosen(int index) {
  // Skips the tab changes Sync makes itself. The Schedule index picks the schedule sub-page, and
  // any other index picks Initialize.
  if (syncing_ || !service_) return;
  if (index == static_cast<int>(SetupSubPage::Schedule))
    service_->ShowScheduleSubPage();
  else
    service_->ShowInitializeSubPage();
  Sync();
}

void SetupPage::Sync() {
  syncing_ = true;
  if (service_) {
    const SetupPageState& s = service_->setupPage();
    const int sub = static_cast<int>(s.subPage);
    // Changes the tab only when it differs.
    if (subPages_->currentIndex() != sub) subPages_->setCurrentIndex(sub);
    enableBox_->setChecked(s.enableTicked);
    enableBox_->setEnabled(s.enableEnabled);
    // Each button is set on its own because auto-exclusivity is off, so every tick comes from the
    // service and all four may be clear.
    for (size_t i = 0; i < periodButtons_.size(); ++i) periodButtons_[i]->setChecked(s.periodTicked[i]);
    const QString label = QString::fromStdString(s.label);
    if (periodLabel_->text() != label) periodLabel_->setText(label);
    periodLabel_->setVisible(s.labelVisible);
    setButton_->setVisible(s.setVisible);
  } else {
    // With no service, Set is hidden.
    setButton_->setVisible(false);
  }
  // Set starts nothing while an exclusive operation runs.
  setButton_->setEnabled(service_ && !core_.state.exclusiveBusy);

  const ProgressPanel& pr = core_.ui.progress;
  // The panel shows only the auto-partition progress; a visible progress with any other label
  // leaves this panel hidden.
  const bool shown = pr.visible && pr.label == kAutoPartitionLabel;
  progressPanel_->setVisible(shown);
  // Because shown already requires the auto-partition label, this test is simply that label; the
  // texts and bar stay current even while the panel is hidden.
  if (shown || pr.label == kAutoPartitionLabel) {
    progressLabel_->setText(QString::fromStdString(pr.label));
    progressCaption_->setText(QString::fromStdString(pr.caption));
    // Clamps the maximum to 1..100000: a maximum of 0 gives the range 0..1, and 250000 gives
    // 0..100000.
    const int maximum = static_cast<int>(std::max(1u, std::min<unsigned>(pr.maximum, 100000)));
    if (progressBar_->maximum() != maximum) progressBar_->setRange(0, maximum);
    // Caps the position at the maximum: a position of 7 with a maximum of 5 shows 5.
    progressBar_->setValue(static_cast<int>(std::min<unsigned>(pr.position, static_cast<unsigned>(maximum))));
  }
  // Cleared again so that later tab changes by the user reach the service.
  syncing_ = false;
}

// ---- the Status page's HyBrid controls --------------------------------------

ScanControls::ScanControls(Core& core, HybridService* service, QWidget* parent)
    : QWidget(parent), core_(core), service_(service) {
  setObjectName("HybridControls");
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  buzzerMuteSwitch_ = new QCheckBox("Buzzer Mute", this);
  buzzerMuteSwitch_->setObjectName("CheckBox6");
  autoScanSwitch_ = new QCheckBox("Auto Scan", this);
  autoScanSwitch_->setObjectName("CheckBox7");
  row->addWidget(buzzerMuteSwitch_);
  row->addWidget(autoScanSwitch_);
  row->addSpacing(16);
  // A click only resends the schedule command; the boxes follow what the
  // enclosure reports at the next redraw.
  connect(buzzerMuteSwitch_, &QCheckBox::clicked, this, [this](bool checked) {
    // Switch number 6 goes to the service, the same number as this box's object name, CheckBox6;
    // Auto Scan sends 7.
    if (service_) service_->SwitchClicked(6, checked);
    Sync();
  });
  connect(autoScanSwitch_, &QCheckBox::clicked, this, [this](bool checked) {
    if (service_) service_->SwitchClicked(7, checked);
    Sync();
  });
  for (int k = 0; k < 2; ++k) {
    auto* b = new QPushButton(kDefaultScanCaptions[k], this);
    b->setObjectName(k == 0 ? "Button3" : "Button4");
    b->setAutoDefault(false);
    // Room for every caption the scans give it.
    b->setMinimumWidth(b->fontMetrics().horizontalAdvance("Start HDD1 Scan") + 28);
    connect(b, &QPushButton::clicked, this, [this, k] {
      if (service_) service_->ScanButtonClicked(k);
      Sync();
    });
    scanButtons_[static_cast<size_t>(k)] = b;
    row->addWidget(b);
  }
  row->addStretch(1);
  // Starts hidden; Sync shows it only with a service, the HyBrid variant and at least one
  // enclosure.
  setVisible(false);
}

void ScanControls::Sync() {
  const StatusPageState& v = core_.page.view;
  const bool offered = service_ && core_.hybridVariant() && core_.state.EnclosureCount > 0;
  // isHidden() equal to offered means the visibility is wrong, so setVisible is called only then.
  if (isHidden() == offered) setVisible(offered);
  buzzerMuteSwitch_->setChecked(v.buzzerMute);
  autoScanSwitch_->setChecked(v.autoScan);
  buzzerMuteSwitch_->setEnabled(v.buzzerMuteEnabled);
  autoScanSwitch_->setEnabled(v.autoScanEnabled);
  const std::string* captions[2] = {&v.hdd1ScanText, &v.hdd2ScanText};
  // A default-constructed StatusPageState holds the captions the view starts with; a view caption
  // that differs from them shows the scan has set its own.
  const StatusPageState fresh;
  const std::string* untouched[2] = {&fresh.hdd1ScanText, &fresh.hdd2ScanText};
  for (size_t k = 0; k < 2; ++k) {
    // Once set, captionTaken_ stays true, so the button keeps following the view even if the
    // view's caption returns to its starting value.
    if (*captions[k] != *untouched[k]) captionTaken_[k] = true;
    const QString caption = captionTaken_[k] ? QString::fromStdString(*captions[k])
                                             : QString::fromLatin1(kDefaultScanCaptions[k]);
    if (scanButtons_[k]->text() != caption) scanButtons_[k]->setText(caption);
    // Both scan buttons share one enabled flag.
    scanButtons_[k]->setEnabled(v.scanButtonsEnabled);
  }
}

}  // namespace zz
