// ESC, F5, F1, F2 and F3.
#include <gtest/gtest.h>

#include "tests/support/panel_rig.h"

namespace hv {
namespace {

using test::PanelRig;

struct KeyRig : PanelRig {
  KeyRig() {
    form.optNPulse.SetValue(true);
    form.optNPulse_Click();
    form.tmrSN_Timer();
  }
  void Press(int16_t key, int16_t shift = 0) { form.Form_KeyDown(key, shift); }
};

TEST(Esc, DropsBothSuppliesAndSavesTheState) {
  KeyRig rig;
  auto& f = rig.form;
  f.txt2.SetText("80V");
  rig.module.Clear();
  rig.Press(vbKeyEscape, 1);  // Shift is ignored
  EXPECT_EQ(f.txt1.Text(), "0V");
  EXPECT_EQ(f.txt2.Text(), "10V");
  EXPECT_TRUE(f.EscSnapshot.Valid);
  EXPECT_EQ(f.EscSnapshot.HV, "1355V");
  EXPECT_EQ(f.EscSnapshot.Driver, "80V");
  EXPECT_EQ(rig.module.module.code(0), 0);
  EXPECT_EQ(rig.module.module.code(1), 3902);
  EXPECT_EQ(rig.module.module.code(2), 3276);  // threshold unchanged
  EXPECT_EQ(rig.module.module.code(3), 1);     // keep-alive unchanged
  EXPECT_EQ(rig.module.Writes().size(), 12u);  // nothing was running: one update

  rig.Press(vbKeyEscape);  // the second ESC saves the stopped state
  rig.Press(vbKeyF5);
  EXPECT_EQ(f.txt1.Text(), "0V");
  EXPECT_EQ(f.txt2.Text(), "10V");
  EXPECT_EQ(f.chkSweep.Value(), 0);
  EXPECT_EQ(f.chkAlign.Value(), 0);
}

TEST(Esc, ActsWithTheFirstPacketsWhileSweepRuns) {
  KeyRig rig;
  auto& f = rig.form;
  f.chkSweep.SetValue(1);
  rig.clock.Advance(100 + 10000 + 13 * 200);
  ASSERT_EQ(f.txt1.Text(), "650V");
  rig.module.Clear();
  rig.Press(vbKeyEscape);
  // The first word after ESC puts channel 0 at code 0, and the driver
  // supply goes to 10 V in the same update.
  auto w = rig.module.Writes();
  ASSERT_GE(w.size(), 6u);
  EXPECT_EQ(w[0], std::make_pair(0, 0));
  EXPECT_EQ(w[1], std::make_pair(0, 128));
  EXPECT_EQ(w[3], std::make_pair(3902 % 256, 16 + 3902 / 256));
  EXPECT_FALSE(f.tmrSweep->Enabled());
  EXPECT_EQ(f.EscSnapshot.HV, "650V");
  EXPECT_EQ(f.EscSnapshot.Sweep, 1);
  // F5 restores the momentary text and restarts Sweep towards 650 V.
  rig.Press(vbKeyF5);
  EXPECT_EQ(f.chkSweep.Value(), 1);
  EXPECT_EQ(f.HeldSetpoint, "650V");
  EXPECT_EQ(f.txt1.Text(), "650V");
  EXPECT_EQ(f.txt2.Text(), "100V");
  rig.clock.Advance(200);  // the retained ramp interval: 650 < 700, drop
  EXPECT_EQ(f.txt1.Text(), "0V");
}

TEST(Esc, DuringAlignAtRestF5ReusesTheHeldSetpoint) {
  KeyRig rig;
  auto& f = rig.form;
  f.chkAlign.SetValue(1);
  rig.clock.Advance(100 + 1000);  // at rest
  rig.Press(vbKeyEscape);
  EXPECT_EQ(f.EscSnapshot.HV, "0V");
  EXPECT_EQ(f.EscSnapshot.Align, 1);
  rig.Press(vbKeyF5);
  EXPECT_EQ(f.chkAlign.Value(), 1);
  EXPECT_EQ(f.HeldSetpoint, "1355V");
  rig.clock.Advance(2250);
  EXPECT_EQ(f.txt1.Text(), "1355V");
}

TEST(F5, DoesNothingBeforeAnyEscAndClampsWhatItRestores) {
  KeyRig rig;
  auto& f = rig.form;
  rig.module.Clear();
  rig.Press(vbKeyF5);
  EXPECT_TRUE(rig.module.drv.requests.empty());
  f.txt1.SetText("3000 typed");
  f.txt2.SetText("150");
  rig.Press(vbKeyEscape);
  EXPECT_EQ(f.EscSnapshot.HV, "3000 typed");
  rig.Press(vbKeyF5);
  EXPECT_EQ(f.txt1.Text(), "2019V");
  EXPECT_EQ(f.txt2.Text(), "100V");
}

TEST(F5, StopsASequenceThatWasNotRunningAtEsc) {
  KeyRig rig;
  auto& f = rig.form;
  rig.Press(vbKeyEscape);  // nothing running
  f.txt1.SetText("500V");
  f.chkAlign.SetValue(1);
  rig.Press(vbKeyF5);
  EXPECT_EQ(f.chkAlign.Value(), 0);
  EXPECT_FALSE(f.tmrAlign->Enabled());
  EXPECT_EQ(f.txt1.Text(), "0V");  // the stop wrote 0 V over the restored text
}

TEST(F2F3, ToggleOnlyEnabledBoxes) {
  KeyRig rig;
  auto& f = rig.form;
  rig.Press(vbKeyF2, 2);  // Ctrl is ignored
  EXPECT_EQ(f.chkSweep.Value(), 1);
  rig.Press(vbKeyF3);  // Align is disabled while Sweep runs
  EXPECT_EQ(f.chkAlign.Value(), 0);
  rig.Press(vbKeyF2);
  EXPECT_EQ(f.chkSweep.Value(), 0);
  rig.Press(vbKeyF3);
  EXPECT_EQ(f.chkAlign.Value(), 1);
  rig.Press(vbKeyF2);
  EXPECT_EQ(f.chkSweep.Value(), 0);
  rig.Press(vbKeyF3);
  EXPECT_EQ(f.chkAlign.Value(), 0);
}

TEST(F2F3, WorkInThePiezoProfileWhileTheBoxesAreEnabled) {
  KeyRig rig;
  auto& f = rig.form;
  f.optPiezo.SetValue(true);
  ASSERT_FALSE(f.chkSweep.Shown());
  ASSERT_TRUE(f.chkSweep.Enabled());
  f.txt1.SetText("5");
  rig.Press(vbKeyF3);
  EXPECT_TRUE(f.tmrAlign->Enabled());
  rig.clock.Advance(100 + 2250);
  EXPECT_EQ(f.txt1.Text(), "5V");
  EXPECT_EQ(rig.module.module.code(0), 2037);  // 5 V on the fine scale
}

TEST(F1, ShowsHelpWithThePollStoppedAndTheSequencesTicking) {
  KeyRig rig;
  auto& f = rig.form;
  f.chkSweep.SetValue(1);
  rig.clock.AdvanceTo(1900);  // a poll would be due at 2000
  int polls_during = 0;
  const size_t before = rig.module.drv.requests.size();
  rig.host.while_help_open = [&] {
    const int64_t opened = rig.clock.Now();
    rig.clock.Advance(15000);  // the operator reads for 15 s
    for (size_t i = before; i < rig.module.drv.requests.size(); ++i)
      polls_during += rig.module.drv.requests[i].in[2] == 11;
    EXPECT_GT(rig.clock.Now(), opened);
  };
  rig.Press(vbKeyF1);
  ASSERT_EQ(rig.host.help.size(), 1u);
  EXPECT_EQ(rig.host.help[0].first, "n-Pulse/Piezo Help");
  EXPECT_EQ(rig.host.help[0].second,
            "ESCape kills both supplies.\r\nF2 Sweep\r\nF3 Align\r\nF5 restores to ESCaped state.");
  EXPECT_EQ(polls_during, 0);
  EXPECT_NE(f.txt1.Text(), "1355V");  // Sweep went on behind the box
  EXPECT_EQ(rig.host.beeps, 1);
  // The next poll comes a full 2000 ms after the box closed.
  const int64_t closed = rig.clock.Now();
  rig.module.Clear();
  rig.clock.AdvanceTo(closed + 1999);
  for (const auto& r : rig.module.drv.requests) EXPECT_NE(r.in[2], 11);
  rig.clock.AdvanceTo(closed + 2000);
  EXPECT_EQ(rig.module.drv.requests.back().in[2], 11);
}

TEST(FormKeyDown, OtherKeysDoNothing) {
  KeyRig rig;
  rig.module.Clear();
  for (int16_t key : {13, 32, 48, 65, 111, 115, 117, 123, 38, 40, -1, 32767}) rig.Press(key);
  EXPECT_TRUE(rig.module.drv.requests.empty());
  EXPECT_TRUE(rig.host.help.empty());
  EXPECT_FALSE(rig.form.EscSnapshot.Valid);
}

}  // namespace
}  // namespace hv
