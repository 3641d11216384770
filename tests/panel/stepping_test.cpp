// Up, Down, Page Up and Page Down in the three voltage fields.
#include <gtest/gtest.h>

#include "tests/support/panel_rig.h"

namespace hv {
namespace {

using test::PanelRig;

struct StepCase {
  bool npulse;
  int field;
  const char* before;
  int16_t key;
  const char* stepped;  // the text right after the step (before the update)
  const char* after;    // the text after the update cycle
};

TEST(Stepping, GuardsStepsAndTheUpdateThatFollows) {
  const StepCase cases[] = {
      {false, 1, "10.04V", vbKeyUp, "10.05V", "10.05V"},
      {false, 1, "10.05V", vbKeyUp, "10.05V", "10.05V"},  // guard: no step
      {false, 1, "5V", vbKeyPageUp, "6V", "6V"},
      {false, 1, "9.053V", vbKeyPageUp, "10.053V", "10.053V"},
      {false, 1, "0.01V", vbKeyDown, "0V", "0V"},
      {false, 1, "0.5V", vbKeyPageDown, "0.5V", "0.5V"},
      {true, 1, "2009V", vbKeyUp, "2019V", "2019V"},
      {true, 1, "2010V", vbKeyUp, "2010V", "2010V"},
      {true, 1, "99V", vbKeyPageDown, "99V", "99V"},
      {true, 1, "10V", vbKeyDown, "0V", "0V"},
      {true, 1, "3000V", vbKeyDown, "2990V", "2019V"},
      {true, 1, "abc", vbKeyUp, "10V", "10V"},
      {true, 1, "1919V", vbKeyPageUp, "2019V", "2019V"},
      {true, 2, "10V", vbKeyDown, "9V", "10V"},
      {true, 2, "100V", vbKeyPageUp, "110V", "100V"},
      {false, 2, "160.19V", vbKeyUp, "161.19V", "161.19V"},
      {false, 2, "160.2V", vbKeyUp, "160.2V", "160.2V"},
      {false, 2, "12.53V", vbKeyPageDown, "2.53V", "10V"},
      {true, 3, "0V", vbKeyDown, "0V", "0V"},
      {true, 3, "2.45V", vbKeyPageUp, "2.45V", "2.45V"},
      {true, 3, "2.49V", vbKeyUp, "2.5V", "2.5V"},
      {true, 3, "0.1V", vbKeyPageDown, "0V", "0V"},
  };
  for (const StepCase& c : cases) {
    PanelRig rig;
    auto& f = rig.form;
    if (c.npulse)
      f.optNPulse_Click();
    else
      f.optPiezo.SetValue(true);
    TextBox& box = c.field == 1 ? f.txt1 : c.field == 2 ? f.txt2 : f.txt3;
    box.SetText(c.before);
    std::string seen_stepped;
    f.on_change = [&](ControlId id) {
      if (id == box.id() && seen_stepped.empty()) seen_stepped = box.Text();
    };
    const std::string held_before = f.HeldSetpoint;
    rig.module.Clear();
    int16_t key = c.key;
    if (c.field == 1) f.txt1_KeyDown(key, 1);
    if (c.field == 2) f.txt2_KeyDown(key, 0);
    if (c.field == 3) f.txt3_KeyDown(key, 0);
    if (seen_stepped.empty()) seen_stepped = c.before;
    const std::string label =
        std::string(c.before) + " key " + std::to_string(c.key) + " txt" + std::to_string(c.field);
    EXPECT_EQ(seen_stepped, c.stepped) << label;
    EXPECT_EQ(box.Text(), c.after) << label;
    EXPECT_EQ(key, c.key) << "the key still reaches the box";
    EXPECT_EQ(rig.module.Writes().size(), c.npulse ? 12u : 9u) << label << ": update runs";
    if (c.field == 1)
      EXPECT_EQ(f.HeldSetpoint, c.stepped) << label;
    else
      EXPECT_EQ(f.HeldSetpoint, held_before) << label;
  }
}

TEST(Stepping, RepeatedUpWritesNoStrayDigits) {
  PanelRig rig;
  rig.form.optPiezo.SetValue(true);
  rig.form.txt1.SetText("5V");
  for (int i = 1; i <= 100; ++i) {
    rig.Key(&FormPiezo::txt1_KeyDown, vbKeyUp);
    char want[16];
    std::snprintf(want, sizeof want, "%gV", 5 + i / 100.0);
    ASSERT_EQ(rig.form.txt1.Text(), want);
  }
}

TEST(Stepping, OtherKeysDoNothing) {
  PanelRig rig;
  rig.form.optNPulse_Click();
  rig.form.HeldSetpoint = "x";
  rig.module.Clear();
  for (int16_t key : {48, 13, 46, 37, 39, 27, 112}) {
    rig.Key(&FormPiezo::txt1_KeyDown, key);
    rig.Key(&FormPiezo::txt2_KeyDown, key);
    rig.Key(&FormPiezo::txt3_KeyDown, key);
  }
  EXPECT_EQ(rig.form.HeldSetpoint, "x");
  EXPECT_TRUE(rig.module.drv.requests.empty());
}

}  // namespace
}  // namespace hv
