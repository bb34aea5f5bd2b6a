/*
 * Keeps the notification settings in memory and moves them between a SettingsStore and two
 * editors' field sets. StartupCheck runs first and fills in missing values. Load then reads the
 * connection strings, the 18-byte password block, the recipient values and each event kind's
 * subject and contents files under filePath. MainPage and EmailWindow copy that state into editor
 * fields. SaveFromMainPage and SaveFromEmailWindow write the connection values, password block,
 * recipients, "FilePath" and mail files in a fixed order, stop at the first failure and clear
 * loaded so the caller reloads.
 */
#include "notify/notification_settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

namespace zz {
namespace {

// Value names by ConnectionEntry index. The password's slot is never read or written as a string:
// Load reads only indices 0..4, and WriteConnection skips kEntryPassword.
const char* const kConnectionNames[7] = {"Port",    "SMTP", "UserName", "Addr",
                                         "TimeOut", "",     "UserID"};
// A mail file above 1 << 20 = 1048576 bytes is not read at all, and ReadTextLines returns false
// with the list left empty.
constexpr size_t kMaxMailFileSize = 1 << 20;

// Builds the value name of recipient n with two uppercase hex digits: n = 0 gives "ToAddr_00" and
// n = 9 gives "ToAddr_09".
std::string RecipientName(int n) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "ToAddr_%02X", n);
  return buf;
}

// Appends '/' to a non-empty folder so that file names can be concatenated directly. An empty
// string stays empty, so Load can fall back to the store's folder.
std::string WithSeparator(std::string dir) {
  if (!dir.empty() && dir.back() != '/') dir += '/';
  return dir;
}

// Falls back to a generic text when the store reported none, so a failed write never yields the
// empty string that the saves treat as success.
std::string StoreError(SettingsStore& store) {
  std::string e = store.LastError();
  return e.empty() ? "settings could not be written" : e;
}

}  // namespace

// Ours: any fixed 8 bytes will do; blocks written with another table read
// back as unreadable.
const std::array<uint8_t, 8> PasswordBlock::kScrambleTable = {0x5A, 0xC3, 0x1E, 0x97,
                                                              0x6D, 0x24, 0xB8, 0xF1};

// Fills all 16 slots. Slot i holds the password byte plus i, or just i past the end, XORed with
// key and table byte i % 8. The check byte is the 8-bit sum of the unscrambled values XOR key,
// with bit 0 flipped for login. Example: for password "a", slot 0 has v = 0x61 and slot 1 has v =
// 1. Text beyond kMaxPasswordLength is cut.
PasswordBlock PasswordBlock::Scramble(const std::string& password, uint8_t key, bool login) {
  PasswordBlock b;
  size_t len = std::min(password.size(), kMaxPasswordLength);
  uint8_t sum = 0;
  for (size_t i = 0; i < 16; ++i) {
    uint8_t v = i < len ? static_cast<uint8_t>(static_cast<uint8_t>(password[i]) + i)
                        : static_cast<uint8_t>(i);
    b.bytes[i] = static_cast<uint8_t>(key ^ v ^ kScrambleTable[i % 8]);
    sum = static_cast<uint8_t>(sum + v);
  }
  // The key is stored in clear at byte 16. Byte 17's low bit separates the two login modes for
  // Unscramble.
  b.bytes[16] = key;
  b.bytes[17] = static_cast<uint8_t>(sum ^ key ^ (login ? 1 : 0));
  return b;
}

// Reverses Scramble. It recovers each v, sums them, and takes v - i as a password byte until the
// first zero, because a padding slot decodes to exactly zero. If sum ^ key equals the check byte,
// the mode is no login. If it differs only in bit 0, the mode is LOGIN. Otherwise the default
// authMode 2 and kErrorFormat are returned, though key is already set.
PasswordBlock::Reading PasswordBlock::Unscramble(const std::vector<uint8_t>& value) {
  Reading r;
  // With a wrong length, the default Reading is returned with key 0.
  if (value.size() != kSize) return r;
  uint8_t key = value[16], check = value[17], sum = 0;
  r.key = key;
  std::string plain;
  bool ended = false;
  for (size_t i = 0; i < 16; ++i) {
    uint8_t v = static_cast<uint8_t>(value[i] ^ key ^ kScrambleTable[i % 8]);
    sum = static_cast<uint8_t>(sum + v);
    uint8_t p = static_cast<uint8_t>(v - i);
    if (p == 0) ended = true;
    if (!ended) plain += static_cast<char>(p);
  }
  if ((sum ^ key) == check) {
    r.authMode = 0;
  } else if ((sum ^ key ^ check) == 1) {
    r.authMode = 1;
  } else {
    return r;  // mode 2, "ErrorFormat"
  }
  r.password = plain;
  return r;
}

// kind indexes kEventCaptions; the callers in this file pass 1 to 4.
std::string SubjectFileName(int kind) {
  return std::string("EmailSubject ") + kEventCaptions[kind] + ".txt";
}

std::string ContentsFileName(int kind) {
  return std::string("EmailContens ") + kEventCaptions[kind] + ".txt";
}

// Checks the file's type and size before opening it, so a directory or an oversized file fails
// without being read. Stripping a trailing CR makes CR LF and LF files read alike. A last line
// without a line end is still kept. lines is cleared even when false is returned.
bool ReadTextLines(const std::string& path, std::vector<std::string>& lines) {
  lines.clear();
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return false;
  auto size = std::filesystem::file_size(path, ec);
  if (ec || size > kMaxMailFileSize) return false;
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  // Reaching end of file sets failbit, not badbit, so only a real read error makes the result
  // false.
  return !in.bad();
}

// Joins the lines with CR LF, writes them to a mkstemp file beside path and renames it over path,
// so readers see either the old file or the complete new one. The temporary file is given mode
// 0644. On failure it is removed, and error gets path plus the strerror text.
bool WriteTextLines(const std::string& path, const std::vector<std::string>& lines,
                    std::string* error) {
  std::string data;
  for (const auto& l : lines) data += l + "\r\n";
  std::string tmpl = path + ".XXXXXX";
  std::vector<char> name(tmpl.begin(), tmpl.end());
  name.push_back('\0');
  int fd = mkstemp(name.data());
  bool ok = fd >= 0;
  // errno is saved right after mkstemp so that a failed mkstemp reports its own cause.
  int savedErrno = errno;
  if (ok) {
    fchmod(fd, 0644);
    size_t done = 0;
    while (ok && done < data.size()) {
      ssize_t n = write(fd, data.data() + done, data.size() - done);
      // An interrupted write is retried. A zero-byte write counts as failure, so the loop cannot
      // spin.
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        savedErrno = errno;
        ok = false;
      } else {
        done += static_cast<size_t>(n);
      }
    }
    // close can report a delayed write error, so its failure also fails the write.
    if (close(fd) != 0 && ok) {
      savedErrno = errno;
      ok = false;
    }
    if (ok && std::rename(name.data(), path.c_str()) != 0) {
      savedErrno = errno;
      ok = false;
    }
    if (!ok) unlink(name.data());
  }
  if (!ok && error) *error = path + ": cannot write (" + std::strerror(savedErrno) + ")";
  return ok;
}

// A list holding kMaxRecipients (10) entries takes no more. The entry only needs an '@' somewhere:
// "a@" is added, while "ab" gives FormulaError. Duplicates are accepted.
AddRecipientResult AddRecipient(std::vector<std::string>& list, std::string& entry) {
  if (entry.empty() || list.size() >= static_cast<size_t>(kMaxRecipients))
    return AddRecipientResult::Ignored;
  AddRecipientResult r = AddRecipientResult::FormulaError;
  if (entry.find('@') != std::string::npos) {
    list.push_back(entry);
    r = AddRecipientResult::Added;
  }
  entry.clear();
  return r;
}

// A negative or too-large row returns false and leaves the entry text untouched.
bool RemoveRecipient(std::vector<std::string>& list, int row, std::string& entry) {
  if (row < 0 || static_cast<size_t>(row) >= list.size()) return false;
  list.erase(list.begin() + row);
  entry.clear();
  return true;
}

// When the key is missing, only filePath is set, to the store's folder, and false tells the caller
// to skip Load. Otherwise missing "UserID" and "EMailSend" values are written, with names compared
// case-insensitively.
bool NotificationSettings::StartupCheck(SettingsStore& store) {
  keyExists = store.KeyExists();
  if (!keyExists) {
    filePath = store.Folder();
    return false;
  }
  auto names = store.ValueNames();
  auto has = [&](const char* wanted) {
    return std::any_of(names.begin(), names.end(), [&](const std::string& n) {
      return n.size() == std::strlen(wanted) &&
             std::equal(n.begin(), n.end(), wanted, [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) ==
                      std::tolower(static_cast<unsigned char>(b));
             });
    });
  };
  if (!has("UserID")) {
    // UserID becomes the part of Addr before '@': "name@host" gives "name". An Addr without '@' is
    // copied whole, because find returns npos and substr then takes everything.
    std::string addr = store.ReadString("Addr").value_or("");
    if (addr.size() > kMaxAddrLength) addr.resize(kMaxAddrLength);
    store.WriteString("UserID", addr.substr(0, addr.find('@')));
  }
  if (!has("EMailSend")) store.WriteDword("EMailSend", 0);
  // skipMask is cleared here; Load reads it again from "EMailSend".
  skipMask = 0;
  return true;
}

void NotificationSettings::Load(SettingsStore& store,
                                const std::function<void()>& processMessages) {
  // "ToAddrCount" is a DWORD; one that reads as negative or above ten
  // yields at most ten recipients, and only the values that are there.
  uint32_t rawCount = store.ReadDword("ToAddrCount").value_or(0);
  // Traced: 0xFFFFFFFF read as int32 is -1, giving 0; 12 is capped to 10; 3 stays 3.
  int count = static_cast<int32_t>(rawCount) < 0
                  ? 0
                  : static_cast<int>(std::min<uint32_t>(rawCount, kMaxRecipients));
  // Only the low byte of "EMailSend" is kept. Bits 0 and 1 are the Don't send flags of kinds 1 and
  // 2.
  skipMask = static_cast<uint8_t>(store.ReadDword("EMailSend").value_or(0));
  // A missing or empty "FilePath" falls back to the store's folder, which already ends in a
  // separator.
  filePath = WithSeparator(store.ReadString("FilePath").value_or(""));
  if (filePath.empty()) filePath = store.Folder();

  for (int i = 0; i < 5; ++i) entries[i] = store.ReadString(kConnectionNames[i]).value_or("");
  // An unreadable block still sets the password to kErrorFormat and authMode to 2. The editors
  // show that as login off, because they test bit 0.
  if (auto block = store.ReadBinary("ProductID")) {
    auto r = PasswordBlock::Unscramble(*block);
    entries[kEntryPassword] = r.password;
    authMode = r.authMode;
    scrambleKey = r.key;
  } else {
    // No block at all (a file written by hand without a password): no
    // login, no password.
    entries[kEntryPassword].clear();
    authMode = 0;
    scrambleKey = 0;
  }
  entries[kEntryLoginAccount] = store.ReadString("UserID").value_or("");

  recipients.clear();
  // Missing or wrongly typed recipient values are skipped rather than kept as blanks, so
  // recipientCount can be lower than ToAddrCount.
  for (int n = 0; n < count; ++n)
    if (auto a = store.ReadString(RecipientName(n))) recipients.push_back(*a);
  recipientCount = static_cast<int>(recipients.size());

  // Covers kinds 1..4. A missing file leaves that kind's list empty, because ReadTextLines clears
  // it first.
  for (int k = 1; k <= 4; ++k) {
    if (processMessages) processMessages();
    ReadTextLines(SubjectPath(k), subject[k]);
    ReadTextLines(ContentsPath(k), contents[k]);
  }
  loaded = true;
}

// Without a key, the editor gets only defaults: port "25" and time-out "0", with all else empty.
// Otherwise it shows kinds 1 and 2, each subject reduced to its first line. changedMask starts at
// zero, so a save writes only the fields the editor marks.
MainPageFields NotificationSettings::MainPage() const {
  MainPageFields p;
  if (keyExists) {
    p.entries = entries;
    p.loginAuthentication = authMode & 1;
    p.dontSend = {bool(skipMask & 1), bool(skipMask & 2)};
    for (int k = 1; k <= 2; ++k) {
      p.subject[k - 1] = subject[k].empty() ? "" : subject[k].front();
      p.contents[k - 1] = contents[k];
    }
    p.recipients = recipients;
  } else {
    p.entries[kEntryPort] = "25";
    p.entries[kEntryTimeOut] = "0";
  }
  p.changedMask = 0;
  return p;
}

// Copies only the six entries before the login account, and all four kinds with their full
// multi-line subjects.
EmailWindowFields NotificationSettings::EmailWindow() const {
  EmailWindowFields w;
  if (keyExists) {
    std::copy(entries.begin(), entries.begin() + 6, w.entries.begin());
    w.loginAuthentication = authMode & 1;
    for (int k = 1; k <= 4; ++k) {
      w.subject[k - 1] = subject[k];
      w.contents[k - 1] = contents[k];
    }
    w.recipients = recipients;
  } else {
    w.entries[kEntryPort] = "25";
    w.entries[kEntryTimeOut] = "0";
  }
  w.changedMask = 0;
  return w;
}

// Writes kConnectionNames[i] for each i below count. When all is set (first save), it writes all
// of them after creating the key; otherwise it writes only those whose bit is set in mask. The
// password slot is always skipped, and a count of 6 leaves out the login account.
std::string NotificationSettings::WriteConnection(SettingsStore& store,
                                                  const std::string* values, int count,
                                                  uint8_t mask, bool all) {
  // Maps each entry index to its changed bit; kChangedRecipients has no entry here.
  static const uint8_t kBits[7] = {kChangedPort,    kChangedHost, kChangedSenderName,
                                   kChangedSenderAddress, kChangedTimeOut, kChangedPassword,
                                   kChangedLoginAccount};
  if (all && !store.CreateKey()) return StoreError(store);
  for (int i = 0; i < count; ++i) {
    if (i == kEntryPassword) continue;
    if (!all && !(mask & kBits[i])) continue;
    if (!store.WriteString(kConnectionNames[i], values[i])) return StoreError(store);
  }
  return "";
}

// A flipped login box counts as a password change even when the text is unchanged. With an empty
// mask and an existing key, nothing is written; a first save always writes the block. The loaded
// scrambleKey is reused for the new block.
std::string NotificationSettings::WritePassword(SettingsStore& store, const std::string& password,
                                                bool login, uint8_t& mask) {
  if (login != bool(authMode & 1)) mask |= kChangedPassword;
  if (mask == 0 && keyExists) return "";
  PasswordBlock b = PasswordBlock::Scramble(password, scrambleKey, login);
  if (!store.WriteBinary("ProductID", std::vector<uint8_t>(b.bytes.begin(), b.bytes.end())))
    return StoreError(store);
  // The block in memory follows what was written.
  authMode = login ? 1 : 0;
  entries[kEntryPassword] = password.substr(0, kMaxPasswordLength);
  return "";
}

// Keeps at most ten addresses and writes them only when they differ from the loaded list, then
// sets kChangedRecipients. If the lists are equal and there is no key yet, only ToAddrCount is
// written. After a shrink, values above the new count stay in the store, but Load stops at the
// count.
std::string NotificationSettings::WriteRecipients(SettingsStore& store,
                                                  const std::vector<std::string>& list,
                                                  uint8_t& mask) {
  size_t n = std::min(list.size(), static_cast<size_t>(kMaxRecipients));
  std::vector<std::string> page(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(n));
  if (page != recipients) {
    if (!store.WriteDword("ToAddrCount", static_cast<uint32_t>(n))) return StoreError(store);
    for (size_t i = 0; i < n; ++i)
      if (!store.WriteString(RecipientName(static_cast<int>(i)), page[i])) return StoreError(store);
    mask |= kChangedRecipients;
  } else if (!keyExists) {
    if (!store.WriteDword("ToAddrCount", static_cast<uint32_t>(n))) return StoreError(store);
  }
  return "";
}

// The lambda returns the first error, so the bookkeeping after it runs on success and failure
// alike. Steps run in this order: connection values, EMailSend, password, recipients, FilePath,
// then the files of kinds 1 and 2.
std::string NotificationSettings::SaveFromMainPage(SettingsStore& store, MainPageFields& page) {
  std::string err = [&]() -> std::string {
    // Blank port and time-out fields get their defaults and are marked changed so that they are
    // written.
    if (page.entries[kEntryPort].empty()) {
      page.entries[kEntryPort] = "25";
      page.changedMask |= kChangedPort;
    }
    if (page.entries[kEntryTimeOut].empty()) {
      page.entries[kEntryTimeOut] = "0";
      page.changedMask |= kChangedTimeOut;
    }
    bool hadKey = keyExists;
    std::string e = WriteConnection(store, page.entries.data(), 7, page.changedMask, !hadKey);
    if (!e.empty()) return e;
    // Only bits 0 and 1 come from the page; higher bits loaded from "EMailSend" are kept.
    skipMask = static_cast<uint8_t>((skipMask & ~3u) | (page.dontSend[0] ? 1 : 0) |
                                    (page.dontSend[1] ? 2 : 0));
    if (!store.WriteDword("EMailSend", skipMask)) return StoreError(store);
    e = WritePassword(store, page.entries[kEntryPassword], page.loginAuthentication,
                      page.changedMask);
    if (!e.empty()) return e;
    e = WriteRecipients(store, page.recipients, page.changedMask);
    if (!e.empty()) return e;
    if (!store.WriteString("FilePath", filePath)) return StoreError(store);
    // A non-empty subject replaces both its file and the cached subject. An empty subject or empty
    // contents deletes the file, and ec absorbs the error when it is missing. The cached contents
    // stay as loaded until the caller's reload.
    for (int k = 1; k <= 2; ++k) {
      std::error_code ec;
      const std::string& s = page.subject[k - 1];
      if (!s.empty()) {
        subject[k] = {s};
        if (!WriteTextLines(SubjectPath(k), subject[k], &e)) return e;
      } else {
        std::filesystem::remove(SubjectPath(k), ec);
      }
      const auto& c = page.contents[k - 1];
      if (!c.empty()) {
        if (!WriteTextLines(ContentsPath(k), c, &e)) return e;
      } else {
        std::filesystem::remove(ContentsPath(k), ec);
      }
    }
    return "";
  }();
  loaded = false;
  keyExists = keyExists || store.KeyExists();
  return err;
}

// Runs in the same order as SaveFromMainPage, but without "EMailSend", and with count 6 so the
// login account is not written. Empty subjects or contents keep their existing files, and no
// cached mail text is changed.
std::string NotificationSettings::SaveFromEmailWindow(SettingsStore& store,
                                                      EmailWindowFields& window) {
  std::string err = [&]() -> std::string {
    if (window.entries[kEntryPort].empty()) {
      window.entries[kEntryPort] = "25";
      window.changedMask |= kChangedPort;
    }
    if (window.entries[kEntryTimeOut].empty()) {
      window.entries[kEntryTimeOut] = "0";
      window.changedMask |= kChangedTimeOut;
    }
    std::string e =
        WriteConnection(store, window.entries.data(), 6, window.changedMask, !keyExists);
    if (!e.empty()) return e;
    e = WritePassword(store, window.entries[kEntryPassword], window.loginAuthentication,
                      window.changedMask);
    if (!e.empty()) return e;
    e = WriteRecipients(store, window.recipients, window.changedMask);
    if (!e.empty()) return e;
    if (!store.WriteString("FilePath", filePath)) return StoreError(store);
    for (int k = 1; k <= 4; ++k) {
      if (!window.subject[k - 1].empty() &&
          !WriteTextLines(SubjectPath(k), window.subject[k - 1], &e))
        return e;
      if (!window.contents[k - 1].empty() &&
          !WriteTextLines(ContentsPath(k), window.contents[k - 1], &e))
        return e;
    }
    return "";
  }();
  loaded = false;
  keyExists = keyExists || store.KeyExists();
  return err;
}

// Seeds one generator per process from random_device on first use; the key is the low eight bits
// of each draw.
uint8_t DrawScrambleKey() {
  static std::mt19937 gen{std::random_device{}()};
  return static_cast<uint8_t>(gen() & 0xFF);
}

}  // namespace zz
