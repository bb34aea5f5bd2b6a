// The SMART subsystem's logic: fetching the member disks' SMART pages
// through the controller, the 60-second refresh countdown, the page's
// state and the dump.  Owned by the application core for the whole run and
// driven on the main thread; the window side is reached through SmartHost.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "device/enclosure.h"
#include "device/knock.h"
#include "smart/attributes.h"
#include "smart/dump.h"
#include "smart/view.h"

namespace zz {

// The SMART page number in the main notebook.
inline constexpr int kSmartPage = 5;
// Seconds between two refresh requests.
inline constexpr int kSmartRefreshSeconds = 60;
// Attempts per step (one DiskAtaCommand or one DiskAtaChunk) before it is
// given up.
inline constexpr int kSmartAttempts = 4;

class SmartHost {
 public:
  virtual ~SmartHost() = default;
  // Status bar panel (4 is the message panel).
  virtual void SetPanel(int panel, const std::string& text) = 0;
  virtual void ProcessMessages() = 0;
  // The "Device1" / "Device2" check boxes.
  virtual bool SelectorChecked(int position) = 0;
  // The status page is in the middle of switching its enclosure.
  virtual bool EnclosureSwitchInProgress() = 0;
  virtual bool SmartPageCurrent() = 0;
  // Makes the SMART page (kSmartPage) the current page.
  virtual void ShowSmartPage() = 0;
  // The member model text the status page shows for disk 0 / 1.
  virtual std::string MemberModelText(int disk) = 0;
  // SmartService::view changed as a whole (a showing) ...
  virtual void SmartViewChanged() = 0;
  // ... or only its refreshLabel (every countdown tick).
  virtual void SmartCountdownChanged() = 0;
  // An error box with the error icon.
  virtual void ShowError(const std::string& caption, const std::string& text) = 0;
};

// Fetches the `feature` page (0xD0 values, 0xD1 thresholds) of both members
// of list position `position` into `pages` (HDD1, HDD2): an absent member's
// page becomes zeros; a present one is read with DiskAtaCommand then four
// DiskAtaChunks on its port (1 - slot when the enclosure's hdd1OnPort1 is
// set), each step tried up to 4 times.  A step given up leaves its bytes as
// they were.  TargetEnclosure is set to `position` before every command (the
// commands let the user interface run) and left there.  Stops early, as a
// failure, when the program closes.
struct PageFetch {
  std::array<bool, 2> complete{};  // per slot: no step given up (an absent slot is complete)
  bool All() const { return complete[0] && complete[1]; }
};
PageFetch FetchEnclosurePages(DeviceState& state, KnockChannel& channel, int position, uint8_t feature,
                              SmartPagePair& pages);

class SmartService {
 public:
  // `dataFolder` receives the dump files.
  SmartService(DeviceState& state, KnockChannel& channel, SmartHost& host, std::string dataFolder);

  // Request bit 0x08 runs FetchSmart(0xD1), bit 0x20 FetchSmart(0xD0).
  // Returns false, doing nothing, when an enclosure is locked, the status
  // page is switching its enclosure, no enclosure is listed or neither
  // selector is checked.  Fetches list positions 0 and 1; refreshes the
  // page after 0xD0 when it is current; after 0xD1 records whether the
  // thresholds were read completely.  TargetEnclosure returns to
  // SelectedEnclosure.
  bool FetchSmart(uint8_t feature);

  // Refills `view` for SelectedEnclosure and `disk`, then SmartViewChanged.
  void ShowSmartView();
  // The SMART page button: only while no enclosure is locked and the first
  // status draw has happened.  Returns whether the page was opened.
  bool OpenPage();
  // The HDD1 (0) / HDD2 (1) tabs: only while no enclosure is locked.
  bool SelectDisk(int disk);
  // The SMART timer, every second: the countdown, the refresh requests and
  // the label.
  void CountdownTick();
  // A grid cell was selected: sets the message panel as the selection says
  // and returns the grid's new hint.
  std::string CellSelected(int row, int column);
  // A double click on the refresh label: dumps the values and thresholds of
  // both disks of list position 0.
  void Dump();

  // State, read by the page and by tests.
  SmartTable data{};        // SmartDataTable
  SmartTable thresholds{};  // SmartThresholdTable
  std::array<std::array<uint8_t, 2>, kSmartPositions> verdicts{};  // smartVerdict
  int disk = 0;                                                    // smartDisk
  bool thresholdsComplete = false;
  int countdown = kSmartRefreshSeconds;
  SmartViewState view;

 private:
  void ReportDump(const DumpResult& r);

  DeviceState& state_;
  KnockChannel& channel_;
  SmartHost& host_;
  std::string dataFolder_;
  bool shownBefore_ = false;  // the first-showing mark
};

}  // namespace zz
