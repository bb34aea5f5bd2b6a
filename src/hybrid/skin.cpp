/*
 * Builds the window's product skin from the variant flag. The HyBrid variant gets its own prefix,
 * the Setup page button and the sync mode texts; the RAID variant shows About instead of Setup.
 * Both variants add the same version suffix to the title.
 */
#include "hybrid/skin.h"

namespace zz {

namespace {
constexpr char kVersion[] = "v0.50.11-2";
}

bool HybridVariantFromSetting(std::optional<uint32_t> dword) { return dword && *dword == 1; }

ProductSkin SkinFor(bool hybridVariant) {
  ProductSkin s;
  s.hybrid = hybridVariant;
  if (hybridVariant) {
    s.titlePrefix = "RuZuru DIR ";
    s.productLine = "Hybrid Management Sofeware";
    s.pageButtons = {MainPage::Status, MainPage::Setup, MainPage::FirmwareUpgrade, MainPage::Email,
                     MainPage::Smart};
    s.setupPageOffered = true;
    s.scheduledSyncText = "Scheduling Sync";
    s.realTimeSyncText = "Real time Sync";
  } else {
    s.titlePrefix = "ZAVI ZAR ";
    s.productLine = "RAID Management Sofeware";
    s.pageButtons = {MainPage::Status, MainPage::FirmwareUpgrade, MainPage::Email, MainPage::Smart,
                     MainPage::About};
  }
  // The title is built after the branch, so both prefixes share one version constant.
  s.title = s.titlePrefix + kVersion;
  return s;
}

}  // namespace zz
