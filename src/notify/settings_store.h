// The typed settings store the notification settings live in, and its Linux
// backend: one text file an administrator can write by hand.  (The Windows
// backend is the registry key: registry_settings_store.h.  The build links
// one of the two into zz_settings_store, a library without Qt.)
//
// settings.ini (default /etc/zavizar/settings.ini, DIR/settings.ini with
// --data-dir DIR):
//
//   [ZQ_ZAVI_ZAR]                    the key exists exactly when this line does
//   SMTP=mail.example.com            a string: its text
//   UserName="  Rack 3 "             a string with leading or trailing blanks
//   EMailSend=dword:00000000         a DWORD: 8 hexadecimal digits
//   ProductID=hex:1f,a0,...          binary: comma-separated hexadecimal bytes
//   ; comment                        ';' or '#' start a comment line
//
// Value names match without regard to letter case, as in the registry.
// A string that would read back as something else (quoted, or starting with
// "dword:" or "hex:") is written in double quotes; a quoted value is taken
// literally between its outer quotes.  Lines the program does not know,
// other sections and comments are kept when the file is rewritten.  Every
// write reads the file afresh, changes one value and puts the whole file
// back through a temporary file renamed into place, mode 0600 (the file
// holds the scrambled SMTP password).  A file that exists but cannot be read
// is never replaced: writes fail instead.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zz {

class SettingsStore {
 public:
  virtual ~SettingsStore() = default;
  virtual bool KeyExists() = 0;
  // Creates the key when it is missing; true when it exists afterwards.
  virtual bool CreateKey() = 0;
  virtual std::vector<std::string> ValueNames() = 0;
  // nullopt: no such value, or a value of another type.
  virtual std::optional<std::string> ReadString(const std::string& name) = 0;
  virtual std::optional<uint32_t> ReadDword(const std::string& name) = 0;
  virtual std::optional<std::vector<uint8_t>> ReadBinary(const std::string& name) = 0;
  // Writes create the key when needed.  False (see LastError) when the
  // value could not be stored.
  virtual bool WriteString(const std::string& name, const std::string& value) = 0;
  virtual bool WriteDword(const std::string& name, uint32_t value) = 0;
  virtual bool WriteBinary(const std::string& name, const std::vector<uint8_t>& value) = 0;
  // The folder the store lives in, with a trailing separator: the default
  // folder of the per-event mail files.
  virtual std::string Folder() = 0;
  virtual std::string LastError() = 0;
};

inline constexpr char kSettingsSection[] = "ZQ_ZAVI_ZAR";
inline constexpr char kSettingsFileName[] = "settings.ini";
inline constexpr char kDefaultSettingsFolder[] = "/etc/zavizar";

class IniSettingsStore final : public SettingsStore {
 public:
  // Files larger than this are treated as unreadable.
  static constexpr size_t kMaxFileSize = 1 << 20;

  explicit IniSettingsStore(std::string path);
  // DIR/settings.ini, or /etc/zavizar/settings.ini when dataDir is empty.
  static std::string PathFor(const std::string& dataDir);

  bool KeyExists() override;
  bool CreateKey() override;
  std::vector<std::string> ValueNames() override;
  std::optional<std::string> ReadString(const std::string& name) override;
  std::optional<uint32_t> ReadDword(const std::string& name) override;
  std::optional<std::vector<uint8_t>> ReadBinary(const std::string& name) override;
  bool WriteString(const std::string& name, const std::string& value) override;
  bool WriteDword(const std::string& name, uint32_t value) override;
  bool WriteBinary(const std::string& name, const std::vector<uint8_t>& value) override;
  std::string Folder() override;
  std::string LastError() override { return error_; }

  const std::string& path() const { return path_; }

  // The forms of one value as a line's right-hand side, and back.
  static std::string FormatString(const std::string& value);
  static std::string FormatDword(uint32_t value);
  static std::string FormatBinary(const std::vector<uint8_t>& value);
  static std::optional<std::string> ParseString(const std::string& text);
  static std::optional<uint32_t> ParseDword(const std::string& text);
  static std::optional<std::vector<uint8_t>> ParseBinary(const std::string& text);

 private:
  enum class Load { Missing, Ok, Unreadable };
  Load ReadLines(std::vector<std::string>& lines);
  // Index range [begin, end) of the section's value lines; begin = npos when
  // there is no section.
  static void FindSection(const std::vector<std::string>& lines, size_t& begin, size_t& end);
  std::optional<std::string> RawValue(const std::string& name);
  bool WriteRaw(const std::string& name, const std::string& rhs);
  bool Commit(const std::vector<std::string>& lines);

  std::string path_;
  std::string error_;
};

}  // namespace zz
