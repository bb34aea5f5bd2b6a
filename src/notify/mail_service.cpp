/*
 * Turns enclosure events and the test request into mails and sends them through the SMTP client.
 * SendEventMail and the save methods record their requests as bits in mailRequest. MailStep, run
 * when MailStepDue sees a bit, loads before it sends, so a send requested together with a load
 * uses the freshly loaded settings. The client's callbacks move sendState through 1 (connected), 2
 * (disconnected), 16 (sending) and 17 (sent), and SendMail polls that state with sleeps and
 * message processing to learn the outcome. Failures are kept in lastError and shown in a box for
 * the test mail or passed to MailFailed for an event mail.
 */
#include "notify/mail_service.h"

#include <algorithm>
#include <cstdio>

#include "device/clock.h"

namespace zz {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// When all 8 revision bytes are printable the text is converted from ATA order; otherwise the
// first six bytes print as hex, e.g. 01 02 0A 00 10 FF gives "01020A0010FF", which fits the
// 16-byte buffer.
std::string RevisionForMail(const ControllerInfo& info) {
  const uint8_t* f = info.fwRevision();
  if (std::all_of(f, f + 8, [](uint8_t c) { return c >= 0x20; })) return FromAta(f, 8);
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02X%02X%02X%02X%02X%02X", f[0], f[1], f[2], f[3], f[4], f[5]);
  return buf;
}

// The member's bits are tested in the order absent, present, failed, inserted, and the first one
// set wins. The model, serial and capacity lines follow for a kind 1 mail, or for any kind when
// the member is present or failed.
void MemberLines(std::vector<std::string>& out, int n, int kind, const EnclosureStatus& st) {
  const MemberBits& b = kMemberBits[n];
  const uint8_t flags = st.memberFlags();
  const std::string hdd = "HDD" + std::to_string(n + 1);
  if (flags & b.absent)
    out.push_back("  " + hdd + " is absent. ");
  else if (flags & b.present)
    out.push_back("  " + hdd + " is present.(SATA" + SataSpeedName(st.memberSataSpeed(n)) + ")");
  else if (flags & b.failed)
    out.push_back("  " + hdd + " was failed, Capacity too small.");
  else if (flags & b.inserted)
    out.push_back(hdd + " was inserted.");
  if (kind == 1 || (flags & (b.present | b.failed))) {
    out.push_back("    Model no.: " + ModelText(st.memberModel(n)));
    out.push_back("    Serial no.: \"" + SerialText(st.memberSerial(n)) + "\"");
    out.push_back("    Capacity : " + CapacityWithSectors(st.memberCapacity(n)));
  }
}

}  // namespace

std::vector<std::string> EventMailLines(int kind, int enclosureNumber, int disk,
                                        const ControllerInfo& info, const EnclosureStatus& st) {
  // enclosureNumber is 1-based (SendEventMail passes position + 1). A kind outside 1..4 gets no
  // headline but still gets the information lines.
  const std::string dev = "Device" + std::to_string(enclosureNumber);
  std::vector<std::string> out;
  switch (kind) {
    case 1: out.push_back(dev + " P" + std::to_string(disk) + " Hard Disk Drive fail."); break;
    case 2: out.push_back(dev + " RAID system fail."); break;
    case 3: out.push_back(dev + " over heat."); break;
    case 4: out.push_back(dev + " fan fail."); break;
    default: break;
  }
  out.push_back(dev + " information :");
  out.push_back("Model# " + ModelText(info.modelName()));
  out.push_back(ModeName(st.arrayMode()) + ", F/W Rev. " + RevisionForMail(info));
  out.push_back("Configured Capacity : " + CapacityWithSectors(st.arrayCapacity()));
  MemberLines(out, 0, kind, st);
  MemberLines(out, 1, kind, st);
  return out;
}

MailService::MailService(SettingsStore& store, MailHost& host, Clock& clock,
                         std::vector<std::string> info)
    : systemInfo(std::move(info)), smtp(&clock), store_(store), host_(host), clock_(clock) {
  // Each callback only sets sendState and a panel text; SendMail's wait loops read sendState.
  smtp.onConnected = [this] {
    sendState = 1;
    host_.SetPanel(2, "Connect");
  };
  smtp.onDisconnected = [this] { sendState = 2; };
  smtp.onWorkBegin = [this] {
    sendState = 16;
    host_.SetPanel(3, "Mail is Sending...");
  };
  smtp.onWorkEnd = [this] {
    sendState = 17;
    host_.SetPanel(3, kSendSuccess);
  };
}

void MailService::StartupCheck() {
  if (settings.StartupCheck(store_)) mailRequest |= kRequestLoad;
}

void MailService::LoadNow() {
  // The load is given a callback that lets the host process its messages. The load bit is cleared
  // afterwards, and both the host and onSettingsLoaded are told.
  settings.Load(store_, [this] { host_.ProcessMessages(); });
  mailRequest &= static_cast<uint8_t>(~kRequestLoad);
  host_.SettingsLoaded();
  if (onSettingsLoaded) onSettingsLoaded();
}

void MailService::SendEventMail(int kind, int enclosure, int disk) {
  // eventLines is cleared first, so an event whose records cannot be read is still mailed, only
  // without the device lines.
  eventLines.clear();
  if (kind < 1 || kind > 4) return;
  // skipMask bit kind-1 suppresses that kind; for example kind 3 is skipped when bit 0x04 is set.
  if (settings.skipMask & (1u << (kind - 1))) return;
  if (enclosure >= 0 && enclosure < host_.EnclosureCount()) {
    ControllerInfo info;
    EnclosureStatus st;
    if (host_.EnclosureRecords(enclosure, info, st))
      eventLines = EventMailLines(kind, enclosure + 1, disk, info, st);
  }
  // Only the latest kind and lines are kept. Two events before the next MailStep give one mail,
  // for the second event.
  pendingKind = static_cast<uint8_t>(kind);
  mailRequest |= kRequestSend;
}

void MailService::ComposeEventMail() {
  mailBody = eventLines;
  mailBody.insert(mailBody.end(), systemInfo.begin(), systemInfo.end());
  // The user's contents and subject for the pending kind are indexed by the kind; only the first
  // subject line is used.
  const auto& c = settings.contents[pendingKind];
  mailBody.insert(mailBody.end(), c.begin(), c.end());
  const auto& s = settings.subject[pendingKind];
  mailSubject = {"[" + title + " Message] " + (s.empty() ? std::string() : s.front())};
}

void MailService::MailStep() {
  // Example: pending load and send show "Email=3".
  host_.SetPanel(2, "Email=" + std::to_string(mailRequest));
  if (mailRequest & kRequestLoad) LoadNow();
  if (mailRequest & kRequestSend) {
    // The send bit is cleared even when the settings are not loaded or have no recipients, so such
    // a request is dropped, not retried.
    if (settings.loaded && settings.recipientCount != 0) {
      ComposeEventMail();
      testMode = false;
      RunSend();
    }
    mailRequest &= static_cast<uint8_t>(~kRequestSend);
  }
}

bool MailService::SendTestMail(uint8_t pageChangedMask) {
  // The test is refused while the page has unsaved changes or the settings are not loaded.
  if (pageChangedMask != 0) {
    host_.ShowMessage(kMailCaption, kSettingsChangedText, MailHost::BoxKind::Information);
    return false;
  }
  if (!settings.loaded) {
    host_.ShowMessage(kMailCaption, kSettingsNotReadyText, MailHost::BoxKind::Information);
    return false;
  }
  mailBody = {"[" + title + "] E-Mail test!"};
  mailBody.insert(mailBody.end(), systemInfo.begin(), systemInfo.end());
  mailSubject = {"[" + title + " Message] Mail Teat "};
  testMode = true;
  return RunSend();
}

bool MailService::RunSend() {
  // While a send is in progress, a nested call (for example through ProcessMessages) returns false
  // instead of starting a second send.
  if (sendBusy) return false;
  sendBusy = true;
  bool ok = SendMail();
  sendBusy = false;
  return ok;
}

bool MailService::SendMail() {
  const auto& e = settings.entries;
  lastError.clear();
  auto fail = [&](const std::string& error) {
    lastError = error;
    if (smtp.Connected()) smtp.Disconnect();
    if (testMode)
      host_.ShowMessage(kMailCaption, error, MailHost::BoxKind::Error);
    else
      host_.MailFailed(error);
    return false;
  };

  if (!smtp.Connected()) {
    // sendState is set to 2 before connecting, so the wait loop below waits for onConnected to set
    // 1.
    sendState = 2;
    smtp.authenticationType =
        (settings.authMode & 1) ? AuthenticationType::atLogin : AuthenticationType::atNone;
    smtp.host = e[kEntryHost];
    const std::string& p = e[kEntryPort];
    // Digits are checked before std::stoi, so the conversion cannot throw. Example: "0587" is
    // taken as 587, while "0" and "70000" are refused.
    if (p.empty() || p.size() > 5 || !std::all_of(p.begin(), p.end(), IsDigit) ||
        std::stoi(p) == 0 || std::stoi(p) > 65535)
      return fail("Invalid SMTP port \"" + p + "\"");
    smtp.port = std::stoi(p);
    smtp.userId = e[kEntryLoginAccount];
    smtp.password = e[kEntryPassword];
    smtp.mailAgent = title;
    // "TimeOut" in seconds when set, else the client's default.
    const std::string& t = e[kEntryTimeOut];
    // At most two digits are read: "30" gives 30000 ms, while "0", "120" or "abc" give the
    // client's default.
    int seconds = (!t.empty() && t.size() <= 2 && std::all_of(t.begin(), t.end(), IsDigit))
                      ? std::stoi(t)
                      : 0;
    smtp.timeoutMs = seconds > 0 ? seconds * 1000 : SmtpClient::kDefaultTimeoutMs;
    if (!smtp.Connect()) return fail(smtp.LastError());
  }

  // Waits up to 20 × 500 ms for the connection and sends once sendState is 1; state 0 stops the
  // loop, and other states pass through without waiting.
  for (int pass = 0; pass < 20; ++pass) {
    if (sendState == 2) {
      clock_.SleepMs(500);
      host_.ProcessMessages();
      continue;
    }
    if (sendState == 0) break;
    if (sendState == 1) {
      MailMessage m;
      m.fromName = e[kEntrySenderName];
      m.fromAddress = e[kEntrySenderAddress];
      m.subject = mailSubject.empty() ? std::string() : mailSubject.front();
      m.body = mailBody;
      // The test mail goes only to the sender's own address.
      if (testMode)
        m.recipients = {e[kEntrySenderAddress]};
      else
        m.recipients = settings.recipients;
      if (!smtp.Send(m)) return fail(smtp.LastError());
      break;
    }
  }
  // Then waits up to another 20 × 500 ms for onWorkEnd to set 17.
  for (int pass = 0; pass < 20 && sendState != 17; ++pass) {
    clock_.SleepMs(500);
    host_.ProcessMessages();
  }
  bool sent = sendState == 17;
  if (testMode && sent)
    host_.ShowMessage(kMailCaption, kSendSuccess, MailHost::BoxKind::Information);
  if (smtp.Connected()) smtp.Disconnect();
  // A failure with no recorded error gets a "No connection" reason. An event mail's failure is
  // passed to MailFailed here only because fail() has not already reported it.
  if (!sent && lastError.empty()) {
    lastError = "No connection to " + smtp.host;
    if (!testMode) host_.MailFailed(lastError);
  }
  return sent;
}

std::string MailService::SaveMainPage(MainPageFields& page) {
  std::string err = settings.SaveFromMainPage(store_, page);
  // A reload is requested even when the store refused the save and err is not empty.
  mailRequest |= kRequestLoad;
  return err;
}

std::string MailService::SaveEmailWindow(EmailWindowFields& window) {
  std::string err = settings.SaveFromEmailWindow(store_, window);
  mailRequest |= kRequestLoad;
  return err;
}

std::string MailService::StorePassword(const std::string& password, bool login) {
  // Settings that exist but are not loaded yet are loaded first, so the other main-page fields are
  // saved from the stored settings.
  if (settings.keyExists && !settings.loaded) LoadNow();
  MainPageFields page = settings.MainPage();
  // The password is cut to kMaxPasswordLength characters and marked as changed for the save.
  page.entries[kEntryPassword] = password.substr(0, kMaxPasswordLength);
  page.loginAuthentication = login;
  page.changedMask |= kChangedPassword;
  return SaveMainPage(page);
}

}  // namespace zz
