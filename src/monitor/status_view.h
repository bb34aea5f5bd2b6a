// The status page's state: what each element shows for the selected
// enclosure.  The window mirrors it; tests read it directly.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "device/enclosure.h"

namespace zz {

enum class TextColor { Default, Navy, Red, Blue };

struct LabelState {
  std::string text;
  TextColor color = TextColor::Default;
  bool enabled = true;
  bool operator==(const LabelState&) const = default;
};

struct StatusPageState {
  LabelState mode;             // array mode, or the HyBrid sync mode
  LabelState systemCapacity;
  LabelState hdd1Capacity, hdd2Capacity;
  LabelState hdd1Model, hdd2Model;
  LabelState centreText;       // array condition, or progress of a rebuild or scan
  LabelState firmwareVersion;
  LabelState fanRpm;
  LabelState temperature;
  bool environmentVisible = false;  // the fan and temperature panel
  bool buzzerMute = false;          // the "Buzzer Mute" switch
  bool autoScan = false;            // the "Auto Scan" switch
  bool autoScanEnabled = false;
  // Enabled by the HyBrid control timer when no mailbox command is cooling
  // down (the "Buzzer Mute" box and the two scan buttons).
  bool buzzerMuteEnabled = false;
  bool scanButtonsEnabled = false;
  std::string hdd1ScanText = "Start HDD1 Scan", hdd2ScanText = "Start HDD2 Scan";
  bool hdd1ScanVisible = false, hdd2ScanVisible = false;
  bool logButtonVisible = false;
};

// The HyBrid prompts of a failed member; the restore procedure is the
// HyBrid setup's.  Empty callbacks show nothing.
struct StatusPrompts {
  std::function<void(const std::string& text)> message;        // caption "Message"
  std::function<bool(const std::string& text)> question;       // Yes/No, caption "Message"
  std::function<void()> restoreFromHdd;                        // HDD2 -> HDD1 restore
  std::function<void(int box, bool checked)> switchClicked;    // 6 Buzzer Mute, 7 Auto Scan
};

class StatusPage {
 public:
  // Returns 0 when drawn, -1 when there was nothing to draw.
  int RedrawStatus(bool force, DeviceState& s, const bool selectorChecked[2]);
  // No enclosure is listed any more: nothing of the one that left stays on
  // the page (centre text, mode, capacities, models, firmware, fan and
  // temperature), and the next draw draws everything anew.
  void ShowNoEnclosure();
  // Firmware text, derived settings, device hints and the caption.
  void RefreshDeviceInfo(DeviceState& s, const bool selectorChecked[2], int firmwarePageTarget = -1);

  StatusPageState view;
  StatusPrompts prompts;
  bool hybridVariant = false;
  uint8_t lastDrawnFlags = 0xFF;
  uint8_t lastShownPercent = 0xFF;
  uint8_t ssdPromptShown = 0;
  std::string fwRevisionText;
  bool scanReporting = false;
  bool envDisplay = false;
  std::array<std::string, 2> deviceHint;
  std::string caption;

  std::string Title() const;

 private:
  void DrawMember(int n, const EnclosureStatus& st);
};

}  // namespace zz
