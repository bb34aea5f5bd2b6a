// The settings file reader and the scrambled password block.
//
// Any settings.ini reads without a crash; writing one value keeps every other
// value as it read before; a block read back is what was scrambled.
#include <cstdint>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "notify/notification_settings.h"
#include "notify/settings_store.h"

using namespace zz;

namespace {

// Each name's result under each read kind. nullopt records a failed read, so comparing two Values
// also checks that the same reads fail.
struct Values {
  std::map<std::string, std::optional<std::string>> strings;
  std::map<std::string, std::optional<uint32_t>> dwords;
  std::map<std::string, std::optional<std::vector<uint8_t>>> binaries;
};

// Names are compared case-insensitively, as the read of "smtp" after writing "SMTP" expects. Each
// byte is cast to unsigned char before toupper.
std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Every binary value that reads is also run through Unscramble, to exercise it on arbitrary file
// bytes.
Values ReadAll(SettingsStore& store, const std::vector<std::string>& names) {
  Values v;
  for (const std::string& n : names) {
    v.strings[n] = store.ReadString(n);
    v.dwords[n] = store.ReadDword(n);
    v.binaries[n] = store.ReadBinary(n);
    if (v.binaries[n]) PasswordBlock::Unscramble(*v.binaries[n]);
  }
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  const uint8_t key = in.Byte();
  const uint8_t flags = in.Byte();

  // The password block: any 18 bytes read, and a scrambled one reads back.
  std::string password = in.Text(in.Byte() % 20);
  std::vector<uint8_t> raw(password.begin(), password.end());
  // Arbitrary bytes padded or cut to the block size are unscrambled only to show that this does
  // not crash.
  raw.resize(PasswordBlock::kSize);
  PasswordBlock::Unscramble(raw);
  const PasswordBlock block = PasswordBlock::Scramble(password, key, flags & 1);
  const auto back = PasswordBlock::Unscramble({block.bytes.begin(), block.bytes.end()});
  // Expected round trip: at most 15 characters, ending at the first NUL. For example, "ab\0cd"
  // must read back as "ab".
  std::string expected = password.substr(0, 15);
  expected = expected.substr(0, expected.find('\0'));
  if (back.password != expected || back.authMode != (flags & 1) || back.key != key) __builtin_trap();

  // The file.
  const std::string path = fuzz::ScratchFolder() + "/settings.ini";
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << in.Rest();
  }
  IniSettingsStore store(path);
  const bool existed = store.KeyExists();
  const std::vector<std::string> names = store.ValueNames();
  const Values before = ReadAll(store, names);
  store.Folder();

  const std::string value = (flags & 2) ? "\"quoted\" value" : "mail.example.com";
  // A refused write ends the run without checks.
  if (!store.WriteString("SMTP", value)) return 0;
  // A second store on the same path reads the file anew, so the checks see what was actually
  // written.
  IniSettingsStore again(path);
  if (!again.KeyExists()) __builtin_trap();
  if (again.ReadString("smtp") != value) __builtin_trap();
  std::vector<std::string> others;
  // Every name other than SMTP, in any case, must read exactly as before the write.
  for (const std::string& n : names)
    if (Upper(n) != "SMTP") others.push_back(n);
  Values after = ReadAll(again, others);
  for (const std::string& n : others) {
    if (after.strings[n] != before.strings.at(n) || after.dwords[n] != before.dwords.at(n) ||
        after.binaries[n] != before.binaries.at(n))
      __builtin_trap();
  }
  (void)existed;
  return 0;
}
