/*
 * Fills StatusPageState from one enclosure's records so the window can mirror it.
 * RefreshDeviceInfo derives the firmware text, the scan-reporting and environment settings, the
 * device hints and the caption; RedrawStatus reads those derived values, so it shows stale ones
 * until RefreshDeviceInfo has run for the enclosure being drawn. DrawMember sets one member's
 * capacity and model labels and, in the hybrid variant, raises prompts through the StatusPrompts
 * callbacks. lastDrawnFlags and lastShownPercent remember what was last drawn, so unchanged member
 * flags or an unchanged percent cause no repaint; ShowNoEnclosure sets both back to 0xFF so the
 * next draw repaints.
 */
#include "monitor/status_view.h"

#include "monitor/poll.h"

namespace zz {

std::string StatusPage::Title() const {
  // The caption built in RefreshDeviceInfo starts with this title.
  return hybridVariant ? "RuZuru DIR v0.50.11-2" : kAppTitle;
}

// The member's bits are tested in the order absent, present, failed, inserted, and the first one
// set wins, so a flags byte with both the absent and present bits counts as absent.
void StatusPage::DrawMember(int n, const EnclosureStatus& st) {
  const MemberBits& bits = kMemberBits[n];
  LabelState& cap = n == 0 ? view.hdd1Capacity : view.hdd2Capacity;
  LabelState& model = n == 0 ? view.hdd1Model : view.hdd2Model;
  const uint8_t flags = st.memberFlags();
  const std::string capText = CapacityText(st.memberCapacity(n)) + "\n";
  const std::string modelText = ModelText(st.memberModel(n));
  const std::string serial = SerialText(st.memberSerial(n));

  if (flags & bits.absent) {
    // An absent member keeps its labels greyed; they take the current record's texts only when its
    // serial is not empty, otherwise the previous texts stay.
    if (!SerialIsEmpty(serial)) {
      cap.text = capText;
      model.text = modelText;
    }
    cap.enabled = model.enabled = false;
    // Clearing the latch lets the hybrid SSD prompt for HDD1 appear again the next time HDD1
    // reaches the failed state.
    if (n == 0) ssdPromptShown = 0;
  } else if (flags & bits.present) {
    cap.color = TextColor::Navy;
    cap.text = capText;
    model.text = modelText;
    cap.enabled = model.enabled = true;
    if (n == 0) ssdPromptShown = 0;
  } else if (flags & bits.failed) {
    cap.color = TextColor::Red;
    const uint8_t busy = st.busyFlags();
    auto say = [&](const std::string& t) {
      if (prompts.message) prompts.message(t);
    };
    // HDD1's prompt is latched by ssdPromptShown and shown once per failure. HDD2 has no latch, so
    // its prompt repeats on every forced or flag-changing draw that finds it failed.
    if (hybridVariant) {
      const std::string matched = std::string("Matched SSD is inserted.") +
                                  "\nPlease power off this device or the system," +
                                  "\nand power on it to start rebuilding.";
      if (n == 0 && ssdPromptShown == 0) {
        ssdPromptShown = 1;
        // The busy bits choose the text: 0x10 the matched message, else 0x80 the small-SSD
        // message, else the unmatched message. The restore runs only when the question callback
        // answers yes and restoreFromHdd is set.
        if (busy & 0x10) {
          say(matched);
        } else if (busy & 0x80) {
          say(std::string("Unmatched small SSD is inserted.") + "\nThe Matched SSD's Serial# is " + serial);
        } else {
          say(std::string("Unmatched SSD is inserted.") + "\nThe Matched SSD's Serial# is " + serial);
          if (prompts.question && prompts.question("Do you want to restore data from HDD to SSD?") &&
              prompts.restoreFromHdd)
            prompts.restoreFromHdd();
        }
      } else if (n == 1) {
        if (busy & 0x10)
          say(matched);
        else if (!(busy & 0x80))
          say(std::string("Unmatched SSD is inserted.") + "\nThe Matched SSD's Serial# is " + serial);
      }
    }
    // A failed member shows its capacity in red and enabled, with the model greyed.
    cap.text = capText;
    model.text = modelText;
    cap.enabled = true;
    model.enabled = false;
  } else if (flags & bits.inserted) {
    // nothing changes
  } else {
    // With no member bit set, both texts are emptied; colour and enabled state keep their last
    // values.
    cap.text.clear();
    model.text.clear();
  }
}

int StatusPage::RedrawStatus(bool force, DeviceState& s, const bool checked[2]) {
  // Returns -1 with nothing changed when no enclosure is listed or neither selector is checked.
  if (s.EnclosureCount == 0 || (!checked[0] && !checked[1])) return -1;
  // The selection is clamped into the list: with 2 enclosures, 5 becomes 1 and -1 becomes 0.
  const int sel = std::min(std::max(s.SelectedEnclosure, 0), s.EnclosureCount - 1);
  const EnclosureStatus& st = s.StatusAt(sel);
  view.firmwareVersion.text = fwRevisionText;

  const uint8_t env = st.envFlags();
  view.fanRpm.text = std::to_string(st.fanRpm());
  // envFlags bit 0 turns the fan figure red and bit 2 the temperature; their values are written
  // even when the panel stays hidden.
  view.fanRpm.color = (env & 0x01) ? TextColor::Red : TextColor::Blue;
  view.temperature.text = std::to_string(st.temperature());
  view.temperature.color = (env & 0x04) ? TextColor::Red : TextColor::Blue;
  // Example: env 0xA4 with envDisplay shows the panel with the temperature in red; 0xAA or any
  // high nibble other than 0xA hides it.
  view.environmentVisible = envDisplay && (env & 0xF0) == 0xA0 && env != 0xAA;

  // optionFlags bit 0 clear means muted. Each switch is reported through switchClicked (box 6 or
  // 7) only when its value changes from what the view holds.
  const bool mute = !(st.optionFlags() & 0x01);
  const bool autoScan = st.optionFlags() & 0x02;
  if (view.buzzerMute != mute) {
    view.buzzerMute = mute;
    if (prompts.switchClicked) prompts.switchClicked(6, mute);
  }
  if (view.autoScan != autoScan) {
    view.autoScan = autoScan;
    if (prompts.switchClicked) prompts.switchClicked(7, autoScan);
  }

  if (hybridVariant)
    view.mode.text = (st.optionFlags() & 0x04) ? "Scheduling Sync" : "Real time Sync";
  else
    view.mode.text = ModeName(st.arrayMode());

  s.startupPending = false;

  // Member labels and the system capacity are repainted only when forced or when memberFlags
  // differ from the last drawn byte. The initial 0xFF makes the first draw repaint unless the
  // flags are 0xFF themselves.
  if (force || st.memberFlags() != lastDrawnFlags) {
    lastDrawnFlags = st.memberFlags();
    DrawMember(0, st);
    DrawMember(1, st);
    view.systemCapacity.text = CapacityText(st.arrayCapacity());
  }

  const uint8_t busy = st.busyFlags();
  const uint8_t pct = st.progressPercent();
  if (busy & 0x03) {
    // The centre text is rewritten only when the percent changes or after an idle draw has reset
    // lastShownPercent to 0xFF.
    if (lastShownPercent == 0xFF || lastShownPercent != pct) {
      const std::string p = std::to_string(pct);
      // A scan is shown only with scanReporting and busy bit 0x80, and bit 0 picks HDD1 over HDD2.
      // Example: busy 0x81 at 42 gives "42%\nHDD1 Scan"; without scanReporting the same busy byte
      // shows a rebuild with "<<<<".
      if (scanReporting && (busy & 0x80)) {
        if (busy & 0x01) {
          view.centreText.text = p + "%\nHDD1 Scan";
          view.hdd1ScanText = "Stop HDD1 Scan";
        } else {
          view.centreText.text = p + "%\nHDD2 Scan";
          view.hdd2ScanText = "Stop HDD2 Scan";
        }
      } else {
        view.centreText.text = p + ((busy & 0x01) ? "%\n<<<<\nRebuilding" : "%\n>>>>\nRebuilding");
      }
      lastShownPercent = pct;
      view.logButtonVisible = true;
    }
  } else {
    view.hdd1ScanVisible = view.hdd2ScanVisible = false;
    // When no task runs, mask 0x22 picks the text: both bits set gives "Normal", neither gives
    // "Failure", and one gives the single-HDD text; for example flags 0x20 shows "Single
    // HDD\nPresent".
    const uint8_t p = st.memberFlags() & 0x22;
    view.centreText.text = p == 0x22 ? "Normal" : p == 0 ? "Failure" : "Single HDD\nPresent";
    lastShownPercent = 0xFF;
  }
  return 0;
}

void StatusPage::ShowNoEnclosure() {
  // Each label returns to its defaults: empty text, default colour, enabled.
  for (LabelState* l : {&view.mode, &view.systemCapacity, &view.hdd1Capacity, &view.hdd2Capacity,
                        &view.hdd1Model, &view.hdd2Model, &view.centreText, &view.firmwareVersion,
                        &view.fanRpm, &view.temperature})
    *l = LabelState{};
  view.environmentVisible = false;
  view.hdd1ScanVisible = view.hdd2ScanVisible = false;
  fwRevisionText.clear();
  lastDrawnFlags = 0xFF;
  lastShownPercent = 0xFF;
}

void StatusPage::RefreshDeviceInfo(DeviceState& s, const bool checked[2], int firmwarePageTarget) {
  // Nothing changes, not even TargetEnclosure, when neither selector is checked.
  if (!checked[0] && !checked[1]) return;
  // A firmware page target of 0 or more overrides the selection. TargetEnclosure is set even when
  // the target is outside the list.
  const int target = firmwarePageTarget >= 0 ? firmwarePageTarget : s.SelectedEnclosure;
  s.TargetEnclosure = target;
  // With a target outside the list, the firmware text and the derived settings keep their previous
  // values.
  if (target < s.EnclosureCount) {
    fwRevisionText = FirmwareRevisionText(s.InfoAt(target));
    scanReporting = ScanReportingFor(fwRevisionText);
    envDisplay = EnvDisplayFor(fwRevisionText, s.traits[static_cast<size_t>(target)].hasEnvSensors);
  }
  // Hints are built only for the first two enclosures. Each hint is the model name followed by the
  // letters of the fixed volumes on its disk, for example a model followed by " [CD]".
  for (int c = 0; c < s.EnclosureCount && c < 2; ++c) {
    std::string hint = ModelText(s.InfoAt(c).modelName(), true) + " [";
    const uint8_t drive = DriveOf(s.entries[static_cast<size_t>(c)]);
    for (const auto& v : s.volumes)
      if (v.driveType == kDriveFixed && v.diskNumber == drive) hint += v.letter;
    hint += "]";
    deviceHint[static_cast<size_t>(c)] = hint;
  }
  // The caption changes only for target 0 or 1, the positions that have a hint.
  if (target >= 0 && target < 2) caption = Title() + " - " + deviceHint[static_cast<size_t>(target)];
}

}  // namespace zz
