// Device-change notices on Linux: a libudev monitor of block devices.  Every
// event (add, remove, change) counts as one notice, whatever its kind.
#pragma once

#include <QObject>
#include <functional>

struct udev;
struct udev_monitor;
class QSocketNotifier;

namespace zz {

class UdevMonitor final : public QObject {
 public:
  explicit UdevMonitor(std::function<void()> onNotice, QObject* parent = nullptr);
  ~UdevMonitor() override;
  bool Active() const { return monitor_ != nullptr; }

 private:
  void Drain();
  std::function<void()> onNotice_;
  udev* udev_ = nullptr;
  udev_monitor* monitor_ = nullptr;
  QSocketNotifier* notifier_ = nullptr;
};

}  // namespace zz
