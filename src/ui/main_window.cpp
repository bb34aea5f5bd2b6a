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

ImageButton::ImageButton(const QString& name, QWidget* parent) : QLabel(parent) {
  setObjectName(name);
  setCursor(Qt::PointingHandCursor);
}

void ImageButton::mousePressEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton && isEnabled()) emit clicked();
}

namespace {

const char* kPageButtonNames[6] = {"Image_Sts",   "Image_Setup", "Image_FWUpg",
                                   "Image_Email", "Image_About", "Image_SMART"};

QLabel* MakeLabel(QWidget* parent, const char* name, const QString& text = {}) {
  auto* l = new QLabel(text, parent);
  l->setObjectName(name);
  return l;
}

QString ColorCss(TextColor c) {
  switch (c) {
    case TextColor::Navy: return "color: #1d3f8f;";
    case TextColor::Red: return "color: #c62828;";
    case TextColor::Blue: return "color: #1565c0;";
    default: return {};
  }
}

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

TForm1::TForm1(Core& core, QWidget* parent) : QMainWindow(parent), core_(core) {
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

  notebook_ = new QStackedWidget(central);
  notebook_->setObjectName("Notebook1");
  // The pages sit on a light card over the dark background, so their text
  // reads well.
  notebook_->setStyleSheet(
      "QStackedWidget#Notebook1 { background: rgba(248, 250, 252, 240); border: 1px solid #9fb0c2;"
      " border-radius: 10px; }");
  notebook_->setContentsMargins(8, 8, 8, 8);
  outer->addWidget(notebook_, 1);
  setCentralWidget(central);

  auto* status = new QWidget;
  status->setObjectName("TabSheet_Status");
  BuildStatusPage(status);
  notebook_->addWidget(status);
  BuildOtherPages();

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

  ApplySkin();
  QApplication::setApplicationDisplayName(QString());

  connect(&core_, &Core::changed, this, [this] { Sync(); });
  showMessage = [this](const QString& caption, const QString& text) {
    QMessageBox::information(this, caption, text);
  };
  core_.askQuestion = [this](const QString& caption, const QString& text) {
    return QMessageBox::question(this, caption, text, QMessageBox::Yes | QMessageBox::No) ==
           QMessageBox::Yes;
  };
  connect(&core_, &Core::message, this, [this](const QString& caption, const QString& text) {
    if (showMessage) showMessage(caption, text);
  });
  connect(qApp, &QGuiApplication::commitDataRequest, this,
          [this](QSessionManager& m) { OnCommitData(m); });
  Sync();
}

void TForm1::BuildStatusPage(QWidget* page) {
  page->setStyleSheet(
      "QLabel#Label18 { font-size: 15pt; font-weight: bold; color: #243447; }"
      "QLabel.caption { color: #4a5a6a; }"
      "QFrame#Panel11 { background: #eef3f8; border: 1px solid #c5d3e0; border-radius: 6px; }");
  auto* g = new QGridLayout(page);
  g->setHorizontalSpacing(14);
  g->setVerticalSpacing(6);

  // Enclosure tabs and selectors.
  auto* tabs = new QHBoxLayout;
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
    l->setProperty("class", "caption");
    return l;
  };
  g->addWidget(caption("Mode:"), 1, 0);
  g->addWidget(MakeLabel(page, "Label17"), 1, 1, 1, 3);
  g->addWidget(caption("System Capacity:"), 2, 0);
  g->addWidget(MakeLabel(page, "Label27"), 2, 1, 1, 3);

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
    capValue->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    capRow->addWidget(capValue, 1);
    col->addLayout(capRow);
    auto* model = MakeLabel(page, n == 0 ? "Label51" : "Label52");
    model->setAlignment(Qt::AlignHCenter);
    col->addWidget(model);
    disks->addLayout(col);
    if (n == 0) {
      auto* centre = MakeLabel(page, "Label18");
      centre->setAlignment(Qt::AlignCenter);
      centre->setMinimumWidth(150);
      disks->addWidget(centre);
    }
  }
  g->addLayout(disks, 3, 0, 1, 4);

  g->addWidget(caption("Firmware Version:"), 4, 0);
  g->addWidget(MakeLabel(page, "Label48"), 4, 1, 1, 3);

  panel11_ = new QFrame(page);
  panel11_->setObjectName("Panel11");
  auto* env = new QHBoxLayout(panel11_);
  env->addWidget(new QLabel("Fan:", panel11_));
  env->addWidget(MakeLabel(panel11_, "Label5"));
  env->addWidget(new QLabel("RPM", panel11_));
  env->addSpacing(24);
  env->addWidget(new QLabel("Temperature:", panel11_));
  env->addWidget(MakeLabel(panel11_, "Label7"));
  env->addWidget(new QLabel("\u00B0C", panel11_));
  env->addStretch(1);
  panel11_->setVisible(false);
  g->addWidget(panel11_, 5, 0, 1, 4);

  // Switches and scan buttons the window keeps hidden.
  buzzer_ = new QCheckBox("Buzzer Mute", page);
  buzzer_->setObjectName("CheckBox6");
  autoScan_ = new QCheckBox("Auto Scan", page);
  autoScan_->setObjectName("CheckBox7");
  button3_ = new QPushButton(page);
  button3_->setObjectName("Button3");
  button4_ = new QPushButton(page);
  button4_->setObjectName("Button4");
  for (QWidget* w : {static_cast<QWidget*>(buzzer_), static_cast<QWidget*>(autoScan_),
                     static_cast<QWidget*>(button3_), static_cast<QWidget*>(button4_)}) {
    w->setVisible(false);
    g->addWidget(w, 6, 0);
  }
  staticText1_ = MakeLabel(page, "StaticText1", "Drive detecting");
  staticText1_->setStyleSheet("font-size: 13pt; color: #b26a00; font-weight: bold;");
  g->addWidget(staticText1_, 7, 0, 1, 4);
  g->setRowStretch(8, 1);
}

void TForm1::BuildOtherPages() {
  auto simplePage = [&](const char* name, const QString& title) {
    auto* w = new QWidget;
    w->setObjectName(name);
    auto* v = new QVBoxLayout(w);
    auto* t = new QLabel(title, w);
    t->setStyleSheet("font-size: 14pt; font-weight: bold;");
    v->addWidget(t);
    notebook_->addWidget(w);
    return v;
  };
  simplePage("TabSheet_Setup", "Setup");
  {
    auto* v = simplePage("TabSheet_FWUpg", "Firmware upgrade");
    auto* row = new QHBoxLayout;
    for (int k = 0; k < 2; ++k) {
      fwTabs_[k] = new QLabel;
      fwTabs_[k]->setObjectName(k == 0 ? "Image2_D1" : "Image2_D2");
      fwTabs_[k]->setPixmap(art::EnclosureTab(false));
      fwTabs_[k]->setVisible(false);
      row->addWidget(fwTabs_[k]);
    }
    row->addStretch(1);
    v->addLayout(row);
    for (const char* name : {"Image2_Load", "Image2_Upgrade"}) {
      auto* b = new QPushButton(QString(name) == "Image2_Load" ? "Load" : "Upgrade");
      b->setObjectName(name);
      b->setEnabled(false);
      v->addWidget(b);
    }
    v->addStretch(1);
  }
  simplePage("TabSheet_Email", "E-mail")->addStretch(1);
  {
    auto* v = simplePage("TabSheet_About", "About");
    auto* product = new QLabel("RAID Management Sofeware");
    product->setObjectName("Label63");
    v->addWidget(product);
    auto* version = new QLabel(kVersionText);
    version->setObjectName("LabelVersion");
    v->addWidget(version);
    v->addStretch(1);
  }
  {
    auto* v = simplePage("TabSheet_SMART", "SMART");
    smartGrid_ = new QTableWidget(0, 6);
    smartGrid_->setObjectName("StringGrid3");
    smartGrid_->setHorizontalHeaderLabels({"ID", "Value", "Worst", "Threshold", "RAW", "Status"});
    smartGrid_->verticalHeader()->setVisible(false);
    smartGrid_->horizontalHeader()->setStretchLastSection(true);
    v->addWidget(smartGrid_, 1);
  }
}

void TForm1::ApplySkin() {
  // The RAID variant: Status, Firmware upgrade, E-mail, SMART and About, in
  // this order from the top; the Setup button is not offered.
  const bool hybrid = core_.page.hybridVariant;
  const int order[6] = {0, 2, 3, 5, 4, 1};
  auto* bar = static_cast<QVBoxLayout*>(static_cast<QHBoxLayout*>(centralWidget()->layout())->itemAt(0)->layout());
  for (int slot = 0; slot < 6; ++slot) bar->removeWidget(pageButtons_[static_cast<size_t>(order[slot])]);
  const int hybridOrder[6] = {0, 1, 2, 3, 5, 4};
  for (int slot = 0; slot < 6; ++slot) {
    const int p = hybrid ? hybridOrder[slot] : order[slot];
    bar->insertWidget(slot, pageButtons_[static_cast<size_t>(p)]);
  }
  pageButtons_[1]->setVisible(hybrid);
  pageButtons_[4]->setVisible(!hybrid);
  if (auto* l = findChild<QLabel*>("Label63"))
    l->setText(hybrid ? "Hybrid Management Sofeware" : "RAID Management Sofeware");
  centralWidget()->setAutoFillBackground(true);
  QPalette pal = centralWidget()->palette();
  pal.setBrush(QPalette::Window, QBrush(art::Background(QSize(860, 600))));
  centralWidget()->setPalette(pal);
  const QString title = QString::fromStdString(core_.page.Title());
  QApplication::setApplicationName(title);
  setWindowTitle(title);
}

void TForm1::Sync() {
  const UiState& ui = core_.ui;
  const StatusPageState& v = core_.page.view;

  for (int i = 0; i < 5; ++i)
    panels_[static_cast<size_t>(i)]->setText(QString::fromStdString(ui.panels[static_cast<size_t>(i)]));
  staticText1_->setText(QString::fromStdString(ui.StaticText1));
  staticText1_->setVisible(ui.StaticText1Visible);

  for (int p = 0; p < 6; ++p) {
    auto* b = pageButtons_[static_cast<size_t>(p)];
    const bool current = ui.currentPage == p;
    if (b->property("zzhl").toInt() != (current ? 1 : 2)) {
      b->setPixmap(art::PageButton(p, current));
      b->setProperty("zzhl", current ? 1 : 2);
    }
    b->setEnabled(ui.pageButtonsEnabled && core_.state.LockedEnclosure == kNoLock);
  }
  if (notebook_->currentIndex() != ui.currentPage) notebook_->setCurrentIndex(ui.currentPage);

  for (int k = 0; k < 2; ++k) {
    selector_[k]->setVisible(ui.selectorVisible[static_cast<size_t>(k)]);
    selector_[k]->setChecked(ui.selectorChecked[static_cast<size_t>(k)]);
    selector_[k]->setEnabled(ui.selectorsEnabled);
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
  if (auto* b = findChild<QPushButton*>("Image2_Upgrade")) b->setEnabled(false);

  ApplyLabel(findChild<QLabel*>("Label17"), v.Label17);
  ApplyLabel(findChild<QLabel*>("Label27"), v.Label27);
  ApplyLabel(findChild<QLabel*>("Label25"), v.Label25);
  ApplyLabel(findChild<QLabel*>("Label26"), v.Label26);
  ApplyLabel(findChild<QLabel*>("Label51"), v.Label51);
  ApplyLabel(findChild<QLabel*>("Label52"), v.Label52);
  ApplyLabel(findChild<QLabel*>("Label18"), v.Label18);
  ApplyLabel(findChild<QLabel*>("Label48"), v.Label48);
  ApplyLabel(findChild<QLabel*>("Label5"), v.Label5);
  ApplyLabel(findChild<QLabel*>("Label7"), v.Label7);
  panel11_->setVisible(v.Panel11Visible);
  buzzer_->setChecked(v.BuzzerMute);
  autoScan_->setChecked(v.AutoScan);
  autoScan_->setEnabled(v.AutoScanEnabled);
  button3_->setText(QString::fromStdString(v.Button3));
  button4_->setText(QString::fromStdString(v.Button4));
  logButton_->setVisible(v.LogButtonVisible);

  // Disk pictures follow the selected enclosure's members.
  if (core_.state.EnclosureCount > 0) {
    const int sel = std::min(core_.state.SelectedEnclosure, core_.state.EnclosureCount - 1);
    const EnclosureStatus& st = core_.state.StatusAt(sel);
    for (int n = 0; n < 2; ++n) {
      const MemberBits& bits = kMemberBits[n];
      const uint8_t f = st.memberFlags();
      art::DiskLook look = art::DiskLook::Absent;
      if (f & bits.present)
        look = (st.busyFlags() & (1 << n)) ? art::DiskLook::Rebuilding : art::DiskLook::Present;
      else if (f & bits.failed)
        look = art::DiskLook::Failed;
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

  const QString caption = core_.page.caption.empty() ? QString::fromStdString(core_.page.Title())
                                                     : QString::fromStdString(core_.page.caption);
  if (windowTitle() != caption) setWindowTitle(caption);
}

void TForm1::closeEvent(QCloseEvent* e) {
  if (core_.RequestClose())
    e->accept();
  else
    e->ignore();
}

void TForm1::OnCommitData(QSessionManager& manager) {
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
