// The operator hold in virtual time: the operator's ESC at the window sets
// it, the operator's next other action there ends it, and nothing a program,
// a timer or the poll does touches it.
#include <gtest/gtest.h>

#include <functional>

#include "tests/support/panel_rig.h"

namespace hv {
namespace {

using test::PanelRig;

struct HoldRecorder : ActivityObserver {
  std::vector<bool> changes;
  void OnOperatorHold(bool held) override { changes.push_back(held); }
};

// An n-pulse panel whose module has answered, so that both sequence boxes
// are enabled.
struct HoldRig : PanelRig {
  HoldRig() {
    panel.OnLoad();
    panel.AddObserver(&recorder);
  }
  void Operator(const char* name, const std::function<void()>& action) {
    Panel::SourceScope source(panel, {Actor::kOperator, name, {}});
    action();
  }
  void Program(const std::function<void()>& action) {
    Panel::SourceScope source(panel, {Actor::kProgram, ":1.42", "pid 42 python3"});
    action();
  }
  void Esc() {
    Operator("ESC", [this] { panel.OnKeyDown(Key::kEscape); });
  }
  HoldRecorder recorder;
};

TEST(OperatorHold, TheOperatorsEscSetsItOnceAlsoWhileASequenceRuns) {
  HoldRig rig;
  auto& f = rig.panel;
  EXPECT_FALSE(f.operator_hold());
  rig.Operator("Sweep", [&] { f.sweep.SetValue(1); });
  rig.clock.Advance(250);
  rig.Esc();  // stops Sweep inside: that stop is ESC's own and ends no hold
  EXPECT_TRUE(f.operator_hold());
  EXPECT_EQ(rig.recorder.changes, std::vector<bool>{true});
  rig.Esc();
  EXPECT_TRUE(f.operator_hold());
  EXPECT_EQ(rig.recorder.changes, std::vector<bool>{true}) << "only changes are told";
}

TEST(OperatorHold, EscThatClosesTheHelpBoxSetsIt) {
  HoldRig rig;
  rig.host.help_closed_with = PanelHost::HelpClosed::kEscape;
  rig.Operator("F1", [&] { rig.panel.OnKeyDown(Key::kF1); });
  EXPECT_TRUE(rig.panel.operator_hold());
  EXPECT_EQ(rig.panel.main_voltage.Text(), "0V");
}

TEST(OperatorHold, AProgramsEmergencyStopStopsButDoesNotHold) {
  HoldRig rig;
  rig.Program([&] { rig.panel.OnKeyDown(Key::kEscape); });
  EXPECT_EQ(rig.panel.main_voltage.Text(), "0V");
  EXPECT_FALSE(rig.panel.operator_hold());
  EXPECT_TRUE(rig.recorder.changes.empty());
}

// Each of the operator's actions at the window other than ESC ends the hold.
TEST(OperatorHold, TheOperatorsNextOtherActionEndsIt) {
  struct Case {
    const char* name;
    std::function<void(Panel&)> action;
  };
  const Case cases[] = {
      {"Update", [](Panel& f) { f.OnUpdate(); }},
      {"F2", [](Panel& f) { f.OnKeyDown(Key::kF2); }},
      {"F3", [](Panel& f) { f.OnKeyDown(Key::kF3); }},
      {"F5", [](Panel& f) { f.OnKeyDown(Key::kF5); }},
      {"Up in main", [](Panel& f) { f.OnMainVoltageKeyDown(Key::kUp); }},
      {"Page Down in driver", [](Panel& f) { f.OnDriverVoltageKeyDown(Key::kPageDown); }},
      {"Down in threshold", [](Panel& f) { f.OnThresholdKeyDown(Key::kDown); }},
      {"Sweep box", [](Panel& f) { f.sweep.SetValue(1); }},
      {"Align box", [](Panel& f) { f.align.SetValue(1); }},
      {"Keep Alives box", [](Panel& f) { f.keep_alives.SetValue(0); }},
      {"Always visible box", [](Panel& f) { f.always_visible.SetValue(1); }},
      {"n-Pulse option", [](Panel& f) { f.OnNPulseSelected(); }},
  };
  for (const Case& c : cases) {
    HoldRig rig;
    rig.Esc();
    ASSERT_TRUE(rig.panel.operator_hold());
    rig.Operator(c.name, [&] { c.action(rig.panel); });
    EXPECT_FALSE(rig.panel.operator_hold()) << c.name;
    EXPECT_EQ(rig.recorder.changes, (std::vector<bool>{true, false})) << c.name;
  }
}

// What is not the operator's action at the window leaves the hold: a
// program's calls, the timers, the poll, a key that no handler takes, the
// help box closed with OK, and focus leaving a field.
TEST(OperatorHold, ProgramsTimersThePollAndOtherKeysLeaveIt) {
  HoldRig rig;
  auto& f = rig.panel;
  rig.Operator("Align", [&] { f.align.SetValue(1); });
  rig.Esc();
  ASSERT_TRUE(f.operator_hold());
  rig.Program([&] {
    f.OnUpdate();
    f.OnMainVoltageKeyDown(Key::kUp);
    f.OnKeyDown(Key::kF5);  // restarts Align, whose ticks run below
  });
  rig.clock.Advance(30000);  // Align ticks and fifteen polls
  rig.module.Plug(false);
  rig.clock.Advance(20000);  // "No USB": the poll stops Align
  ASSERT_EQ(f.serial_label.Caption(), "No USB");
  rig.Operator("key", [&] {
    f.OnKeyDown(Key::kOther);
    f.OnMainVoltageKeyDown(Key::kOther);
    f.OnMainVoltageLostFocus();
  });
  rig.Operator("F1", [&] { f.OnKeyDown(Key::kF1); });
  EXPECT_TRUE(f.operator_hold());
  EXPECT_EQ(rig.recorder.changes, std::vector<bool>{true});
}

}  // namespace
}  // namespace hv
