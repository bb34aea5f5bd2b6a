// The narrow interface through which the application core drives a feature
// service (firmware, SMART, notifications, HyBrid).  A service is a class in
// its own folder and library; the core owns it (Core::AddService) and calls
// it here, on the main thread unless said otherwise.  The service reaches the
// core back through a host interface of its own, as the monitor does through
// MonitorHost; the window's page and the sub-command call the service's own
// methods (Core::Service<T>()).  See docs/architecture.md.
#pragma once

#include <cstdint>

namespace zz {

// The core's once-a-second timers a service may follow.
enum class FeatureTimer {
  Progress,        // progress bar of long operations
  SmartCountdown,  // runs while enclosures are published
  Hybrid,          // HyBrid controls and command cool-down; runs from start-up
};

class FeatureService {
 public:
  virtual ~FeatureService() = default;

  // Bits of DeviceState::pendingRequests this service serves (kReqScheduleBackup,
  // kReqMediaScan, kReqSmartThresholds, kReqSmartValues).  The request thread
  // hands each pending bit to the main thread, which calls ServeRequest.
  virtual uint8_t ServedRequests() const { return 0; }
  virtual void ServeRequest(uint8_t bit) { (void)bit; }

  virtual void TimerTick(FeatureTimer timer) { (void)timer; }

  // An event the detector raised: kind 1 disk failure, 2 device removed,
  // 3 over heat, 4 fan failure.
  virtual void EventRaised(int kind, int enclosure, int disk) {
    (void)kind, (void)enclosure, (void)disk;
  }

  // Work paced by the mail thread: WorkerStepDue is asked on that thread
  // (keep it to atomics); RunWorkerStep then runs on the main thread.
  virtual bool WorkerStepDue() const { return false; }
  virtual void RunWorkerStep() {}
};

}  // namespace zz
