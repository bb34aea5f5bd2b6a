/*
 * Implements SettingsStore over one registry key through the Win32 registry API. Each call opens
 * the key anew through the Key wrapper and closes it on return, so no handle lives between calls.
 * Reads go through Query, which yields a value's type and bytes, and the typed readers reject
 * other types. Writes go through Set, which creates the key if needed, and failures leave a
 * readable text in error_ for LastError.
 */
#include "notify/registry_settings_store.h"

#include <windows.h>

#include <cstring>

namespace zz {

namespace {

// Added to every open and create call and passed to the delete, so all of them address the same
// 32-bit view.
constexpr REGSAM kView = KEY_WOW64_32KEY;

// Strips trailing line breaks, spaces and periods from the system message so it can sit inside a
// longer text. A code with no message gives "Windows error" followed by the number.
std::string ErrorText(LONG error) {
  char* text = nullptr;
  const DWORD n = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                     FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, static_cast<DWORD>(error), 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string s = n && text ? std::string(text, n) : std::string();
  // With FORMAT_MESSAGE_ALLOCATE_BUFFER the system allocates text, which must then be released
  // with LocalFree.
  if (text) LocalFree(text);
  while (!s.empty() && (s.back() == '\r' || s.back() == '\n' || s.back() == ' ' || s.back() == '.'))
    s.pop_back();
  if (s.empty()) s = "Windows error " + std::to_string(error);
  return s;
}

// An open key, closed with the object.
class Key {
 public:
  Key() = default;
  ~Key() {
    if (h_) RegCloseKey(h_);
  }
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  // out() hands the handle's address to the open and create calls. Copying is deleted, so each
  // handle is closed exactly once.
  HKEY* out() { return &h_; }
  HKEY get() const { return h_; }

 private:
  HKEY h_ = nullptr;
};

}  // namespace

RegistrySettingsStore::RegistrySettingsStore(std::string keyPath, Root root)
    : keyPath_(std::move(keyPath)), root_(root) {}

static HKEY RootKey(RegistrySettingsStore::Root root) {
  return root == RegistrySettingsStore::Root::LocalMachine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
}

// Opens read-only just to test existence; any failure, including denied access, counts as missing.
bool RegistrySettingsStore::KeyExists() {
  Key key;
  return RegOpenKeyExA(RootKey(root_), keyPath_.c_str(), 0, KEY_READ | kView, key.out()) == ERROR_SUCCESS;
}

// Creates the key or opens an existing one. On failure, error_ names the root and the path.
bool RegistrySettingsStore::CreateKey() {
  Key key;
  const LONG rc = RegCreateKeyExA(RootKey(root_), keyPath_.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                  KEY_READ | KEY_WRITE | kView, nullptr, key.out(), nullptr);
  if (rc != ERROR_SUCCESS) {
    error_ = std::string(root_ == Root::LocalMachine ? "HKEY_LOCAL_MACHINE\\" : "HKEY_CURRENT_USER\\") +
             keyPath_ + ": " + ErrorText(rc);
    return false;
  }
  return true;
}

// A key that is already gone counts as success. RegDeleteKeyExA removes only a key without
// subkeys.
bool RegistrySettingsStore::DeleteKey() {
  const LONG rc = RegDeleteKeyExA(RootKey(root_), keyPath_.c_str(), kView, 0);
  return rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND;
}

std::vector<std::string> RegistrySettingsStore::ValueNames() {
  std::vector<std::string> names;
  Key key;
  if (RegOpenKeyExA(RootKey(root_), keyPath_.c_str(), 0, KEY_READ | kView, key.out()) != ERROR_SUCCESS)
    return names;
  // Enumerates by index until ERROR_NO_MORE_ITEMS. length is reset before each call because the
  // call overwrites it. Any other error ends the list early with the names found so far.
  for (DWORD i = 0;; ++i) {
    char name[16384];  // the registry's limit for a value name
    DWORD length = sizeof name;
    const LONG rc = RegEnumValueA(key.get(), i, name, &length, nullptr, nullptr, nullptr, nullptr);
    if (rc == ERROR_NO_MORE_ITEMS) break;
    if (rc != ERROR_SUCCESS) break;
    names.emplace_back(name, length);
  }
  return names;
}

std::optional<std::pair<unsigned long, std::vector<uint8_t>>> RegistrySettingsStore::Query(
    const std::string& name) {
  Key key;
  if (RegOpenKeyExA(RootKey(root_), keyPath_.c_str(), 0, KEY_READ | kView, key.out()) != ERROR_SUCCESS)
    return std::nullopt;
  // The value may change between asking its size and reading it: ask again.
  for (int attempt = 0; attempt < 4; ++attempt) {
    DWORD type = 0, size = 0;
    // The first call asks only for type and size. ERROR_MORE_DATA from the second call repeats the
    // pair, up to four times.
    LONG rc = RegQueryValueExA(key.get(), name.c_str(), nullptr, &type, nullptr, &size);
    if (rc != ERROR_SUCCESS) return std::nullopt;
    std::vector<uint8_t> data(size);
    rc = RegQueryValueExA(key.get(), name.c_str(), nullptr, &type, data.empty() ? nullptr : data.data(), &size);
    if (rc == ERROR_MORE_DATA) continue;
    if (rc != ERROR_SUCCESS) return std::nullopt;
    // size now holds the bytes actually written, which may be fewer than the size first reported.
    data.resize(size);
    return std::make_pair(static_cast<unsigned long>(type), std::move(data));
  }
  return std::nullopt;
}

std::optional<std::string> RegistrySettingsStore::ReadString(const std::string& name) {
  auto v = Query(name);
  // A REG_EXPAND_SZ value is returned as stored, without expanding environment references.
  if (!v || (v->first != REG_SZ && v->first != REG_EXPAND_SZ)) return std::nullopt;
  std::string s(v->second.begin(), v->second.end());
  // Stored with its terminating zero, or not: the text ends at the first.
  const size_t zero = s.find('\0');
  if (zero != std::string::npos) s.resize(zero);
  return s;
}

std::optional<uint32_t> RegistrySettingsStore::ReadDword(const std::string& name) {
  auto v = Query(name);
  // Only a four-byte REG_DWORD counts; its bytes are copied in the machine's order.
  if (!v || v->first != REG_DWORD || v->second.size() != 4) return std::nullopt;
  uint32_t value;
  std::memcpy(&value, v->second.data(), 4);
  return value;
}

std::optional<std::vector<uint8_t>> RegistrySettingsStore::ReadBinary(const std::string& name) {
  auto v = Query(name);
  if (!v || v->first != REG_BINARY) return std::nullopt;
  return std::move(v->second);
}

// Opens or creates the key on each write, so a write into a missing key creates it first.
bool RegistrySettingsStore::Set(const std::string& name, unsigned long type, const void* data, size_t size) {
  Key key;
  LONG rc = RegCreateKeyExA(RootKey(root_), keyPath_.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                            KEY_READ | KEY_WRITE | kView, nullptr, key.out(), nullptr);
  if (rc == ERROR_SUCCESS)
    rc = RegSetValueExA(key.get(), name.c_str(), 0, type, static_cast<const BYTE*>(data), static_cast<DWORD>(size));
  if (rc != ERROR_SUCCESS) {
    error_ = "\"" + name + "\": " + ErrorText(rc);
    return false;
  }
  return true;
}

bool RegistrySettingsStore::WriteString(const std::string& name, const std::string& value) {
  // A zero inside the text would cut it short when read back, so such a value is refused. The size
  // passed below includes the terminating zero.
  if (value.find('\0') != std::string::npos) {
    error_ = "value \"" + name + "\" holds a zero character";
    return false;
  }
  return Set(name, REG_SZ, value.c_str(), value.size() + 1);
}

bool RegistrySettingsStore::WriteDword(const std::string& name, uint32_t value) {
  return Set(name, REG_DWORD, &value, sizeof value);
}

bool RegistrySettingsStore::WriteBinary(const std::string& name, const std::vector<uint8_t>& value) {
  return Set(name, REG_BINARY, value.data(), value.size());
}

std::string RegistrySettingsStore::Folder() {
  char dir[MAX_PATH + 1];
  // GetSystemDirectoryA returns 0 on failure, or a size at least as large as the buffer when it is
  // too small. Both cases fall back to the fixed folder.
  const UINT n = GetSystemDirectoryA(dir, sizeof dir);
  std::string s = n > 0 && n < sizeof dir ? std::string(dir, n) : std::string("C:\\Windows\\System32");
  if (s.back() != '\\') s += '\\';
  return s;
}

}  // namespace zz
