// `zavizar mail test|password` and the monitor's event mails, as real
// processes against a real SMTP server (aiosmtpd) on loopback, with a
// hand-written settings.ini in the data folder.
#include <gtest/gtest.h>

#include <csignal>

#include "notify_test_support.h"
#include "program_rig.h"

using namespace zz::test;

namespace {

QByteArray SettingsFor(int port) {
  return "; written by hand\n[ZQ_ZAVI_ZAR]\nPort=" + QByteArray::number(port) +
         "\nSMTP=127.0.0.1\nUserName=Rack 3 enclosure\nAddr=alerts@example.com\n"
         "EMailSend=dword:00000000\nToAddrCount=dword:00000001\nToAddr_00=ops@example.com\n";
}

}  // namespace

TEST(CliMail, MonitorMailsAPulledDiskThroughTheServer) {
  SmtpServer server("normal");
  ASSERT_GT(server.port(), 0) << server.errors();
  ProgramRig rig;
  const QString data = rig.Folder("data");
  rig.Write("data/settings.ini", SettingsFor(server.port()));
  const QString scenario =
      rig.Write("pull.json", MirrorScenario(R"([{"at": 6, "drive": 1, "member": 2, "state": 255}])"));
  QProcess p;
  rig.Start(p, {"monitor", "--simulate", scenario, "--data-dir", data});
  ASSERT_TRUE(p.waitForStarted(5000));
  // Waits up to 400 × 100 ms = 40 s for the first mail, then stops the monitor with SIGTERM.
  for (int i = 0; i < 400 && server.Events("mail").empty(); ++i) QThread::msleep(100);
  ::kill(static_cast<pid_t>(p.processId()), SIGTERM);
  p.waitForFinished(10000);
  const auto mails = server.Events("mail");
  ASSERT_EQ(mails.size(), 1u) << p.readAllStandardError().constData();
  const QJsonObject m = mails[0];
  EXPECT_EQ(m["sender"].toString(), "alerts@example.com");
  EXPECT_EQ(m["rcpt"].toArray().size(), 1);
  EXPECT_EQ(m["rcpt"].toArray()[0].toString(), "ops@example.com");
  const QString body = m["data"].toString();
  EXPECT_TRUE(body.contains("Device1 P1 Hard Disk Drive fail.")) << body.toStdString();
  EXPECT_TRUE(body.contains("Subject: [ZAVI ZAR v0.50.11-2 Message]")) << body.toStdString();
  EXPECT_TRUE(server.Events("auth").empty());  // no password stored: no login
}

TEST(CliMail, TestMailAndPasswordFromTheCommandLine) {
  SmtpServer server("normal");
  ASSERT_GT(server.port(), 0) << server.errors();
  ProgramRig rig;
  const QString data = rig.Folder("data");
  rig.Write("data/settings.ini", SettingsFor(server.port()));
  // The password goes in with the login flag; the test mail then logs in.
  auto r = rig.Run({"mail", "password", "--data-dir", data}, 20000, "s3cret\n");
  EXPECT_EQ(r.code, 0) << r.err.constData();
  QFile ini(data + "/settings.ini");
  ASSERT_TRUE(ini.open(QIODevice::ReadOnly));
  const QByteArray stored = ini.readAll();
  EXPECT_TRUE(stored.startsWith("; written by hand\n")) << stored.constData();  // comments kept
  EXPECT_TRUE(stored.contains("ProductID=hex:"));
  // The typed password is not written as plain text; a ProductID entry in hex is added instead.
  EXPECT_FALSE(stored.contains("s3cret"));
  r = rig.Run({"mail", "test", "--data-dir", data}, 60000);
  EXPECT_EQ(r.code, 0) << r.err.constData();
  EXPECT_EQ(r.out, "Send mail Success!\n");
  ASSERT_EQ(server.Events("mail").size(), 1u);
  EXPECT_TRUE(server.Events("mail")[0]["data"].toString().contains("E-Mail test!"));
  const auto auth = server.Events("auth");
  // A login now happens because a password is stored, unlike in the monitor case.
  ASSERT_FALSE(auth.empty());

  // The HyBrid product's title is in its mails.
  const QString hybrid = rig.Folder("hybrid");
  rig.Write("hybrid/settings.ini", SettingsFor(server.port()) + "HybridVariant=dword:00000001\n");
  r = rig.Run({"mail", "test", "--data-dir", hybrid}, 60000);
  EXPECT_EQ(r.code, 0) << r.err.constData();
  ASSERT_EQ(server.Events("mail").size(), 2u);
  const QString hybridMail = server.Events("mail")[1]["data"].toString();
  EXPECT_TRUE(hybridMail.contains("Subject: [RuZuru DIR v0.50.11-2 Message] Mail Teat")) << hybridMail.toStdString();
  EXPECT_TRUE(hybridMail.contains("[RuZuru DIR v0.50.11-2] E-Mail test!")) << hybridMail.toStdString();

  // Refusals: a password too long, a settings file without the section, a
  // server that is not there.
  r = rig.Run({"mail", "password", "--no-login", "--data-dir", data}, 20000, "0123456789abcdefg\n");
  EXPECT_EQ(r.code, 1);
  // The 17 characters typed are over the 15-character limit, so the command exits 1.
  EXPECT_TRUE(r.err.contains("longer than 15")) << r.err.constData();
  const QString empty = rig.Folder("empty");
  r = rig.Run({"mail", "test", "--data-dir", empty}, 20000);
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(r.err.contains("E-Mail setting isn't ready!")) << r.err.constData();
  const QString closed = rig.Folder("closed");
  // Port 1 has no server, so sending fails with a message on stderr and nothing on stdout.
  rig.Write("closed/settings.ini", SettingsFor(1));
  r = rig.Run({"mail", "test", "--data-dir", closed}, 60000);
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(r.out.isEmpty());
  EXPECT_FALSE(r.err.isEmpty());
  // send is not a mail subcommand, so it is a usage error with exit 2.
  EXPECT_EQ(rig.Run({"mail", "send", "--data-dir", closed}).code, 2);
}
