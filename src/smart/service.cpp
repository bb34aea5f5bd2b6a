/*
 * Reads SMART pages from enclosure members over the knock channel and drives the SMART page view.
 * FetchEnclosurePages reads one feature's page for both members of a position, retrying each step.
 * SmartService::FetchSmart fills the data or thresholds table for positions 0 and 1 and refreshes
 * the view after a value fetch. ShowSmartView derives rows and a verdict from those tables and
 * keeps the verdict per disk. CountdownTick schedules refreshes through pendingRequests.
 * TargetEnclosure points at the position being read and returns to SelectedEnclosure afterwards.
 */
#include "smart/service.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace zz {

PageFetch FetchEnclosurePages(DeviceState& state, KnockChannel& channel, int position, uint8_t feature,
                              SmartPagePair& pages) {
  PageFetch result;
  // An out-of-range position leaves the pages untouched.
  if (position < 0 || position >= kSlotCount) return result;
  const size_t at = static_cast<size_t>(position);
  state.TargetEnclosure = position;
  const uint8_t flags = state.StatusAt(position).memberFlags();
  const bool hdd1OnPort1 = state.traits[at].hdd1OnPort1;
  std::array<uint8_t, 512> reply{};

  // One step, tried up to kSmartAttempts times in a row.
  auto attempt = [&](const auto& command) {
    for (int tries = 0; tries < kSmartAttempts; ++tries) {
      // Closing ends the retries and counts as a failed step.
      if (state.closing) return false;
      // This is set again before every try, so each command targets this position even if it
      // changed between tries.
      state.TargetEnclosure = position;
      if (command() == kKnockOk) return true;
    }
    return false;
  };

  for (int d = 0; d < 2; ++d) {
    bool& complete = result.complete[static_cast<size_t>(d)];
    // An absent member counts as complete; its page is zeroed so that no entries are read from it.
    complete = true;
    SmartPage& page = pages[static_cast<size_t>(d)];
    if (!(flags & kMemberBits[d].present)) {
      page.fill(0);
      continue;
    }
    // With hdd1OnPort1 set, member 0 uses port 1 and member 1 uses port 0.
    const auto port = static_cast<uint8_t>(hdd1OnPort1 ? 1 - d : d);
    // If the command step fails, no chunk is read and the page keeps its earlier contents.
    if (!attempt([&] { return channel.DiskAtaCommand(feature, port, reply.data()); })) {
      complete = false;
      continue;
    }
    // Chunk c fills bytes (c - 1) * kBlockSize onward. A failed chunk leaves that part as it was,
    // and the remaining chunks are still tried.
    for (uint8_t c = 1; c <= 4; ++c) {
      if (attempt([&] { return channel.DiskAtaChunk(feature, port, c, reply.data()); }))
        std::memcpy(page.data() + (c - 1) * kBlockSize, reply.data() + kReplyDataOffset, kBlockSize);
      else
        complete = false;
    }
  }
  return result;
}

SmartService::SmartService(DeviceState& state, KnockChannel& channel, SmartHost& host,
                           std::string dataFolder)
    : state_(state), channel_(channel), host_(host), dataFolder_(std::move(dataFolder)) {}

bool SmartService::FetchSmart(uint8_t feature) {
  // A false result means nothing was fetched: a wrong feature, a locked enclosure, a switch in
  // progress, no enclosures or no checked selector.
  if (feature != kSmartReadData && feature != kSmartReadThresholds) return false;
  if (state_.LockedEnclosure != kNoLock) return false;
  if (host_.EnclosureSwitchInProgress()) return false;
  if (state_.EnclosureCount <= 0) return false;
  if (!host_.SelectorChecked(0) && !host_.SelectorChecked(1)) return false;

  SmartTable& table = feature == kSmartReadData ? data : thresholds;
  bool failure = false;
  // The list may change while the commands let the user interface run, so
  // the count is read again for every position.
  for (int i = 0; i < state_.EnclosureCount && i < kSmartPositions; ++i) {
    if (state_.closing) {
      failure = true;
      break;
    }
    if (!FetchEnclosurePages(state_, channel_, i, feature, table[static_cast<size_t>(i)]).All())
      failure = true;
  }

  if (feature == kSmartReadData) {
    if (host_.SmartPageCurrent()) ShowSmartView();
  } else {
    // CountdownTick re-requests thresholds while this stays false.
    thresholdsComplete = !failure;
  }
  state_.TargetEnclosure = state_.SelectedEnclosure;
  return true;
}

void SmartService::ShowSmartView() {
  const int e = state_.SelectedEnclosure;
  // Any value other than 1 shows HDD1.
  const int d = disk == 1 ? 1 : 0;
  const bool inTable = e >= 0 && e < kSmartPositions;
  // A selected enclosure outside the tables shows empty pages, so it has no rows and the grid is
  // hidden.
  static const SmartPage kEmpty{};
  const size_t ei = inTable ? static_cast<size_t>(e) : 0;
  const size_t di = static_cast<size_t>(d);
  const SmartPage& dataPage = inTable ? data[ei][di] : kEmpty;
  const SmartPage& thresholdPage = inTable ? thresholds[ei][di] : kEmpty;

  view.tabHighlighted = {d == 0, d == 1};
  view.title = SmartTitle(d, host_.MemberModelText(d));
  // The stored verdict value is passed in and written back at the end, so it carries across
  // showings.
  SmartShowing s = ShowPages(dataPage, thresholdPage, inTable ? verdicts[ei][di] : 0);
  view.rows = std::move(s.rows);
  view.verdict = s.verdict;
  view.verdictText = VerdictLabel(s.verdict);
  view.verdictColor = VerdictColor(s.verdict);
  if (inTable) verdicts[ei][di] = s.verdictValue;
  if (view.rows.empty()) {
    view.gridVisible = false;
    view.selectFirstCell = false;
    shownBefore_ = false;
  } else {
    view.gridVisible = true;
    // The first cell is selected only on the first non-empty showing after an empty one.
    view.selectFirstCell = !shownBefore_;
    shownBefore_ = true;
  }
  host_.SmartViewChanged();
}

bool SmartService::OpenPage() {
  if (state_.LockedEnclosure != kNoLock || state_.startupPending) return false;
  host_.ShowSmartPage();
  ShowSmartView();
  return true;
}

bool SmartService::SelectDisk(int d) {
  if (d < 0 || d > 1 || state_.LockedEnclosure != kNoLock) return false;
  disk = d;
  ShowSmartView();
  return true;
}

void SmartService::CountdownTick() {
  auto& req = state_.pendingRequests;
  // The countdown runs only while no value request is pending. For example, at 1 it drops to 0,
  // requests values and, if the last threshold fetch was incomplete, thresholds too, and then
  // restarts at kSmartRefreshSeconds.
  if (!(req & kReqSmartValues)) {
    if (countdown > 0) --countdown;
    if (countdown <= 0) {
      req |= static_cast<uint8_t>(kReqSmartValues | (thresholdsComplete ? 0 : kReqSmartThresholds));
      countdown = kSmartRefreshSeconds;
    }
  }
  view.refreshLabel = CountdownLabel(req & kReqSmartValues, countdown);
  host_.SmartCountdownChanged();
}

std::string SmartService::CellSelected(int row, int column) {
  const CellSelection sel = SelectCell(view, row, column);
  if (sel.setsPanel) host_.SetPanel(4, sel.panelText);
  return sel.hint;
}

void SmartService::Dump() {
  const auto pump = [this] { host_.ProcessMessages(); };
  std::vector<uint8_t> bytes(2 * kSmartPageSize);
  // Each file holds 1024 bytes: position 0's HDD1 page followed by its HDD2 page. The buffer is
  // fully overwritten on each pass.
  for (const auto& [table, name] : {std::pair{&data, kDataDumpName}, std::pair{&thresholds, kThresholdDumpName}}) {
    std::copy((*table)[0][0].begin(), (*table)[0][0].end(), bytes.begin());
    std::copy((*table)[0][1].begin(), (*table)[0][1].end(), bytes.begin() + kSmartPageSize);
    ReportDump(SaveDumpFile(dataFolder_, name, bytes.data(), bytes.size(), pump));
  }
}

void SmartService::ReportDump(const DumpResult& r) {
  switch (r.kind) {
    case DumpResult::Kind::Saved:
      // The path follows the text directly.
      host_.SetPanel(4, kDumpSavedText + r.path);
      break;
    case DumpResult::Kind::AllNamesTaken:
      host_.SetPanel(4, kDumpNamesTakenText + r.path);
      break;
    case DumpResult::Kind::CreateFailed:
      host_.ShowError(kDumpCreateFailedCaption, kDumpCreateFailedText);
      break;
  }
}

}  // namespace zz
