// The n-pulse and piezo profiles.
#include <gtest/gtest.h>

#include "tests/support/panel_rig.h"

namespace hv {
namespace {

using test::PanelRig;

TEST(Profiles, PiezoTwiceLeavesTheSameState) {
  PanelRig rig;
  auto& f = rig.panel;
  f.OnPollTick();
  f.piezo_option.SetValue(true);  // selection change applies it
  rig.module.Clear();
  f.OnPiezoSelected();  // and the direct call again
  EXPECT_EQ(rig.module.Writes().size(), 9u);
  EXPECT_EQ(rig.settings.Stored("Module Type"), "Piezo");
  EXPECT_FALSE(f.npulse_option.Value());
  EXPECT_EQ(f.window.Caption(), "FP Piezo Driver");
  EXPECT_EQ(f.main_frame.Caption(), "Fine");
  EXPECT_EQ(f.driver_frame.Caption(), "Coarse");
  EXPECT_FALSE(f.threshold_frame.Shown());
  EXPECT_FALSE(f.threshold.Shown());
  EXPECT_FALSE(f.setup_frame.Shown());
  EXPECT_FALSE(f.keep_alives.Shown());
  EXPECT_EQ(f.keep_alives.Value(), 1);
  EXPECT_EQ(f.range_max, 10.053);
  EXPECT_EQ(f.main_voltage.Text(), "0V");
  EXPECT_EQ(f.driver_voltage.Text(), "17V");
  EXPECT_EQ(f.main_voltage.ToolTip(), "0V to 10.053V");
  EXPECT_EQ(f.driver_voltage.ToolTip(), "10V to 161.19V");
}

TEST(Profiles, NPulseReplacesTheEnteredTextsAndWritesNothing) {
  PanelRig rig;
  auto& f = rig.panel;
  f.OnNPulseSelected();
  f.main_voltage.SetText("500V");
  f.driver_voltage.SetText("50V");
  f.threshold.SetText("1V");
  rig.module.Clear();
  f.OnNPulseSelected();
  EXPECT_TRUE(rig.module.drv.requests.empty());
  EXPECT_EQ(f.main_voltage.Text(), "1355V");
  EXPECT_EQ(f.driver_voltage.Text(), "100V");
  EXPECT_EQ(f.threshold.Text(), "2.0V");
  EXPECT_EQ(rig.settings.Stored("Module Type"), "n-Pulse");
  EXPECT_EQ(f.window.Caption(), "n-Pulse Selector");
  EXPECT_EQ(f.main_frame.Caption(), "High Voltage");
  EXPECT_EQ(f.driver_frame.Caption(), "Driver Supply");
  EXPECT_EQ(f.main_voltage.ToolTip(), "0V to 2019V");
  f.OnThresholdLostFocus();
  EXPECT_EQ(f.threshold.Text(), "2V");
}

TEST(Profiles, PiezoClearsRunningSequencesUnderTheOldRange) {
  PanelRig rig;
  auto& f = rig.panel;
  f.OnNPulseSelected();
  f.OnPollTick();
  f.keep_alives.SetValue(0);
  f.sweep.SetValue(1);
  rig.module.Clear();
  f.piezo_option.SetValue(true);
  EXPECT_EQ(f.sweep.Value(), 0);
  EXPECT_FALSE(f.sweep_timer->Enabled());
  // The stop's update ran with the n-pulse range still set but npulse_option
  // already cleared (9 packets), then the profile's own update (9 more).
  EXPECT_EQ(rig.module.Writes().size(), 18u);
  // Back to n-pulse: the boxes show cleared, Keep Alives as it was.
  f.npulse_option.SetValue(true);
  EXPECT_TRUE(f.sweep.Shown());
  EXPECT_EQ(f.sweep.Value(), 0);
  EXPECT_EQ(f.align.Value(), 0);
  EXPECT_EQ(f.keep_alives.Value(), 0);
  EXPECT_TRUE(f.keep_alives.Shown());
}

}  // namespace
}  // namespace hv
