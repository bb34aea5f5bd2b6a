// Device-change notices on Windows: a message-only window that receives
// WM_DEVICECHANGE.  It registers for the arrival and removal of USB device
// interfaces (RegisterDeviceNotification with the USB device class; a
// message-only window gets no broadcasts, only what it registered for).
// Every WM_DEVICECHANGE, whatever its event type, is one notice; the caller
// feeds it to the same debounce as libudev's notices on Linux
// (Core::DeviceChangeNotice).
//
// Plain Win32: the window belongs to the thread that creates it, and that
// thread's message loop (Qt's on the main thread) delivers its messages.
#pragma once

#include <functional>

namespace zz {

class DeviceChangeWindow {
 public:
  explicit DeviceChangeWindow(std::function<void()> onNotice);
  ~DeviceChangeWindow();
  DeviceChangeWindow(const DeviceChangeWindow&) = delete;
  DeviceChangeWindow& operator=(const DeviceChangeWindow&) = delete;

  // The window exists.
  bool Active() const { return window_ != nullptr; }
  // The registration for USB interface notices succeeded.
  bool Registered() const { return notification_ != nullptr; }
  // The window's HWND.
  void* Window() const { return window_; }

  // The window procedure's part: one notice per WM_DEVICECHANGE.
  void Notice();

 private:
  std::function<void()> onNotice_;
  void* window_ = nullptr;
  void* notification_ = nullptr;
};

}  // namespace zz
