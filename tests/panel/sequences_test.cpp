// Sweep, Align and Keep Alives in virtual time.
#include <gtest/gtest.h>

#include <chrono>

#include "panel/voltage_text.h"
#include "tests/support/panel_rig.h"

using namespace std::chrono_literals;

namespace hv {
namespace {

using test::PanelRig;

// A panel in the n-pulse profile with a module that has answered one poll,
// so that both sequence boxes are enabled; it records main_voltage's texts in time.
struct SequenceRig : PanelRig {
  SequenceRig() {
    panel.OnLoad();
    panel.on_change.Add([this](ControlId id) {
      if (id == ControlId::main_voltage) texts.emplace_back(clock.Now(), panel.main_voltage.Text());
    });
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
  EXPECT_EQ(f.sweep_timer->Interval(), 10000ms);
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
  EXPECT_EQ(f.sweep_timer->Interval(), 10000ms);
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

// Each ramp, from the end of a pause to the drop: a step of 50 V every
// 200 ms towards the held setpoint; the update clamps a step beyond the range
// to its top (2019 V), and a tick that finds the top already reached ends the
// ramp as reaching the setpoint does, with 0 V and the next pause.
TEST(Sweep, EachRampStepsTowardsTheHeldSetpointAndEnds) {
  std::vector<std::string> to_2000;
  for (int v = 50; v <= 2000; v += 50) to_2000.push_back(std::to_string(v) + "V");
  auto ramp = [](std::vector<std::string> steps, std::vector<std::string> end) {
    steps.insert(steps.end(), end.begin(), end.end());
    return steps;
  };
  const std::vector<std::string> to_1350(to_2000.begin(), to_2000.begin() + 27);
  // The step to 2050 V is clamped to the top; the next tick ends the ramp.
  const std::vector<std::string> over_the_top = ramp(to_2000, {"2019V", "0V"});
  struct Row {
    const char* held;
    std::vector<std::string> ticks;  // main_voltage after each tick of one ramp
  };
  const Row rows[] = {
      {"1350V", ramp(to_1350, {"0V"})},  // a multiple of 50 is reached exactly
      {"2000V", ramp(to_2000, {"0V"})},
      {"2019V", ramp(to_2000, {"0V"})},  // 2050 V is beyond the setpoint
      {"2060V", over_the_top},           // 2060 < 2019 + 50 ends it too
      {"2069V", over_the_top},           // stepped to 2069 V, clamped, for ever before
      {"3000", over_the_top},
      {"1e999", over_the_top},
  };
  for (const Row& row : rows) {
    SequenceRig rig;
    auto& f = rig.panel;
    f.main_voltage.SetText(row.held);
    f.sweep.SetValue(1);
    EXPECT_EQ(f.held_setpoint, row.held);
    EXPECT_EQ(f.main_voltage.Text(), LeadingNumber(row.held) > 2019 ? "2019V" : row.held)
        << "the update clamps what it writes";
    rig.clock.Advance(100);  // the first tick: drop and pause
    if (f.sweep_timer->Interval() != 10000ms) {
      ADD_FAILURE() << row.held << ": no pause after the first tick";
      continue;
    }
    for (int ramp_count = 0; ramp_count < 2; ++ramp_count) {
      rig.clock.Advance(10000);  // the pause ends
      const int64_t start = rig.clock.Now();
      std::vector<std::string> ticks;
      while (f.sweep_timer->Interval() != 10000ms && ticks.size() < 100) {
        rig.clock.Advance(200);
        ticks.push_back(f.main_voltage.Text());
      }
      EXPECT_EQ(ticks, row.ticks) << row.held;
      EXPECT_EQ(rig.clock.Now(), start + 200 * static_cast<int64_t>(row.ticks.size()));
      EXPECT_EQ(rig.module.module.code(0), 0) << row.held;  // dropped, not held at the top
      EXPECT_EQ(f.held_setpoint, row.held);
    }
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
  EXPECT_EQ(f.sweep_timer->Interval(), 10000ms);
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
  EXPECT_EQ(f.align_timer->Interval(), 2250ms);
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
