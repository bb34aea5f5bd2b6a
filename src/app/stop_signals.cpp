/*
 * Turns SIGTERM and SIGINT into an event-loop call. The handler writes one byte to a process-wide
 * non-blocking pipe, and a socket notifier on the pipe's read end drains it and calls onStop_.
 */
#include "app/stop_signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <csignal>

namespace zz {
namespace {

int stopPipe[2] = {-1, -1};

void OnStopSignal(int) {
  const char c = 1;
  (void)!write(stopPipe[1], &c, 1);
}

}  // namespace

StopSignals::StopSignals(std::function<void()> onStop, QObject* parent)
    : QObject(parent), onStop_(std::move(onStop)) {
  // The pipe is made once per process and later instances reuse it. If creating it fails,
  // notifier_ stays null, Installed() is false and no handler is set.
  if (stopPipe[0] < 0 && pipe2(stopPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  notifier_ = new QSocketNotifier(stopPipe[0], QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, [this] {
    char buf[16];
    while (read(stopPipe[0], buf, sizeof buf) > 0) {
    }
    if (onStop_) onStop_();
  });
  struct sigaction sa {};
  sa.sa_handler = OnStopSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
}

StopSignals::~StopSignals() {
  std::signal(SIGTERM, SIG_DFL);
  std::signal(SIGINT, SIG_DFL);
}

}  // namespace zz
