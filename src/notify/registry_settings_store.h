// The Windows backend of the settings store: the registry key
// SOFTWARE\ZQ_ZAVI_ZAR under HKEY_LOCAL_MACHINE, with strings as REG_SZ,
// integers as REG_DWORD and the password block as REG_BINARY.
//
// The key is opened in the registry's 32-bit view (KEY_WOW64_32KEY), where
// the earlier 32-bit releases of the program kept it, so an upgrade finds
// the settings it had.  A value of another type than asked for reads as
// missing, as in the settings file.
#pragma once

#include <string>

#include "notify/settings_store.h"

namespace zz {

inline constexpr char kSettingsKeyPath[] = "SOFTWARE\\ZQ_ZAVI_ZAR";

class RegistrySettingsStore final : public SettingsStore {
 public:
  enum class Root { LocalMachine, CurrentUser };

  explicit RegistrySettingsStore(std::string keyPath = kSettingsKeyPath, Root root = Root::LocalMachine);

  bool KeyExists() override;
  bool CreateKey() override;
  std::vector<std::string> ValueNames() override;
  std::optional<std::string> ReadString(const std::string& name) override;
  std::optional<uint32_t> ReadDword(const std::string& name) override;
  std::optional<std::vector<uint8_t>> ReadBinary(const std::string& name) override;
  bool WriteString(const std::string& name, const std::string& value) override;
  bool WriteDword(const std::string& name, uint32_t value) override;
  bool WriteBinary(const std::string& name, const std::vector<uint8_t>& value) override;
  // The system directory followed by "\".
  std::string Folder() override;
  std::string LastError() override { return error_; }

  // Removes the key and its values (tests clean up with it).
  bool DeleteKey();

 private:
  // The value's type and bytes; nullopt when it or the key is missing.
  std::optional<std::pair<unsigned long, std::vector<uint8_t>>> Query(const std::string& name);
  bool Set(const std::string& name, unsigned long type, const void* data, size_t size);

  std::string keyPath_;
  Root root_;
  std::string error_;
};

}  // namespace zz
