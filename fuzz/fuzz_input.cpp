#include "fuzz_input.h"

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>

namespace zz::fuzz {

std::string ScratchFolder() {
  static const std::string folder = [] {
    std::string tmpl = (std::filesystem::temp_directory_path() / "zz_fuzz_XXXXXX").string();
    if (!mkdtemp(tmpl.data())) std::abort();
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(ScratchFolder(), ec);
    });
    return tmpl;
  }();
  return folder;
}

}  // namespace zz::fuzz
