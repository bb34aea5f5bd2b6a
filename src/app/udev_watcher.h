// Device-change notices on Linux: a libudev monitor of block devices.  An
// arrival or a removal of a disk or partition counts as one notice.  The
// "change" events are left out: udev raises one each time a disk opened for
// writing is closed, which every enclosure command does, so counting them
// would keep the debounce running for ever and polling would never start.
#pragma once

#include <QObject>
#include <functional>

struct udev;
struct udev_monitor;
class QSocketNotifier;

namespace zz {

class UdevWatcher final : public QObject {
 public:
  explicit UdevWatcher(std::function<void()> onNotice, QObject* parent = nullptr);
  ~UdevWatcher() override;
  bool Active() const { return monitor_ != nullptr; }

 private:
  void Drain();
  std::function<void()> onNotice_;
  udev* udev_ = nullptr;
  udev_monitor* monitor_ = nullptr;
  QSocketNotifier* notifier_ = nullptr;
};

}  // namespace zz
