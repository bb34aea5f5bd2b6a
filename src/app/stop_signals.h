// SIGTERM and SIGINT turned into a call on the main thread: the handler
// only writes a byte into a pipe; a socket notifier reads it in the event
// loop and calls `onStop`.  One instance per process.
#pragma once

#include <QObject>
#include <functional>

class QSocketNotifier;

namespace zz {

class StopSignals final : public QObject {
 public:
  explicit StopSignals(std::function<void()> onStop, QObject* parent = nullptr);
  ~StopSignals() override;
  bool Installed() const { return notifier_ != nullptr; }
  void SetHandler(std::function<void()> onStop) { onStop_ = std::move(onStop); }

 private:
  std::function<void()> onStop_;
  QSocketNotifier* notifier_ = nullptr;
};

}  // namespace zz
