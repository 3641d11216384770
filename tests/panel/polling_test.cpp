// The presence poll: misses, the seventh miss, another module.
#include <gtest/gtest.h>

#include "tests/support/panel_rig.h"

namespace hv {
namespace {

using test::PanelRig;

struct PollRig : PanelRig {
  explicit PollRig(uint32_t serial = 263) : PanelRig(serial) {
    panel.npulse_option.SetValue(true);
    panel.OnNPulseSelected();
    // Polling as start-up leaves it; each test makes the start-up poll.
    panel.poll_timer->SetEnabled(true);
  }
};

TEST(Poll, AModulePresentAtStartUp) {
  PollRig rig;
  rig.panel.OnPollTick();
  EXPECT_EQ(rig.panel.serial_label.Caption(), "S/N: 263");
  EXPECT_TRUE(rig.panel.sweep.Enabled());
  EXPECT_TRUE(rig.panel.align.Enabled());
  EXPECT_TRUE(rig.panel.update_button.Enabled());
  EXPECT_EQ(rig.panel.last_serial, 263u);
  // The poll reads the serial only: one packet, no outputs written.
  EXPECT_EQ(rig.module.drv.requests.back().in, (std::vector<uint8_t>{8, 18, 11, 10, 0, 0, 0, 0}));
  EXPECT_TRUE(rig.module.Writes().empty());
}

TEST(Poll, NoModuleShowsNoUsbAtTheSeventhPoll) {
  PollRig rig;
  rig.module.Plug(false);
  rig.panel.OnPollTick();  // the start-up poll
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(rig.panel.serial_label.Caption(), "Looking for USB...");
    rig.clock.Advance(2000);
  }
  EXPECT_EQ(rig.panel.miss_count, 6);
  EXPECT_EQ(rig.panel.serial_label.Caption(), "Looking for USB...");
  rig.clock.Advance(2000);  // about 12 s after start-up
  EXPECT_EQ(rig.panel.serial_label.Caption(), "No USB");
  EXPECT_FALSE(rig.panel.sweep.Enabled());
  EXPECT_FALSE(rig.panel.align.Enabled());
  EXPECT_EQ(rig.panel.miss_count, 6);

  // Plugged in later: the next poll shows it, enables the boxes, starts nothing.
  rig.module.Plug(true);
  rig.clock.Advance(2000);
  EXPECT_EQ(rig.panel.serial_label.Caption(), "S/N: 263");
  EXPECT_TRUE(rig.panel.sweep.Enabled());
  EXPECT_EQ(rig.panel.sweep.Value(), 0);
  EXPECT_FALSE(rig.panel.sweep_timer->Enabled());
  EXPECT_EQ(rig.panel.main_voltage.Text(), "1355V");
}

TEST(Poll, ShortDropoutsChangeNothing) {
  PollRig rig;
  rig.panel.OnPollTick();
  rig.panel.align.SetEnabled(false);  // as a running Sweep would leave it
  for (int misses = 1; misses <= 6; ++misses) {
    rig.module.Plug(false);
    for (int i = 0; i < misses; ++i) rig.panel.OnPollTick();
    EXPECT_EQ(rig.panel.serial_label.Caption(), "S/N: 263");
    rig.module.Plug(true);
    rig.panel.OnPollTick();
    EXPECT_EQ(rig.panel.miss_count, 0);
    EXPECT_FALSE(rig.panel.align.Enabled()) << "same module: boxes untouched";
  }
}

TEST(Poll, LosingTheModuleStopsARunningSweepAtTheSeventhMiss) {
  PollRig rig;
  rig.panel.OnPollTick();
  rig.panel.sweep.SetValue(1);
  rig.clock.AdvanceTo(10300);  // polls at 2, 4, 6, 8 and 10 s found the module
  rig.module.Plug(false);
  rig.clock.AdvanceTo(22000);  // six misses, at 12 to 22 s: Sweep keeps ramping
  EXPECT_EQ(rig.panel.miss_count, 6);
  EXPECT_TRUE(rig.panel.sweep_timer->Enabled());
  EXPECT_EQ(rig.panel.sweep.Value(), 1);
  EXPECT_EQ(rig.panel.serial_label.Caption(), "S/N: 263");
  rig.clock.AdvanceTo(24000);  // the seventh
  EXPECT_EQ(rig.panel.serial_label.Caption(), "No USB");
  EXPECT_EQ(rig.panel.sweep.Value(), 0);
  EXPECT_EQ(rig.panel.align.Value(), 0);
  EXPECT_FALSE(rig.panel.sweep.Enabled());
  EXPECT_FALSE(rig.panel.align.Enabled());
  EXPECT_FALSE(rig.panel.sweep_timer->Enabled());
  EXPECT_FALSE(rig.panel.align_timer->Enabled());
  EXPECT_EQ(rig.panel.main_voltage.Text(), "0V");
  EXPECT_EQ(rig.panel.last_serial, 0u);
}

TEST(Poll, AnotherModuleAnswering) {
  PollRig rig;
  rig.panel.OnPollTick();
  rig.panel.sweep.SetEnabled(false);
  rig.panel.align.SetEnabled(false);
  rig.module.module.set_serial(264);
  rig.panel.OnPollTick();
  EXPECT_EQ(rig.panel.serial_label.Caption(), "S/N: 264");
  EXPECT_TRUE(rig.panel.sweep.Enabled());
  EXPECT_TRUE(rig.panel.align.Enabled());

  // While Sweep runs, the new module does not enable Align: the sequences
  // never run at once.
  rig.panel.sweep.SetValue(1);
  rig.module.module.set_serial(265);
  rig.panel.OnPollTick();
  EXPECT_EQ(rig.panel.serial_label.Caption(), "S/N: 265");
  EXPECT_TRUE(rig.panel.sweep.Enabled());
  EXPECT_FALSE(rig.panel.align.Enabled());
}

TEST(Poll, SerialsOfTwoToTheThirtyFirstAndMoreArePresent) {
  PollRig rig(0x80000001u);
  rig.panel.OnPollTick();
  EXPECT_EQ(rig.panel.serial_label.Caption(), "S/N: 2147483649");
  EXPECT_TRUE(rig.panel.sweep.Enabled());
}

}  // namespace
}  // namespace hv
