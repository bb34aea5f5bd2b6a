/*
 * Watches libudev's netlink feed of block-device events. The monitor's socket drives a
 * QSocketNotifier, and each activation drains every queued event through Drain(), calling
 * onNotice_ at most once per batch.
 */
#include "app/udev_watcher.h"

#include <libudev.h>

#include <QSocketNotifier>
#include <cstring>

namespace zz {

UdevWatcher::UdevWatcher(std::function<void()> onNotice, Filter counts, QObject* parent)
    : QObject(parent), onNotice_(std::move(onNotice)), counts_(std::move(counts)) {
  udev_ = udev_new();
  if (!udev_) return;
  monitor_ = udev_monitor_new_from_netlink(udev_, "udev");
  // Any failure while setting up the monitor leaves monitor_ null, so Active() is false and no
  // notifier exists; udev_ is still released by the destructor.
  if (!monitor_ || udev_monitor_filter_add_match_subsystem_devtype(monitor_, "block", nullptr) < 0 ||
      udev_monitor_enable_receiving(monitor_) < 0) {
    if (monitor_) udev_monitor_unref(monitor_);
    monitor_ = nullptr;
    return;
  }
  notifier_ = new QSocketNotifier(udev_monitor_get_fd(monitor_), QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, [this] { Drain(); });
}

UdevWatcher::~UdevWatcher() {
  if (monitor_) udev_monitor_unref(monitor_);
  if (udev_) udev_unref(udev_);
}

void UdevWatcher::Drain() {
  bool any = false;
  while (udev_device* d = udev_monitor_receive_device(monitor_)) {
    const char* action = udev_device_get_action(d);
    const char* node = udev_device_get_devnode(d);
    if (action) {
      if (counts_)
        any = counts_(action, node ? node : "") || any;
      else if (std::strcmp(action, "add") == 0 || std::strcmp(action, "remove") == 0)
        any = true;
    }
    udev_device_unref(d);
  }
  if (any && onNotice_) onNotice_();
}

}  // namespace zz
