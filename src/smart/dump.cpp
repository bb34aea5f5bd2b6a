#include "smart/dump.h"

#include <cstdio>
#include <filesystem>

namespace zz {

namespace fs = std::filesystem;

namespace {

bool Exists(const fs::path& p) {
  std::error_code ec;
  return fs::symlink_status(p, ec).type() != fs::file_type::not_found && !ec;
}

// Creates `p` only when no file of that name exists ("x": exclusive), so a
// file that appeared after the test is never overwritten.
enum class Write { Done, Exists, Failed };
Write WriteNew(const fs::path& p, const uint8_t* bytes, size_t length) {
  std::FILE* f = std::fopen(p.c_str(), "wbx");
  if (!f) return Exists(p) ? Write::Exists : Write::Failed;
  bool ok = length == 0 || std::fwrite(bytes, 1, length, f) == length;
  ok = std::fflush(f) == 0 && ok;
  ok = std::fclose(f) == 0 && ok;
  if (!ok) {
    std::error_code ec;
    fs::remove(p, ec);
    return Write::Failed;
  }
  return Write::Done;
}

}  // namespace

DumpResult SaveDumpFile(const std::string& folder, const std::string& baseName, const uint8_t* bytes,
                        size_t length, const std::function<void()>& pump) {
  DumpResult result;
  std::string name = baseName;
  if (name.size() <= kDumpCounterIndex) return result;
  const fs::path dir = folder.empty() ? fs::path(".") : fs::path(folder);
  for (;;) {
    if (pump) pump();
    const fs::path p = dir / name;
    result.path = p.string();
    if (!Exists(p)) {
      const Write w = WriteNew(p, bytes, length);
      if (w == Write::Done) {
        result.kind = DumpResult::Kind::Saved;
        return result;
      }
      if (w == Write::Failed) {
        result.kind = DumpResult::Kind::CreateFailed;
        return result;
      }
    }
    char& c = name[kDumpCounterIndex];
    if (c == 'Z') {
      result.kind = DumpResult::Kind::AllNamesTaken;
      return result;
    }
    // A name outside the sequence (only a caller's own base name can have
    // one) joins it at '0'.
    c = c == '9' ? 'A' : (c >= '0' && c < '9') || (c >= 'A' && c < 'Z') ? static_cast<char>(c + 1) : '0';
  }
}

}  // namespace zz
