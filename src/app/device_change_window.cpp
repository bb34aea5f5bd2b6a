/*
 * Creates a hidden message-only Win32 window, registers it for USB device-interface notices, and
 * passes each WM_DEVICECHANGE it receives to the callback given at construction. The window
 * procedure finds its owner through the window's user-data slot. The constructor sets that slot
 * after the window is created, and the destructor clears it before destroying the window, so a
 * message that arrives during teardown reaches no object.
 */
#include "app/device_change_window.h"

#include <windows.h>
#include <dbt.h>

#include <cstring>

namespace zz {

namespace {

constexpr char kClassName[] = "ZavizarDeviceChange";
// The USB device interface class {A5DCBF10-6530-11D2-901F-00C04FB951ED}.
constexpr GUID kUsbDeviceInterface = {0xA5DCBF10, 0x6530, 0x11D2, {0x90, 0x1F, 0x00, 0xC0, 0x4F, 0xB9, 0x51, 0xED}};

LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_DEVICECHANGE) {
    // The slot is null until the constructor stores this, and again once the destructor clears it;
    // a message in either gap is answered without a notice.
    if (auto* self = reinterpret_cast<DeviceChangeWindow*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA)))
      self->Notice();
    return TRUE;  // grants a query (DBT_DEVICEQUERYREMOVE) as well
  }
  return DefWindowProcA(hwnd, message, wParam, lParam);
}

bool RegisterWindowClass(HINSTANCE instance) {
  WNDCLASSEXA wc;
  std::memset(&wc, 0, sizeof wc);
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = WindowProc;
  wc.hInstance = instance;
  wc.lpszClassName = kClassName;
  // A second DeviceChangeWindow in the same process finds the class already registered, and that
  // counts as success.
  return RegisterClassExA(&wc) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

}  // namespace

DeviceChangeWindow::DeviceChangeWindow(std::function<void()> onNotice) : onNotice_(std::move(onNotice)) {
  HINSTANCE instance = GetModuleHandleA(nullptr);
  // On either failure window_ stays null, so Active() is false and the window procedure never
  // reaches this object.
  if (!RegisterWindowClass(instance)) return;
  HWND hwnd = CreateWindowExA(0, kClassName, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance, nullptr);
  if (!hwnd) return;
  SetWindowLongPtrA(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  window_ = hwnd;

  DEV_BROADCAST_DEVICEINTERFACE_A filter;
  std::memset(&filter, 0, sizeof filter);
  filter.dbcc_size = sizeof filter;
  filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  filter.dbcc_classguid = kUsbDeviceInterface;
  // A failed registration leaves notification_ null while the window exists, so Active() is true
  // and Registered() is false.
  notification_ = RegisterDeviceNotificationA(hwnd, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
}

DeviceChangeWindow::~DeviceChangeWindow() {
  if (notification_) UnregisterDeviceNotification(static_cast<HDEVNOTIFY>(notification_));
  if (window_) {
    SetWindowLongPtrA(static_cast<HWND>(window_), GWLP_USERDATA, 0);
    DestroyWindow(static_cast<HWND>(window_));
  }
}

void DeviceChangeWindow::Notice() {
  if (onNotice_) onNotice_();
}

}  // namespace zz
