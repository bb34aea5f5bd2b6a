// The three worker threads.  None of them touches shared state beyond the
// atomic flags of DeviceState: the detection thread probes into its own
// DetectionResult, the request and mail threads only hand work to the main
// thread through a blocking queued call.
//
// Stopping: Stop() asks the thread to end and returns at once.  A thread may
// be inside a device command whose time-out is long; the application does
// not wait for it (see main.cpp for how the process then ends).
#pragma once

#include <QThread>
#include <atomic>
#include <functional>

#include "device/clock.h"
#include "device/discovery.h"

namespace zz {

class WorkerThread : public QThread {
 public:
  using QThread::QThread;
  void Stop() {
    stop_ = true;
    requestInterruption();
  }
  // True once run() has returned.  Checked after wait(), it orders all the
  // thread did before whatever the caller does next (deleting the thread),
  // in a way ThreadSanitizer sees: QThread's own ordering it cannot.
  bool RunReturned() const { return runReturned_.load(std::memory_order_acquire); }

 protected:
  std::atomic<bool> stop_{false};
  void MarkRunReturned() { runReturned_.store(true, std::memory_order_release); }

 private:
  std::atomic<bool> runReturned_{false};
};

// Runs a detection pass whenever detectRequest is set; polls every 100 ms.
class DetectionThread final : public WorkerThread {
 public:
  DetectionThread(ProbeContext ctx, Clock& idleClock);

 protected:
  void run() override;

 private:
  ProbeContext ctx_;
  Clock& idle_;
};

// Every 50 ms, while no detection runs and a request bit is pending, runs
// `serve` on the main thread (blocking until it returns).
class RequestThread final : public WorkerThread {
 public:
  RequestThread(DeviceState& state, Clock& idleClock, std::function<void()> serveOnMainThread);

 protected:
  void run() override;

 private:
  DeviceState& state_;
  Clock& idle_;
  std::function<void()> serve_;
};

// Every 200 ms, while `pending` says a mail step is due, runs `serve` on the
// main thread.
class MailThread final : public WorkerThread {
 public:
  MailThread(Clock& idleClock, std::function<bool()> pending, std::function<void()> serveOnMainThread);

 protected:
  void run() override;

 private:
  Clock& idle_;
  std::function<bool()> pending_;
  std::function<void()> serve_;
};

}  // namespace zz
