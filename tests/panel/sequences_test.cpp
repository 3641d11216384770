// Sweep, Align and Keep Alives in virtual time.
#include <gtest/gtest.h>

#include "tests/support/panel_rig.h"

namespace hv {
namespace {

using test::PanelRig;

// A panel in the n-pulse profile with a module that has answered one poll,
// so that both sequence boxes are enabled; it records main_voltage's texts in time.
struct SequenceRig : PanelRig {
  SequenceRig() {
    panel.npulse_option.SetValue(true);
    panel.OnNPulseSelected();
    panel.OnPollTick();
    panel.on_change = [this](ControlId id) {
      if (id == ControlId::main_voltage) texts.emplace_back(clock.Now(), panel.main_voltage.Text());
    };
  }
  // The texts written to main_voltage between two times, in order.
  std::vector<std::string> TextsBetween(int64_t from, int64_t to) const {
    std::vector<std::string> out;
    for (const auto& [t, s] : texts)
      if (t >= from && t <= to) out.push_back(s);
    return out;
  }
  std::vector<std::pair<int64_t, std::string>> texts;
};

TEST(Sweep, FromStartUpPausesThenRampsInFiftyVoltStepsToTheSetpoint) {
  SequenceRig rig;
  auto& f = rig.panel;
  ASSERT_TRUE(f.sweep.Enabled());
  f.sweep.SetValue(1);
  EXPECT_EQ(f.held_setpoint, "1355V");
  EXPECT_EQ(rig.module.module.code(0), 2748);  // written at once
  EXPECT_FALSE(f.align.Enabled());
  // 100 ms later the first tick finds 1355 < 1405: 0 V and a 10 s pause.
  rig.clock.Advance(100);
  EXPECT_EQ(f.main_voltage.Text(), "0V");
  EXPECT_EQ(f.sweep_timer->Interval(), 10000);
  EXPECT_EQ(rig.module.module.code(0), 0);
  rig.clock.Advance(9999);
  EXPECT_EQ(rig.host.beeps, 0);
  rig.clock.Advance(1);  // the pause ends with a beep; main_voltage stays
  EXPECT_EQ(rig.host.beeps, 1);
  EXPECT_EQ(f.main_voltage.Text(), "0V");
  const int64_t ramp_start = rig.clock.Now();
  rig.texts.clear();
  rig.clock.Advance(27 * 200);
  std::vector<std::string> want;
  for (int v = 50; v <= 1350; v += 50) want.push_back(std::to_string(v) + "V");
  EXPECT_EQ(rig.TextsBetween(ramp_start, rig.clock.Now()), want);
  for (size_t i = 0; i < rig.texts.size(); ++i)
    EXPECT_EQ(rig.texts[i].first, ramp_start + 200 * static_cast<int64_t>(i + 1));
  EXPECT_EQ(rig.module.module.code(0), 2738);  // 1350 V
  rig.clock.Advance(200);                      // 1355 < 1400: drop and the next pause
  EXPECT_EQ(f.main_voltage.Text(), "0V");
  EXPECT_EQ(f.sweep_timer->Interval(), 10000);
  rig.clock.Advance(10000 + 200);
  EXPECT_EQ(rig.host.beeps, 2);
  EXPECT_EQ(f.main_voltage.Text(), "50V");
}

TEST(Sweep, ReachesAMultipleOfFiftyExactlyAndHoldsTheTopOneTick) {
  SequenceRig rig;
  rig.panel.main_voltage.SetText("150V");
  rig.panel.sweep.SetValue(1);
  rig.clock.Advance(100 + 10000);  // first tick: drop and pause; pause ends
  rig.texts.clear();
  rig.clock.Advance(4 * 200);
  EXPECT_EQ(rig.TextsBetween(0, rig.clock.Now()),
            (std::vector<std::string>{"50V", "100V", "150V", "0V"}));
}

TEST(Sweep, AHeldSetpointAboveTheRangeRampsToTheTopAndPauses) {
  for (const char* held : {"3000", "2060V", "1e999"}) {
    SequenceRig rig;
    rig.panel.main_voltage.SetText(held);
    rig.panel.sweep.SetValue(1);
    EXPECT_EQ(rig.panel.held_setpoint, held);
    EXPECT_EQ(rig.panel.main_voltage.Text(), "2019V");  // the update clamps what it writes
    rig.clock.Advance(100 + 10000);
    rig.texts.clear();
    rig.clock.Advance(41 * 200);
    auto seen = rig.TextsBetween(0, rig.clock.Now());
    ASSERT_EQ(seen.size(), 41u) << held;
    EXPECT_EQ(seen[39], "2000V") << held;
    EXPECT_EQ(seen[40], "0V") << held;  // dropped, not held at full voltage
    EXPECT_EQ(rig.panel.sweep_timer->Interval(), 10000) << held;
  }
}

TEST(Sweep, BelowFiftyVoltsOnlyPausesAndBeeps) {
  SequenceRig rig;
  rig.panel.main_voltage.SetText("40V");
  rig.panel.sweep.SetValue(1);
  rig.clock.Advance(100);
  rig.texts.clear();
  rig.clock.Advance(3 * 10200);
  EXPECT_EQ(rig.host.beeps, 3);
  for (const auto& [t, s] : rig.texts) EXPECT_EQ(s, "0V");
}

TEST(Sweep, StopsAndRestartsInTheRetainedPhase) {
  SequenceRig rig;
  auto& f = rig.panel;
  f.sweep.SetValue(1);
  rig.clock.Advance(100 + 5000);  // in the pause
  f.sweep.SetValue(0);
  EXPECT_EQ(f.main_voltage.Text(), "0V");
  EXPECT_TRUE(f.align.Enabled());
  EXPECT_FALSE(f.sweep_timer->Enabled());
  EXPECT_EQ(f.held_setpoint, "1355V");
  f.sweep.SetValue(1);  // "0V" keeps the held setpoint; a full pause follows
  EXPECT_EQ(f.held_setpoint, "1355V");
  rig.clock.Advance(9999);
  EXPECT_EQ(rig.host.beeps, 0);
  rig.clock.Advance(1);
  EXPECT_EQ(rig.host.beeps, 1);
  rig.clock.Advance(3 * 200);
  EXPECT_EQ(f.main_voltage.Text(), "150V");
  f.sweep.SetValue(0);  // stopped in the ramp: continues 200 ms after a restart, from 0 V
  f.sweep.SetValue(1);
  rig.clock.Advance(199);
  EXPECT_EQ(f.main_voltage.Text(), "0V");
  rig.clock.Advance(1);
  EXPECT_EQ(f.main_voltage.Text(), "50V");
}

TEST(Sweep, SteppingDuringTheRampMovesTheCeiling) {
  SequenceRig rig;
  auto& f = rig.panel;
  f.sweep.SetValue(1);
  rig.clock.Advance(100 + 10000 + 4 * 200);
  ASSERT_EQ(f.main_voltage.Text(), "200V");
  rig.panel.OnMainVoltageKeyDown(Key::kPageUp);  // 300V, the new ceiling
  EXPECT_EQ(f.held_setpoint, "300V");
  rig.texts.clear();
  rig.clock.Advance(3 * 200);
  EXPECT_EQ(rig.TextsBetween(0, rig.clock.Now()), (std::vector<std::string>{"0V"}));
  EXPECT_EQ(f.sweep_timer->Interval(), 10000);
}

TEST(Align, BlipsEveryTwoAndAHalfSeconds) {
  SequenceRig rig;
  auto& f = rig.panel;
  f.main_voltage.SetText("700V and a note");
  f.align.SetValue(1);
  EXPECT_EQ(f.held_setpoint, "700V and a note");
  EXPECT_FALSE(f.sweep.Enabled());
  rig.clock.Advance(100);  // the first tick goes to rest
  EXPECT_EQ(f.main_voltage.Text(), "0V");
  EXPECT_EQ(f.align_timer->Interval(), 2250);
  for (int blip = 0; blip < 3; ++blip) {
    rig.clock.Advance(2249);
    EXPECT_EQ(f.main_voltage.Text(), "0V");
    rig.clock.Advance(1);
    EXPECT_EQ(rig.host.beeps, blip + 1);
    // The held text goes back verbatim; the update then normalises it.
    EXPECT_EQ(rig.texts.back().second, "700V");
    EXPECT_EQ(rig.texts[rig.texts.size() - 2].second, "700V and a note");
    EXPECT_EQ(rig.module.module.code(0), 1420);
    rig.clock.Advance(250);
    EXPECT_EQ(f.main_voltage.Text(), "0V");
    EXPECT_EQ(rig.module.module.code(0), 0);
  }
  // Stopped at rest, restarted: the blip comes after the retained 2250 ms.
  rig.clock.Advance(1000);
  f.align.SetValue(0);
  EXPECT_TRUE(f.sweep.Enabled());
  f.align.SetValue(1);
  rig.clock.Advance(2249);
  EXPECT_EQ(rig.host.beeps, 3);
  rig.clock.Advance(1);
  EXPECT_EQ(rig.host.beeps, 4);
}

TEST(Align, AboveTheRangeBlipsToTheTopAndUncapturedBlipsToZero) {
  SequenceRig rig;
  auto& f = rig.panel;
  f.main_voltage.SetText("0V");
  f.align.SetValue(1);  // nothing captured: held_setpoint stays empty
  EXPECT_EQ(f.held_setpoint, "");
  rig.clock.Advance(100 + 2250);
  EXPECT_EQ(f.main_voltage.Text(), "0V");
  EXPECT_EQ(rig.host.beeps, 1);
  f.align.SetValue(0);
  f.main_voltage.SetText("5000V");
  f.align.SetValue(1);
  rig.clock.Advance(250 + 2250);  // retained blip interval, then rest; blip
  EXPECT_EQ(f.main_voltage.Text(), "2019V");
  EXPECT_EQ(rig.module.module.code(0), 4095);
}

TEST(Sequences, TheBoxesExcludeEachOther) {
  SequenceRig rig;
  auto& f = rig.panel;
  f.sweep.SetValue(1);
  EXPECT_FALSE(f.align.Enabled());
  f.sweep.SetValue(0);
  EXPECT_TRUE(f.align.Enabled());
  f.align.SetValue(1);
  EXPECT_FALSE(f.sweep.Enabled());
  // Cleared while disabled (as the poll does): the other box stays disabled.
  f.align.SetEnabled(false);
  f.align.SetValue(0);
  EXPECT_FALSE(f.sweep.Enabled());
  EXPECT_FALSE(f.align_timer->Enabled());
  EXPECT_EQ(f.main_voltage.Text(), "0V");
}

TEST(KeepAlives, WritesOneWordAtOnceAndNothingElse) {
  SequenceRig rig;
  auto& f = rig.panel;
  rig.module.Clear();
  f.keep_alives.SetValue(0);
  EXPECT_EQ(rig.module.Writes(), (std::vector<std::pair<int, int>>{{0, 48}, {0, 176}, {0, 48}}));
  f.keep_alives.SetValue(0);  // no change, nothing sent
  EXPECT_EQ(rig.module.Writes().size(), 3u);
  f.keep_alives.SetValue(1);
  EXPECT_EQ(rig.module.Writes().size(), 6u);
  EXPECT_EQ(rig.module.module.code(3), 1);
  rig.module.Plug(false);
  rig.module.Clear();
  f.keep_alives.SetValue(0);
  EXPECT_TRUE(rig.module.drv.requests.empty());
  EXPECT_EQ(f.main_voltage.Text(), "1355V");
}

}  // namespace
}  // namespace hv
