// The n-pulse and piezo profiles.
#include <gtest/gtest.h>

#include "settings/misc_functions.h"
#include "tests/support/panel_rig.h"

namespace hv {
namespace {

using test::PanelRig;

std::string StoredModuleType() {
  std::string t;
  MiscFunctions::ReadSetting(HKEY_CURRENT_USER, kSettingsKey, "Module Type", t);
  return t;
}

TEST(Profiles, PiezoTwiceLeavesTheSameState) {
  PanelRig rig;
  auto& f = rig.form;
  f.tmrSN_Timer();
  f.optPiezo.SetValue(true);  // selection change applies it
  rig.module.Clear();
  f.optPiezo_Click();  // and the direct call again
  EXPECT_EQ(rig.module.Writes().size(), 9u);
  EXPECT_EQ(StoredModuleType(), "Piezo");
  EXPECT_FALSE(f.optNPulse.Value());
  EXPECT_EQ(f.formPiezo.Caption(), "FP Piezo Driver");
  EXPECT_EQ(f.frm1.Caption(), "Fine");
  EXPECT_EQ(f.frm2.Caption(), "Coarse");
  EXPECT_FALSE(f.frm3.Shown());
  EXPECT_FALSE(f.txt3.Shown());
  EXPECT_FALSE(f.framSetup.Shown());
  EXPECT_FALSE(f.chkAlives.Shown());
  EXPECT_EQ(f.chkAlives.Value(), 1);
  EXPECT_EQ(f.RangeMax, 10.053);
  EXPECT_EQ(f.txt1.Text(), "0V");
  EXPECT_EQ(f.txt2.Text(), "17V");
  EXPECT_EQ(f.txt1.ToolTip(), "0V to 10.053V");
  EXPECT_EQ(f.txt2.ToolTip(), "10V to 161.19V");
}

TEST(Profiles, NPulseReplacesTheEnteredTextsAndWritesNothing) {
  PanelRig rig;
  auto& f = rig.form;
  f.optNPulse_Click();
  f.txt1.SetText("500V");
  f.txt2.SetText("50V");
  f.txt3.SetText("1V");
  rig.module.Clear();
  f.optNPulse_Click();
  EXPECT_TRUE(rig.module.drv.requests.empty());
  EXPECT_EQ(f.txt1.Text(), "1355V");
  EXPECT_EQ(f.txt2.Text(), "100V");
  EXPECT_EQ(f.txt3.Text(), "2.0V");
  EXPECT_EQ(StoredModuleType(), "n-Pulse");
  EXPECT_EQ(f.formPiezo.Caption(), "n-Pulse Selector");
  EXPECT_EQ(f.frm1.Caption(), "High Voltage");
  EXPECT_EQ(f.frm2.Caption(), "Driver Supply");
  EXPECT_EQ(f.txt1.ToolTip(), "0V to 2019V");
  f.txt3_LostFocus();
  EXPECT_EQ(f.txt3.Text(), "2V");
}

TEST(Profiles, PiezoClearsRunningSequencesUnderTheOldRange) {
  PanelRig rig;
  auto& f = rig.form;
  f.optNPulse_Click();
  f.tmrSN_Timer();
  f.chkAlives.SetValue(0);
  f.chkSweep.SetValue(1);
  rig.module.Clear();
  f.optPiezo.SetValue(true);
  EXPECT_EQ(f.chkSweep.Value(), 0);
  EXPECT_FALSE(f.tmrSweep->Enabled());
  // The stop's update ran with the n-pulse range still set but optNPulse
  // already cleared (9 packets), then the profile's own update (9 more).
  EXPECT_EQ(rig.module.Writes().size(), 18u);
  // Back to n-pulse: the boxes show cleared, Keep Alives as it was.
  f.optNPulse.SetValue(true);
  EXPECT_TRUE(f.chkSweep.Shown());
  EXPECT_EQ(f.chkSweep.Value(), 0);
  EXPECT_EQ(f.chkAlign.Value(), 0);
  EXPECT_EQ(f.chkAlives.Value(), 0);
  EXPECT_TRUE(f.chkAlives.Shown());
}

}  // namespace
}  // namespace hv
