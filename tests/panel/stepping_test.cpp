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
  Key key;
  const char* stepped;  // the text right after the step (before the update)
  const char* after;    // the text after the update cycle
};

TEST(Stepping, GuardsStepsAndTheUpdateThatFollows) {
  const StepCase cases[] = {
      {false, 1, "10.04V", Key::kUp, "10.05V", "10.05V"},
      {false, 1, "10.05V", Key::kUp, "10.05V", "10.05V"},  // guard: no step
      {false, 1, "5V", Key::kPageUp, "6V", "6V"},
      {false, 1, "9.053V", Key::kPageUp, "10.053V", "10.053V"},
      {false, 1, "0.01V", Key::kDown, "0V", "0V"},
      {false, 1, "0.5V", Key::kPageDown, "0.5V", "0.5V"},
      {true, 1, "2009V", Key::kUp, "2019V", "2019V"},
      {true, 1, "2010V", Key::kUp, "2010V", "2010V"},
      {true, 1, "99V", Key::kPageDown, "99V", "99V"},
      {true, 1, "10V", Key::kDown, "0V", "0V"},
      {true, 1, "3000V", Key::kDown, "2990V", "2019V"},
      {true, 1, "abc", Key::kUp, "10V", "10V"},
      {true, 1, "1919V", Key::kPageUp, "2019V", "2019V"},
      {true, 2, "10V", Key::kDown, "9V", "10V"},
      {true, 2, "100V", Key::kPageUp, "110V", "100V"},
      {false, 2, "160.19V", Key::kUp, "161.19V", "161.19V"},
      {false, 2, "160.2V", Key::kUp, "160.2V", "160.2V"},
      {false, 2, "12.53V", Key::kPageDown, "2.53V", "10V"},
      {true, 3, "0V", Key::kDown, "0V", "0V"},
      {true, 3, "2.45V", Key::kPageUp, "2.45V", "2.45V"},
      {true, 3, "2.49V", Key::kUp, "2.5V", "2.5V"},
      {true, 3, "0.1V", Key::kPageDown, "0V", "0V"},
  };
  for (const StepCase& c : cases) {
    PanelRig rig;
    auto& f = rig.panel;
    if (c.npulse)
      f.OnNPulseSelected();
    else
      f.piezo_option.SetValue(true);
    TextBox& box = c.field == 1 ? f.main_voltage : c.field == 2 ? f.driver_voltage : f.threshold;
    box.SetText(c.before);
    std::string seen_stepped;
    f.on_change.Add([&](ControlId id) {
      if (id == box.id() && seen_stepped.empty()) seen_stepped = box.Text();
    });
    const std::string held_before = f.held_setpoint;
    rig.module.Clear();
    if (c.field == 1) f.OnMainVoltageKeyDown(c.key);
    if (c.field == 2) f.OnDriverVoltageKeyDown(c.key);
    if (c.field == 3) f.OnThresholdKeyDown(c.key);
    if (seen_stepped.empty()) seen_stepped = c.before;
    const std::string label = std::string(c.before) + " key " +
                              std::to_string(static_cast<int>(c.key)) + " in " +
                              ControlName(box.id());
    EXPECT_EQ(seen_stepped, c.stepped) << label;
    EXPECT_EQ(box.Text(), c.after) << label;
    EXPECT_EQ(rig.module.Writes().size(), c.npulse ? 12u : 9u) << label << ": update runs";
    if (c.field == 1)
      EXPECT_EQ(f.held_setpoint, c.stepped) << label;
    else
      EXPECT_EQ(f.held_setpoint, held_before) << label;
  }
}

TEST(Stepping, RepeatedUpWritesNoStrayDigits) {
  PanelRig rig;
  rig.panel.piezo_option.SetValue(true);
  rig.panel.main_voltage.SetText("5V");
  for (int i = 1; i <= 100; ++i) {
    rig.panel.OnMainVoltageKeyDown(Key::kUp);
    char want[16];
    std::snprintf(want, sizeof want, "%gV", 5 + i / 100.0);
    ASSERT_EQ(rig.panel.main_voltage.Text(), want);
  }
}

TEST(Stepping, OtherKeysDoNothing) {
  PanelRig rig;
  rig.panel.OnNPulseSelected();
  rig.panel.held_setpoint = "x";
  rig.module.Clear();
  for (Key key : {Key::kOther, Key::kEscape, Key::kF1, Key::kF2, Key::kF5}) {
    rig.panel.OnMainVoltageKeyDown(key);
    rig.panel.OnDriverVoltageKeyDown(key);
    rig.panel.OnThresholdKeyDown(key);
  }
  EXPECT_EQ(rig.panel.held_setpoint, "x");
  EXPECT_TRUE(rig.module.drv.requests.empty());
}

}  // namespace
}  // namespace hv
