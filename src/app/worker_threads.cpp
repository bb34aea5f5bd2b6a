/*
 * Run loops of the three worker threads. Each loop sleeps on the idle clock and checks stop_
 * around the sleep; all but the mail thread also check DeviceState::closing. On exit each marks
 * run() as returned, so that RunReturned() orders the thread's work before the caller's teardown.
 */
#include "app/worker_threads.h"

namespace zz {

DetectionThread::DetectionThread(ProbeContext ctx, Clock& idleClock)
    : ctx_(std::move(ctx)), idle_(idleClock) {
  setObjectName("DriveDetectThread");
}

void DetectionThread::run() {
  DeviceState& s = ctx_.state;
  while (!stop_ && !s.closing) {
    if (s.detectRequest) {
      // The request is cleared before the pass starts, so a request raised during the pass
      // triggers another pass.
      s.detectRequest = 0;
      RunDetectionPass(ctx_, s.pass);
      // On shutdown the pass is abandoned, leaving detecting set and detectDone unset.
      if (stop_ || s.closing) break;
      s.detecting = 0;
      s.detectDone = 1;
    } else {
      idle_.SleepMs(100);
    }
  }
  MarkRunReturned();
}

RequestThread::RequestThread(DeviceState& state, Clock& idleClock, std::function<void()> serve)
    : state_(state), idle_(idleClock), serve_(std::move(serve)) {
  setObjectName("TRaidThread");
}

void RequestThread::run() {
  constexpr uint8_t kServed = kReqPoll | kReqScheduleBackup | kReqMediaScan | kReqSmartThresholds |
                              kReqSmartValues;
  while (!stop_ && !state_.closing) {
    idle_.SleepMs(50);
    if (stop_ || state_.closing) break;
    if (!state_.detecting && (state_.pendingRequests & kServed)) serve_();
  }
  MarkRunReturned();
}

MailThread::MailThread(Clock& idleClock, std::function<bool()> pending, std::function<void()> serve)
    : idle_(idleClock), pending_(std::move(pending)), serve_(std::move(serve)) {
  setObjectName("TEmailThread");
}

void MailThread::run() {
  while (!stop_) {
    idle_.SleepMs(200);
    if (stop_) break;
    if (pending_ && pending_()) serve_();
  }
  MarkRunReturned();
}

}  // namespace zz
