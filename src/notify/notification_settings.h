// The notification settings: the in-memory copy of the store, the password
// block, the per-event mail files, the start-up check, the load and the two
// saves (the main window's e-mail page and the E-Mail window), and the
// recipient list rules both editors share.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "notify/settings_store.h"

namespace zz {

inline constexpr int kMaxRecipients = 10;
// The start-up derivation of "UserID" reads at most this much of "Addr"
// (the longest path an SMTP server must accept).
inline constexpr size_t kMaxAddrLength = 254;
inline constexpr size_t kMaxPasswordLength = 15;
inline constexpr char kErrorFormat[] = "ErrorFormat";
inline constexpr char kAddressFormulaError[] = "E-Mail Address formula error!";
inline constexpr char kMailCaption[] = "E-Mail Message";

// Indices of NotificationSettings::entries (the connection entries).
enum ConnectionEntry : int {
  kEntryPort = 0,
  kEntryHost = 1,
  kEntrySenderName = 2,
  kEntrySenderAddress = 3,
  kEntryTimeOut = 4,
  kEntryPassword = 5,
  kEntryLoginAccount = 6,
};

// Changed-field mask bits of both editors.
enum ChangedField : uint8_t {
  kChangedPort = 0x01,
  kChangedHost = 0x02,
  kChangedSenderName = 0x04,
  kChangedSenderAddress = 0x08,
  kChangedTimeOut = 0x10,
  kChangedPassword = 0x20,
  kChangedRecipients = 0x40,
  kChangedLoginAccount = 0x80,
};

// Captions of the event kinds 1..4 (index 0 unused); they name the files.
inline constexpr const char* kEventCaptions[5] = {"", "Hard Disks Fail", "Device Removed",
                                                  "Over Heat", "Fan Fail"};

// The "ProductID" value: 16 scrambled password bytes, the key byte and the
// check byte that carries the login flag.
struct PasswordBlock {
  static constexpr size_t kSize = 18;
  static const std::array<uint8_t, 8> kScrambleTable;

  std::array<uint8_t, kSize> bytes{};

  // password is cut to 15 characters.
  static PasswordBlock Scramble(const std::string& password, uint8_t key, bool login);
  struct Reading {
    uint8_t authMode = 2;  // 0 no login, 1 LOGIN, 2 unreadable
    std::string password = kErrorFormat;
    uint8_t key = 0;
  };
  // A value of any other length than 18 bytes reads as unreadable.
  static Reading Unscramble(const std::vector<uint8_t>& value);
};

std::string SubjectFileName(int kind);   // "EmailSubject " + caption + ".txt"
std::string ContentsFileName(int kind);  // "EmailContens " + caption + ".txt"
// Lines of a text file (CR LF or LF); false when it is missing or unreadable.
bool ReadTextLines(const std::string& path, std::vector<std::string>& lines);
// Writes the lines with CR LF ends through a temporary file.
bool WriteTextLines(const std::string& path, const std::vector<std::string>& lines,
                    std::string* error = nullptr);

// Editor state of the main window's e-mail page, as a save needs it.
struct MainPageFields {
  std::array<std::string, 7> entries;  // by ConnectionEntry
  bool loginAuthentication = false;
  std::array<bool, 2> dontSend{};             // kinds 1, 2
  std::vector<std::string> recipients;
  std::array<std::string, 2> subject;         // kinds 1, 2 (one line)
  std::array<std::vector<std::string>, 2> contents;
  uint8_t changedMask = 0;
};

// Editor state of the E-Mail window (no login account, no "Don't send"
// boxes, all four kinds, multi-line subjects).
struct EmailWindowFields {
  std::array<std::string, 6> entries;  // ConnectionEntry 0..5
  bool loginAuthentication = false;
  std::vector<std::string> recipients;
  std::array<std::vector<std::string>, 4> subject;  // kinds 1..4
  std::array<std::vector<std::string>, 4> contents;
  uint8_t changedMask = 0;
};

enum class AddRecipientResult { Ignored, Added, FormulaError };
// The add button of an event page: an empty entry or a full list is
// ignored (the entry keeps its text); an entry with an at-sign is appended
// unchanged; anything else is a FormulaError (show kAddressFormulaError in
// a box captioned kMailCaption).  After Added or FormulaError the entry is
// cleared.
AddRecipientResult AddRecipient(std::vector<std::string>& list, std::string& entry);
// The remove button: removes the selected row when it holds an address and
// clears the entry; otherwise nothing changes.
bool RemoveRecipient(std::vector<std::string>& list, int row, std::string& entry);

class NotificationSettings {
 public:
  bool keyExists = false;
  bool loaded = false;
  std::array<std::string, 7> entries;  // the connection entries
  uint8_t authMode = 0;
  uint8_t scrambleKey = 0;
  uint8_t skipMask = 0;
  int recipientCount = 0;
  std::vector<std::string> recipients;
  std::string filePath;
  std::array<std::vector<std::string>, 5> subject;   // by kind 1..4
  std::array<std::vector<std::string>, 5> contents;  // by kind 1..4

  // Start-up: true when the key exists and a load must follow.  Creates
  // "UserID" from "Addr" and "EMailSend" = 0 when they are missing.
  bool StartupCheck(SettingsStore& store);
  // Replaces every field from the store.  processMessages runs before each
  // kind's files are read (may be empty).
  void Load(SettingsStore& store, const std::function<void()>& processMessages = {});
  // The saves return an empty text, or the first write error (the save
  // stops there).  Both leave loaded = false and keyExists = true; the
  // caller requests the load.  The main page's port and time-out fields are
  // filled with "25" and "0" when empty.
  std::string SaveFromMainPage(SettingsStore& store, MainPageFields& page);
  std::string SaveFromEmailWindow(SettingsStore& store, EmailWindowFields& window);

  // The editors' fillers (page opened, reverted).
  MainPageFields MainPage() const;
  EmailWindowFields EmailWindow() const;

  std::string SubjectPath(int kind) const { return filePath + SubjectFileName(kind); }
  std::string ContentsPath(int kind) const { return filePath + ContentsFileName(kind); }

 private:
  std::string WriteConnection(SettingsStore& store, const std::string* values, int count,
                              uint8_t mask, bool all);
  std::string WritePassword(SettingsStore& store, const std::string& password, bool login,
                            uint8_t& mask);
  std::string WriteRecipients(SettingsStore& store, const std::vector<std::string>& list,
                              uint8_t& mask);
};

// A fresh scramble key for the E-Mail window (low byte of a random draw).
uint8_t DrawScrambleKey();

}  // namespace zz
