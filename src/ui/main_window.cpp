/*
 * Builds the main window: a column of six image page buttons, a stack of pages (a full Status
 * page, the others mostly bare) and five status-bar panels. All of its state lives in the Core;
 * the window draws it in Sync, which runs once at construction and on every Core::changed, and
 * forwards clicks to Core methods. Sync keeps picture choices in the "zzhl" properties and
 * shownDiskLook_, and label styles in "zzcss", so pixmaps and style sheets are replaced only when
 * their look changes. Closing and the end of the desktop session both go through
 * Core::RequestClose or the core's exclusive-operation flag.
 */
#include "ui/main_window.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QSessionManager>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTableWidget>
#include <QToolTip>
#include <QVBoxLayout>

#include "ui/art.h"

namespace zz {

// A picture label that behaves as a button: it emits clicked on a left-button press, not on
// release, and only while enabled; other buttons emit nothing.
ImageButton::ImageButton(const QString& name, QWidget* parent) : QLabel(parent) {
  setObjectName(name);
  setCursor(Qt::PointingHandCursor);
}

void ImageButton::mousePressEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton && isEnabled()) emit clicked();
}

namespace {

// The index in this array is the page number passed to Core::ShowPage and art::PageButton, and the
// stack index of the page; 1 is Setup and 4 is About.
const char* kPageButtonNames[6] = {"Image_Sts",   "Image_Setup", "Image_FWUpg",
                                   "Image_Email", "Image_About", "Image_SMART"};

QLabel* MakeLabel(QWidget* parent, const char* name, const QString& text = {}) {
  auto* l = new QLabel(text, parent);
  l->setObjectName(name);
  return l;
}

// Any other colour yields an empty style sheet, which puts the label back to the default colour.
QString ColorCss(TextColor c) {
  switch (c) {
    case TextColor::Navy: return "color: #1d3f8f;";
    case TextColor::Red: return "color: #c62828;";
    case TextColor::Blue: return "color: #1565c0;";
    default: return {};
  }
}

// Text and style sheet are only replaced when they differ, the current sheet being remembered in
// the "zzcss" property, so a Sync that changes nothing leaves them alone; the enabled state is set
// every time.
void ApplyLabel(QLabel* w, const LabelState& s) {
  const QString text = QString::fromStdString(s.text);
  if (w->text() != text) w->setText(text);
  const QString css = ColorCss(s.color);
  if (w->property("zzcss").toString() != css) {
    w->setStyleSheet(css);
    w->setProperty("zzcss", css);
  }
  w->setEnabled(s.enabled);
}

}  // namespace

MainWindow::MainWindow(Core& core, QWidget* parent) : QMainWindow(parent), core_(core) {
  setObjectName("TForm1");
  setWindowIcon(art::AppIcon());
  resize(860, 600);

  auto* central = new QWidget(this);
  central->setObjectName("Background");
  auto* outer = new QHBoxLayout(central);
  outer->setContentsMargins(10, 10, 10, 10);
  outer->setSpacing(12);

  auto* bar = new QVBoxLayout;
  bar->setSpacing(8);
  // The buttons start disabled and only Sync enables them; each one asks the core for its page
  // number p, and page 0 starts highlighted.
  for (int p = 0; p < 6; ++p) {
    auto* b = new ImageButton(kPageButtonNames[p], central);
    b->setPixmap(art::PageButton(p, p == 0));
    b->setEnabled(false);
    connect(b, &ImageButton::clicked, this, [this, p] { core_.ShowPage(p); });
    pageButtons_[static_cast<size_t>(p)] = b;
    bar->addWidget(b);
  }
  bar->addStretch(1);
  outer->addLayout(bar);

  pages_ = new QStackedWidget(central);
  pages_->setObjectName("Notebook1");
  // The pages sit on a light card over the dark background, so their text
  // reads well.
  pages_->setStyleSheet(
      "QStackedWidget#Notebook1 { background: rgba(248, 250, 252, 240); border: 1px solid #9fb0c2;"
      " border-radius: 10px; }");
  pages_->setContentsMargins(8, 8, 8, 8);
  // Stretch 1 gives the pages all the width the button column leaves.
  outer->addWidget(pages_, 1);
  setCentralWidget(central);

  // The Status page goes in first so it sits at stack index 0; BuildOtherPages appends pages 1 to
  // 5 in kPageButtonNames order, so a stack index always equals the page number Sync uses.
  auto* status = new QWidget;
  status->setObjectName("TabSheet_Status");
  BuildStatusPage(status);
  pages_->addWidget(status);
  BuildOtherPages();

  // The widths of the five status-bar panels, in the order of ui.panels.
  const int widths[5] = {100, 80, 80, 100, 250};
  for (int i = 0; i < 5; ++i) {
    auto* l = new QLabel(this);
    l->setObjectName(QString("StatusPanel%1").arg(i));
    l->setFixedWidth(widths[i]);
    l->setFrameShape(QFrame::StyledPanel);
    panels_[static_cast<size_t>(i)] = l;
    statusBar()->addWidget(l);
  }
  statusBar()->setObjectName("StatusBar1");
  statusBar()->setSizeGripEnabled(false);

  // Must follow BuildOtherPages: ApplySkin writes productLabel_ and expects the button column as
  // the first item of the outer layout.
  ApplySkin();
  QApplication::setApplicationDisplayName(QString());

  connect(&core_, &Core::changed, this, [this] { Sync(); });
  // The icon comes from messageKind_, which is only changed around a Core::message delivery, so
  // other calls get Information; an empty caption becomes "Error". The box is modal.
  showMessage = [this](const QString& caption, const QString& text) {
    QMessageBox::Icon icon = QMessageBox::Information;
    switch (messageKind_) {
      case MessageKind::None: icon = QMessageBox::NoIcon; break;
      case MessageKind::Information: icon = QMessageBox::Information; break;
      case MessageKind::Error: icon = QMessageBox::Critical; break;
      case MessageKind::Warning: icon = QMessageBox::Warning; break;
      case MessageKind::Question: icon = QMessageBox::Question; break;
    }
    QMessageBox box(icon, caption.isEmpty() ? QStringLiteral("Error") : caption, text, QMessageBox::Ok, this);
    box.exec();
  };
  // True only when the user picks Yes.
  core_.askQuestion = [this](const QString& caption, const QString& text) {
    return QMessageBox::question(this, caption, text, QMessageBox::Yes | QMessageBox::No) ==
           QMessageBox::Yes;
  };
  // The kind is set just before the call and put back to Information after it, so only this
  // message shows its own icon.
  connect(&core_, &Core::message, this,
          [this](const QString& caption, const QString& text, MessageKind kind) {
            // The box's icon; showMessage keeps its two arguments.
            messageKind_ = kind;
            if (showMessage) showMessage(caption, text);
            messageKind_ = MessageKind::Information;
          });
  // The session's request to save and quit goes to OnCommitData.
  connect(qApp, &QGuiApplication::commitDataRequest, this,
          [this](QSessionManager& m) { OnCommitData(m); });
  // Draws the core's state once, before the first Core::changed.
  Sync();
}

// Grid rows: 0 enclosure tabs, selectors and log button; 1 mode; 2 system capacity; 3 disks and
// centre text; 4 firmware version; 5 fan and temperature; 6 hidden controls; 7 detect text; 8
// stretch.
void MainWindow::BuildStatusPage(QWidget* page) {
  page->setStyleSheet(
      "QLabel#Label18 { font-size: 15pt; font-weight: bold; color: #243447; }"
      "QLabel.caption { color: #4a5a6a; }"
      "QFrame#Panel11 { background: #eef3f8; border: 1px solid #c5d3e0; border-radius: 6px; }");
  auto* g = new QGridLayout(page);
  g->setHorizontalSpacing(14);
  g->setVerticalSpacing(6);

  // Enclosure tabs and selectors.
  auto* tabs = new QHBoxLayout;
  // Tabs and selectors start hidden; Sync shows them. k is the enclosure position, 0 or 1, passed
  // on to the core with each click.
  for (int k = 0; k < 2; ++k) {
    tabs_[k] = new ImageButton(k == 0 ? "Image0_D1" : "Image0_D2", page);
    tabs_[k]->setPixmap(art::EnclosureTab(k == 0));
    tabs_[k]->setVisible(false);
    connect(tabs_[k], &ImageButton::clicked, this, [this, k] { core_.EnclosureTabClicked(k); });
    selector_[k] = new QCheckBox(k == 0 ? "Device1" : "Device2", page);
    selector_[k]->setObjectName(k == 0 ? "CheckBox1" : "CheckBox3");
    selector_[k]->setVisible(false);
    connect(selector_[k], &QCheckBox::clicked, this,
            [this, k](bool checked) { core_.SelectorClicked(k, checked); });
    tabs->addWidget(tabs_[k]);
    tabs->addWidget(selector_[k]);
  }
  tabs->addStretch(1);
  logButton_ = new ImageButton("Image0_Log", page);
  logButton_->setPixmap(art::LogButton());
  logButton_->setVisible(false);
  connect(logButton_, &ImageButton::clicked, this, [this] {
    if (openEventLog) openEventLog();
  });
  tabs->addWidget(logButton_);
  g->addLayout(tabs, 0, 0, 1, 4);

  auto caption = [&](const QString& t) {
    auto* l = new QLabel(t, page);
    // The "class" property matches the QLabel.caption rule of this page's style sheet.
    l->setProperty("class", "caption");
    return l;
  };
  g->addWidget(caption("Mode:"), 1, 0);
  modeLabel_ = MakeLabel(page, "Label17");
  g->addWidget(modeLabel_, 1, 1, 1, 3);
  g->addWidget(caption("System Capacity:"), 2, 0);
  systemCapacityLabel_ = MakeLabel(page, "Label27");
  g->addWidget(systemCapacityLabel_, 2, 1, 1, 3);

  // Two disks around the centre text.
  auto* disks = new QHBoxLayout;
  for (int n = 0; n < 2; ++n) {
    auto* col = new QVBoxLayout;
    auto* title = new QLabel(n == 0 ? "HDD1" : "HDD2", page);
    title->setAlignment(Qt::AlignHCenter);
    title->setStyleSheet("font-weight: bold;");
    col->addWidget(title);
    disk_[n] = new QLabel(page);
    disk_[n]->setObjectName(n == 0 ? "Image0_HDD1" : "Image0_HDD2");
    disk_[n]->setAlignment(Qt::AlignHCenter);
    col->addWidget(disk_[n]);
    auto* capRow = new QHBoxLayout;
    capRow->setSpacing(6);
    auto* capCaption = caption("Capacity");
    capCaption->setAlignment(Qt::AlignRight | Qt::AlignTop);
    capRow->addWidget(capCaption, 1);
    auto* capValue = MakeLabel(page, n == 0 ? "Label25" : "Label26");
    capacityLabel_[n] = capValue;
    capValue->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    capRow->addWidget(capValue, 1);
    col->addLayout(capRow);
    auto* model = MakeLabel(page, n == 0 ? "Label51" : "Label52");
    modelLabel_[n] = model;
    model->setAlignment(Qt::AlignHCenter);
    col->addWidget(model);
    disks->addLayout(col);
    // The centre text goes in after the first disk column, so it sits between HDD1 and HDD2.
    if (n == 0) {
      centreText_ = MakeLabel(page, "Label18");
      centreText_->setAlignment(Qt::AlignCenter);
      centreText_->setMinimumWidth(150);
      disks->addWidget(centreText_);
    }
  }
  g->addLayout(disks, 3, 0, 1, 4);

  g->addWidget(caption("Firmware Version:"), 4, 0);
  firmwareVersionLabel_ = MakeLabel(page, "Label48");
  g->addWidget(firmwareVersionLabel_, 4, 1, 1, 3);

  environmentPanel_ = new QFrame(page);
  environmentPanel_->setObjectName("Panel11");
  auto* env = new QHBoxLayout(environmentPanel_);
  env->addWidget(new QLabel("Fan:", environmentPanel_));
  fanRpmLabel_ = MakeLabel(environmentPanel_, "Label5");
  env->addWidget(fanRpmLabel_);
  env->addWidget(new QLabel("RPM", environmentPanel_));
  env->addSpacing(24);
  env->addWidget(new QLabel("Temperature:", environmentPanel_));
  temperatureLabel_ = MakeLabel(environmentPanel_, "Label7");
  env->addWidget(temperatureLabel_);
  env->addWidget(new QLabel("\u00B0C", environmentPanel_));
  env->addStretch(1);
  // Hidden until the core's view asks for it in Sync.
  environmentPanel_->setVisible(false);
  g->addWidget(environmentPanel_, 5, 0, 1, 4);

  // Switches and scan buttons the window keeps hidden.
  buzzerMuteSwitch_ = new QCheckBox("Buzzer Mute", page);
  buzzerMuteSwitch_->setObjectName("CheckBox6");
  autoScanSwitch_ = new QCheckBox("Auto Scan", page);
  autoScanSwitch_->setObjectName("CheckBox7");
  hdd1ScanButton_ = new QPushButton(page);
  hdd1ScanButton_->setObjectName("Button3");
  hdd2ScanButton_ = new QPushButton(page);
  hdd2ScanButton_->setObjectName("Button4");
  // All four share cell (6, 0) since they are never shown; Sync still writes their checked state
  // and texts.
  for (QWidget* w : {static_cast<QWidget*>(buzzerMuteSwitch_), static_cast<QWidget*>(autoScanSwitch_),
                     static_cast<QWidget*>(hdd1ScanButton_), static_cast<QWidget*>(hdd2ScanButton_)}) {
    w->setVisible(false);
    g->addWidget(w, 6, 0);
  }
  detectText_ = MakeLabel(page, "StaticText1", "Drive detecting");
  detectText_->setStyleSheet("font-size: 13pt; color: #b26a00; font-weight: bold;");
  g->addWidget(detectText_, 7, 0, 1, 4);
  // The stretch row keeps the content at the top of the page.
  g->setRowStretch(8, 1);
}

// simplePage appends to the stack in call order, which must follow the page numbers, and returns
// the page's layout for its content.
void MainWindow::BuildOtherPages() {
  auto simplePage = [&](const char* name, const QString& title) {
    auto* w = new QWidget;
    w->setObjectName(name);
    auto* v = new QVBoxLayout(w);
    auto* t = new QLabel(title, w);
    t->setStyleSheet("font-size: 14pt; font-weight: bold;");
    v->addWidget(t);
    pages_->addWidget(w);
    return v;
  };
  simplePage("TabSheet_Setup", "Setup");
  {
    auto* v = simplePage("TabSheet_FWUpg", "Firmware upgrade");
    auto* row = new QHBoxLayout;
    for (int k = 0; k < 2; ++k) {
      // These enclosure pictures have no click handler; Sync shows them exactly when the Status
      // page's tabs are shown.
      fwTabs_[k] = new QLabel;
      fwTabs_[k]->setObjectName(k == 0 ? "Image2_D1" : "Image2_D2");
      fwTabs_[k]->setPixmap(art::EnclosureTab(false));
      fwTabs_[k]->setVisible(false);
      row->addWidget(fwTabs_[k]);
    }
    row->addStretch(1);
    v->addLayout(row);
    loadButton_ = new QPushButton("Load");
    loadButton_->setObjectName("Image2_Load");
    upgradeButton_ = new QPushButton("Upgrade");
    upgradeButton_->setObjectName("Image2_Upgrade");
    // Both start disabled, and Sync disables Upgrade again on each run.
    for (QPushButton* b : {loadButton_, upgradeButton_}) {
      b->setEnabled(false);
      v->addWidget(b);
    }
    v->addStretch(1);
  }
  simplePage("TabSheet_Email", "E-mail")->addStretch(1);
  {
    auto* v = simplePage("TabSheet_About", "About");
    productLabel_ = new QLabel("RAID Management Sofeware");
    productLabel_->setObjectName("Label63");
    v->addWidget(productLabel_);
    auto* version = new QLabel(kVersionText);
    version->setObjectName("LabelVersion");
    v->addWidget(version);
    v->addStretch(1);
  }
  {
    auto* v = simplePage("TabSheet_SMART", "SMART");
    // The SMART grid starts with no rows and six columns.
    smartGrid_ = new QTableWidget(0, 6);
    smartGrid_->setObjectName("StringGrid3");
    smartGrid_->setHorizontalHeaderLabels({"ID", "Value", "Worst", "Threshold", "RAW", "Status"});
    smartGrid_->verticalHeader()->setVisible(false);
    smartGrid_->horizontalHeader()->setStretchLastSection(true);
    v->addWidget(smartGrid_, 1);
  }
}

// All six buttons leave the column and go back in the variant's order; the RAID order puts Setup
// last and hides it, the hybrid order is Status, Setup, Firmware upgrade, E-mail, SMART, About
// with About hidden.
void MainWindow::ApplySkin() {
  // The RAID variant: Status, Firmware upgrade, E-mail, SMART and About, in
  // this order from the top; the Setup button is not offered.
  const bool hybrid = core_.page.hybridVariant;
  const int order[6] = {0, 2, 3, 5, 4, 1};
  // The casts are unchecked: they rely on the outer layout being the QHBoxLayout from the
  // constructor with the button column as its first item.
  auto* bar = static_cast<QVBoxLayout*>(static_cast<QHBoxLayout*>(centralWidget()->layout())->itemAt(0)->layout());
  for (int slot = 0; slot < 6; ++slot) bar->removeWidget(pageButtons_[static_cast<size_t>(order[slot])]);
  const int hybridOrder[6] = {0, 1, 2, 3, 5, 4};
  for (int slot = 0; slot < 6; ++slot) {
    const int p = hybrid ? hybridOrder[slot] : order[slot];
    bar->insertWidget(slot, pageButtons_[static_cast<size_t>(p)]);
  }
  pageButtons_[1]->setVisible(hybrid);
  pageButtons_[4]->setVisible(!hybrid);
  productLabel_->setText(hybrid ? "Hybrid Management Sofeware" : "RAID Management Sofeware");
  // The background image is the palette's Window brush, which is only painted with
  // autoFillBackground; it is made at the window's initial 860 x 600.
  centralWidget()->setAutoFillBackground(true);
  QPalette pal = centralWidget()->palette();
  pal.setBrush(QPalette::Window, QBrush(art::Background(QSize(860, 600))));
  centralWidget()->setPalette(pal);
  const QString title = QString::fromStdString(core_.page.Title());
  QApplication::setApplicationName(title);
  setWindowTitle(title);
}

void MainWindow::Sync() {
  const UiState& ui = core_.ui;
  const StatusPageState& v = core_.page.view;

  for (int i = 0; i < 5; ++i)
    panels_[static_cast<size_t>(i)]->setText(QString::fromStdString(ui.panels[static_cast<size_t>(i)]));
  detectText_->setText(QString::fromStdString(ui.detectText));
  detectText_->setVisible(ui.detectTextVisible);

  for (int p = 0; p < 6; ++p) {
    auto* b = pageButtons_[static_cast<size_t>(p)];
    const bool current = ui.currentPage == p;
    // "zzhl" is 1 for highlighted and 2 for plain; an unset property reads as 0, so the first Sync
    // always sets the pixmap.
    if (b->property("zzhl").toInt() != (current ? 1 : 2)) {
      b->setPixmap(art::PageButton(p, current));
      b->setProperty("zzhl", current ? 1 : 2);
    }
    // Page buttons are enabled only when the core allows it and no enclosure is locked.
    b->setEnabled(ui.pageButtonsEnabled && core_.state.LockedEnclosure == kNoLock);
  }
  if (pages_->currentIndex() != ui.currentPage) pages_->setCurrentIndex(ui.currentPage);

  for (int k = 0; k < 2; ++k) {
    selector_[k]->setVisible(ui.selectorVisible[static_cast<size_t>(k)]);
    selector_[k]->setChecked(ui.selectorChecked[static_cast<size_t>(k)]);
    selector_[k]->setEnabled(ui.selectorsEnabled);
    // A tab picture shows only while its selector is both visible and checked, on the Status page
    // and the firmware page alike.
    const bool imageShown = ui.selectorVisible[static_cast<size_t>(k)] && ui.selectorChecked[static_cast<size_t>(k)];
    tabs_[k]->setVisible(imageShown);
    fwTabs_[k]->setVisible(imageShown);
    const bool hl = ui.tabHighlighted[static_cast<size_t>(k)];
    if (tabs_[k]->property("zzhl").toInt() != (hl ? 1 : 2)) {
      tabs_[k]->setPixmap(art::EnclosureTab(hl));
      tabs_[k]->setProperty("zzhl", hl ? 1 : 2);
    }
    const QString hint = QString::fromStdString(core_.page.deviceHint[static_cast<size_t>(k)]);
    selector_[k]->setToolTip(hint);
    tabs_[k]->setToolTip(hint);
    fwTabs_[k]->setToolTip(hint);
  }
  upgradeButton_->setEnabled(false);

  ApplyLabel(modeLabel_, v.mode);
  ApplyLabel(systemCapacityLabel_, v.systemCapacity);
  ApplyLabel(capacityLabel_[0], v.hdd1Capacity);
  ApplyLabel(capacityLabel_[1], v.hdd2Capacity);
  ApplyLabel(modelLabel_[0], v.hdd1Model);
  ApplyLabel(modelLabel_[1], v.hdd2Model);
  ApplyLabel(centreText_, v.centreText);
  ApplyLabel(firmwareVersionLabel_, v.firmwareVersion);
  ApplyLabel(fanRpmLabel_, v.fanRpm);
  ApplyLabel(temperatureLabel_, v.temperature);
  environmentPanel_->setVisible(v.environmentVisible);
  buzzerMuteSwitch_->setChecked(v.buzzerMute);
  autoScanSwitch_->setChecked(v.autoScan);
  autoScanSwitch_->setEnabled(v.autoScanEnabled);
  hdd1ScanButton_->setText(QString::fromStdString(v.hdd1ScanText));
  hdd2ScanButton_->setText(QString::fromStdString(v.hdd2ScanText));
  logButton_->setVisible(v.logButtonVisible);

  // Disk pictures follow the selected enclosure's members.
  if (core_.state.EnclosureCount > 0) {
    // A selection past the last enclosure falls back to the last one.
    const int sel = std::min(core_.state.SelectedEnclosure, core_.state.EnclosureCount - 1);
    const EnclosureStatus& st = core_.state.StatusAt(sel);
    for (int n = 0; n < 2; ++n) {
      const MemberBits& bits = kMemberBits[n];
      const uint8_t f = st.memberFlags();
      art::DiskLook look = art::DiskLook::Absent;
      // Present wins over failed: a present disk whose busy bit (bit n) is set shows as
      // rebuilding, e.g. busyFlags 0b10 makes HDD2 rebuilding; a disk neither present nor failed
      // shows as absent.
      if (f & bits.present)
        look = (st.busyFlags() & (1 << n)) ? art::DiskLook::Rebuilding : art::DiskLook::Present;
      else if (f & bits.failed)
        look = art::DiskLook::Failed;
      // The look last drawn is kept as an int, so the picture is only regenerated when it changes.
      if (shownDiskLook_[n] != static_cast<int>(look)) {
        disk_[n]->setPixmap(art::Disk(look));
        shownDiskLook_[n] = static_cast<int>(look);
      }
    }
  } else if (shownDiskLook_[0] != static_cast<int>(art::DiskLook::Absent)) {
    for (int n = 0; n < 2; ++n) {
      disk_[n]->setPixmap(art::Disk(art::DiskLook::Absent));
      shownDiskLook_[n] = static_cast<int>(art::DiskLook::Absent);
    }
  }

  // The core's caption, or its title when the caption is empty; set only when it differs.
  const QString caption = core_.page.caption.empty() ? QString::fromStdString(core_.page.Title())
                                                     : QString::fromStdString(core_.page.caption);
  if (windowTitle() != caption) setWindowTitle(caption);
}

// The window closes only when the core agrees to close; otherwise the event is ignored and the
// window stays open.
void MainWindow::closeEvent(QCloseEvent* e) {
  if (core_.RequestClose())
    e->accept();
  else
    e->ignore();
}

// While an exclusive operation runs, the user is told when the session manager allows interaction,
// the interaction is released and the shutdown is cancelled; otherwise close() goes through
// closeEvent and RequestClose like any other close.
void MainWindow::OnCommitData(QSessionManager& manager) {
  // The desktop session is ending: refused while an exclusive operation runs.
  if (core_.state.exclusiveBusy) {
    if (manager.allowsInteraction()) {
      if (showMessage) showMessage("Message", "Firmware is upgrading, please wait a moment.");
      manager.release();
    }
    manager.cancel();
    return;
  }
  close();
}

}  // namespace zz
