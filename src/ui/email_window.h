// The E-Mail window (objectName "TForm7", caption "E-Mail"): the pages
// "Setup", "Hard Disks Fail", "Device Removed", "Over Heat" and "Fan Fail",
// OK (save and close) and Ignore (close).  It edits the same settings as the
// main window's e-mail page, has no login account and no "Don't send" boxes,
// and is the only editor of the subject and contents of all four event
// kinds.  A fresh instance is made for each opening and destroyed after it
// closes.
//
// objectNames: the page tabs "EmailWindowPages"; setup fields "WinPort",
// "WinHost", "WinSenderName", "WinSenderAddress", "WinTimeOut", "WinLogin",
// "WinPassword", "WinPasswordLabel"; on event page k (1..4) "WinGrid<k>",
// "WinEntry<k>", "WinAdd<k>" ("ADD"), "WinRemove<k>" ("Delete"),
// "WinSubject<k>", "WinContents<k>"; buttons "WinOK", "WinIgnore".
#pragma once

#include <QDialog>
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
class QTabWidget;

namespace zz {

class RecipientPanel;

class EmailWindow final : public QDialog {
  Q_OBJECT

 public:
  // Fills itself from the settings (the caller has drawn a fresh scramble
  // key: MailService::EmailWindowOpening).
  explicit EmailWindow(MailService& mail, QWidget* parent = nullptr);

  // OK: the window's save, then the window closes (Accepted).  A save the
  // store refused is shown and the window stays open with its edits.
  void Save();

  uint8_t changedMask() const { return mask_; }
  EmailWindowFields Fields() const;

  // Boxes of the window: caption, text, error icon.
  std::function<void(const QString& caption, const QString& text, bool error)> showMessage;

 private:
  QWidget* BuildSetup();
  QWidget* BuildEvent(int kind);
  void Fill();
  void RefreshGrids();

  MailService& mail_;
  uint8_t mask_ = 0;
  std::vector<std::string> recipients_;

  QTabWidget* pages_ = nullptr;
  std::array<QLineEdit*, 6> fields_{};  // ConnectionEntry 0..5
  QCheckBox* loginBox_ = nullptr;
  QLabel* passwordLabel_ = nullptr;
  std::array<RecipientPanel*, 4> recipientPanels_{};
  std::array<QPlainTextEdit*, 4> subjects_{};
  std::array<QPlainTextEdit*, 4> contents_{};
};

}  // namespace zz
