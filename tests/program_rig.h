// Runs the zavizar program as a real process, without a display, in a
// temporary folder of its own (its data folder and lock folder).
#pragma once

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QThread>
#include <string>

namespace zz::test {

struct ProgramResult {
  int code = -1;
  bool normalExit = false;
  QByteArray out, err;
};

struct ProgramRig {
  QTemporaryDir dir;

  // Strips both display variables so the program cannot reach a real screen. With display set it
  // runs on the offscreen platform instead, and ZAVIZAR_LOCK_DIR points every run at this rig's
  // own temporary folder.
  QProcessEnvironment Environment(bool display = false) const {
    auto env = QProcessEnvironment::systemEnvironment();
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    if (display) env.insert("QT_QPA_PLATFORM", "offscreen");
    else env.remove("QT_QPA_PLATFORM");
    env.insert("ZAVIZAR_LOCK_DIR", dir.path());
    return env;
  }
  QString Path(const QString& name) const { return dir.filePath(name); }
  // The open is not checked; the path is returned either way.
  QString Write(const QString& name, const QByteArray& content) const {
    QFile f(dir.filePath(name));
    f.open(QIODevice::WriteOnly);
    f.write(content);
    return f.fileName();
  }
  QString Folder(const QString& name) const {
    QDir().mkpath(dir.filePath(name));
    return dir.filePath(name);
  }
  void Start(QProcess& p, const QStringList& args, bool display = false) const {
    p.setProcessEnvironment(Environment(display));
    p.start(ZAVIZAR_BINARY, args);
  }
  // Input is written and the write channel closed, so a program that reads standard input sees its
  // end. A run that outlives timeoutMs is killed, which leaves normalExit false; both outputs are
  // read only after the process has finished.
  ProgramResult Run(const QStringList& args, int timeoutMs = 60000, const QByteArray& input = {}) const {
    QProcess p;
    Start(p, args);
    p.waitForStarted(5000);
    if (!input.isEmpty()) p.write(input);
    p.closeWriteChannel();
    ProgramResult r;
    if (!p.waitForFinished(timeoutMs)) {
      p.kill();
      p.waitForFinished(5000);
    }
    r.code = p.exitCode();
    r.normalExit = p.exitStatus() == QProcess::NormalExit;
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
  }
};

// A mirror on drive 1 with sensors; `timeline` is spliced in as it stands.
inline QByteArray MirrorScenario(const QByteArray& timeline = "[]", const QByteArray& extra = "") {
  // extra is pasted just before "members", so it must be empty or key-value pairs each ending in a
  // comma, such as "\"x\": 1, ". timeline must be a whole JSON value.
  return R"({"enclosures": [{"drive": 1, "identity": "raid", "firmware": "1001260127700000",
    "model": "Dual Bay RAID", "sensors": {"temperature": 37, "fan": 2050}, "mode": 2,
    "capacity": 1953525168, "volumes": ["E"], )" + extra + R"(
    "members": [
      {"state": 0, "model": "ZD1000LM-2CA101", "serial": "ZA1K7Q3M", "capacity": 1953525168, "sataSpeed": 2},
      {"state": 0, "model": "ZD1000LM-2CA101", "serial": "ZA1K9R0T", "capacity": 1953525168, "sataSpeed": 2}]}],
  "timeline": )" + timeline + "}";
}

}  // namespace zz::test
