// The SMTP client and the event mails against real SMTP servers on loopback
// (aiosmtpd), and small fault servers that never answer or drop the line.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTemporaryDir>

#include "device/clock.h"
#include "notify/mail_service.h"
#include "notify/system_info.h"
#include "notify_test_support.h"

namespace zz {
namespace {

using test::ReadFile;
using test::RecordingHost;
using test::SmtpServer;
using test::WriteFile;

// Shared by every MailService here. These lines end each event mail's body, as the expected body
// below shows.
const std::vector<std::string> kInfo =
    SystemInfoBlock({"Vendor", "Board", "rackhost", "10.0.0.5, fe80::2"});

// Header block and body lines of a received mail.
struct Received {
  std::map<std::string, std::string> headers;
  std::vector<std::string> body;
};

// Splits the header block from the body at the first blank line. A line starting with a space or
// tab continues the previous header and is kept behind a "\n". A value starts two characters after
// the colon. The body is split on CRLF, and a trailing CRLF adds no empty line: "a\r\nb\r\n" gives
// {"a", "b"}. A repeated header name keeps its last value.
Received Parse(const std::string& data) {
  Received r;
  size_t split = data.find("\r\n\r\n");
  std::string head = data.substr(0, split);
  std::string prev;
  std::stringstream hs(head);
  std::string line;
  while (std::getline(hs, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && (line[0] == ' ' || line[0] == '\t')) {
      r.headers[prev] += "\n" + line;
      continue;
    }
    size_t c = line.find(':');
    prev = line.substr(0, c);
    r.headers[prev] = line.substr(c + 2);
  }
  std::string body = data.substr(split + 4);
  size_t pos = 0;
  while (pos < body.size()) {
    size_t e = body.find("\r\n", pos);
    if (e == std::string::npos) e = body.size();
    r.body.push_back(body.substr(pos, e - pos));
    pos = e + 2;
  }
  return r;
}

class MailTest : public ::testing::Test {
 protected:
  // Resolves a file name inside the fixture's temporary directory, where the settings and the mail
  // text files live.
  std::string Path(const std::string& n) { return dir_.filePath(QString::fromStdString(n)).toStdString(); }
  // settings.ini by hand, pointing at the server.
  void WriteSettings(int port, const std::string& extra = "", bool recipients = true) {
    // The recipient count is written as "dword:" plus hex. The extra text goes last, after the
    // default keys.
    WriteFile(Path("settings.ini"),
              "[ZQ_ZAVI_ZAR]\n"
              "Port=" + std::to_string(port) + "\n"
              "SMTP=127.0.0.1\n"
              "UserName=Rack Monitor\n"
              "Addr=alerts@example.test\n"
              "TimeOut=2\n" +
              (recipients ? "ToAddrCount=dword:00000002\n"
                            "ToAddr_00=ops@example.test\n"
                            "ToAddr_01=backup@example.test\n"
                          : "ToAddrCount=dword:00000000\n") +
              extra);
  }
  std::unique_ptr<MailService> Service() {
    auto s = std::make_unique<MailService>(store_, host_, clock_, kInfo);
    // StartupCheck only queues a load request. The settings are not read until the first MailStep.
    s->StartupCheck();
    return s;
  }
  // The directory is declared before the store so it already exists when the store's initializer
  // asks it for a path. Members initialize in declaration order.
  QTemporaryDir dir_;
  IniSettingsStore store_{dir_.filePath("settings.ini").toStdString()};
  RecordingHost host_;
  ManualClock clock_;
};

TEST_F(MailTest, KindOneEventMailArrivesWithEnvelopeHeadersAndBody) {
  SmtpServer server("normal");
  ASSERT_GT(server.port(), 0) << server.errors();
  WriteSettings(server.port());
  // Only the first line of the subject file is used.
  WriteFile(Path("EmailSubject Hard Disks Fail.txt"), "Disk trouble\r\nnot used\r\n");
  // The lone "." and ".dotted" lines make the client dot-stuff on the wire. The server removes the
  // stuffing, so the parsed body shows them unchanged.
  WriteFile(Path("EmailContens Hard Disks Fail.txt"), "Please check.\r\n.\r\n.dotted\r\n");
  host_.enclosures.push_back(test::MirrorRecords(0x02 | 0x40, 0x01));
  auto mail = Service();
  EXPECT_EQ(mail->mailRequest, MailService::kRequestLoad);
  mail->MailStep();
  EXPECT_TRUE(mail->settings.loaded);
  EXPECT_EQ(host_.loads, 1);

  mail->SendEventMail(1, 0, 1);
  EXPECT_EQ(mail->mailRequest, MailService::kRequestSend);
  // One step carries out the whole send: it connects, sends and disconnects.
  mail->MailStep();
  EXPECT_EQ(mail->mailRequest, 0);
  EXPECT_FALSE(mail->sendBusy);
  EXPECT_EQ(mail->lastError, "");
  EXPECT_TRUE(host_.failures.empty());
  EXPECT_EQ(host_.panelTrace, (std::vector<std::string>{"2:Email=1", "2:Email=2", "2:Connect",
                                                        "3:Mail is Sending...",
                                                        "3:Send mail Success!"}));
  EXPECT_EQ(mail->sendState, 2);  // disconnected again

  auto mails = server.Events("mail");
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(mails[0]["sender"].toString(), "alerts@example.test");
  EXPECT_EQ(mails[0]["rcpt"].toArray(), (QJsonArray{"ops@example.test", "backup@example.test"}));
  Received r = Parse(mails[0]["data"].toString().toStdString());
  EXPECT_EQ(r.headers["From"], "\"Rack Monitor\" <alerts@example.test>");
  // Recipients are folded one per line, and the parser keeps the folding as "\n ".
  EXPECT_EQ(r.headers["To"], "ops@example.test,\n backup@example.test");
  EXPECT_EQ(r.headers["Subject"], "[ZAVI ZAR v0.50.11-2 Message] Disk trouble");
  EXPECT_EQ(r.headers["X-Mailer"], "ZAVI ZAR v0.50.11-2");
  EXPECT_EQ(r.headers["Content-Type"], "text/plain; charset=UTF-8");
  EXPECT_EQ(r.headers["MIME-Version"], "1.0");
  // The Date header must parse as an RFC 2822 date.
  EXPECT_TRUE(QDateTime::fromString(QString::fromStdString(r.headers["Date"]), Qt::RFC2822Date)
                  .isValid())
      << r.headers["Date"];
  std::vector<std::string> expected = {
      "Device1 P1 Hard Disk Drive fail.",
      "Device1 information :",
      "Model# ZQ-R2 Mirror Box",
      "Mirroring(RAID1), F/W Rev. 120501.1",
      "Configured Capacity : 931 GB(1953525168 Sectors)",
      "  HDD1 is present.(SATA3G)",
      "    Model no.: WDC WD10EZEX-08WN4A0",
      "    Serial no.: \"WD-WCC6Y1234567     \"",
      "    Capacity : 931 GB(1953525168 Sectors)",
      "  HDD2 is absent. ",
      "    Model no.: ST1000DM010-2EP102",
      "    Serial no.: \"Z9A1B2C3            \"",
      "    Capacity : 931 GB(1953525168 Sectors)",
      "", "=========== [System Information] ==============",
      "", "MotherBoard : Vendor - Board",
      "", "System Name : rackhost",
      "", "IP Address  : 10.0.0.5, fe80::2",
      "", "===============================================",
      "Please check.", ".", ".dotted"};
  EXPECT_EQ(r.body, expected);
}

TEST_F(MailTest, EventLinesOfTheOtherKinds) {
  auto [info, st] = test::MirrorRecords(0x02 | 0x40, 0x01);
  // Event lines alone carry no system-information block and no contents-file text.
  auto lines = EventMailLines(3, 2, 0, info, st);
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "Device2 over heat.", "Device2 information :", "Model# ZQ-R2 Mirror Box",
                       "Mirroring(RAID1), F/W Rev. 120501.1",
                       "Configured Capacity : 931 GB(1953525168 Sectors)",
                       "  HDD1 is present.(SATA3G)", "    Model no.: WDC WD10EZEX-08WN4A0",
                       "    Serial no.: \"WD-WCC6Y1234567     \"",
                       "    Capacity : 931 GB(1953525168 Sectors)", "  HDD2 is absent. "}));
  // Failed and inserted members, an unknown mode, an unprintable revision.
  info.bytes[46] = 0x12;
  info.bytes[51] = 0xAB;
  st.bytes[57] = 7;
  // These changes give an unknown RAID mode (7), an unprintable firmware revision, and member
  // flags for a failed disk and an inserted one.
  st.bytes[104] = 0x08 | 0x10;
  lines = EventMailLines(2, 1, 0, info, st);
  ASSERT_EQ(lines.size(), 10u);
  EXPECT_EQ(lines[0], "Device1 RAID system fail.");
  EXPECT_EQ(lines[3].substr(0, 20), "Undefine, F/W Rev. 1");
  // Once the revision is unprintable, it is shown as its first six stored bytes in 12 hex digits,
  // starting with 0x12 and ending with 0xAB.
  EXPECT_EQ(lines[3].size(), std::string("Undefine, F/W Rev. ").size() + 12);
  EXPECT_EQ(lines[3].substr(19), "1231353031AB");  // first 6 stored bytes
  EXPECT_EQ(lines[5], "  HDD1 was failed, Capacity too small.");
  EXPECT_EQ(lines[6], "    Model no.: WDC WD10EZEX-08WN4A0");
  // The inserted-disk line has no indentation, unlike the other member lines.
  EXPECT_EQ(lines[9], "HDD2 was inserted.");
  EXPECT_EQ(EventMailLines(4, 1, 0, info, st)[0], "Device1 fan fail.");
}

TEST_F(MailTest, RequestsWithoutRecipientsOrWithSkippedKindsOrBadEnclosure) {
  SmtpServer server("normal");
  ASSERT_GT(server.port(), 0);
  // This EMailSend value disables kind 2, so the request below never queues.
  WriteSettings(server.port(), "EMailSend=dword:00000002\n");
  auto mail = Service();
  mail->MailStep();
  mail->SendEventMail(2, 0, 0);  // skipped kind
  EXPECT_EQ(mail->mailRequest, 0);

  // An enclosure beyond the list: no event lines, still sent.
  mail->SendEventMail(3, 5, 0);
  // With an enclosure index past the host's list, no event lines are built, but the mail still
  // goes out with an empty subject suffix.
  EXPECT_TRUE(mail->eventLines.empty());
  mail->MailStep();
  auto mails = server.Events("mail");
  ASSERT_EQ(mails.size(), 1u);
  Received r = Parse(mails[0]["data"].toString().toStdString());
  EXPECT_EQ(r.headers["Subject"], "[ZAVI ZAR v0.50.11-2 Message] ");
  // body[0] is the blank line that comes before the system-information header.
  EXPECT_EQ(r.body[1], "=========== [System Information] ==============");

  // No recipients: nothing is attempted.
  WriteSettings(server.port(), "", false);
  mail->StartupCheck();
  mail->MailStep();
  mail->SendEventMail(1, 0, 0);
  host_.panelTrace.clear();
  mail->MailStep();
  // Without recipients, the step only updates the panel and opens no connection.
  EXPECT_EQ(host_.panelTrace, std::vector<std::string>{"2:Email=2"});
  EXPECT_EQ(mail->mailRequest, 0);
  // The single EHLO comes from the earlier send.
  EXPECT_EQ(server.Events("ehlo").size(), 1u);
}

TEST_F(MailTest, TestMailGoesToTheSenderOnlyWithLogin) {
  SmtpServer server("normal");
  ASSERT_GT(server.port(), 0);
  WriteSettings(server.port(), "UserID=alerts\n");
  auto mail = Service();
  // Refusals before anything is sent.
  EXPECT_FALSE(mail->SendTestMail(0));
  // Refused before the first MailStep, because the settings are not loaded yet.
  EXPECT_EQ(host_.boxes.back().text, "E-Mail setting isn't ready!");
  mail->MailStep();
  // The kChangedHost flag makes the service refuse until the pending change is confirmed.
  EXPECT_FALSE(mail->SendTestMail(kChangedHost));
  EXPECT_EQ(host_.boxes.back().text,
            "E-Mail setting was changed, please click \"OK\" or \"Ignore\" button first!");
  EXPECT_EQ(host_.boxes.back().caption, "E-Mail Message");

  // Storing a password returns an empty string on success and queues a reload. With a UserID set,
  // the next load switches authMode to login.
  ASSERT_EQ(mail->StorePassword("s3cret pass", true), "");
  mail->MailStep();
  EXPECT_EQ(mail->settings.authMode, 1);
  host_.boxes.clear();
  EXPECT_TRUE(mail->SendTestMail(0));
  ASSERT_EQ(host_.boxes.size(), 1u);
  EXPECT_EQ(host_.boxes[0].caption, "E-Mail Message");
  EXPECT_EQ(host_.boxes[0].text, "Send mail Success!");

  auto auths = server.Events("auth");
  ASSERT_EQ(auths.size(), 1u);
  EXPECT_EQ(auths[0]["mechanism"].toString(), "LOGIN");
  EXPECT_EQ(auths[0]["login"].toString(), "alerts");
  EXPECT_EQ(auths[0]["password"].toString(), "s3cret pass");
  auto mails = server.Events("mail");
  ASSERT_EQ(mails.size(), 1u);
  // A test mail goes only to the sender address, not to the configured recipients.
  EXPECT_EQ(mails[0]["rcpt"].toArray(), QJsonArray{"alerts@example.test"});
  Received r = Parse(mails[0]["data"].toString().toStdString());
  EXPECT_EQ(r.headers["Subject"], "[ZAVI ZAR v0.50.11-2 Message] Mail Teat ");
  EXPECT_EQ(r.body[0], "[ZAVI ZAR v0.50.11-2] E-Mail test!");

  // A refused login: the server's reply in the box, the service free again.
  ASSERT_EQ(mail->StorePassword("wrong", true), "");
  mail->MailStep();
  host_.boxes.clear();
  EXPECT_FALSE(mail->SendTestMail(0));
  ASSERT_EQ(host_.boxes.size(), 1u);
  EXPECT_EQ(host_.boxes[0].kind, MailHost::BoxKind::Error);
  EXPECT_EQ(host_.boxes[0].caption, "E-Mail Message");
  // The server's 535 reply code reaches the box text.
  EXPECT_NE(host_.boxes[0].text.find("535"), std::string::npos) << host_.boxes[0].text;
  EXPECT_FALSE(mail->sendBusy);
  EXPECT_FALSE(mail->smtp.Connected());
}

class ClientTest : public ::testing::Test {
 protected:
  // The 1500 ms time-out keeps the fault-server cases within their time bounds. login decides
  // whether AUTH LOGIN is attempted.
  void Setup(SmtpClient& c, int port, bool login) {
    c.host = "127.0.0.1";
    c.port = port;
    c.timeoutMs = 1500;
    c.authenticationType = login ? AuthenticationType::atLogin : AuthenticationType::atNone;
    c.userId = "user";
    c.password = "pw";
  }
  MailMessage Message() {
    MailMessage m;
    m.fromName = "Rack";
    m.fromAddress = "a@example.test";
    m.recipients = {"b@example.test"};
    m.subject = "s";
    m.body = {"hello"};
    return m;
  }
};

TEST_F(ClientTest, TwoSendsOverOneConnectionAuthenticateOnce) {
  SmtpServer server("normal");
  ASSERT_GT(server.port(), 0);
  SmtpClient c;
  Setup(c, server.port(), true);
  std::vector<std::string> events;
  c.onConnected = [&] { events.push_back("connected"); };
  c.onDisconnected = [&] { events.push_back("disconnected"); };
  c.onWorkBegin = [&] { events.push_back("begin"); };
  c.onWorkEnd = [&] { events.push_back("end"); };
  ASSERT_TRUE(c.Connect()) << c.LastError();
  EXPECT_EQ(c.AuthMechanisms(), (std::vector<std::string>{"LOGIN", "PLAIN"}));
  ASSERT_TRUE(c.Send(Message())) << c.LastError();
  ASSERT_TRUE(c.Send(Message())) << c.LastError();
  c.Disconnect();
  // Connect and disconnect fire once for the session, and begin and end fire once per Send.
  EXPECT_EQ(events, (std::vector<std::string>{"connected", "begin", "end", "begin", "end",
                                              "disconnected"}));
  // The session authenticates once, at Connect; the second Send reuses it.
  EXPECT_EQ(server.Events("auth").size(), 1u);
  EXPECT_EQ(server.Events("mail").size(), 2u);
}

TEST_F(ClientTest, NoLoginWithoutAdvertisedLogin) {
  struct Case {
    const char* mode;
    bool helo;
    std::vector<std::string> mechanisms;
  } cases[] = {{"noehlo", true, {}}, {"otherauth", false, {"PLAIN"}}};
  for (const auto& k : cases) {
    SmtpServer server(k.mode);
    ASSERT_GT(server.port(), 0);
    SmtpClient c;
    Setup(c, server.port(), true);
    ASSERT_TRUE(c.Connect()) << k.mode << ": " << c.LastError();
    EXPECT_EQ(c.AuthMechanisms(), k.mechanisms) << k.mode;
    ASSERT_TRUE(c.Send(Message())) << k.mode << ": " << c.LastError();
    c.Disconnect();
    EXPECT_EQ(server.Events("helo").size(), k.helo ? 1u : 0u) << k.mode;
    EXPECT_EQ(server.Events("auth").size(), 0u) << k.mode;
    EXPECT_EQ(server.Events("mail").size(), 1u) << k.mode;
  }
}

TEST_F(ClientTest, SilentAndDroppingServersEndInBoundedTime) {
  struct Case {
    const char* mode;
    bool connects;
    const char* error;
  } cases[] = {{"silent", false, "Time-out waiting for a reply from 127.0.0.1"},
               {"drop", true, "Connection closed by 127.0.0.1"}};
  for (const auto& k : cases) {
    SmtpServer server(k.mode);
    ASSERT_GT(server.port(), 0);
    SmtpClient c;
    Setup(c, server.port(), false);
    int disconnects = 0;
    c.onDisconnected = [&] { ++disconnects; };
    QElapsedTimer t;
    t.start();
    bool ok = c.Connect() && c.Send(Message());
    EXPECT_FALSE(ok) << k.mode;
    // 5 s covers the client's 1500 ms reply time-out with room to spare.
    EXPECT_LT(t.elapsed(), 5000) << k.mode;
    // rfind with position 0 checks that the error starts with the expected text.
    EXPECT_EQ(c.LastError().rfind(k.error, 0), 0u) << k.mode << ": " << c.LastError();
    EXPECT_FALSE(c.Connected());
    // onDisconnected fires exactly once, even when Connect itself fails.
    EXPECT_EQ(disconnects, 1) << k.mode;
    if (k.connects) {
      EXPECT_EQ(server.Events("dropped").size(), 1u);
    }
  }
  // Nobody listening at all.
  SmtpClient c;
  // Nothing is expected to be listening on port 1, so the connect fails at once.
  Setup(c, 1, false);
  EXPECT_FALSE(c.Connect());
  EXPECT_NE(c.LastError().find("Cannot connect to 127.0.0.1:1"), std::string::npos);
}

TEST_F(MailTest, SilentServerEndsTheEventMailAndTheWorkerGoesOn) {
  SmtpServer silent("silent");
  ASSERT_GT(silent.port(), 0);
  // The extra TimeOut=1 comes after the default TimeOut=2, lowering the wait for this service.
  WriteSettings(silent.port(), "TimeOut=1\n");
  host_.enclosures.push_back(test::MirrorRecords(0x02 | 0x40, 0x01));
  auto mail = Service();
  mail->MailStep();
  QElapsedTimer t;
  t.start();
  mail->SendEventMail(1, 0, 1);
  mail->MailStep();
  EXPECT_LT(t.elapsed(), 4000);
  ASSERT_EQ(host_.failures.size(), 1u);
  EXPECT_NE(host_.failures[0].find("Time-out"), std::string::npos);
  // Event-mail failures go to host_.failures and show no message box.
  EXPECT_TRUE(host_.boxes.empty());  // event mails show no box
  EXPECT_FALSE(mail->sendBusy);
  EXPECT_EQ(mail->mailRequest, 0);
  EXPECT_FALSE(mail->smtp.Connected());

  // The next request reaches a working server.
  SmtpServer good("normal");
  ASSERT_GT(good.port(), 0);
  WriteSettings(good.port());
  mail->StartupCheck();
  // A single MailStep serves both the load queued by StartupCheck and this send, so the mail goes
  // to the new port.
  mail->SendEventMail(1, 0, 1);
  mail->MailStep();
  EXPECT_EQ(good.Events("mail").size(), 1u);
}

TEST_F(ClientTest, StartTlsIsUsedAndAnUnverifiedCertificateEndsTheAttemptExceptOnLoopback) {
  QTemporaryDir dir;
  QString cert = dir.filePath("cert.pem"), key = dir.filePath("key.pem");
  QProcess openssl;
  openssl.start("openssl", {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key,
                            "-out", cert, "-days", "2", "-subj", "/CN=127.0.0.1", "-addext",
                            "subjectAltName=IP:127.0.0.1"});
  ASSERT_TRUE(openssl.waitForFinished(30000));
  ASSERT_EQ(openssl.exitCode(), 0) << openssl.readAllStandardError().toStdString();
  SmtpServer server("starttls", {cert, key});
  ASSERT_GT(server.port(), 0) << server.errors();

  SmtpClient untrusting;
  Setup(untrusting, server.port(), true);
  // startTlsOnLoopback forces STARTTLS even though the peer is loopback. With no CA configured,
  // verification fails before any AUTH is sent.
  untrusting.startTlsOnLoopback = true;
  EXPECT_FALSE(untrusting.Connect());
  EXPECT_EQ(untrusting.LastError().rfind("The certificate of 127.0.0.1 could not be verified", 0),
            0u)
      << untrusting.LastError();
  EXPECT_TRUE(server.Events("auth").empty());

  SmtpClient c;
  Setup(c, server.port(), true);
  c.startTlsOnLoopback = true;
  // Trusting the generated certificate lets verification pass, and AUTH and the mail then travel
  // encrypted.
  c.caCertificates = QSslCertificate::fromPath(cert);
  ASSERT_TRUE(c.Connect()) << c.LastError();
  EXPECT_TRUE(c.Encrypted());
  ASSERT_TRUE(c.Send(Message())) << c.LastError();
  c.Disconnect();
  auto auths = server.Events("auth");
  ASSERT_EQ(auths.size(), 1u);
  EXPECT_TRUE(auths[0]["tls"].toBool());
  auto mails = server.Events("mail");
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_TRUE(mails[0]["tls"].toBool());

  // A relay on this machine whose certificate nobody can verify (a local
  // Postfix with its self-signed certificate) still takes the alerts: on a
  // loopback peer the conversation stays plain.
  SmtpClient local;
  // Without startTlsOnLoopback, a loopback peer is spoken to in plain text even when the server
  // offers STARTTLS.
  Setup(local, server.port(), false);
  ASSERT_TRUE(local.Connect()) << local.LastError();
  EXPECT_FALSE(local.Encrypted());
  ASSERT_TRUE(local.Send(Message())) << local.LastError();
  local.Disconnect();
  mails = server.Events("mail");
  ASSERT_EQ(mails.size(), 2u);
  EXPECT_FALSE(mails[1]["tls"].toBool());
}

TEST(MessageFormatTest, LineBreaksNeverStartAHeaderOrCommand) {
  SmtpClient c;
  MailMessage m;
  m.fromName = "Evil\r\nBcc: x@y";
  m.fromAddress = "a@example.test";
  m.recipients = {"b@example.test"};
  m.subject = "Hi\r\nBcc: victim@example.test\nX: y";
  m.body = {"line1\nline2", ".", "caf\xc3\xa9"};
  QByteArray out;
  ASSERT_TRUE(c.FormatMessage(m, out));
  std::string s = out.toStdString();
  // Each CR or LF in the display name becomes a space, so "\r\n" becomes two spaces and no new
  // header line can start.
  EXPECT_NE(s.find("From: \"Evil  Bcc: x@y\" <a@example.test>\r\n"), std::string::npos) << s;
  EXPECT_NE(s.find("Subject: Hi  Bcc: victim@example.test X: y\r\n"), std::string::npos) << s;
  EXPECT_EQ(s.find("\r\nBcc:"), std::string::npos);
  EXPECT_NE(s.find("Content-Transfer-Encoding: quoted-printable\r\n"), std::string::npos);
  // Embedded newlines split a body line into separate CRLF lines, a lone "." is doubled, and
  // non-ASCII bytes are quoted-printable encoded.
  EXPECT_NE(s.find("\r\n\r\nline1\r\nline2\r\n..\r\ncaf=C3=A9\r\n"), std::string::npos) << s;

  // A recipient is refused if it contains a CR or LF or a '>', or if it is empty.
  for (std::string bad : {"b@x\r\nRCPT to:<c@y>", "b@x>", "", "b\n@x"}) {
    m.recipients = {bad};
    EXPECT_FALSE(c.FormatMessage(m, out)) << bad;
    EXPECT_NE(c.LastError().find("Invalid recipient"), std::string::npos);
  }
  m.recipients = {"b@x"};
  // The sender address is checked the same way as recipients.
  m.fromAddress = "a@x\r\nDATA";
  EXPECT_FALSE(c.FormatMessage(m, out));
}

}  // namespace
}  // namespace zz

namespace zz {
namespace {

TEST(MailServiceLoad, EveryLoadTellsItsListener) {
  QTemporaryDir dir;
  IniSettingsStore store(dir.filePath("settings.ini").toStdString());
  test::WriteFile(store.path(), "[ZQ_ZAVI_ZAR]\nSMTP=relay.example.test\n");
  test::RecordingHost host;
  ManualClock clock;
  MailService mail(store, host, clock, kInfo);
  int heard = 0;
  mail.onSettingsLoaded = [&] {
    ++heard;
    // The listener runs after settings.loaded is set, so it sees the new settings.
    EXPECT_TRUE(mail.settings.loaded);  // after the load, not before
  };
  mail.StartupCheck();
  mail.MailStep();
  EXPECT_EQ(heard, 1);
  MainPageFields page = mail.settings.MainPage();
  // SaveMainPage only queues a load. The listener fires on the MailStep that follows.
  mail.SaveMainPage(page);
  EXPECT_EQ(heard, 1);  // a save only asks for the load
  mail.MailStep();
  // LoadNow loads at once, without waiting for MailStep, which makes three loads and three
  // notifications in all.
  mail.LoadNow();
  EXPECT_EQ(heard, 3);
  EXPECT_EQ(host.loads, 3);
}

}  // namespace
}  // namespace zz
