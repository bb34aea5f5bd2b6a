#include "fuzz_input.h"

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>

namespace zz::fuzz {

std::string ScratchFolder() {
  // Kept until the process ends (the removal at exit runs after static
  // destructors could have run).
  static const std::string* folder = [] {
    auto* path = new std::string((std::filesystem::temp_directory_path() / "zz_fuzz_XXXXXX").string());
    if (!mkdtemp(path->data())) std::abort();
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(*folder, ec);
    });
    return path;
  }();
  return *folder;
}

}  // namespace zz::fuzz
