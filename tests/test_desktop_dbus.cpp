// Desktop notifications on a private session bus: the test binary runs under
// dbus-run-session (see CMakeLists.txt) and registers a small notification
// server of its own as org.freedesktop.Notifications, which records every
// Notify call.  Then: the sender's call as the server sees it; no server at
// all (nothing breaks); and the zavizar window on a scenario that pulls a
// disk, whose notification names the disk.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMetaType>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QVariantMap>

#include "app/desktop_notifier.h"

namespace zz {
namespace {

// The arguments of one Notify call as the fake server keeps them. The replaces and actions
// arguments are dropped.
struct Captured {
  QString app, icon, summary, body;
  QVariantMap hints;
  int timeout = 0;
};

// Q_CLASSINFO names the D-Bus interface. Once the object is registered with ExportAllSlots, Notify
// and GetCapabilities become its bus methods.
class FakeNotificationServer final : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
 public:
  std::vector<Captured> seen;

 public slots:
  // The id it returns is the number of calls so far. The first notification is answered with 1 and
  // the second with 2, which the first test checks.
  uint Notify(const QString& app, uint replaces, const QString& icon, const QString& summary,
              const QString& body, const QStringList& actions, const QVariantMap& hints, int timeout) {
    (void)replaces, (void)actions;
    seen.push_back({app, icon, summary, body, hints, timeout});
    return static_cast<uint>(seen.size());
  }
  // The only capability advertised is "body".
  QStringList GetCapabilities() { return {"body"}; }
};

// Polls `done`, processing events in slices of up to 50 ms, until it holds or `ms` have passed.
// D-Bus replies are delivered through the event loop, so waiting without processEvents would never
// see them. The final check lets a condition met right at the deadline count.
template <class F>
bool WaitFor(F done, int ms) {
  QElapsedTimer t;
  t.start();
  while (!done() && t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  return done();
}

class NotificationBusTest : public ::testing::Test {
 protected:
  // Every test is skipped when no session bus is reachable.
  void SetUp() override {
    if (!QDBusConnection::sessionBus().isConnected())
      GTEST_SKIP() << "no session bus: run under dbus-run-session";
  }
  // The server on a connection of its own, as a separate program would be.
  void StartServer() {
    // A second, named connection gives the server its own unique bus name. The notifier, on the
    // default session connection, then reaches it across the bus.
    server = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "fake-notification-server");
    ASSERT_TRUE(server.isConnected());
    // The path and the service name come from DesktopNotifier, so the notifier addresses exactly
    // this object.
    ASSERT_TRUE(server.registerObject(DesktopNotifier::kPath, &fake, QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(server.registerService(DesktopNotifier::kService));
  }
  // Releases the service name and the connection. Without this, a later test in this process that
  // asserts no server is registered would find this one.
  void TearDown() override {
    if (server.isConnected()) {
      server.unregisterService(DesktopNotifier::kService);
      server.unregisterObject(DesktopNotifier::kPath);
      QDBusConnection::disconnectFromBus("fake-notification-server");
    }
  }

  FakeNotificationServer fake;
  // A connection with this name is never opened, so isConnected() is false and TearDown does
  // nothing when StartServer was not called.
  QDBusConnection server{"none"};
};

TEST_F(NotificationBusTest, TheServerReceivesTitleBodyAndUrgency) {
  StartServer();
  DesktopNotifier notifier;
  std::vector<uint> answers;
  QObject::connect(&notifier, &DesktopNotifier::answered, [&](uint id) { answers.push_back(id); });
  ASSERT_TRUE(notifier.Notify({"Device1: HDD2 removed", "D1 HDD2 was removed, 2026-12-12 12:00:00",
                               AlertUrgency::Critical}));
  ASSERT_TRUE(notifier.Notify({"Device1: HDD2 rebuild done", "D1 HDD1 --> HDD2 Done, 2026-12-12 13:00:00",
                               AlertUrgency::Normal}));
  ASSERT_TRUE(WaitFor([&] { return answers.size() == 2; }, 5000));
  // `answered` carries the id the server returned, and the two replies arrive in call order.
  EXPECT_EQ(answers, (std::vector<uint>{1, 2}));
  EXPECT_EQ(notifier.failedCalls(), 0);
  ASSERT_EQ(fake.seen.size(), 2u);
  const Captured& c = fake.seen[0];
  EXPECT_EQ(c.app, "zavizar");
  EXPECT_EQ(c.icon, "zavizar");
  EXPECT_EQ(c.summary, "Device1: HDD2 removed");
  EXPECT_EQ(c.body, "D1 HDD2 was removed, 2026-12-12 12:00:00");
  // Under the freedesktop notification spec, urgency 2 is critical and 1 is normal; a timeout of
  // -1 leaves the duration to the server.
  EXPECT_EQ(c.hints.value("urgency").toInt(), 2);
  EXPECT_EQ(c.hints.value("desktop-entry").toString(), "zavizar");
  EXPECT_EQ(c.timeout, -1);
  EXPECT_EQ(fake.seen[1].hints.value("urgency").toInt(), 1);
}

// With no server registered, Notify still returns true. Later, `answered` delivers id 0 and
// failedCalls counts one failure.
TEST_F(NotificationBusTest, WithoutANotificationServerNothingBreaks) {
  ASSERT_FALSE(QDBusConnection::sessionBus().interface()->isServiceRegistered(DesktopNotifier::kService));
  DesktopNotifier notifier;
  bool answered = false;
  // Starts at 99 so that a reported 0 proves the signal overwrote it.
  uint id = 99;
  QObject::connect(&notifier, &DesktopNotifier::answered, [&](uint got) {
    answered = true;
    id = got;
  });
  EXPECT_TRUE(notifier.Notify({"Device1 removed", "D1 Device was removed. 2026-12-12 12:00:00",
                               AlertUrgency::Critical}));
  ASSERT_TRUE(WaitFor([&] { return answered; }, 30000));
  EXPECT_EQ(id, 0u);
  EXPECT_EQ(notifier.failedCalls(), 1);
}

TEST_F(NotificationBusTest, TheWindowOnAScenarioThatPullsADiskNamesTheDisk) {
  StartServer();
  QTemporaryDir dir;
  QFile scenario(dir.filePath("pull.json"));
  ASSERT_TRUE(scenario.open(QIODevice::WriteOnly));
  scenario.write(R"({
  "description": "HDD2 of a mirror is pulled",
  "enclosures": [{
    "drive": 1, "identity": "raid", "model": "Dual Bay RAID", "mode": 2,
    "sensors": {"temperature": 37, "fan": 2050},
    "members": [
      {"state": 0, "model": "ZD1000LM-2CA101", "serial": "ZA1K7Q3M"},
      {"state": 0, "model": "ZD1000LM-2CA101", "serial": "ZA1K9R0T"}
    ]
  }],
  "timeline": [{"at": 3, "drive": 1, "member": 2, "state": 255}]
})");
  scenario.close();

  QProcess program;
  auto env = QProcessEnvironment::systemEnvironment();
  // The offscreen platform lets the window run without a display. The lock directory and the data
  // directory both sit inside the temporary directory.
  env.insert("QT_QPA_PLATFORM", "offscreen");
  env.insert("ZAVIZAR_LOCK_DIR", dir.path());
  program.setProcessEnvironment(env);
  program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  // The child inherits the system environment, including the session bus address, so it notifies
  // the fake server on the same bus.
  program.start(ZAVIZAR_BINARY, {"--simulate", scenario.fileName(), "--data-dir", dir.filePath("data")});
  ASSERT_TRUE(program.waitForStarted(5000));
  const bool told = WaitFor(
      [&] {
        for (const Captured& c : fake.seen)
          if (c.summary == "Device1: HDD2 removed") return true;
        return false;
      },
      45000);
  // The program is stopped before the assertion, because a failing ASSERT returns early and would
  // leave it running. It is killed if it has not exited within 10 s.
  program.terminate();
  if (!program.waitForFinished(10000)) program.kill();
  ASSERT_TRUE(told) << fake.seen.size() << " notifications";
  // The last matching notification is kept. It is not null because `told` was true.
  const Captured* removed = nullptr;
  for (const Captured& c : fake.seen)
    if (c.summary == "Device1: HDD2 removed") removed = &c;
  EXPECT_TRUE(removed->body.startsWith("D1 HDD2 was removed, ")) << removed->body.toStdString();
  EXPECT_EQ(removed->hints.value("urgency").toInt(), 2);
  // The same run recorded the removal in its history.
  EXPECT_TRUE(QFile::exists(dir.filePath("data/history.zzh")));
}

}  // namespace
}  // namespace zz

#include "test_desktop_dbus.moc"
