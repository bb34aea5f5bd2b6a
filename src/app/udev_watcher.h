// Device-change notices on Linux: a libudev monitor of block devices.  Which
// events count is the filter's to say (CountsAsDeviceChange): arrivals,
// removals and "change" events, except the "change" events udev raises after
// our own mailbox writes (a disk opened for writing and closed again).  The
// enclosure commands themselves open disks read-only and raise none.
#pragma once

#include <QObject>
#include <functional>
#include <string>

struct udev;
struct udev_monitor;
class QSocketNotifier;

namespace zz {

class UdevWatcher final : public QObject {
 public:
  // `counts` (action, device node) says whether an event is a notice; empty:
  // arrivals and removals only.
  using Filter = std::function<bool(const std::string& action, const std::string& devnode)>;
  explicit UdevWatcher(std::function<void()> onNotice, Filter counts = {}, QObject* parent = nullptr);
  ~UdevWatcher() override;
  bool Active() const { return monitor_ != nullptr; }

 private:
  void Drain();
  std::function<void()> onNotice_;
  Filter counts_;
  udev* udev_ = nullptr;
  udev_monitor* monitor_ = nullptr;
  QSocketNotifier* notifier_ = nullptr;
};

}  // namespace zz
