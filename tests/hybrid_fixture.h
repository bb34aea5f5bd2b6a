// A whole application core on the simulated bus with the HyBrid service
// added, reached through a host that does what the window does: panels and
// selectors are the core's, boxes and questions are recorded (questions
// answered from a script), the exclusive bracket is the core's.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core_fixture.h"
#include "hybrid/host.h"
#include "hybrid/service.h"

namespace zz::testing {

struct ShownBox {
  std::string caption, text;
  HybridHost::Icon icon;
  bool operator==(const ShownBox&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const ShownBox& b) {
  return os << "[" << b.caption << "] " << b.text << " (icon " << static_cast<int>(b.icon) << ")";
}

class CoreHybridHost final : public HybridHost {
 public:
  explicit CoreHybridHost(Core& core) : core_(core) {}

  void SetPanel(int panel, const std::string& text) override { core_.SetPanel(panel, text); }
  std::string PanelText(int panel) override {
    return panel >= 0 && panel < 5 ? core_.ui.panels[static_cast<size_t>(panel)] : std::string();
  }
  void MessageBox(const std::string& caption, const std::string& text, Icon icon) override {
    boxes.push_back({caption, text, icon});
  }
  bool AskYesNo(const std::string& caption, const std::string& text) override {
    questions.push_back({caption, text, Icon::None});
    if (answers.empty()) {
      ADD_FAILURE() << "unexpected question: " << text;
      return false;
    }
    const bool yes = answers.front();
    answers.pop_front();
    return yes;
  }
  void ProcessMessages() override {
    ++pumps;
    if (onPump) onPump();
  }
  bool SelectorChecked(int position) override { return core_.SelectorChecked(position); }
  bool EnclosureSwitchInProgress() override { return core_.enclosureSwitchInProgress; }
  void BeginExclusiveOperation(int enclosure) override {
    ++begins;
    core_.BeginExclusiveOperation(enclosure);
  }
  void EndExclusiveOperation() override {
    ++ends;
    core_.EndExclusiveOperation();
  }
  void ShowProgress(const std::string& label, unsigned maximum) override {
    progressLabel = label;
    progressMaximum = maximum;
    progressShown = true;
    position = 0;
  }
  void SetProgressCaption(const std::string& caption) override {
    captions.push_back(caption);
    if (onCaption) onCaption(caption);
  }
  void SetProgressPosition(unsigned p) override {
    position = p;
    positions.push_back(p);
  }
  void HideProgress() override { progressShown = false; }
  void HybridStateChanged() override { ++changes; }

  std::vector<ShownBox> boxes;
  std::vector<ShownBox> questions;  // caption and text of each question asked
  std::deque<bool> answers;
  std::vector<std::string> captions;
  std::vector<unsigned> positions;
  std::string progressLabel;
  unsigned progressMaximum = 0, position = 0;
  bool progressShown = false;
  int pumps = 0, begins = 0, ends = 0, changes = 0;
  std::function<void()> onPump;
  // Called as each step of a sequence names itself, before its command.
  std::function<void(const std::string&)> onCaption;

 private:
  Core& core_;
};

// One mirrored HyBrid enclosure on drive 1, booted, the variant on.
struct HybridRig : CoreRig {
  std::shared_ptr<sim::ControllerEmulator> emu;
  std::unique_ptr<CoreHybridHost> host;
  HybridService* hybrid = nullptr;

  explicit HybridRig(sim::ControllerModel m = Model()) {
    emu = AddEnclosure(1, std::move(m));
    Create();
    host = std::make_unique<CoreHybridHost>(*core);
    core->AddService(
        std::make_unique<HybridService>(core->state, core->mailbox, core->monitor, core->page, *host));
    hybrid = core->Service<HybridService>();
    hybrid->SetHybridVariant(true);
    Boot();
  }
  ~HybridRig() {
    // The host goes before the core's services: take the service first.
    core.reset();
  }

  static sim::ControllerModel Model() {
    sim::ControllerModel m;
    m.modeRaw = 2;
    return m;
  }

  std::vector<std::array<uint8_t, 512>> Sectors() { return emu->Snapshot().mailboxSectors; }
  std::vector<std::array<uint8_t, 5>> Commands() { return emu->Snapshot().mailboxLog; }
  void Tick() { core->FeatureTimerTick(FeatureTimer::Hybrid); }
  void Untick(int k) { core->SelectorClicked(k, false); }
};

}  // namespace zz::testing
