/*
 * Builds a modal dialog with one Setup tab and four event tabs, fills it from the mail service's
 * settings and saves through the same service. Each line edit's textChanged ORs that field's bit
 * into mask_, and programmatic fills fire it too, so the constructor zeroes mask_ after Fill().
 * The recipient panels are all built on recipients_, and a list change on any one refreshes all
 * four grids. Save() gathers Fields() and hands them to MailService::SaveEmailWindow. A returned
 * error keeps the dialog open with its edits; an empty one accepts it.
 */
#include "ui/email_window.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include "ui/recipient_panel.h"

namespace zz {
namespace {

// kFieldNames and kFieldBits are indexed by the same entry number that indexes fields_ and
// EmailWindowFields::entries, so both tables must follow that entry numbering.
const char* const kFieldNames[6] = {"WinPort",    "WinHost",    "WinSenderName",
                                    "WinSenderAddress", "WinTimeOut", "WinPassword"};
const uint8_t kFieldBits[6] = {kChangedPort,          kChangedHost,    kChangedSenderName,
                               kChangedSenderAddress, kChangedTimeOut, kChangedPassword};
// Indexed by the event kind, 1..4, as BuildEvent is called; slot 0 is never read.
const char* const kInfoNames[5] = {"", "Hard Disk Fail info. and ", "Device Removed info. and ",
                                   "Over Heat info. and ", "Fan Fail info. and "};

QString Q(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

// The order matters: pages and fields must exist before Fill(), and mask_ is reset only after
// Fill() so its setText calls count as no change.
EmailWindow::EmailWindow(MailService& mail, QWidget* parent) : QDialog(parent), mail_(mail) {
  setObjectName("TForm7");
  setWindowTitle("E-Mail");
  setModal(true);
  setStyleSheet("QLineEdit#WinPassword { lineedit-password-character: 42; }"
                "QLabel.info { color: #4a5a6a; }");
  auto* v = new QVBoxLayout(this);
  pages_ = new QTabWidget(this);
  pages_->setObjectName("EmailWindowPages");
  pages_->addTab(BuildSetup(), "Setup");
  for (int k = 1; k <= 4; ++k) pages_->addTab(BuildEvent(k), kEventCaptions[k]);
  v->addWidget(pages_, 1);
  // A page change clears the entry fields of all four event pages.
  connect(pages_, &QTabWidget::currentChanged, this, [this] {
    for (RecipientPanel* p : recipientPanels_) p->ClearEntry();
  });

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  auto* ok = new QPushButton("OK", this);
  ok->setObjectName("WinOK");
  ok->setDefault(true);
  auto* ignore = new QPushButton("Ignore", this);
  ignore->setObjectName("WinIgnore");
  buttons->addWidget(ok);
  buttons->addWidget(ignore);
  v->addLayout(buttons);
  // Ignore only rejects: nothing is written to the settings.
  connect(ok, &QPushButton::clicked, this, [this] { Save(); });
  connect(ignore, &QPushButton::clicked, this, &QDialog::reject);

  // Default boxes, used by a panel's address-rule error and by a refused save.
  showMessage = [this](const QString& caption, const QString& text, bool error) {
    if (error)
      QMessageBox::critical(this, caption, text);
    else
      QMessageBox::information(this, caption, text);
  };
  Fill();
  // Fill() set every bit it touched through textChanged; a freshly opened window starts unchanged.
  mask_ = 0;
  resize(620, 460);
}

QWidget* EmailWindow::BuildSetup() {
  auto* page = new QWidget;
  auto* g = new QGridLayout(page);
  g->setColumnStretch(1, 1);
  // Creates one setup field, names it from kFieldNames, stores it in fields_ at its entry number
  // and ties its textChanged to that entry's changed bit.
  auto field = [&](int entry) {
    auto* e = new QLineEdit(page);
    e->setObjectName(kFieldNames[entry]);
    connect(e, &QLineEdit::textChanged, this, [this, entry] { mask_ |= kFieldBits[entry]; });
    fields_[static_cast<size_t>(entry)] = e;
    return e;
  };
  g->addWidget(new QLabel("E-Mail Host (SMTP)", page), 0, 0);
  g->addWidget(field(kEntryHost), 0, 1, 1, 2);
  // A short field with its hint after it.
  auto shortField = [&](int row, const char* label, int entry, const char* hint) {
    g->addWidget(new QLabel(label, page), row, 0);
    auto* h = new QHBoxLayout;
    // A fixed 90 px width keeps the short fields from stretching with the window.
    field(entry)->setFixedWidth(90);
    h->addWidget(fields_[static_cast<size_t>(entry)]);
    h->addWidget(new QLabel(hint, page));
    h->addStretch(1);
    g->addLayout(h, row, 1, 1, 2);
  };
  shortField(1, "Port", kEntryPort, "( Default 25 )");
  shortField(2, "Time Out", kEntryTimeOut, "(Sec)");
  // At most two characters can be typed into the timeout.
  fields_[kEntryTimeOut]->setMaxLength(2);
  auto* local = new QGroupBox("Local Information", page);
  auto* lg = new QGridLayout(local);
  lg->setColumnStretch(1, 1);
  lg->addWidget(new QLabel("Name", local), 0, 0);
  lg->addWidget(field(kEntrySenderName), 0, 1);
  lg->addWidget(new QLabel("E-Mail Address", local), 1, 0);
  lg->addWidget(field(kEntrySenderAddress), 1, 1);
  g->addWidget(local, 3, 0, 1, 3);
  loginBox_ = new QCheckBox("SMTP Login Authentication", page);
  loginBox_->setObjectName("WinLogin");
  g->addWidget(loginBox_, 4, 0, 1, 3);
  passwordLabel_ = new QLabel("Password:", page);
  passwordLabel_->setObjectName("WinPasswordLabel");
  g->addWidget(passwordLabel_, 5, 0);
  // Capped at kMaxPasswordLength characters and echoed hidden.
  field(kEntryPassword)->setMaxLength(static_cast<int>(kMaxPasswordLength));
  fields_[kEntryPassword]->setEchoMode(QLineEdit::Password);
  g->addWidget(fields_[kEntryPassword], 5, 1, 1, 2);
  // This window has no login account: the box shows and hides the password.
  connect(loginBox_, &QCheckBox::toggled, this, [this](bool on) {
    passwordLabel_->setVisible(on);
    fields_[kEntryPassword]->setVisible(on);
  });
  g->setRowStretch(6, 1);
  return page;
}

QWidget* EmailWindow::BuildEvent(int kind) {
  // Event kinds 1..4 map to array slots 0..3; the kind's number also ends each objectName, e.g.
  // "WinSubject3" for Over Heat.
  const size_t i = static_cast<size_t>(kind - 1);
  const QString n = QString::number(kind);
  auto* page = new QWidget;
  auto* h = new QHBoxLayout(page);
  auto* left = new QVBoxLayout;
  left->addWidget(new QLabel("E-Mail Address", page));
  auto* panel = new RecipientPanel(recipients_, "Win", n, "ADD", "Delete", page);
  // Any panel's list change redraws every grid, so all four tabs show the same recipients.
  connect(panel, &RecipientPanel::listChanged, this, [this] { RefreshGrids(); });
  connect(panel, &RecipientPanel::formulaError, this, [this] {
    // An address the panel rejects is reported with an information icon, not an error icon.
    if (showMessage) showMessage(kMailCaption, kAddressFormulaError, false);
  });
  recipientPanels_[i] = panel;
  left->addWidget(panel);
  left->addStretch(1);
  h->addLayout(left);

  auto* right = new QVBoxLayout;
  right->addWidget(new QLabel("Subject", page));
  subjects_[i] = new QPlainTextEdit(page);
  subjects_[i]->setObjectName("WinSubject" + n);
  subjects_[i]->setMaximumHeight(52);
  right->addWidget(subjects_[i]);
  right->addWidget(new QLabel("Contents", page));
  contents_[i] = new QPlainTextEdit(page);
  contents_[i]->setObjectName("WinContents" + n);
  right->addWidget(contents_[i], 1);
  // For kind 2 this reads "Auto Add :  Device Removed info. and " then, on a new line, the
  // system-info sentence.
  auto* info = new QLabel(QString("Auto Add :  ") + kInfoNames[kind] +
                              "\nsystem info. in front of E-Mail contents.",
                          page);
  // The "class" property lets the stylesheet's "QLabel.info" selector colour this label.
  info->setProperty("class", "info");
  right->addWidget(info);
  h->addLayout(right, 1);
  return page;
}

void EmailWindow::RefreshGrids() {
  for (RecipientPanel* p : recipientPanels_) p->Refresh();
}

void EmailWindow::Fill() {
  const NotificationSettings& s = mail_.settings;
  // With no stored key only port "25", timeout "0" and login off are set. Subjects, contents and
  // recipients keep what the new widgets hold.
  if (s.keyExists) {
    const EmailWindowFields f = s.EmailWindow();
    for (size_t e = 0; e < 6; ++e) fields_[e]->setText(Q(f.entries[e]));
    loginBox_->setChecked(f.loginAuthentication);
    for (size_t k = 0; k < 4; ++k) {
      SetBoxLines(subjects_[k], f.subject[k]);
      SetBoxLines(contents_[k], f.contents[k]);
    }
    recipients_ = f.recipients;
  } else {
    fields_[kEntryPort]->setText("25");
    fields_[kEntryTimeOut]->setText("0");
    loginBox_->setChecked(false);
  }
  RefreshGrids();
  // Set directly rather than through toggled, since setChecked(false) on a box that is already
  // unchecked emits no signal.
  passwordLabel_->setVisible(loginBox_->isChecked());
  fields_[kEntryPassword]->setVisible(loginBox_->isChecked());
}

EmailWindowFields EmailWindow::Fields() const {
  EmailWindowFields f;
  for (size_t e = 0; e < 6; ++e) f.entries[e] = fields_[e]->text().toStdString();
  f.loginAuthentication = loginBox_->isChecked();
  for (size_t k = 0; k < 4; ++k) {
    f.subject[k] = BoxLines(subjects_[k]);
    f.contents[k] = BoxLines(contents_[k]);
  }
  f.recipients = recipients_;
  // The mask goes with the fields so the save can tell which entries the user touched.
  f.changedMask = mask_;
  return f;
}

void EmailWindow::Save() {
  EmailWindowFields f = Fields();
  const std::string error = mail_.SaveEmailWindow(f);
  // Whatever bits f carries after the call are merged in, so a failed save never clears a changed
  // bit.
  mask_ |= f.changedMask;
  if (!error.empty()) {
    // Nothing is lost: the window stays open with the user's edits.
    if (showMessage) showMessage(kMailCaption, Q(error), true);
    return;
  }
  // Closes the dialog with QDialog::Accepted.
  accept();
}

}  // namespace zz
