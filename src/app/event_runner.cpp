/*
 * Starts the --exec program once per event as a child QProcess of the runner, passing the event's
 * kind, enclosure, member and log line both as arguments and as environment, and never blocks the
 * event loop. Each process has its own single-shot timer that kills it when the time runs out.
 * running_ counts processes from start until their finished or failed-to-start handler lowers it,
 * and that count caps the runs at kMaxRunning. All output and notices go through errorOut_.
 * KillAll disconnects the handlers before killing, so it lowers running_ itself.
 */
#include "app/event_runner.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTimer>
#include <cstdio>

namespace zz {

EventRunner::EventRunner(QString program, QObject* parent)
    : QObject(parent), program_(std::move(program)) {
  errorOut_ = [](const QByteArray& bytes) {
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stderr);
    std::fflush(stderr);
  };
}

EventRunner::~EventRunner() { KillAll(); }

void EventRunner::Say(const QString& text) { errorOut_(("zavizar: " + text + "\n").toUtf8()); }

void EventRunner::Run(const MonitorEvent& event) {
  const QString kind = QString::fromUtf8(EventKindName(event.kind));
  // The cap is checked before anything is allocated, so a dropped event costs only the notice.
  if (running_ >= kMaxRunning) {
    Say(QStringLiteral("%1 not run for %2: %3 earlier runs still going")
            .arg(program_, kind)
            .arg(running_));
    return;
  }
  const QString enclosure = QString::fromStdString(EnclosureNumber(event));
  const QString member = QString::fromStdString(MemberName(event));
  const QString line = QString::fromUtf8(event.line.data(), static_cast<qsizetype>(event.line.size()));

  auto* p = new QProcess(this);
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("ZAVIZAR_EVENT", kind);
  env.insert("ZAVIZAR_ENCLOSURE", enclosure);
  env.insert("ZAVIZAR_MEMBER", member);
  env.insert("ZAVIZAR_LINE", line);
  p->setProcessEnvironment(env);
  p->setProgram(program_);
  p->setArguments({kind, enclosure, member, line});
  p->setStandardInputFile(QProcess::nullDevice());
  p->setProcessChannelMode(QProcess::MergedChannels);

  // The timer is a child of the process, so deleteLater on the process removes it too, and it
  // cannot fire for a process that is gone.
  auto* timer = new QTimer(p);
  timer->setSingleShot(true);
  // Shared by the timeout and finished handlers: a kill by the timer suppresses the exit-status
  // notice and is passed on as finished's killed flag.
  auto killed = std::make_shared<bool>(false);
  connect(timer, &QTimer::timeout, p, [this, p, kind, killed] {
    if (p->state() == QProcess::NotRunning) return;
    *killed = true;
    Say(QStringLiteral("%1 (event %2) still running after %3 s, killed")
            .arg(program_, kind)
            .arg(timeoutMs_ / 1000.0));
    p->kill();
  });
  connect(p, &QProcess::readyReadStandardOutput, this, [this, p] { errorOut_(p->readAllStandardOutput()); });
  connect(p, &QProcess::finished, this, [this, p, kind, killed](int code, QProcess::ExitStatus status) {
    // Output still buffered when the process ends is flushed here, because readyRead may not have
    // run for the last chunk.
    const QByteArray rest = p->readAllStandardOutput();
    if (!rest.isEmpty()) errorOut_(rest);
    if (!*killed) {
      if (status == QProcess::CrashExit)
        Say(QStringLiteral("%1 (event %2) ended abnormally").arg(program_, kind));
      else if (code != 0)
        Say(QStringLiteral("%1 (event %2) exited with status %3").arg(program_, kind).arg(code));
    }
    --running_;
    p->deleteLater();
    emit finished(code, *killed);
  });
  // Only FailedToStart is handled here: Qt emits no finished for it, so this is the one place that
  // frees the slot. For other errors finished follows and does the cleanup.
  connect(p, &QProcess::errorOccurred, this, [this, p, kind](QProcess::ProcessError e) {
    if (e != QProcess::FailedToStart) return;
    Say(QStringLiteral("cannot run %1 (event %2): %3").arg(program_, kind, p->errorString()));
    --running_;
    p->deleteLater();
    emit finished(-1, false);
  });

  // The count goes up before start(), so a failure reported during or after start() lowers a slot
  // that was already counted.
  ++running_;
  p->start();
  timer->start(timeoutMs_);
}

bool EventRunner::WaitIdle(int ms) {
  // The loop runs in slices of at most 20 ms so the process handlers can fire and lower running_.
  QDeadlineTimer deadline(ms);
  while (running_ > 0 && !deadline.hasExpired())
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  // Deleted processes go at the next loop pass.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  return running_ == 0;
}

void EventRunner::KillAll() {
  const auto procs = findChildren<QProcess*>(Qt::FindDirectChildrenOnly);
  for (QProcess* p : procs) {
    if (p->state() == QProcess::NotRunning) continue;
    // With its handlers disconnected, finished no longer lowers running_, so this loop does it for
    // each process it kills.
    disconnect(p, nullptr, this, nullptr);
    Say(QStringLiteral("%1 still running at exit, killed").arg(program_));
    p->kill();
    p->waitForFinished(1000);
    --running_;
  }
}

}  // namespace zz
