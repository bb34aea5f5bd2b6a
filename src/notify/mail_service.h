// Event mails and the test mail: composes them from the enclosure records,
// the system information block and the user's texts, and sends them through
// the SMTP client.  Owned by the application core, driven on the main
// thread: the core forwards the polling cycle's SendEventMail calls, lets
// its mail worker ask MailStepDue() every 200 ms and runs MailStep() on the
// main thread when it is due.  The window's e-mail pages and the command
// line reach the settings, saves and the test mail through this class too.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "device/records.h"
#include "notify/notification_settings.h"
#include "notify/smtp_client.h"

namespace zz {

class Clock;

inline constexpr char kMailTitle[] = "ZAVI ZAR v0.50.11-2";
inline constexpr char kSendSuccess[] = "Send mail Success!";
inline constexpr char kSettingsChangedText[] =
    "E-Mail setting was changed, please click \"OK\" or \"Ignore\" button first!";
inline constexpr char kSettingsNotReadyText[] = "E-Mail setting isn't ready!";

// What the mail service needs from the program around it.
class MailHost {
 public:
  enum class BoxKind { Information, Error };
  virtual ~MailHost() = default;
  // Status bar panels 2 ("Email=n", "Connect") and 3 (mail progress).
  virtual void SetPanel(int panel, const std::string& text) = 0;
  // A message box (the window) or a printed line (the command line).
  virtual void ShowMessage(const std::string& caption, const std::string& text, BoxKind kind) = 0;
  // Lets the user interface process its pending messages.
  virtual void ProcessMessages() = 0;
  // Number of enclosures in the discovered list.
  virtual int EnclosureCount() = 0;
  // The records of the enclosure at list position `enclosure`; false when
  // there is none.
  virtual bool EnclosureRecords(int enclosure, ControllerInfo& info, EnclosureStatus& status) = 0;
  // A load has replaced the settings: the main page clears its changed-field
  // mask (and may refill itself).
  virtual void SettingsLoaded() {}
  // An event mail could not be sent; the reason (the test mail's failures
  // are shown in a box instead).
  virtual void MailFailed(const std::string& /*error*/) {}
};

// The event and enclosure lines of an event mail.  kind 1..4; disk is the
// member port of a kind 1 event.
std::vector<std::string> EventMailLines(int kind, int enclosureNumber, int disk,
                                        const ControllerInfo& info, const EnclosureStatus& status);

class MailService {
 public:
  enum RequestBits : uint8_t { kRequestLoad = 0x01, kRequestSend = 0x02 };

  // The system information block is built once by the caller
  // (SystemInfoBlock(ReadSystemFacts())).
  MailService(SettingsStore& store, MailHost& host, Clock& clock,
              std::vector<std::string> systemInfo);

  // Start-up: the store check; requests a load when the key exists.
  void StartupCheck();
  // The polling cycle's call: kind 1..4, enclosure list position, disk.
  void SendEventMail(int kind, int enclosure, int disk);
  // The mail worker's question, and the step it runs on the main thread.
  bool MailStepDue() const { return mailRequest != 0; }
  void MailStep();
  // Loads the settings now (the command line's start).
  void LoadNow();
  // The e-mail page's Test button: pageChangedMask is the page's
  // changed-field mask.  True when the server took the mail.
  bool SendTestMail(uint8_t pageChangedMask);
  // The editors' OK: save, then a load is requested.  Empty text, or the
  // reason the store refused.
  std::string SaveMainPage(MainPageFields& page);
  std::string SaveEmailWindow(EmailWindowFields& window);
  // `zavizar mail password`: stores the password block as the
  // authentication box and OK would (login flag = login).
  std::string StorePassword(const std::string& password, bool login);
  // The E-Mail window is being opened: a fresh scramble key.
  void EmailWindowOpening() { settings.scrambleKey = DrawScrambleKey(); }

  // The mail of the pending kind as it would be sent (subject and body).
  void ComposeEventMail();

  // Called after every load, besides the host's SettingsLoaded: the window's
  // e-mail page clears its changed-field mask here.  One listener; empty
  // when none.
  std::function<void()> onSettingsLoaded;

  // State, main thread only.
  NotificationSettings settings;
  std::vector<std::string> systemInfo;
  std::string title = kMailTitle;  // "ZAVI ZAR v0.50.11-2" or the HyBrid title
  std::vector<std::string> eventLines;
  uint8_t pendingKind = 1;
  uint8_t mailRequest = 0;
  std::vector<std::string> mailSubject;
  std::vector<std::string> mailBody;
  bool testMode = false;
  bool sendBusy = false;
  uint8_t sendState = 0;
  std::string lastError;  // of the last SendMail; empty after a success
  SmtpClient smtp;

 private:
  // One attempt; true when the server took the mail.
  bool SendMail();
  bool RunSend();

  SettingsStore& store_;
  MailHost& host_;
  Clock& clock_;
};

}  // namespace zz
