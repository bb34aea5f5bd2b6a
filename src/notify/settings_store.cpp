/*
 * Implements SettingsStore as a text file of name=value lines under one bracketed section. Each
 * read loads the whole file again, finds the section with FindSection and matches names
 * case-insensitively. Each write reads the lines, replaces or inserts one line and commits the
 * whole file through a temporary file and a rename. Strings are stored bare or quoted, integers as
 * "dword:" with eight hex digits, and binary as "hex:" with comma-separated bytes, so each typed
 * reader refuses the other two forms.
 */
#include "notify/settings_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace zz {
namespace {

// Removes only spaces and tabs.
std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t");
  return s.substr(b, e - b + 1);
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// prefix must be lower case, because only s is lowered.
bool StartsWithNoCase(const std::string& s, const char* prefix) {
  size_t n = std::strlen(prefix);
  return s.size() >= n && Lower(s.substr(0, n)) == prefix;
}

// Blank lines count as comments too.
bool IsComment(const std::string& trimmed) {
  return trimmed.empty() || trimmed[0] == ';' || trimmed[0] == '#';
}

bool IsSectionLine(const std::string& trimmed) {
  return trimmed.size() >= 2 && trimmed.front() == '[' && trimmed.back() == ']';
}

// Name and right-hand side of a value line; false for any other line.
bool SplitValueLine(const std::string& line, std::string& name, std::string& rhs) {
  std::string t = Trim(line);
  if (IsComment(t) || IsSectionLine(t)) return false;
  size_t eq = t.find('=');
  // A line starting with '=' is not a value line. Text after the first '=' is the right-hand side,
  // so values may contain '='.
  if (eq == std::string::npos || eq == 0) return false;
  name = Trim(t.substr(0, eq));
  rhs = Trim(t.substr(eq + 1));
  return !name.empty();
}

// Rejects any name that would read back differently: surrounding blanks, a leading comment or
// bracket character, '=', a line break or a zero.
bool ValidName(const std::string& name) {
  if (name.empty() || name != Trim(name)) return false;
  if (name[0] == ';' || name[0] == '#' || name[0] == '[') return false;
  return std::none_of(name.begin(), name.end(), [](char c) {
    return c == '=' || c == '\r' || c == '\n' || c == '\0';
  });
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

IniSettingsStore::IniSettingsStore(std::string path) : path_(std::move(path)) {}

// An empty dataDir falls back to kDefaultSettingsFolder, and '/' is added before the file name.
std::string IniSettingsStore::PathFor(const std::string& dataDir) {
  std::string dir = dataDir.empty() ? std::string(kDefaultSettingsFolder) : dataDir;
  if (dir.back() != '/') dir += '/';
  return dir + kSettingsFileName;
}

// Returns the file's folder with a trailing '/'; a bare file name gives "./".
std::string IniSettingsStore::Folder() {
  std::filesystem::path p(path_);
  std::string dir = p.parent_path().string();
  if (dir.empty()) dir = ".";
  if (dir.back() != '/') dir += '/';
  return dir;
}

// Quotes a value that reading would otherwise alter: one with surrounding blanks, one that starts
// with a quote, or one that looks like a dword or hex value. Example: " x" is written as "\" x\"".
// Inner quotes are kept as they are, because ParseString strips only the outer pair.
std::string IniSettingsStore::FormatString(const std::string& v) {
  bool quote = !v.empty() && (v != Trim(v) || v.front() == '"' || StartsWithNoCase(v, "dword:") ||
                              StartsWithNoCase(v, "hex:"));
  return quote ? "\"" + v + "\"" : v;
}

// Always writes eight lower-case digits: 255 gives "dword:000000ff".
std::string IniSettingsStore::FormatDword(uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "dword:%08x", v);
  return buf;
}

// Bytes {0x01, 0xab} give "hex:01,ab"; an empty vector gives "hex:".
std::string IniSettingsStore::FormatBinary(const std::vector<uint8_t>& v) {
  std::string s = "hex:";
  char buf[4];
  for (size_t i = 0; i < v.size(); ++i) {
    std::snprintf(buf, sizeof buf, "%02x", v[i]);
    if (i) s += ',';
    s += buf;
  }
  return s;
}

// A quoted value loses exactly one quote at each end.
std::optional<std::string> IniSettingsStore::ParseString(const std::string& t) {
  if (t.size() >= 2 && t.front() == '"' && t.back() == '"') return t.substr(1, t.size() - 2);
  if (StartsWithNoCase(t, "dword:") || StartsWithNoCase(t, "hex:")) return std::nullopt;
  return t;
}

// Takes one to eight hex digits in either case, so the value cannot exceed 0xffffffff.
std::optional<uint32_t> IniSettingsStore::ParseDword(const std::string& t) {
  if (!StartsWithNoCase(t, "dword:")) return std::nullopt;
  std::string digits = Trim(t.substr(6));
  if (digits.empty() || digits.size() > 8) return std::nullopt;
  uint32_t v = 0;
  for (char c : digits) {
    int d = HexDigit(c);
    if (d < 0) return std::nullopt;
    v = v << 4 | static_cast<uint32_t>(d);
  }
  return v;
}

// Each item must be one or two hex digits, so "hex:01,,02" fails. "hex:" alone gives an empty
// vector.
std::optional<std::vector<uint8_t>> IniSettingsStore::ParseBinary(const std::string& t) {
  if (!StartsWithNoCase(t, "hex:")) return std::nullopt;
  std::vector<uint8_t> out;
  std::string rest = Trim(t.substr(4));
  if (rest.empty()) return out;
  std::stringstream ss(rest);
  std::string item;
  while (std::getline(ss, item, ',')) {
    item = Trim(item);
    if (item.empty() || item.size() > 2) return std::nullopt;
    int v = 0;
    for (char c : item) {
      int d = HexDigit(c);
      if (d < 0) return std::nullopt;
      v = v << 4 | d;
    }
    out.push_back(static_cast<uint8_t>(v));
  }
  // getline yields no empty item after a trailing comma, so "hex:01," is caught here.
  if (rest.back() == ',') return std::nullopt;
  return out;
}

// Missing is kept apart from Unreadable so writers can create a new file but refuse to replace one
// they could not read.
IniSettingsStore::Load IniSettingsStore::ReadLines(std::vector<std::string>& lines) {
  lines.clear();
  std::error_code ec;
  auto st = std::filesystem::status(path_, ec);
  if (ec || !std::filesystem::exists(st)) {
    // A status error other than no-such-file, such as denied access to a folder, is Unreadable.
    if (ec && ec != std::errc::no_such_file_or_directory) {
      error_ = path_ + ": " + ec.message();
      return Load::Unreadable;
    }
    return Load::Missing;
  }
  if (!std::filesystem::is_regular_file(st)) {
    error_ = path_ + ": not a regular file";
    return Load::Unreadable;
  }
  std::ifstream in(path_, std::ios::binary);
  if (!in) {
    error_ = path_ + ": " + std::strerror(errno);
    return Load::Unreadable;
  }
  std::string data;
  char buf[4096];
  // Reads in 4096-byte blocks and stops once the data exceed kMaxFileSize; gcount also catches the
  // last partial block.
  while (in.read(buf, sizeof buf) || in.gcount() > 0) {
    data.append(buf, static_cast<size_t>(in.gcount()));
    if (data.size() > kMaxFileSize) {
      error_ = path_ + ": file too large";
      return Load::Unreadable;
    }
  }
  if (in.bad()) {
    error_ = path_ + ": read error";
    return Load::Unreadable;
  }
  std::string line;
  std::stringstream ss(data);
  while (std::getline(ss, line)) {
    // Every carriage return before the line feed ends the line: a rewrite
    // writes lines with a bare line feed, so a value read as ending in a
    // carriage return would change by being kept.
    while (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return Load::Ok;
}

// begin is the line after the first header matching "[" + kSettingsSection + "]", ignoring case
// and blanks. end is the next section line, or the end of the file. Both stay npos without a
// header, and a later duplicate header counts as a following section.
void IniSettingsStore::FindSection(const std::vector<std::string>& lines, size_t& begin,
                                   size_t& end) {
  begin = end = std::string::npos;
  const std::string header = std::string("[") + kSettingsSection + "]";
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string t = Trim(lines[i]);
    if (begin == std::string::npos) {
      if (Lower(t) == Lower(header)) begin = i + 1;
    } else if (IsSectionLine(t)) {
      end = i;
      return;
    }
  }
  if (begin != std::string::npos) end = lines.size();
}

bool IniSettingsStore::KeyExists() {
  std::vector<std::string> lines;
  if (ReadLines(lines) != Load::Ok) return false;
  size_t b, e;
  FindSection(lines, b, e);
  return b != std::string::npos;
}

// Each name is listed once, in its first spelling, with names compared case-insensitively.
std::vector<std::string> IniSettingsStore::ValueNames() {
  std::vector<std::string> names;
  std::vector<std::string> lines;
  if (ReadLines(lines) != Load::Ok) return names;
  size_t b, e;
  FindSection(lines, b, e);
  if (b == std::string::npos) return names;
  std::string name, rhs;
  for (size_t i = b; i < e; ++i)
    if (SplitValueLine(lines[i], name, rhs) &&
        std::none_of(names.begin(), names.end(),
                     [&](const std::string& n) { return Lower(n) == Lower(name); }))
      names.push_back(name);
  return names;
}

// The first line with a matching name wins; later duplicates are ignored.
std::optional<std::string> IniSettingsStore::RawValue(const std::string& wanted) {
  std::vector<std::string> lines;
  if (ReadLines(lines) != Load::Ok) return std::nullopt;
  size_t b, e;
  FindSection(lines, b, e);
  if (b == std::string::npos) return std::nullopt;
  std::string name, rhs;
  for (size_t i = b; i < e; ++i)
    if (SplitValueLine(lines[i], name, rhs) && Lower(name) == Lower(wanted)) return rhs;
  return std::nullopt;
}

std::optional<std::string> IniSettingsStore::ReadString(const std::string& name) {
  auto raw = RawValue(name);
  return raw ? ParseString(*raw) : std::nullopt;
}

std::optional<uint32_t> IniSettingsStore::ReadDword(const std::string& name) {
  auto raw = RawValue(name);
  return raw ? ParseDword(*raw) : std::nullopt;
}

std::optional<std::vector<uint8_t>> IniSettingsStore::ReadBinary(const std::string& name) {
  auto raw = RawValue(name);
  return raw ? ParseBinary(*raw) : std::nullopt;
}

bool IniSettingsStore::CreateKey() {
  std::vector<std::string> lines;
  Load l = ReadLines(lines);
  // An Unreadable file fails, while a missing file is created holding just the header.
  if (l == Load::Unreadable) return false;
  size_t b, e;
  FindSection(lines, b, e);
  if (b != std::string::npos) return true;
  lines.push_back(std::string("[") + kSettingsSection + "]");
  return Commit(lines);
}

// A replaced line keeps the existing spelling of its name and drops its old spacing. A missing
// section is appended at the end of the file, and the value follows it.
bool IniSettingsStore::WriteRaw(const std::string& name, const std::string& rhs) {
  if (!ValidName(name)) {
    error_ = "invalid value name \"" + name + "\"";
    return false;
  }
  std::vector<std::string> lines;
  if (ReadLines(lines) == Load::Unreadable) return false;
  size_t b, e;
  FindSection(lines, b, e);
  if (b == std::string::npos) {
    lines.push_back(std::string("[") + kSettingsSection + "]");
    b = e = lines.size();
  }
  std::string n, r;
  for (size_t i = b; i < e; ++i) {
    if (SplitValueLine(lines[i], n, r) && Lower(n) == Lower(name)) {
      lines[i] = n + "=" + rhs;
      return Commit(lines);
    }
  }
  // A new value goes after the section's last value line, before any
  // trailing blank or comment lines that may introduce the next section.
  size_t at = e;
  while (at > b && IsComment(Trim(lines[at - 1]))) --at;
  // Example: in a section ending with a value line, a blank line and "; note", the new value goes
  // right after the value line.
  lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), name + "=" + rhs);
  return Commit(lines);
}

bool IniSettingsStore::WriteString(const std::string& name, const std::string& value) {
  // The explicit length 3 keeps the zero character in the set; a plain literal would end before
  // it.
  if (value.find_first_of(std::string("\r\n\0", 3)) != std::string::npos) {
    error_ = "value \"" + name + "\" holds a line break";
    return false;
  }
  return WriteRaw(name, FormatString(value));
}

bool IniSettingsStore::WriteDword(const std::string& name, uint32_t value) {
  return WriteRaw(name, FormatDword(value));
}

bool IniSettingsStore::WriteBinary(const std::string& name, const std::vector<uint8_t>& value) {
  return WriteRaw(name, FormatBinary(value));
}

// Creates missing parent folders and writes a mkstemp file beside path_ with mode 0600, syncing it
// to disk. Renaming it over path_ then replaces the file whole or not at all. Lines end in a bare
// LF.
bool IniSettingsStore::Commit(const std::vector<std::string>& lines) {
  std::error_code ec;
  std::filesystem::path dir = std::filesystem::path(path_).parent_path();
  if (!dir.empty()) std::filesystem::create_directories(dir, ec);
  std::string tmpl = path_ + ".XXXXXX";
  std::vector<char> name(tmpl.begin(), tmpl.end());
  name.push_back('\0');
  int fd = mkstemp(name.data());
  if (fd < 0) {
    error_ = path_ + ": cannot write (" + std::strerror(errno) + ")";
    return false;
  }
  std::string data;
  for (const auto& l : lines) data += l + "\n";
  bool ok = fchmod(fd, 0600) == 0;
  size_t done = 0;
  while (ok && done < data.size()) {
    ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ok = false;
    else done += static_cast<size_t>(n);
  }
  ok = ok && fsync(fd) == 0;
  // errno from write or fsync is saved before close can change it.
  int savedErrno = errno;
  ok = (close(fd) == 0) && ok;
  if (ok && std::rename(name.data(), path_.c_str()) != 0) {
    savedErrno = errno;
    ok = false;
  }
  if (!ok) {
    unlink(name.data());
    error_ = path_ + ": cannot write (" + std::strerror(savedErrno) + ")";
  }
  return ok;
}

}  // namespace zz
