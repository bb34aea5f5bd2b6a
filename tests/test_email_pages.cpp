// The main window's E-mail page and the E-Mail window, offscreen, on a
// settings.ini in a temporary folder: the recipient rules, the changed-field
// mask and what a save writes, the authentication box, revert, the Test
// button against a real SMTP server on loopback, and the status bar's
// system information box.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTabWidget>
#include <QTcpServer>
#include <QTableWidget>
#include <QTemporaryDir>
#include <sys/resource.h>

#include <csignal>
#include <filesystem>

#include "app/feature_hosts.h"
#include "core_fixture.h"
#include "device/clock.h"
#include "notify/system_info.h"
#include "notify_test_support.h"
#include "ui/email_page.h"
#include "ui/email_window.h"
#include "ui/main_window.h"
#include "ui/system_info_box.h"

namespace zz {
namespace {

using test::ReadFile;
using test::RecordingHost;
using test::SmtpServer;
using test::WriteFile;
namespace fs = std::filesystem;

// Four system facts (board vendor, board, system name, IP addresses) formatted as the block the
// mail service and the system information box use. The test at the end of the SystemInfoBox case
// shows the resulting text.
const std::vector<std::string> kInfo =
    SystemInfoBlock({"Vendor", "Board", "rackhost", "10.0.0.5, fe80::2"});

// One box as the page reported it through `showMessage`. `error` is that callback's third
// argument.
struct Box {
  QString caption, text;
  bool error;
};

// An INI store on `settings.ini` in a temporary folder, a recording mail host and a manual clock.
// A `MailService` and an `EmailPage` are built over them by `Start()`. Page boxes land in
// `boxes_`, while the service's own boxes (the Test button's) land in `host_.boxes`.
class EmailPageTest : public ::testing::Test {
 protected:
  std::string Path(const std::string& n) {
    return dir_.filePath(QString::fromStdString(n)).toStdString();
  }
  void WriteSettings(const std::string& text) { WriteFile(Path("settings.ini"), text); }
  // The program's start: the store check, the load the worker runs, and
  // the page as the main window makes it.
  void Start() {
    // The page is made last, after the start-up load, so it sees settings in the state the program
    // would have when the window appears.
    mail_ = std::make_unique<MailService>(store_, host_, clock_, kInfo);
    mail_->StartupCheck();
    if (mail_->MailStepDue()) mail_->MailStep();
    page_ = std::make_unique<EmailPage>(*mail_);
    page_->showMessage = [this](const QString& c, const QString& t, bool e) {
      boxes_.push_back({c, t, e});
    };
  }
  // The worker's next step: the load a save asked for.
  void RunLoad() {
    // Fails unless the last save set the load-request bit, then runs the step that performs that
    // load.
    ASSERT_TRUE(mail_->mailRequest & MailService::kRequestLoad);
    mail_->MailStep();
  }
  template <class W>
  W* Find(const char* name) {
    // A missing widget is reported by name with `EXPECT_NE`; the pointer is still returned.
    W* w = page_->findChild<W*>(name);
    EXPECT_NE(w, nullptr) << name;
    return w;
  }
  QLineEdit* Edit(const char* name) { return Find<QLineEdit>(name); }
  void Click(const char* name) { Find<QPushButton>(name)->click(); }
  QString GridRow(int grid, int row) {
    // The grid's number is appended to "EmailGrid" (1 or 2), and column 0 of the row is read.
    auto* g = Find<QTableWidget>(("EmailGrid" + std::to_string(grid)).c_str());
    return g->item(row, 0)->text();
  }
  // `std::nullopt` when the name is absent from the store, so comparing with a string fails for a
  // missing entry.
  std::optional<std::string> Stored(const char* name) { return store_.ReadString(name); }

  QTemporaryDir dir_;
  IniSettingsStore store_{dir_.filePath("settings.ini").toStdString()};
  RecordingHost host_;
  ManualClock clock_;
  std::unique_ptr<MailService> mail_;
  std::unique_ptr<EmailPage> page_;
  std::vector<Box> boxes_;
};

const char kHandWritten[] =
    "[ZQ_ZAVI_ZAR]\n"
    "Port=2525\n"
    "SMTP=mail.example.test\n"
    "UserName=Rack Monitor\n"
    "Addr=alerts@example.test\n"
    "TimeOut=5\n"
    "UserID=alerts\n"
    "EMailSend=dword:00000002\n"
    "ToAddrCount=dword:00000002\n"
    "ToAddr_00=ops@example.test\n"
    "ToAddr_01=backup@example.test\n";

TEST_F(EmailPageTest, OpeningFillsTheFieldsAndTheSharedList) {
  WriteSettings(kHandWritten);
  // Subject and contents files are named after the sub-page. The subject keeps only its first
  // line, and the contents lose their CRLF ends and the trailing line break.
  WriteFile(Path("EmailSubject Hard Disks Fail.txt"), "Disk trouble\r\nsecond\r\n");
  WriteFile(Path("EmailContens Device Removed.txt"), "Line one\r\nLine two\r\n");
  Start();
  page_->Open();
  EXPECT_EQ(Edit("EmailPort")->text(), "2525");
  EXPECT_EQ(Edit("EmailHost")->text(), "mail.example.test");
  EXPECT_EQ(Edit("EmailSenderName")->text(), "Rack Monitor");
  EXPECT_EQ(Edit("EmailSenderAddress")->text(), "alerts@example.test");
  EXPECT_EQ(Edit("EmailTimeOut")->text(), "5");
  EXPECT_EQ(Edit("EmailAccount")->text(), "alerts");
  EXPECT_FALSE(Find<QCheckBox>("EmailDontSend1")->isChecked());
  EXPECT_TRUE(Find<QCheckBox>("EmailDontSend2")->isChecked());
  EXPECT_EQ(Edit("EmailSubject1")->text(), "Disk trouble");  // first line only
  EXPECT_EQ(Find<QPlainTextEdit>("EmailContents2")->toPlainText(), "Line one\nLine two");
  // Both grids show the one shared recipient list; the row after the last address is empty.
  for (int grid : {1, 2}) {
    EXPECT_EQ(GridRow(grid, 0), "ops@example.test");
    EXPECT_EQ(GridRow(grid, 1), "backup@example.test");
    EXPECT_EQ(GridRow(grid, 2), "");
  }
  // Filling the fields on `Open` does not count as an edit.
  EXPECT_EQ(page_->changedMask(), 0);
  EXPECT_EQ(Edit("EmailTimeOut")->maxLength(), 2);
  EXPECT_EQ(Edit("EmailPassword")->maxLength(), 15);
  EXPECT_EQ(Edit("EmailPassword")->echoMode(), QLineEdit::Password);
}

// With no settings key, `Open` sets only the port, time-out and login box. The account and
// password edits stay hidden, and text typed earlier into other fields survives.
TEST_F(EmailPageTest, WithoutTheKeyThePageShowsDefaults) {
  Start();
  Edit("EmailHost")->setText("typed before opening");
  page_->Open();
  EXPECT_EQ(Edit("EmailPort")->text(), "25");
  EXPECT_EQ(Edit("EmailTimeOut")->text(), "0");
  EXPECT_FALSE(Find<QCheckBox>("EmailLogin")->isChecked());
  EXPECT_TRUE(Edit("EmailAccount")->isHidden());
  EXPECT_TRUE(Edit("EmailPassword")->isHidden());
  // Only those three are set; what the user typed stays.
  EXPECT_EQ(Edit("EmailHost")->text(), "typed before opening");
  EXPECT_EQ(page_->changedMask(), 0);
}

TEST_F(EmailPageTest, RecipientRules) {
  Start();
  page_->Open();
  page_->ShowSubPage(EmailPage::kHddFail);
  QLineEdit* entry = Edit("EmailEntry1");
  struct Step {
    const char* entry;
    size_t count;        // list size afterwards
    bool formulaError;   // the box was shown
    const char* after;   // the entry afterwards
  };
  const Step steps[] = {
      {"", 0, false, ""},                         // empty: nothing
      {"no-at-sign.example", 0, true, ""},        // refused with the box
      {"@", 1, false, ""},                        // an at-sign alone is enough
      {" spaced @ name ", 2, false, ""},          // no trimming, no other check
      {"@", 3, false, ""},                        // duplicates allowed
  };
  // Boxes are cleared each step, so the count reflects only that click. The only check applied is
  // the presence of an at-sign.
  for (const Step& s : steps) {
    boxes_.clear();
    entry->setText(s.entry);
    Click("EmailAdd1");
    EXPECT_EQ(page_->recipients().size(), s.count) << s.entry;
    EXPECT_EQ(entry->text(), s.after) << s.entry;
    ASSERT_EQ(boxes_.size(), s.formulaError ? 1u : 0u) << s.entry;
    if (s.formulaError) {
      EXPECT_EQ(boxes_[0].caption, "E-Mail Message");
      EXPECT_EQ(boxes_[0].text, "E-Mail Address formula error!");
    }
  }
  EXPECT_EQ(GridRow(1, 1), " spaced @ name ");
  // The list is shared: the DeviceRemove grid shows the same addresses.
  EXPECT_EQ(GridRow(2, 0), "@");
  EXPECT_EQ(GridRow(2, 1), " spaced @ name ");

  // Adding on the other sub-page fills up to ten; the eleventh is refused
  // silently and stays in the entry.
  page_->ShowSubPage(EmailPage::kDeviceRemove);
  for (int i = 3; i < 10; ++i) {
    Edit("EmailEntry2")->setText(QString("user%1@example.test").arg(i));
    Click("EmailAdd2");
  }
  EXPECT_EQ(page_->recipients().size(), 10u);
  EXPECT_EQ(GridRow(1, 9), "user9@example.test");
  boxes_.clear();
  Edit("EmailEntry2")->setText("eleventh@example.test");
  Click("EmailAdd2");
  EXPECT_EQ(page_->recipients().size(), 10u);
  EXPECT_EQ(Edit("EmailEntry2")->text(), "eleventh@example.test");
  EXPECT_TRUE(boxes_.empty());

  // Selecting a row copies it into the entry; remove takes it out of both
  // grids and clears the entry.
  auto* grid2 = Find<QTableWidget>("EmailGrid2");
  // Selecting row 1 copies " spaced @ name " into the entry. Removing it shifts the later rows up,
  // so row 1 becomes the duplicate "@" and row 9 becomes empty.
  grid2->setCurrentCell(1, 0);
  EXPECT_EQ(Edit("EmailEntry2")->text(), " spaced @ name ");
  Click("EmailRemove2");
  EXPECT_EQ(page_->recipients().size(), 9u);
  EXPECT_EQ(Edit("EmailEntry2")->text(), "");
  EXPECT_EQ(GridRow(1, 1), "@");
  EXPECT_EQ(GridRow(1, 9), "");

  // Remove on an empty row does nothing and keeps the entry text.
  grid2->setCurrentCell(9, 0);
  Edit("EmailEntry2")->setText("kept@example.test");
  Click("EmailRemove2");
  EXPECT_EQ(page_->recipients().size(), 9u);
  EXPECT_EQ(Edit("EmailEntry2")->text(), "kept@example.test");

  // Switching sub-pages clears both entries and marks the tab.
  Edit("EmailEntry1")->setText("x");
  // The sub-page buttons mark the shown tab with the dynamic property "current".
  Click("Image3_Setup");
  EXPECT_EQ(page_->currentSubPage(), EmailPage::kSetup);
  EXPECT_EQ(Edit("EmailEntry1")->text(), "");
  EXPECT_EQ(Edit("EmailEntry2")->text(), "");
  EXPECT_TRUE(Find<QPushButton>("Image3_Setup")->property("current").toBool());
  EXPECT_FALSE(Find<QPushButton>("Image3_DeviceRemove")->property("current").toBool());
  // The recipient list is not a field of the mask.
  EXPECT_EQ(page_->changedMask(), 0);
}

// Each round reopens the page, which must bring the mask back to zero. A single edit must then set
// exactly that field's bit. The login box is ticked once first.
TEST_F(EmailPageTest, EveryFieldsEditSetsItsBit) {
  WriteSettings(kHandWritten);
  Start();
  page_->Open();
  Find<QCheckBox>("EmailLogin")->setChecked(true);
  const std::pair<const char*, uint8_t> fields[] = {
      {"EmailPort", 0x01},       {"EmailHost", 0x02},    {"EmailSenderName", 0x04},
      {"EmailSenderAddress", 0x08}, {"EmailTimeOut", 0x10}, {"EmailPassword", 0x20},
      {"EmailAccount", 0x80}};
  for (const auto& [name, bit] : fields) {
    page_->Open();
    ASSERT_EQ(page_->changedMask(), 0);
    Edit(name)->setText("9");
    EXPECT_EQ(page_->changedMask(), bit) << name;
  }
}

TEST_F(EmailPageTest, SavingWritesOnlyTheChangedFields) {
  WriteSettings(kHandWritten);
  Start();
  page_->Open();
  // Someone edits the file behind the page; the page's stale copy of that
  // field must not be written back.
  store_.WriteString("UserName", "Edited By Hand");
  Edit("EmailHost")->setText("smtp.example.test");
  page_->ShowSubPage(EmailPage::kHddFail);
  Edit("EmailSubject1")->setText("Disk trouble");
  Find<QPlainTextEdit>("EmailContents1")->setPlainText("Please check.\nRack 3");
  Find<QCheckBox>("EmailDontSend1")->setChecked(true);
  Find<QCheckBox>("EmailDontSend2")->setChecked(false);
  Edit("EmailEntry1")->setText("new@example.test");
  Click("EmailAdd1");
  // Subjects, contents, the don't-send boxes and the added recipient leave the mask at the host
  // bit alone.
  EXPECT_EQ(page_->changedMask(), kChangedHost);
  Click("Image3_OK");
  EXPECT_TRUE(boxes_.empty());

  // Only the host is written from the fields; `UserName` keeps the value edited behind the page.
  // The don't-send boxes and the recipient list are written too.
  EXPECT_EQ(Stored("SMTP"), "smtp.example.test");
  EXPECT_EQ(Stored("UserName"), "Edited By Hand");
  EXPECT_EQ(Stored("Port"), "2525");
  EXPECT_EQ(store_.ReadDword("EMailSend"), 1u);
  EXPECT_EQ(store_.ReadDword("ToAddrCount"), 3u);
  // The new recipient is the third, stored under the two-digit index 02 with the count raised to
  // 3.
  EXPECT_EQ(Stored("ToAddr_02"), "new@example.test");
  // The save also records the settings folder, with a trailing slash.
  EXPECT_EQ(Stored("FilePath"), dir_.path().toStdString() + "/");
  // A changed host rewrites the password block too (no password, no login).
  auto block = store_.ReadBinary("ProductID");
  ASSERT_TRUE(block.has_value());
  EXPECT_EQ(PasswordBlock::Unscramble(*block).authMode, 0);
  // Text files are written with CRLF line ends and a closing CRLF. The empty Device Removed
  // subject creates no file.
  EXPECT_EQ(ReadFile(Path("EmailSubject Hard Disks Fail.txt")), "Disk trouble\r\n");
  EXPECT_EQ(ReadFile(Path("EmailContens Hard Disks Fail.txt")), "Please check.\r\nRack 3\r\n");
  EXPECT_FALSE(fs::exists(Path("EmailSubject Device Removed.txt")));
  // The mask holds (with the recipients' bit) until the load clears it.
  EXPECT_EQ(page_->changedMask(), kChangedHost | kChangedRecipients);
  // The saved values reach `mail_->settings` only when the requested load runs; until then
  // `loaded` is false and the mask holds.
  EXPECT_FALSE(mail_->settings.loaded);
  RunLoad();
  EXPECT_EQ(page_->changedMask(), 0);
  EXPECT_EQ(mail_->settings.entries[kEntryHost], "smtp.example.test");
  EXPECT_EQ(mail_->settings.recipients.size(), 3u);

  // An empty subject on the page deletes the file; an empty port and
  // time-out are saved as "25" and "0".
  page_->Open();
  Edit("EmailSubject1")->clear();
  Edit("EmailPort")->clear();
  Edit("EmailTimeOut")->clear();
  Click("Image3_OK");
  EXPECT_FALSE(fs::exists(Path("EmailSubject Hard Disks Fail.txt")));
  EXPECT_EQ(Stored("Port"), "25");
  EXPECT_EQ(Stored("TimeOut"), "0");
  EXPECT_EQ(Edit("EmailPort")->text(), "25");
  EXPECT_EQ(Edit("EmailTimeOut")->text(), "0");
}

TEST_F(EmailPageTest, ASaveTheDiskRefusesSaysWhyAndKeepsTheFile) {
  WriteSettings(kHandWritten);
  Start();
  page_->Open();
  Edit("EmailHost")->setText("smtp.example.test");
  {
    // A zero file size limit refuses every byte, as a full disk does (and
    // for root too, whom the folder's mode would not stop).
    struct rlimit old {};
    // The old limit is saved so it can be restored right after the click.
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    // Writing past `RLIMIT_FSIZE` raises `SIGXFSZ`, which ends the process by default. With the
    // signal ignored, the write fails instead and the page can report it.
    auto handler = ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit none = old;
    none.rlim_cur = 0;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &none), 0);
    Click("Image3_OK");
    ::setrlimit(RLIMIT_FSIZE, &old);
    ::signal(SIGXFSZ, handler);
  }
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].caption, "E-Mail Message");
  // Only the path and the ": cannot write (" prefix are checked; the reason that follows comes
  // from the system.
  EXPECT_TRUE(boxes_[0].text.startsWith(dir_.filePath("settings.ini") + ": cannot write (")) << boxes_[0].text.toStdString();
  EXPECT_TRUE(boxes_[0].error);
  // The failed save leaves the file byte for byte as it was.
  EXPECT_EQ(ReadFile(Path("settings.ini")), kHandWritten);
  // The edit is still on the page: the next save writes it.
  Click("Image3_OK");
  EXPECT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(Stored("SMTP"), "smtp.example.test");
}

// With no key, the first save creates it with every field. Empty port and time-out become "25" and
// "0", the other texts are stored empty, the count is 0, and the password block is written.
TEST_F(EmailPageTest, FirstSaveCreatesTheKeyWithEveryField) {
  Start();
  page_->Open();
  Edit("EmailHost")->setText("127.0.0.1");
  Edit("EmailSenderAddress")->setText("me@example.test");
  Click("Image3_OK");
  EXPECT_TRUE(store_.KeyExists());
  EXPECT_EQ(Stored("Port"), "25");
  EXPECT_EQ(Stored("SMTP"), "127.0.0.1");
  EXPECT_EQ(Stored("UserName"), "");
  EXPECT_EQ(Stored("Addr"), "me@example.test");
  EXPECT_EQ(Stored("TimeOut"), "0");
  EXPECT_EQ(Stored("UserID"), "");
  EXPECT_EQ(store_.ReadDword("ToAddrCount"), 0u);
  EXPECT_TRUE(store_.ReadBinary("ProductID").has_value());
  RunLoad();
  EXPECT_TRUE(mail_->settings.loaded);
}

TEST_F(EmailPageTest, AuthenticationBoxShowsAndHidesAccountAndPassword) {
  WriteSettings(kHandWritten);
  Start();
  page_->Open();
  page_->show();
  auto* box = Find<QCheckBox>("EmailLogin");
  const char* const loginWidgets[] = {"EmailAccount", "EmailPassword"};
  for (const char* w : loginWidgets) EXPECT_FALSE(Edit(w)->isVisible()) << w;
  EXPECT_FALSE(Find<QLabel>("EmailAccountLabel")->isVisible());
  box->click();
  for (const char* w : loginWidgets) EXPECT_TRUE(Edit(w)->isVisible()) << w;
  EXPECT_TRUE(Find<QLabel>("EmailAccountLabel")->isVisible());
  EXPECT_TRUE(Find<QLabel>("EmailPasswordLabel")->isVisible());
  Edit("EmailPassword")->setText("fifteen-chars-x");
  Click("Image3_OK");
  RunLoad();
  // After the load, the ticked box gives `authMode` 1 and the typed password is in the loaded
  // entries.
  EXPECT_EQ(mail_->settings.authMode, 1);
  EXPECT_EQ(mail_->settings.entries[kEntryPassword], "fifteen-chars-x");

  // Unticking hides but keeps the texts; the next save writes the same
  // password with the flag off, although no text changed.
  page_->Open();
  EXPECT_TRUE(box->isChecked());
  box->click();
  for (const char* w : loginWidgets) EXPECT_FALSE(Edit(w)->isVisible()) << w;
  EXPECT_EQ(Edit("EmailPassword")->text(), "fifteen-chars-x");
  // The login box is not a masked field, so unticking it leaves the mask at zero.
  EXPECT_EQ(page_->changedMask(), 0);
  Click("Image3_OK");
  auto r = PasswordBlock::Unscramble(*store_.ReadBinary("ProductID"));
  EXPECT_EQ(r.authMode, 0);
  EXPECT_EQ(r.password, "fifteen-chars-x");
}

TEST_F(EmailPageTest, IgnoreRevertsEverythingButTheDontSendBoxes) {
  WriteSettings(kHandWritten);
  WriteFile(Path("EmailContens Hard Disks Fail.txt"), "Stored text\r\n");
  Start();
  page_->Open();
  page_->ShowSubPage(EmailPage::kHddFail);
  Edit("EmailHost")->setText("changed.example.test");
  Edit("EmailAccount")->setText("someone");
  Find<QCheckBox>("EmailLogin")->setChecked(true);
  Find<QPlainTextEdit>("EmailContents1")->setPlainText("edited");
  Edit("EmailSubject2")->setText("edited subject");
  Find<QCheckBox>("EmailDontSend1")->setChecked(true);
  Edit("EmailEntry1")->setText("added@example.test");
  Click("EmailAdd1");
  Edit("EmailEntry1")->setText("left in the entry");
  // The edits above must have set at least one bit, so the revert below has something to undo.
  ASSERT_NE(page_->changedMask(), 0);

  // Ignore restores fields, the login box, texts and recipients from the store and the files. It
  // drops the recipient added without a save and clears the entry. It keeps the don't-send boxes
  // and the current sub-page.
  Click("Image3_Ignore");
  EXPECT_EQ(Edit("EmailHost")->text(), "mail.example.test");
  EXPECT_EQ(Edit("EmailAccount")->text(), "alerts");
  EXPECT_FALSE(Find<QCheckBox>("EmailLogin")->isChecked());
  EXPECT_EQ(Find<QPlainTextEdit>("EmailContents1")->toPlainText(), "Stored text");
  EXPECT_EQ(Edit("EmailSubject2")->text(), "");
  EXPECT_EQ(page_->recipients().size(), 2u);
  EXPECT_EQ(GridRow(1, 2), "");
  EXPECT_TRUE(Find<QCheckBox>("EmailDontSend1")->isChecked());  // left as it was
  EXPECT_EQ(Edit("EmailEntry1")->text(), "");
  EXPECT_EQ(page_->currentSubPage(), EmailPage::kHddFail);
  EXPECT_EQ(page_->changedMask(), 0);
  // Nothing was written.
  EXPECT_EQ(ReadFile(Path("settings.ini")), kHandWritten);
}

TEST_F(EmailPageTest, TestButtonDeliversTheTestMailOnLoopback) {
  // A local SMTP test server; a port of 0 means it did not start, and its errors are printed.
  SmtpServer server("normal");
  ASSERT_GT(server.port(), 0) << server.errors();
  WriteSettings("[ZQ_ZAVI_ZAR]\nPort=" + std::to_string(server.port()) +
                "\nSMTP=127.0.0.1\nUserName=Rack Monitor\nAddr=alerts@example.test\nTimeOut=3\n"
                "ToAddrCount=dword:00000001\nToAddr_00=ops@example.test\n");
  Start();
  page_->Open();

  // Unsaved edits: refused.
  Edit("EmailSenderName")->setText("Other");
  // With an unsaved edit the mask is not zero, so Test refuses through the mail host's box and
  // nothing reaches the server.
  Click("Image3_Test");
  ASSERT_EQ(host_.boxes.size(), 1u);
  EXPECT_EQ(host_.boxes[0].caption, "E-Mail Message");
  EXPECT_EQ(host_.boxes[0].text,
            "E-Mail setting was changed, please click \"OK\" or \"Ignore\" button first!");
  EXPECT_TRUE(server.Events("mail").empty());

  // Saved but not yet loaded: not ready.
  Click("Image3_Ignore");
  Edit("EmailSenderName")->setText("Rack Monitor 2");
  Click("Image3_OK");
  page_->SettingsLoaded();  // the mask alone, as if the load had run
  host_.boxes.clear();
  // The mask is zero but the settings are not loaded yet, so Test reports not ready. The button
  // checks both conditions.
  Click("Image3_Test");
  ASSERT_EQ(host_.boxes.size(), 1u);
  EXPECT_EQ(host_.boxes[0].text, "E-Mail setting isn't ready!");

  // After the real load, Test sends one mail and reports success through the host.
  RunLoad();
  host_.boxes.clear();
  Click("Image3_Test");
  ASSERT_EQ(host_.boxes.size(), 1u);
  EXPECT_EQ(host_.boxes[0].caption, "E-Mail Message");
  EXPECT_EQ(host_.boxes[0].text, "Send mail Success!");
  auto mails = server.Events("mail");
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(mails[0]["sender"].toString(), "alerts@example.test");
  // The test mail goes to the sender address itself, not to the stored recipient.
  EXPECT_EQ(mails[0]["rcpt"].toArray(), QJsonArray{"alerts@example.test"});
  const std::string data = mails[0]["data"].toString().toStdString();
  // The message body is checked by substrings: subject, From header, the greeting line and the
  // start of the system information block.
  EXPECT_NE(data.find("Subject: [ZAVI ZAR v0.50.11-2 Message] Mail Teat \r\n"), std::string::npos)
      << data;
  EXPECT_NE(data.find("From: \"Rack Monitor 2\" <alerts@example.test>"), std::string::npos);
  EXPECT_NE(data.find("\r\n\r\n[ZAVI ZAR v0.50.11-2] E-Mail test!\r\n\r\n"
                      "=========== [System Information] =============="),
            std::string::npos)
      << data;
}

TEST_F(EmailPageTest, TestButtonShowsTheErrorOfARefusedConnection) {
  // A port nobody listens on.
  QTcpServer probe;
  // Listening on any free loopback port and closing it again gives a port nothing listens on, so
  // the connection is refused.
  ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
  const int port = probe.serverPort();
  probe.close();
  WriteSettings("[ZQ_ZAVI_ZAR]\nPort=" + std::to_string(port) +
                "\nSMTP=127.0.0.1\nAddr=alerts@example.test\nTimeOut=2\n");
  Start();
  page_->Open();
  Click("Image3_Test");
  ASSERT_EQ(host_.boxes.size(), 1u);
  EXPECT_EQ(host_.boxes[0].caption, "E-Mail Message");
  EXPECT_EQ(host_.boxes[0].kind, MailHost::BoxKind::Error);
  EXPECT_FALSE(host_.boxes[0].text.empty());
  // After the failure the service is no longer busy sending, so Test can be pressed again.
  EXPECT_FALSE(mail_->sendBusy);
}

TEST_F(EmailPageTest, EmailWindowEditsAllFourKindsAndNeverDeletesAFile) {
  WriteSettings(kHandWritten);
  WriteFile(Path("EmailSubject Device Removed.txt"), "Kept subject\r\n");
  Start();
  page_->Open();
  QPushButton* windowButton = Find<QPushButton>("Image3_EMail");
  // `drive` is captured by reference, so assigning a new body before the second click changes what
  // that run does.
  std::function<void(EmailWindow&)> drive;
  int runs = 0;
  // The hook replaces running the window, so each click runs `drive` on the window the page built.
  page_->runEmailWindow = [&](EmailWindow& w) {
    ++runs;
    drive(w);
  };

  drive = [&](EmailWindow& w) {
    EXPECT_EQ(w.objectName(), "TForm7");
    EXPECT_EQ(w.windowTitle(), "E-Mail");
    auto* tabs = w.findChild<QTabWidget*>("EmailWindowPages");
    ASSERT_NE(tabs, nullptr);
    QStringList names;
    for (int i = 0; i < tabs->count(); ++i) names << tabs->tabText(i);
    EXPECT_EQ(names, (QStringList{"Setup", "Hard Disks Fail", "Device Removed", "Over Heat",
                                  "Fan Fail"}));
    // The window is filled from the same settings as the page: the stored host, the Device Removed
    // subject file and the shared recipient list.
    EXPECT_EQ(w.findChild<QLineEdit*>("WinHost")->text(), "mail.example.test");
    EXPECT_EQ(w.findChild<QPlainTextEdit*>("WinSubject2")->toPlainText(), "Kept subject");
    EXPECT_EQ(w.findChild<QTableWidget*>("WinGrid4")->item(1, 0)->text(), "backup@example.test");
    EXPECT_EQ(w.findChild<QPushButton*>("WinAdd3")->text(), "ADD");
    EXPECT_EQ(w.findChild<QPushButton*>("WinRemove3")->text(), "Delete");
    EXPECT_EQ(w.findChild<QLineEdit*>("WinAccount"), nullptr);  // no login account here
    EXPECT_EQ(w.changedMask(), 0);
    // The box shows and hides the password only.
    w.show();
    auto* login = w.findChild<QCheckBox*>("WinLogin");
    EXPECT_FALSE(w.findChild<QLineEdit*>("WinPassword")->isVisible());
    login->click();
    EXPECT_TRUE(w.findChild<QLineEdit*>("WinPassword")->isVisible());
    login->click();
    // The address rule holds here too, with the shared list.
    tabs->setCurrentIndex(3);
    w.findChild<QLineEdit*>("WinEntry3")->setText("bad address");
    w.findChild<QPushButton*>("WinAdd3")->click();
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].text, "E-Mail Address formula error!");
    w.findChild<QLineEdit*>("WinEntry3")->setText("heat@example.test");
    w.findChild<QPushButton*>("WinAdd3")->click();
    // The shared list now holds three addresses, so the new one is row 2 of every grid.
    EXPECT_EQ(w.findChild<QTableWidget*>("WinGrid1")->item(2, 0)->text(), "heat@example.test");
    // A page change clears every entry field.
    w.findChild<QLineEdit*>("WinEntry4")->setText("pending");
    // Index 4 is "Fan Fail"; changing the tab cleared the text left in its entry.
    tabs->setCurrentIndex(4);
    EXPECT_EQ(w.findChild<QLineEdit*>("WinEntry4")->text(), "");

    w.findChild<QPlainTextEdit*>("WinSubject3")->setPlainText("Too hot\nsecond line");
    w.findChild<QPlainTextEdit*>("WinContents3")->setPlainText("Check the fan.");
    w.findChild<QPlainTextEdit*>("WinSubject4")->setPlainText("Fan stopped");
    w.findChild<QPlainTextEdit*>("WinSubject2")->clear();
    w.findChild<QLineEdit*>("WinTimeOut")->setText("9");
    // Of all the edits above, only the time-out sets a mask bit.
    EXPECT_EQ(w.changedMask(), kChangedTimeOut);
    w.findChild<QPushButton*>("WinOK")->click();
    EXPECT_EQ(w.result(), QDialog::Accepted);
  };
  windowButton->click();
  EXPECT_EQ(runs, 1);
  // Subjects keep every line in the file, each closed with CRLF. The empty Fan Fail contents
  // create no file.
  EXPECT_EQ(ReadFile(Path("EmailSubject Over Heat.txt")), "Too hot\r\nsecond line\r\n");
  EXPECT_EQ(ReadFile(Path("EmailContens Over Heat.txt")), "Check the fan.\r\n");
  EXPECT_EQ(ReadFile(Path("EmailSubject Fan Fail.txt")), "Fan stopped\r\n");
  EXPECT_EQ(ReadFile(Path("EmailSubject Device Removed.txt")), "Kept subject\r\n");
  EXPECT_FALSE(fs::exists(Path("EmailContens Fan Fail.txt")));
  EXPECT_EQ(Stored("TimeOut"), "9");
  EXPECT_EQ(Stored("SMTP"), "mail.example.test");
  EXPECT_EQ(Stored("ToAddr_02"), "heat@example.test");
  EXPECT_EQ(store_.ReadDword("EMailSend"), 2u);  // not written by the window
  EXPECT_FALSE(mail_->settings.loaded);
  // Until the load has run the window is not offered again.
  EXPECT_FALSE(windowButton->isEnabled());
  RunLoad();
  EXPECT_TRUE(windowButton->isEnabled());
  // After the load, the Over Heat subject (index 3) holds both lines.
  EXPECT_EQ(mail_->settings.subject[3], (std::vector<std::string>{"Too hot", "second line"}));

  // Ignore closes without saving.
  const std::string before = ReadFile(Path("settings.ini"));
  drive = [&](EmailWindow& w) {
    w.findChild<QLineEdit*>("WinHost")->setText("not saved");
    // Ignore closes the window rejected and writes nothing. No load is requested, so the button
    // stays enabled.
    w.findChild<QPushButton*>("WinIgnore")->click();
    EXPECT_EQ(w.result(), QDialog::Rejected);
  };
  windowButton->click();
  EXPECT_EQ(runs, 2);
  EXPECT_EQ(ReadFile(Path("settings.ini")), before);
  EXPECT_TRUE(windowButton->isEnabled());
}

TEST(SystemInfoBoxTest, DoubleClickOnTheStatusBarShowsTheBlock) {
  QStatusBar bar;
  std::vector<QLabel*> panels;
  for (int i = 0; i < 5; ++i) {
    // Five panels on the bar, so a double click on a child (panel 4) can be told apart from one on
    // the bar itself.
    panels.push_back(new QLabel(QString("panel %1").arg(i)));
    bar.addWidget(panels.back());
  }
  std::vector<std::pair<QString, QString>> shown;
  // Parented to the bar. The callback records each caption and text the box would show.
  auto* box = new SystemInfoBox(&bar, kInfo, [&](const QString& c, const QString& t) {
    shown.push_back({c, t});
  });
  bar.show();
  const QString expected =
      "\n=========== [System Information] =============="
      "\nMotherBoard : Vendor - Board"
      "\nSystem Name : rackhost"
      "\nIP Address  : 10.0.0.5, fe80::2"
      "\n===============================================";
  EXPECT_EQ(box->Text(), expected);

  // Sends a synthetic double click at (2,2) straight to the widget, with no event loop needed.
  auto doubleClick = [](QWidget* w) {
    const QPointF p(2, 2);
    QMouseEvent e(QEvent::MouseButtonDblClick, p, w->mapToGlobal(p), Qt::LeftButton,
                  Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
  };
  // On a panel and on the bar itself; a single click shows nothing.
  doubleClick(panels[4]);
  doubleClick(&bar);
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(2, 2), panels[1]->mapToGlobal(QPointF(2, 2)),
                    Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(panels[1], &press);
  // Both double clicks each showed the block once; the single press showed nothing.
  ASSERT_EQ(shown.size(), 2u);
  for (const auto& [caption, text] : shown) {
    EXPECT_EQ(caption, "System Information");
    EXPECT_EQ(text, expected);
  }
}

}  // namespace
}  // namespace zz

namespace zz::testing {
namespace {

// The page and the box inside the main window, on a core with its services.
TEST(EmailInMainWindow, PageButtonOpensThePageAndTheStatusBarShowsTheBlock) {
  // A core with one enclosure and its feature services. The settings file is written before the
  // services are installed, so the start-up worker step loads it.
  CoreRig rig;
  rig.AddEnclosure(2);
  rig.Create();
  const std::string settings = rig.dir.filePath("settings.ini").toStdString();
  WriteFile(settings, "[ZQ_ZAVI_ZAR]\nSMTP=mail.example.test\nAddr=alerts@example.test\n");
  rig.core->InstallFeatureServices(settings);
  MainWindow form(*rig.core);
  std::vector<std::pair<QString, QString>> messages;
  form.showMessage = [&](const QString& c, const QString& t) { messages.push_back({c, t}); };
  rig.Boot();
  rig.core->Service<MailFeature>()->RunWorkerStep();  // the start-up load
  ASSERT_TRUE(rig.core->mail()->settings.loaded);
  form.show();

  auto* page = form.findChild<EmailPage*>("TabSheet_Email");
  ASSERT_NE(page, nullptr);
  auto* host = page->findChild<QLineEdit*>("EmailHost");
  // The page's fields stay empty until the page is opened from its button.
  EXPECT_EQ(host->text(), "");
  // The page button is a label that reacts to a mouse press. Pressing it switches the notebook to
  // the page and fills the fields.
  auto* button = form.findChild<QLabel*>("Image_Email");
  ASSERT_TRUE(button->isEnabled());
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(3, 3), button->mapToGlobal(QPointF(3, 3)),
                    Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(button, &press);
  EXPECT_EQ(form.findChild<QStackedWidget*>("Notebook1")->currentWidget(), page);
  EXPECT_EQ(host->text(), "mail.example.test");
  EXPECT_EQ(page->findChild<QLineEdit*>("EmailAccount")->text(), "alerts");  // made at start-up

  // The page's boxes reach the window through the core's message signal.
  page->ShowSubPage(EmailPage::kHddFail);
  // The page's refusal box reaches `form.showMessage`, so it is the first recorded message.
  page->findChild<QLineEdit*>("EmailEntry1")->setText("no at-sign");
  page->findChild<QPushButton*>("EmailAdd1")->click();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0], std::make_pair(QString("E-Mail Message"),
                                        QString("E-Mail Address formula error!")));

  // A save, then the worker's load clears the page's mask.
  host->setText("smtp.example.test");
  // The save requests a load; the mask stays set until the worker's next step runs it.
  page->findChild<QPushButton*>("Image3_OK")->click();
  EXPECT_NE(page->changedMask(), 0);
  rig.core->Service<MailFeature>()->RunWorkerStep();
  EXPECT_EQ(page->changedMask(), 0);
  EXPECT_EQ(rig.core->mail()->settings.entries[kEntryHost], "smtp.example.test");

  // Double click on a status bar panel: the system information box.
  auto* panel = form.statusBar()->findChild<QLabel*>("StatusPanel2");
  ASSERT_NE(panel, nullptr);
  QMouseEvent dbl(QEvent::MouseButtonDblClick, QPointF(2, 2), panel->mapToGlobal(QPointF(2, 2)),
                  Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(panel, &dbl);
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[1].first, "System Information");
  const QString text = messages[1].second;
  EXPECT_EQ(text, QString::fromStdString(SystemInfoText(rig.core->mail()->systemInfo)));
  EXPECT_TRUE(text.startsWith("\n=========== [System Information] ==============\nMotherBoard : "))
      << text.toStdString();
  EXPECT_TRUE(text.contains("\nSystem Name : "));
  EXPECT_TRUE(text.endsWith("\nIP Address  : " +
                            QString::fromStdString(ReadSystemFacts().ipAddresses) +
                            "\n==============================================="));
}

}  // namespace
}  // namespace zz::testing
