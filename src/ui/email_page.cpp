/*
 * Builds the E-mail page of the main window. It has a Setup sub-page of SMTP fields and two event
 * sub-pages (HDD_Fail, DeviceRemove), switched by a row of tab buttons over a stacked widget. It
 * also has OK, Ignore and Test buttons, and a button that opens the full EmailWindow. Fill copies
 * mail_.settings into the widgets, Fields reads them back into a MainPageFields, and Save hands
 * that to mail_.SaveMainPage. Each edit of a Setup text field sets that field's bit in mask_, and
 * Fill's own writes raise bits too, so each caller of Fill clears mask_ afterwards.
 */
#include "ui/email_page.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyle>
#include <QVBoxLayout>

#include "ui/email_window.h"
#include "ui/recipient_panel.h"

namespace zz {
namespace {

// Parallel tables indexed by the same entry number: kFieldNames[e] is the object name of
// fields_[e], and kFieldBits[e] is the mask bit its textChanged sets. The kEntry constants must
// index all three alike.
const char* const kFieldNames[7] = {"EmailPort",    "EmailHost",     "EmailSenderName",
                                    "EmailSenderAddress", "EmailTimeOut", "EmailPassword",
                                    "EmailAccount"};
const uint8_t kFieldBits[7] = {kChangedPort,    kChangedHost,     kChangedSenderName,
                               kChangedSenderAddress, kChangedTimeOut, kChangedPassword,
                               kChangedLoginAccount};
// Object name and caption of each sub-page tab, in stacked-widget order: 0 Setup, 1 HDD_Fail, 2
// DeviceRemove.
const char* const kTabNames[3] = {"Image3_Setup", "Image3_HDD_Fail", "Image3_DeviceRemove"};
const char* const kTabTexts[3] = {"Setup", "HDD_Fail", "DeviceRemove"};

QString Q(const std::string& s) { return QString::fromStdString(s); }

// Writes only when the text differs, so an unchanged field keeps its cursor and this call emits no
// textChanged, leaving that field's mask bit as it was.
void SetText(QLineEdit* e, const std::string& s) {
  if (e->text() != Q(s)) e->setText(Q(s));
}

}  // namespace

EmailPage::EmailPage(MailService& mail, QWidget* parent) : QWidget(parent), mail_(mail) {
  setObjectName("TabSheet_Email");
  // The subtab rules select on the dynamic "current" property, which ShowSubPage sets and then
  // re-polishes so the rule is applied.
  setStyleSheet(
      "QPushButton.subtab { padding: 5px 14px; border: 1px solid #8da2b8; border-radius: 5px;"
      " background: #ffffff; }"
      "QPushButton.subtab[current=\"true\"] { background: #ffd54f; border-color: #b28900;"
      " font-weight: bold; }"
      "QLabel.info { color: #4a5a6a; }"
      "QLineEdit#EmailPassword { lineedit-password-character: 42; }");
  auto* v = new QVBoxLayout(this);
  auto* title = new QLabel("E-mail", this);
  title->setStyleSheet("font-size: 14pt; font-weight: bold;");
  v->addWidget(title);

  auto* tabRow = new QHBoxLayout;
  for (int i = 0; i < 3; ++i) {
    auto* t = new QPushButton(kTabTexts[i], this);
    t->setObjectName(kTabNames[i]);
    t->setProperty("class", "subtab");
    t->setCursor(Qt::PointingHandCursor);
    connect(t, &QPushButton::clicked, this, [this, i] { ShowSubPage(i); });
    tabs_[static_cast<size_t>(i)] = t;
    tabRow->addWidget(t);
  }
  tabRow->addStretch(1);
  emailWindowButton_ = new QPushButton("E-Mail", this);
  emailWindowButton_->setObjectName("Image3_EMail");
  emailWindowButton_->setToolTip(
      "All four event mails, including \"Over Heat\" and \"Fan Fail\"");
  connect(emailWindowButton_, &QPushButton::clicked, this, [this] { OpenEmailWindow(); });
  tabRow->addWidget(emailWindowButton_);
  v->addLayout(tabRow);

  subPages_ = new QStackedWidget(this);
  subPages_->setObjectName("EmailSubPages");
  subPages_->addWidget(BuildSetup());
  subPages_->addWidget(BuildEvent(1));
  subPages_->addWidget(BuildEvent(2));
  v->addWidget(subPages_, 1);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  okButton_ = new QPushButton("OK", this);
  okButton_->setObjectName("Image3_OK");
  ignoreButton_ = new QPushButton("Ignore", this);
  ignoreButton_->setObjectName("Image3_Ignore");
  testButton_ = new QPushButton("Test", this);
  testButton_->setObjectName("Image3_Test");
  for (QPushButton* b : {okButton_, ignoreButton_, testButton_}) {
    b->setMinimumWidth(90);
    buttons->addWidget(b);
  }
  v->addLayout(buttons);
  connect(okButton_, &QPushButton::clicked, this, [this] { Save(); });
  connect(ignoreButton_, &QPushButton::clicked, this, [this] { Revert(); });
  connect(testButton_, &QPushButton::clicked, this, [this] { Test(); });

  // Default handlers for the two hooks; the code that calls them checks each for null first. The
  // error flag picks a critical box over an information box.
  showMessage = [this](const QString& caption, const QString& text, bool error) {
    if (error)
      QMessageBox::critical(this, caption, text);
    else
      QMessageBox::information(this, caption, text);
  };
  runEmailWindow = [](EmailWindow& w) { w.exec(); };

  // Start-up: the first sub-page, the page as with no settings.
  ShowSubPage(kSetup);
  // Fill's writes fire textChanged and raise mask bits, so the mask is cleared after it and the
  // start state counts as unchanged.
  Fill(true);
  mask_ = 0;
  // Registered once the widgets exist; the destructor resets it so mail_ keeps no callback into a
  // destroyed page.
  mail_.onSettingsLoaded = [this] { SettingsLoaded(); };
}

EmailPage::~EmailPage() { mail_.onSettingsLoaded = nullptr; }

QWidget* EmailPage::BuildSetup() {
  auto* page = new QWidget;
  page->setObjectName("EmailSetupPage");
  auto* g = new QGridLayout(page);
  g->setColumnStretch(1, 1);
  // Creates the line edit for an entry, stores it in fields_[entry] and wires its textChanged to
  // set kFieldBits[entry] in mask_. Each of the seven Setup text fields is made here.
  auto field = [&](int entry) {
    auto* e = new QLineEdit(page);
    e->setObjectName(kFieldNames[entry]);
    connect(e, &QLineEdit::textChanged, this,
            [this, entry] { mask_ |= kFieldBits[entry]; });
    fields_[static_cast<size_t>(entry)] = e;
    return e;
  };
  g->addWidget(new QLabel("E-Mail Host (SMTP)", page), 0, 0);
  g->addWidget(field(kEntryHost), 0, 1, 1, 2);
  // A short field with its hint after it.
  auto shortField = [&](int row, const char* label, int entry, const char* hint) {
    g->addWidget(new QLabel(label, page), row, 0);
    auto* h = new QHBoxLayout;
    field(entry)->setFixedWidth(90);
    h->addWidget(fields_[static_cast<size_t>(entry)]);
    h->addWidget(new QLabel(hint, page));
    h->addStretch(1);
    g->addLayout(h, row, 1, 1, 2);
  };
  shortField(1, "Port", kEntryPort, "( Default 25 )");
  shortField(2, "Time Out", kEntryTimeOut, "(Sec)");
  // Two characters at most, e.g. "99".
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
  loginBox_->setObjectName("EmailLogin");
  // One toggle shows or hides the account and password rows together.
  connect(loginBox_, &QCheckBox::toggled, this, [this](bool on) { SetLoginShown(on); });
  g->addWidget(loginBox_, 4, 0, 1, 3);
  accountLabel_ = new QLabel("Account:", page);
  accountLabel_->setObjectName("EmailAccountLabel");
  g->addWidget(accountLabel_, 5, 0);
  g->addWidget(field(kEntryLoginAccount), 5, 1, 1, 2);
  passwordLabel_ = new QLabel("Password:", page);
  passwordLabel_->setObjectName("EmailPasswordLabel");
  g->addWidget(passwordLabel_, 6, 0);
  field(kEntryPassword)->setMaxLength(static_cast<int>(kMaxPasswordLength));
  fields_[kEntryPassword]->setEchoMode(QLineEdit::Password);
  g->addWidget(fields_[kEntryPassword], 6, 1, 1, 2);
  g->setRowStretch(7, 1);
  return page;
}

QWidget* EmailPage::BuildEvent(int kind) {
  // kind 1 is HDD_Fail and 2 is DeviceRemove. i = kind - 1 indexes the two-element event arrays,
  // and n suffixes object names, e.g. kind 2 gives "EmailSubject2".
  const size_t i = static_cast<size_t>(kind - 1);
  const QString n = QString::number(kind);
  auto* page = new QWidget;
  page->setObjectName(kind == 1 ? "EmailHddFailPage" : "EmailDeviceRemovePage");
  auto* h = new QHBoxLayout(page);

  auto* left = new QVBoxLayout;
  left->addWidget(new QLabel("E-Mail Address", page));
  auto* panel = new RecipientPanel(recipients_, "Email", n, "+", "\u2212", page);
  // Each panel is built over recipients_; after a change in either, RefreshGrids refreshes every
  // panel.
  connect(panel, &RecipientPanel::listChanged, this, [this] { RefreshGrids(); });
  connect(panel, &RecipientPanel::formulaError, this, [this] {
    if (showMessage) showMessage(kMailCaption, kAddressFormulaError, false);
  });
  recipientPanels_[i] = panel;
  left->addWidget(panel);
  dontSend_[i] = new QCheckBox("Don't send EMail for this event.", page);
  dontSend_[i]->setObjectName("EmailDontSend" + n);
  left->addWidget(dontSend_[i]);
  left->addStretch(1);
  h->addLayout(left);

  auto* right = new QVBoxLayout;
  right->addWidget(new QLabel("Subject", page));
  subjects_[i] = new QLineEdit(page);
  subjects_[i]->setObjectName("EmailSubject" + n);
  right->addWidget(subjects_[i]);
  right->addWidget(new QLabel("Contents", page));
  contents_[i] = new QPlainTextEdit(page);
  contents_[i]->setObjectName("EmailContents" + n);
  right->addWidget(contents_[i], 1);
  auto* info = new QLabel(QString("Auto Add :  ") +
                              (kind == 1 ? "Hard Disk Fail info. and " : "Device Removed info. and ") +
                              "\nsystem info. in front of E-Mail contents.",
                          page);
  info->setProperty("class", "info");
  right->addWidget(info);
  h->addLayout(right, 1);
  return page;
}

void EmailPage::SetLoginShown(bool shown) {
  for (QWidget* w : {static_cast<QWidget*>(accountLabel_), static_cast<QWidget*>(passwordLabel_),
                     static_cast<QWidget*>(fields_[kEntryLoginAccount]),
                     static_cast<QWidget*>(fields_[kEntryPassword])})
    w->setVisible(shown);
}

void EmailPage::RefreshGrids() {
  for (RecipientPanel* p : recipientPanels_) p->Refresh();
}

void EmailPage::Fill(bool fromOpen) {
  const NotificationSettings& s = mail_.settings;
  // With stored settings every widget is loaded. Without them, only port, time-out and login are
  // reset to "25", "0" and off, and the other fields keep their text.
  if (s.keyExists) {
    const MainPageFields f = s.MainPage();
    for (int e = 0; e < 7; ++e) SetText(fields_[static_cast<size_t>(e)], f.entries[static_cast<size_t>(e)]);
    // The don't-send boxes load only on Open and at start-up; Revert (Ignore) leaves them as the
    // user set them.
    if (fromOpen)
      for (size_t k = 0; k < 2; ++k) dontSend_[k]->setChecked(f.dontSend[k]);
    loginBox_->setChecked(f.loginAuthentication);
    for (size_t k = 0; k < 2; ++k) {
      SetText(subjects_[k], f.subject[k]);
      SetBoxLines(contents_[k], f.contents[k]);
    }
    recipients_ = f.recipients;
    RefreshGrids();
  } else {
    SetText(fields_[kEntryPort], "25");
    SetText(fields_[kEntryTimeOut], "0");
    loginBox_->setChecked(false);
  }
  // Runs on both branches, so the login rows match the box afterwards.
  SetLoginShown(loginBox_->isChecked());
}

void EmailPage::Open() {
  Fill(true);
  ShowSubPage(subPage_);
  mask_ = 0;
}

void EmailPage::Revert() {
  Fill(false);
  mask_ = 0;
  ShowSubPage(subPage_);
}

void EmailPage::ShowSubPage(int subPage) {
  // An index outside 0..2 is ignored and the current sub-page stays.
  if (subPage < 0 || subPage > 2) return;
  subPage_ = subPage;
  for (int i = 0; i < 3; ++i) {
    QPushButton* t = tabs_[static_cast<size_t>(i)];
    t->setProperty("current", i == subPage);
    // Setting a dynamic property does not restyle on its own; unpolish then polish re-evaluates
    // the [current="true"] rule.
    t->style()->unpolish(t);
    t->style()->polish(t);
  }
  // A half-typed address in either panel is dropped on each switch.
  for (RecipientPanel* p : recipientPanels_) p->ClearEntry();
  subPages_->setCurrentIndex(subPage);
}

MainPageFields EmailPage::Fields() const {
  MainPageFields f;
  for (size_t e = 0; e < 7; ++e) f.entries[e] = fields_[e]->text().toStdString();
  f.loginAuthentication = loginBox_->isChecked();
  for (size_t k = 0; k < 2; ++k) {
    f.dontSend[k] = dontSend_[k]->isChecked();
    f.subject[k] = subjects_[k]->text().toStdString();
    f.contents[k] = BoxLines(contents_[k]);
  }
  f.recipients = recipients_;
  // Bits of the Setup fields edited since the last Open, Revert, start-up or settings load.
  f.changedMask = mask_;
  return f;
}

void EmailPage::Save() {
  MainPageFields f = Fields();
  // f goes to the save, which can rewrite its entries and changedMask; the lines below copy those
  // back into the page.
  const std::string error = mail_.SaveMainPage(f);
  // The save fills an empty port and time-out with "25" and "0".
  SetText(fields_[kEntryPort], f.entries[kEntryPort]);
  SetText(fields_[kEntryTimeOut], f.entries[kEntryTimeOut]);
  // Keeps bits the save added; the SetText calls above may also have raised the port and time-out
  // bits.
  mask_ |= f.changedMask;
  if (!error.empty() && showMessage) showMessage(kMailCaption, Q(error), true);
}

// The mask tells the test which Setup fields were edited since the last reset.
void EmailPage::Test() { mail_.SendTestMail(mask_); }

void EmailPage::SettingsLoaded() {
  mask_ = 0;
  // Re-enables the E-Mail button that a saved EmailWindow disabled.
  emailWindowButton_->setEnabled(true);
}

void EmailPage::OpenEmailWindow() {
  // exec runs a nested event loop, so this flag stops a second click from opening another window
  // while one is running.
  if (windowOpen_) return;
  windowOpen_ = true;
  mail_.EmailWindowOpening();
  auto* window = new EmailWindow(mail_, this);
  // Keeps the dialog alive after it closes so result() can be read before the explicit delete
  // below.
  window->setAttribute(Qt::WA_DeleteOnClose, false);
  window->showMessage = showMessage;
  if (runEmailWindow) runEmailWindow(*window);
  // If runEmailWindow is null the dialog never runs and its result stays Rejected, so nothing
  // counts as saved.
  const bool saved = window->result() == QDialog::Accepted;
  delete window;
  windowOpen_ = false;
  // The settings in memory are stale until the load the save asked for;
  // the window is offered again once it has run.
  if (saved) emailWindowButton_->setEnabled(false);
}

}  // namespace zz
