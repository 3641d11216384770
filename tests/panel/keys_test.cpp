// ESC, F5, F1, F2 and F3.
#include <gtest/gtest.h>

#include <functional>

#include "device/protocol/register_protocol.h"
#include "tests/support/panel_rig.h"

namespace hv {
namespace {

using test::PanelRig;

struct KeyRig : PanelRig {
  KeyRig() { panel.OnLoad(); }
  void Press(Key key) { panel.OnKeyDown(key); }
};

TEST(Esc, DropsBothSuppliesAndSavesTheState) {
  KeyRig rig;
  auto& f = rig.panel;
  f.driver_voltage.SetText("80V");
  rig.module.Clear();
  rig.Press(Key::kEscape);
  EXPECT_EQ(f.main_voltage.Text(), "0V");
  EXPECT_EQ(f.driver_voltage.Text(), "10V");
  EXPECT_TRUE(f.esc_snapshot.valid);
  EXPECT_EQ(f.esc_snapshot.main_voltage, "1355V");
  EXPECT_EQ(f.esc_snapshot.driver_voltage, "80V");
  EXPECT_EQ(rig.module.module.code(0), 0);
  EXPECT_EQ(rig.module.module.code(1), 3902);
  EXPECT_EQ(rig.module.module.code(2), 3276);  // threshold unchanged
  EXPECT_EQ(rig.module.module.code(3), 1);     // keep-alive unchanged
  EXPECT_EQ(rig.module.Writes().size(), 12u);  // nothing was running: one update

  rig.Press(Key::kEscape);  // the second ESC saves the stopped state
  rig.Press(Key::kF5);
  EXPECT_EQ(f.main_voltage.Text(), "0V");
  EXPECT_EQ(f.driver_voltage.Text(), "10V");
  EXPECT_EQ(f.sweep.Value(), 0);
  EXPECT_EQ(f.align.Value(), 0);
}

TEST(Esc, ActsWithTheFirstPacketsWhileSweepRuns) {
  KeyRig rig;
  auto& f = rig.panel;
  f.sweep.SetValue(1);
  rig.clock.Advance(100 + 10000 + 13 * 200);
  ASSERT_EQ(f.main_voltage.Text(), "650V");
  rig.module.Clear();
  rig.Press(Key::kEscape);
  // The first word after ESC puts channel 0 at code 0, and the driver
  // supply goes to 10 V in the same update.
  auto w = rig.module.Writes();
  ASSERT_GE(w.size(), 6u);
  EXPECT_EQ(w[0], std::make_pair(0, 0));
  EXPECT_EQ(w[1], std::make_pair(0, 128));
  EXPECT_EQ(w[3], std::make_pair(3902 % 256, 16 + 3902 / 256));
  EXPECT_FALSE(f.sweep_timer->Enabled());
  EXPECT_EQ(f.esc_snapshot.main_voltage, "650V");
  EXPECT_EQ(f.esc_snapshot.sweep, 1);
  // F5 restores the momentary text and restarts Sweep towards 650 V.
  rig.Press(Key::kF5);
  EXPECT_EQ(f.sweep.Value(), 1);
  EXPECT_EQ(f.held_setpoint, "650V");
  EXPECT_EQ(f.main_voltage.Text(), "650V");
  EXPECT_EQ(f.driver_voltage.Text(), "100V");
  rig.clock.Advance(200);  // the retained ramp interval: 650 < 700, drop
  EXPECT_EQ(f.main_voltage.Text(), "0V");
}

TEST(Esc, DuringAlignAtRestF5ReusesTheHeldSetpoint) {
  KeyRig rig;
  auto& f = rig.panel;
  f.align.SetValue(1);
  rig.clock.Advance(100 + 1000);  // at rest
  rig.Press(Key::kEscape);
  EXPECT_EQ(f.esc_snapshot.main_voltage, "0V");
  EXPECT_EQ(f.esc_snapshot.align, 1);
  rig.Press(Key::kF5);
  EXPECT_EQ(f.align.Value(), 1);
  EXPECT_EQ(f.held_setpoint, "1355V");
  rig.clock.Advance(2250);
  EXPECT_EQ(f.main_voltage.Text(), "1355V");
}

TEST(F5, DoesNothingBeforeAnyEscAndClampsWhatItRestores) {
  KeyRig rig;
  auto& f = rig.panel;
  rig.module.Clear();
  rig.Press(Key::kF5);
  EXPECT_TRUE(rig.module.drv.requests.empty());
  f.main_voltage.SetText("3000 typed");
  f.driver_voltage.SetText("150");
  rig.Press(Key::kEscape);
  EXPECT_EQ(f.esc_snapshot.main_voltage, "3000 typed");
  rig.Press(Key::kF5);
  EXPECT_EQ(f.main_voltage.Text(), "2019V");
  EXPECT_EQ(f.driver_voltage.Text(), "100V");
}

TEST(F5, StopsASequenceThatWasNotRunningAtEsc) {
  KeyRig rig;
  auto& f = rig.panel;
  rig.Press(Key::kEscape);  // nothing running
  f.main_voltage.SetText("500V");
  f.align.SetValue(1);
  rig.Press(Key::kF5);
  EXPECT_EQ(f.align.Value(), 0);
  EXPECT_FALSE(f.align_timer->Enabled());
  EXPECT_EQ(f.main_voltage.Text(), "0V");  // the stop wrote 0 V over the restored text
}

// F5 restores a sequence only where its box can be checked at that moment.
// Disabled here the way it happens: the module is lost ("No USB"). A
// sequence that stays off does not start when the module comes back.
TEST(F5, RestoresASequenceOnlyWhereItsBoxCanBeChecked) {
  for (const bool align : {false, true}) {
    for (const bool in_snapshot : {false, true}) {
      for (const bool enabled : {true, false}) {
        SCOPED_TRACE(std::string(align ? "Align" : "Sweep") +
                     (in_snapshot ? " running at ESC" : " off at ESC") +
                     (enabled ? ", box enabled" : ", box disabled"));
        KeyRig rig;
        auto& f = rig.panel;
        CheckBox& box = align ? f.align : f.sweep;
        IntervalTimer& timer = align ? *f.align_timer : *f.sweep_timer;
        f.main_voltage.SetText("250V");
        if (in_snapshot) box.SetValue(1);
        rig.Press(Key::kEscape);
        if (!enabled) {
          rig.module.Plug(false);
          rig.clock.Advance(7 * 2000);
          ASSERT_EQ(f.serial_label.Caption(), "No USB");
          ASSERT_FALSE(box.Enabled());
        }
        rig.Press(Key::kF5);
        const bool runs = in_snapshot && enabled;
        EXPECT_EQ(box.Value(), runs ? 1 : 0);
        EXPECT_EQ(timer.Enabled(), runs);
        EXPECT_EQ(f.main_voltage.Text(), "250V");
        if (enabled) continue;
        rig.module.Plug(true);
        rig.module.Clear();
        rig.clock.Advance(20000);
        EXPECT_EQ(f.serial_label.Caption(), "S/N: 263");
        EXPECT_TRUE(rig.module.Writes().empty()) << "something wrote after the module came back";
        EXPECT_EQ(rig.module.module.code(0), 0);
      }
    }
  }
}

// ESC whose session had a failed transfer: the chip refused the strobe of
// the main voltage's word, so the module keeps 1355 V while the window shows
// 0V. The next poll that finds the module writes the same stop again, once
// it has gone through whole. A stop that went through is never written
// again.
TEST(EscAgain, AStopWithARefusedPacketIsWrittenAgainAtTheNextPoll) {
  for (const bool refused : {false, true}) {
    SCOPED_TRACE(refused ? "one packet refused" : "every packet taken");
    KeyRig rig;
    auto& f = rig.panel;
    f.OnUpdate();
    ASSERT_EQ(rig.module.module.code(0), 2748);
    if (refused) rig.module.refuse_in = 2;
    rig.Press(Key::kEscape);
    EXPECT_EQ(f.main_voltage.Text(), "0V");
    EXPECT_EQ(rig.module.module.code(0), refused ? 2748 : 0);
    EXPECT_EQ(rig.module.module.code(1), 3902);
    EXPECT_EQ(f.stop_pending(), refused);
    rig.module.Clear();
    rig.clock.Advance(2000);
    EXPECT_EQ(rig.module.module.code(0), 0);
    EXPECT_EQ(rig.module.Writes().size(), refused ? 12u : 0u);
    EXPECT_FALSE(f.stop_pending());
    rig.module.Clear();
    rig.clock.Advance(10000);
    EXPECT_TRUE(rig.module.Writes().empty()) << "written again more than once";
  }
}

// ESC (the key, or ESC in the help box) while the module does not answer at
// all, through "No USB": the polls that miss it write nothing; each poll
// that finds it writes the stop again until one whole session goes through.
TEST(EscAgain, WaitsForAPollThatFindsTheModuleAndTriesUntilOneGoesThrough) {
  for (const bool in_help_box : {false, true}) {
    SCOPED_TRACE(in_help_box ? "ESC in the help box" : "ESC");
    KeyRig rig;
    auto& f = rig.panel;
    f.OnUpdate();
    rig.module.Plug(false);
    rig.host.help_closed_with = PanelHost::HelpClosed::kEscape;
    rig.Press(in_help_box ? Key::kF1 : Key::kEscape);
    EXPECT_TRUE(f.stop_pending());
    rig.module.Clear();
    rig.clock.Advance(8 * 2000);
    ASSERT_EQ(f.serial_label.Caption(), "No USB");
    EXPECT_TRUE(rig.module.Writes().empty());
    rig.module.Plug(true);
    rig.module.refuse_in = 5;  // the poll's read goes through, the stop does not
    rig.clock.Advance(2000);
    EXPECT_EQ(f.serial_label.Caption(), "S/N: 263");
    EXPECT_EQ(rig.module.Writes().size(), 12u);
    EXPECT_TRUE(f.stop_pending());
    rig.clock.Advance(2000);
    EXPECT_EQ(rig.module.Writes().size(), 24u);
    EXPECT_FALSE(f.stop_pending());
    EXPECT_EQ(rig.module.module.code(0), 0);
    EXPECT_EQ(rig.module.module.code(1), 3902);
    EXPECT_EQ(f.sweep.Value(), 0) << "nothing else came back with the module";
  }
}

// A pending stop is written again only as long as nobody acts: whatever the
// operator (or a program) changes or writes since the stop cancels it, so
// that it never writes anything but the stop. Reading the help box does not.
TEST(EscAgain, CancelledWhenSomeoneActsAgain) {
  struct Row {
    const char* what;
    std::function<void(KeyRig&)> act;
    bool written_again;
  };
  const Row rows[] = {
      {"nothing", nullptr, true},
      {"the help box read and closed", [](KeyRig& r) { r.Press(Key::kF1); }, true},
      {"1500 typed into the main field", [](KeyRig& r) { r.panel.main_voltage.SetText("1500"); },
       false},
      {"typed and typed back",
       [](KeyRig& r) {
         r.panel.main_voltage.SetText("1500");
         r.panel.main_voltage.SetText("0V");
       },
       false},
      {"a program's text",
       [](KeyRig& r) {
         Panel::SourceScope source(r.panel, {Actor::kProgram, ":1.7", {}});
         r.panel.driver_voltage.SetText("50");
       },
       false},
      {"Keep Alives cleared", [](KeyRig& r) { r.panel.keep_alives.SetValue(0); }, false},
      {"Update pressed", [](KeyRig& r) { r.panel.OnUpdate(); }, false},
      {"F5", [](KeyRig& r) { r.Press(Key::kF5); }, false},
      {"F2", [](KeyRig& r) { r.Press(Key::kF2); }, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    KeyRig rig;
    auto& f = rig.panel;
    f.OnUpdate();
    rig.module.Plug(false);
    rig.Press(Key::kEscape);
    rig.module.Plug(true);
    ASSERT_TRUE(f.stop_pending());
    if (row.act) row.act(rig);
    EXPECT_EQ(f.stop_pending(), row.written_again);
    struct : ActivityObserver {
      int again = 0;
      void OnWritten(const WriteRecord& r) override { again += r.action == "emergency stop again"; }
    } seen;
    f.AddObserver(&seen);
    rig.clock.Advance(2000);
    EXPECT_EQ(seen.again, row.written_again ? 1 : 0);
    if (row.written_again) {
      EXPECT_EQ(rig.module.module.code(0), 0);
    }
    f.RemoveObserver(&seen);
  }
}

TEST(F2F3, ToggleOnlyEnabledBoxes) {
  KeyRig rig;
  auto& f = rig.panel;
  rig.Press(Key::kF2);
  EXPECT_EQ(f.sweep.Value(), 1);
  rig.Press(Key::kF3);  // Align is disabled while Sweep runs
  EXPECT_EQ(f.align.Value(), 0);
  rig.Press(Key::kF2);
  EXPECT_EQ(f.sweep.Value(), 0);
  rig.Press(Key::kF3);
  EXPECT_EQ(f.align.Value(), 1);
  rig.Press(Key::kF2);
  EXPECT_EQ(f.sweep.Value(), 0);
  rig.Press(Key::kF3);
  EXPECT_EQ(f.align.Value(), 0);
}

TEST(F2F3, WorkInThePiezoProfileWhileTheBoxesAreEnabled) {
  KeyRig rig;
  auto& f = rig.panel;
  f.piezo_option.SetValue(true);
  ASSERT_FALSE(f.sweep.Shown());
  ASSERT_TRUE(f.sweep.Enabled());
  f.main_voltage.SetText("5");
  rig.Press(Key::kF3);
  EXPECT_TRUE(f.align_timer->Enabled());
  rig.clock.Advance(100 + 2250);
  EXPECT_EQ(f.main_voltage.Text(), "5V");
  EXPECT_EQ(rig.module.module.code(0), 2037);  // 5 V on the fine scale
}

TEST(F1, ShowsHelpWithThePollStoppedAndTheSequencesTicking) {
  KeyRig rig;
  auto& f = rig.panel;
  f.sweep.SetValue(1);
  rig.clock.AdvanceTo(1900);  // a poll would be due at 2000
  int polls_during = 0;
  const size_t before = rig.module.drv.requests.size();
  rig.host.while_help_open = [&] {
    const int64_t opened = rig.clock.Now();
    rig.clock.Advance(15000);  // the operator reads for 15 s
    for (size_t i = before; i < rig.module.drv.requests.size(); ++i)
      polls_during += rig.module.drv.requests[i].in[2] == kReadCmd;
    EXPECT_GT(rig.clock.Now(), opened);
  };
  rig.Press(Key::kF1);
  ASSERT_EQ(rig.host.help.size(), 1u);
  EXPECT_EQ(rig.host.help[0].first, "n-Pulse/Piezo Help");
  EXPECT_EQ(rig.host.help[0].second,
            "ESCape kills both supplies.\r\nF2 Sweep\r\nF3 Align\r\nF5 restores to ESCaped state.");
  EXPECT_EQ(polls_during, 0);
  EXPECT_NE(f.main_voltage.Text(), "1355V");  // Sweep went on behind the box
  EXPECT_EQ(rig.host.beeps, 1);
  // The next poll comes a full 2000 ms after the box closed.
  const int64_t closed = rig.clock.Now();
  rig.module.Clear();
  rig.clock.AdvanceTo(closed + 1999);
  for (const auto& r : rig.module.drv.requests) EXPECT_NE(r.in[2], kReadCmd);
  rig.clock.AdvanceTo(closed + 2000);
  EXPECT_EQ(rig.module.drv.requests.back().in[2], kReadCmd);
}

TEST(F1, EscInTheHelpBoxClosesItAndStopsBothSupplies) {
  for (const bool escape : {true, false}) {
    KeyRig rig;
    auto& f = rig.panel;
    f.sweep.SetValue(1);
    rig.clock.Advance(100 + 10000 + 13 * 200);
    ASSERT_EQ(f.main_voltage.Text(), "650V");
    bool poll_ran_in_box = true;
    rig.host.while_help_open = [&] {
      rig.clock.Advance(400);  // Sweep goes on stepping behind the box
      poll_ran_in_box = f.poll_timer->Enabled();
    };
    rig.host.help_closed_with =
        escape ? PanelHost::HelpClosed::kEscape : PanelHost::HelpClosed::kOk;
    rig.Press(Key::kF1);
    EXPECT_FALSE(poll_ran_in_box);
    EXPECT_TRUE(f.poll_timer->Enabled()) << "the poll runs again once the box is closed";
    if (!escape) {
      EXPECT_EQ(f.sweep.Value(), 1) << "OK and Enter only close the box";
      EXPECT_EQ(f.main_voltage.Text(), "750V");
      continue;
    }
    // Exactly what ESC in the window does, and F5 restores as usual.
    EXPECT_EQ(f.sweep.Value(), 0);
    EXPECT_FALSE(f.sweep_timer->Enabled());
    EXPECT_EQ(f.main_voltage.Text(), "0V");
    EXPECT_EQ(f.driver_voltage.Text(), "10V");
    EXPECT_EQ(rig.module.module.code(0), 0);
    EXPECT_EQ(rig.module.module.code(1), 3902);
    EXPECT_EQ(f.esc_snapshot.main_voltage, "750V");
    EXPECT_EQ(f.esc_snapshot.sweep, 1);
    rig.Press(Key::kF5);
    EXPECT_EQ(f.sweep.Value(), 1);
    EXPECT_EQ(f.main_voltage.Text(), "750V");
  }
}

TEST(AnyKey, OtherKeysDoNothing) {
  KeyRig rig;
  rig.module.Clear();
  for (Key key : {Key::kOther, Key::kUp, Key::kDown, Key::kPageUp, Key::kPageDown}) rig.Press(key);
  EXPECT_TRUE(rig.module.drv.requests.empty());
  EXPECT_TRUE(rig.host.help.empty());
  EXPECT_FALSE(rig.panel.esc_snapshot.valid);
}

}  // namespace
}  // namespace hv
