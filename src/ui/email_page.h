// The main window's E-mail page: the sub-pages "Setup", "HDD_Fail" and
// "DeviceRemove" with their tabs, and the OK (save), Ignore (revert) and Test
// buttons; plus the "E-Mail" button that opens the E-Mail window, the only
// editor of the "Over Heat" and "Fan Fail" texts.  The page holds the
// editor's state (fields, shared recipient list, changed-field mask) and
// hands saves and the test mail to the mail service.
//
// objectNames: tabs "Image3_Setup", "Image3_HDD_Fail", "Image3_DeviceRemove";
// buttons "Image3_OK", "Image3_Ignore", "Image3_Test", "Image3_EMail";
// setup fields "EmailPort", "EmailHost", "EmailSenderName",
// "EmailSenderAddress", "EmailTimeOut", "EmailLogin" (the authentication
// box), "EmailAccount", "EmailPassword" with labels "EmailAccountLabel",
// "EmailPasswordLabel"; on the event sub-pages (n = 1 HDD_Fail, 2
// DeviceRemove) "EmailGrid<n>", "EmailEntry<n>", "EmailAdd<n>",
// "EmailRemove<n>", "EmailSubject<n>", "EmailContents<n>",
// "EmailDontSend<n>"; the sub-page stack "EmailSubPages".
#pragma once

#include <QWidget>
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "notify/mail_service.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QStackedWidget;

namespace zz {

class RecipientPanel;

class EmailPage final : public QWidget {
  Q_OBJECT

 public:
  enum SubPage { kSetup = 0, kHddFail = 1, kDeviceRemove = 2 };

  // Listens to the service's loads (MailService::onSettingsLoaded) while it
  // lives.
  explicit EmailPage(MailService& mail, QWidget* parent = nullptr);
  ~EmailPage() override;

  // Opening the page (its button in the page bar): fills the fields from
  // the settings, shows the current sub-page, clears the mask.
  void Open();
  // OK: the main page's save; the service then asks for a load.
  void Save();
  // Ignore: refills the fields (the "Don't send" boxes stay as they are).
  void Revert();
  // Test: the test mail, refused while the mask is non-zero.
  void Test();
  // Selects a sub-page: marks its tab and clears the entry fields.
  void ShowSubPage(int subPage);
  // A load replaced the settings (called by the service): the mask is
  // cleared and the "E-Mail" button is offered again.
  void SettingsLoaded();
  // The "E-Mail" button: opens the E-Mail window modally.
  void OpenEmailWindow();

  uint8_t changedMask() const { return mask_; }
  int currentSubPage() const { return subPage_; }
  // The editor's state as the save sees it.
  MainPageFields Fields() const;
  const std::vector<std::string>& recipients() const { return recipients_; }

  // The page's own boxes (the address rule, a failed save): caption, text,
  // error icon.  A QMessageBox unless replaced (tests do).
  std::function<void(const QString& caption, const QString& text, bool error)> showMessage;
  // Runs the E-Mail window; the default shows it modally.  Tests replace it
  // to drive the window without a nested event loop.
  std::function<void(class EmailWindow& window)> runEmailWindow;

 private:
  QWidget* BuildSetup();
  QWidget* BuildEvent(int kind);
  void Fill(bool fromOpen);
  void SetLoginShown(bool shown);
  void RefreshGrids();

  MailService& mail_;
  uint8_t mask_ = 0;
  int subPage_ = kSetup;
  bool windowOpen_ = false;
  std::vector<std::string> recipients_;

  QStackedWidget* subPages_ = nullptr;
  std::array<QPushButton*, 3> tabs_{};
  std::array<QLineEdit*, 7> fields_{};  // by ConnectionEntry
  QCheckBox* loginBox_ = nullptr;
  QLabel* accountLabel_ = nullptr;
  QLabel* passwordLabel_ = nullptr;
  std::array<RecipientPanel*, 2> recipientPanels_{};
  std::array<QLineEdit*, 2> subjects_{};
  std::array<QPlainTextEdit*, 2> contents_{};
  std::array<QCheckBox*, 2> dontSend_{};
  QPushButton* okButton_ = nullptr;
  QPushButton* ignoreButton_ = nullptr;
  QPushButton* testButton_ = nullptr;
  QPushButton* emailWindowButton_ = nullptr;
};

}  // namespace zz
