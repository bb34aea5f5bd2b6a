// What the firmware operations need from the window (or from the command
// line): the status bar panels, message boxes, the message pump, the
// exclusive bracket and the progress panel.  The operations never touch a
// widget; the Upgrade page and `zavizar firmware ...` each implement this
// once.
#pragma once

#include <string>

namespace zz {

enum class BoxIcon { None, Information, Exclamation, Error };

class FirmwareHost {
 public:
  virtual ~FirmwareHost() = default;

  // Status bar panels 0..4; panel 4 is the message panel.
  virtual void SetPanel(int panel, const std::string& text) = 0;
  // Panel 4 takes the whole width the other four leave (loading an image).
  virtual void WidenMessagePanel() = 0;
  // The path box of the Upgrade page.
  virtual void SetPathText(const std::string& path) = 0;
  // A modal box with one OK button.  An empty caption is the system's
  // default caption ("Error"), as for "Invalid Drive".
  virtual void MessageBox(const std::string& caption, const std::string& text, BoxIcon icon) = 0;
  // Lets the user interface handle pending events; called before every
  // flash block attempt.  A host that shows progress may refresh it here.
  virtual void ProcessMessages() = 0;

  // Sets exclusiveBusy, disables the "Device1"/"Device2" selectors and
  // keeps polling from issuing new requests.  The service sets
  // LockedEnclosure itself once it knows the target.
  virtual void BeginExclusiveOperation() = 0;
  // LockedEnclosure back to 256, selectors enabled, exclusiveBusy cleared.
  virtual void EndExclusiveOperation() = 0;

  // The progress panel: shown with its caption label and the bar's maximum
  // (position 0), the progress timer started; it then copies
  // FirmwareService::Progress().counter into the bar once a second.
  virtual void ShowProgress(const std::string& label, unsigned maximum) = 0;
  // The panel's own caption, "Process 1 / 3" ... (phase 1..3).
  virtual void SetProgressPhase(int phase, const std::string& caption) = 0;
  virtual void SetProgressPosition(unsigned position) = 0;
  // Stops the progress timer and hides the panel.
  virtual void HideProgress() = 0;
};

}  // namespace zz
