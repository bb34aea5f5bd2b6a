// What the HyBrid operations need from the window (or from the command
// line): the status bar's message panel, message boxes and questions, the
// device selectors, the enclosure-switch mark, the exclusive bracket and the
// Setup page's progress panel.  The service never touches a widget; the
// core implements this once for the window, and `zavizar hybrid ...` once
// for the terminal.
#pragma once

#include <string>

namespace zz {

class HybridHost {
 public:
  enum class Icon { None, Information, Exclamation, Error };

  virtual ~HybridHost() = default;

  // Status bar panels 0..4; panel 4 is the message panel.
  virtual void SetPanel(int panel, const std::string& text) = 0;
  virtual std::string PanelText(int panel) = 0;
  // A modal box with one OK button.  An empty caption is the system's
  // default caption ("Error"), as for "Invalid Drive".
  virtual void MessageBox(const std::string& caption, const std::string& text, Icon icon) = 0;
  // A modal Yes/No question; true for Yes.
  virtual bool AskYesNo(const std::string& caption, const std::string& text) = 0;
  // Lets the user interface handle pending events (between the steps of a
  // setup sequence: the progress timer ticks there).
  virtual void ProcessMessages() = 0;

  // The "Device1" / "Device2" check boxes.
  virtual bool SelectorChecked(int position) = 0;
  // An enclosure tab click is switching the enclosure the status page
  // shows; the switches' handlers and the schedule command stay quiet.
  virtual bool EnclosureSwitchInProgress() = 0;

  // Sets exclusiveBusy and LockedEnclosure = `enclosure`, disables the
  // "Device1"/"Device2" selectors and keeps polling from issuing requests.
  virtual void BeginExclusiveOperation(int enclosure) = 0;
  // LockedEnclosure back to 256, selectors enabled, exclusiveBusy cleared.
  virtual void EndExclusiveOperation() = 0;

  // The Setup page's progress panel: shown with its label and the bar's
  // maximum (position 0), the progress timer started.
  virtual void ShowProgress(const std::string& label, unsigned maximum) = 0;
  // The panel's own caption, "Process 1 / 8" ...
  virtual void SetProgressCaption(const std::string& caption) = 0;
  virtual void SetProgressPosition(unsigned position) = 0;
  // Stops the progress timer and hides the panel.
  virtual void HideProgress() = 0;

  // The service's page state or the status page's controls changed: the
  // window copies them into its widgets.
  virtual void HybridStateChanged() = 0;
};

}  // namespace zz
