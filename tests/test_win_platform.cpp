// The Windows platform pieces against Wine's kernel32, advapi32 and user32:
// the registry settings store, the named mutex across two processes, the
// device-change window.
#include <windows.h>
#include <dbt.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/device_change_window.h"
#include "app/single_instance.h"
#include "notify/registry_settings_store.h"

using namespace zz;

namespace {

// A key of the test's own beside the real one, removed before and after.
class RegistryStore : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(store_.DeleteKey()); }
  void TearDown() override { store_.DeleteKey(); }
  std::string path_ = std::string(kSettingsKeyPath) + "_TEST_" + std::to_string(GetCurrentProcessId());
  RegistrySettingsStore store_{path_};
};

// Runs the probe program and returns its exit code (-1 when it did not run).
int RunProbe(const std::string& arguments = "", HANDLE* keep = nullptr) {
  std::string command = std::string(ZZ_INSTANCE_PROBE) + (arguments.empty() ? "" : " " + arguments);
  STARTUPINFOA si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
    return -1;
  CloseHandle(pi.hThread);
  if (keep) {
    *keep = pi.hProcess;
    return 0;
  }
  DWORD code = static_cast<DWORD>(-1);
  if (WaitForSingleObject(pi.hProcess, 60000) == WAIT_OBJECT_0) GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hProcess);
  return static_cast<int>(code);
}

}  // namespace

TEST(RegistryStoreKey, IsTheOneUnderLocalMachine) {
  EXPECT_STREQ(kSettingsKeyPath, "SOFTWARE\\ZQ_ZAVI_ZAR");
  RegistrySettingsStore store;
  const std::string folder = store.Folder();
  char system[MAX_PATH + 1];
  const UINT n = GetSystemDirectoryA(system, sizeof system);
  EXPECT_EQ(folder, std::string(system, n) + "\\");
}

TEST_F(RegistryStore, MissingKeyReadsAsNothing) {
  EXPECT_FALSE(store_.KeyExists());
  EXPECT_TRUE(store_.ValueNames().empty());
  EXPECT_EQ(store_.ReadString("Addr"), std::nullopt);
  EXPECT_EQ(store_.ReadDword("EMailSend"), std::nullopt);
  EXPECT_EQ(store_.ReadBinary("ProductID"), std::nullopt);
  EXPECT_FALSE(store_.KeyExists());  // reading creates nothing
  EXPECT_TRUE(store_.CreateKey());
  EXPECT_TRUE(store_.KeyExists());
  EXPECT_TRUE(store_.ValueNames().empty());
  EXPECT_EQ(store_.ReadString("Addr"), std::nullopt);
}

TEST_F(RegistryStore, StringDwordAndBinaryRoundTrip) {
  // A write creates the key.
  ASSERT_TRUE(store_.WriteString("SMTP", "mail.example.com")) << store_.LastError();
  EXPECT_TRUE(store_.KeyExists());
  ASSERT_TRUE(store_.WriteString("UserName", "  Rack 3 "));
  ASSERT_TRUE(store_.WriteString("Port", ""));
  ASSERT_TRUE(store_.WriteDword("EMailSend", 0xA5000003u));
  ASSERT_TRUE(store_.WriteDword("ToAddrCount", 0));
  const std::vector<uint8_t> block = {0x1F, 0x00, 0xA0, 0xFF, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0x42, 0x00};
  ASSERT_TRUE(store_.WriteBinary("ProductID", block));
  ASSERT_TRUE(store_.WriteBinary("Empty", {}));

  EXPECT_EQ(store_.ReadString("SMTP"), "mail.example.com");
  EXPECT_EQ(store_.ReadString("UserName"), "  Rack 3 ");
  EXPECT_EQ(store_.ReadString("Port"), "");
  EXPECT_EQ(store_.ReadDword("EMailSend"), 0xA5000003u);
  EXPECT_EQ(store_.ReadDword("ToAddrCount"), 0u);
  EXPECT_EQ(store_.ReadBinary("ProductID"), block);
  EXPECT_EQ(store_.ReadBinary("Empty"), std::vector<uint8_t>{});
  // Names ignore letter case, as the registry does.
  EXPECT_EQ(store_.ReadString("smtp"), "mail.example.com");

  // A value of another type reads as missing.
  EXPECT_EQ(store_.ReadDword("SMTP"), std::nullopt);
  EXPECT_EQ(store_.ReadString("EMailSend"), std::nullopt);
  EXPECT_EQ(store_.ReadBinary("SMTP"), std::nullopt);
  EXPECT_EQ(store_.ReadString("ProductID"), std::nullopt);

  auto names = store_.ValueNames();
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"EMailSend", "Empty", "Port", "ProductID", "SMTP", "ToAddrCount",
                                             "UserName"}));

  // Rewrites replace, also with another type.
  ASSERT_TRUE(store_.WriteString("SMTP", "smtp.example.org"));
  EXPECT_EQ(store_.ReadString("SMTP"), "smtp.example.org");
  ASSERT_TRUE(store_.WriteDword("Port", 25));
  EXPECT_EQ(store_.ReadDword("Port"), 25u);
  EXPECT_EQ(store_.ReadString("Port"), std::nullopt);

  // A text with a zero character cannot be stored whole: refused.
  EXPECT_FALSE(store_.WriteString("Addr", std::string("a\0b", 3)));
  EXPECT_FALSE(store_.LastError().empty());
  EXPECT_EQ(store_.ReadString("Addr"), std::nullopt);
}

TEST_F(RegistryStore, LivesInThe32BitViewWhereEarlierReleasesKeptIt) {
  ASSERT_TRUE(store_.WriteDword("EMailSend", 7));
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, path_.c_str(), 0, KEY_READ | KEY_WOW64_32KEY, &key), ERROR_SUCCESS);
  DWORD type = 0, value = 0, size = sizeof value;
  EXPECT_EQ(RegQueryValueExA(key, "EMailSend", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size),
            ERROR_SUCCESS);
  EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
  EXPECT_EQ(value, 7u);
  RegCloseKey(key);
}

TEST(NamedMutex, RefusesASecondInstanceInAnotherProcess) {
  ASSERT_EQ(RunProbe(), 10) << "nobody holds \"ZI_ZER\" at the start";
  {
    SingleInstance first;
    ASSERT_TRUE(first.Acquired());
    EXPECT_EQ(first.Path(), "ZI_ZER");
    EXPECT_EQ(RunProbe(), 11);
    SingleInstance second;  // the same process asking again is refused too
    EXPECT_TRUE(second.HeldElsewhere());
    // The simulation lock of a data folder is another mutex.
    SingleInstance simulated("C:\\Data\\", kSimulationLockName);
    EXPECT_TRUE(simulated.Acquired());
    SingleInstance sameFolder("c:/data", kSimulationLockName);
    EXPECT_TRUE(sameFolder.HeldElsewhere());
  }
  EXPECT_EQ(RunProbe(), 10) << "released with the first instance";
}

TEST(NamedMutex, AnInstanceThatEndsAnyhowReleasesIt) {
  const std::string releaseName = "zavizar-probe-release-" + std::to_string(GetCurrentProcessId());
  const std::string readyName = "zavizar-probe-ready-" + std::to_string(GetCurrentProcessId());
  HANDLE release = CreateEventA(nullptr, TRUE, FALSE, releaseName.c_str());
  HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, readyName.c_str());
  ASSERT_NE(release, nullptr);
  ASSERT_NE(ready, nullptr);
  for (bool kill : {false, true}) {
    HANDLE child = nullptr;
    ASSERT_EQ(RunProbe("hold " + releaseName + " " + readyName, &child), 0);
    ASSERT_EQ(WaitForSingleObject(ready, 30000), WAIT_OBJECT_0) << "the child took the mutex";
    {
      SingleInstance mine;
      EXPECT_TRUE(mine.HeldElsewhere());
    }
    if (kill) TerminateProcess(child, 99);  // as a crash would end it
    else SetEvent(release);
    ASSERT_EQ(WaitForSingleObject(child, 30000), WAIT_OBJECT_0);
    DWORD code = 0;
    GetExitCodeProcess(child, &code);
    EXPECT_EQ(code, kill ? 99u : 10u);
    CloseHandle(child);
    SingleInstance after;
    EXPECT_TRUE(after.Acquired()) << (kill ? "after a kill" : "after a clean end");
    ResetEvent(release);
    ResetEvent(ready);
  }
  CloseHandle(release);
  CloseHandle(ready);
}

TEST(DeviceChangeWindow, EveryDeviceChangeMessageIsOneNotice) {
  int notices = 0;
  HWND hwnd = nullptr;
  {
    DeviceChangeWindow window([&] { ++notices; });
    ASSERT_TRUE(window.Active());
    hwnd = static_cast<HWND>(window.Window());
    // Arrival, removal, a configuration change: each one notice, and a
    // removal query is granted.
    for (WPARAM event : {WPARAM(DBT_DEVICEARRIVAL), WPARAM(DBT_DEVICEREMOVECOMPLETE), WPARAM(DBT_DEVNODES_CHANGED),
                         WPARAM(DBT_DEVICEQUERYREMOVE)})
      EXPECT_EQ(SendMessageA(hwnd, WM_DEVICECHANGE, event, 0), TRUE);
    EXPECT_EQ(notices, 4);
    SendMessageA(hwnd, WM_USER + 1, 0, 0);  // other messages are not notices
    EXPECT_EQ(notices, 4);

    // A second watcher (the class is registered once) works alike.
    int others = 0;
    DeviceChangeWindow second([&] { ++others; });
    ASSERT_TRUE(second.Active());
    SendMessageA(static_cast<HWND>(second.Window()), WM_DEVICECHANGE, DBT_DEVNODES_CHANGED, 0);
    EXPECT_EQ(others, 1);
    EXPECT_EQ(notices, 4);
  }
  EXPECT_FALSE(IsWindow(hwnd));
}
