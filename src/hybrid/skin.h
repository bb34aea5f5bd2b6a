// The product variant and what it changes on the window.  The HyBrid
// variant is off unless the settings store holds the DWORD value
// `HybridVariant` = 1 (settings.ini: `HybridVariant=dword:00000001` in the
// [ZQ_ZAVI_ZAR] section); the application reads the value and passes it
// here, so this library needs no store of its own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zz {

inline constexpr char kHybridVariantValueName[] = "HybridVariant";

// True only for a DWORD of exactly 1.  A missing value (or one of another
// type, which the store reads as missing) and any other number keep the
// RAID variant.
bool HybridVariantFromSetting(std::optional<uint32_t> dword);

// Page indices of the main notebook.
enum class MainPage : int { Status = 0, Setup = 1, FirmwareUpgrade = 2, Email = 3, About = 4, Smart = 5 };

// What ApplySkin puts on the window for one variant.
struct ProductSkin {
  bool hybrid = false;
  std::string titlePrefix;  // "RuZuru DIR " or "ZAVI ZAR "
  std::string title;        // prefix + "v0.50.11-2": caption, application title, log, mail subject
  std::string productLine;  // the About page's product line
  // The visible page buttons, top slot first; hidden ones leave no gap.
  std::vector<MainPage> pageButtons;
  bool setupPageOffered = false;
  // The status page's mode label in the HyBrid variant (the RAID variant
  // shows the array mode instead): optionFlags bit 2 set / clear.
  std::string scheduledSyncText;  // "Scheduling Sync"
  std::string realTimeSyncText;   // "Real time Sync"
};

ProductSkin SkinFor(bool hybridVariant);

}  // namespace zz
