// Up, Down, Page Up and Page Down in the three voltage fields.
#include <gtest/gtest.h>

#include "tests/support/panel_rig.h"

namespace hv {
namespace {

using test::PanelRig;

// field bundles member pointers to the panel's TextBox and its key handler, so one table drives
// all three fields.
struct StepCase {
  bool npulse;
  const test::VoltageField* field;
  const char* before;
  Key key;
  const char* stepped;  // the text right after the step (before the update)
  const char* after;    // the text after the update cycle
};

TEST(Stepping, GuardsStepsAndTheUpdateThatFollows) {
  const auto* main = &test::kMainField;
  const auto* driver = &test::kDriverField;
  const auto* threshold = &test::kThresholdField;
  const StepCase cases[] = {
      {false, main, "10.04V", Key::kUp, "10.05V", "10.05V"},
      {false, main, "10.05V", Key::kUp, "10.05V", "10.05V"},  // guard: no step
      {false, main, "5V", Key::kPageUp, "6V", "6V"},
      {false, main, "9.053V", Key::kPageUp, "10.053V", "10.053V"},
      {false, main, "0.01V", Key::kDown, "0V", "0V"},
      {false, main, "0.5V", Key::kPageDown, "0.5V", "0.5V"},
      {true, main, "2009V", Key::kUp, "2019V", "2019V"},
      {true, main, "2010V", Key::kUp, "2010V", "2010V"},
      {true, main, "99V", Key::kPageDown, "99V", "99V"},
      {true, main, "10V", Key::kDown, "0V", "0V"},
      {true, main, "3000V", Key::kDown, "2990V", "2019V"},
      {true, main, "abc", Key::kUp, "10V", "10V"},
      {true, main, "1919V", Key::kPageUp, "2019V", "2019V"},
      {true, driver, "10V", Key::kDown, "9V", "10V"},
      {true, driver, "100V", Key::kPageUp, "110V", "100V"},
      {false, driver, "160.19V", Key::kUp, "161.19V", "161.19V"},
      {false, driver, "160.2V", Key::kUp, "160.2V", "160.2V"},
      {false, driver, "12.53V", Key::kPageDown, "2.53V", "10V"},
      {true, threshold, "0V", Key::kDown, "0V", "0V"},
      {true, threshold, "2.45V", Key::kPageUp, "2.45V", "2.45V"},
      {true, threshold, "2.49V", Key::kUp, "2.5V", "2.5V"},
      {true, threshold, "0.1V", Key::kPageDown, "0V", "0V"},
  };
  for (const StepCase& c : cases) {
    PanelRig rig;
    auto& f = rig.panel;
    rig.UseProfile(c.npulse);
    // The member pointer picks the panel's own TextBox for this case.
    TextBox& box = f.*c.field->box;
    box.SetText(c.before);
    std::string seen_stepped;
    // Only the first change of the box is kept: the stepped text, before the update rewrites it.
    f.on_change.Add([&](ControlId id) {
      if (id == box.id() && seen_stepped.empty()) seen_stepped = box.Text();
    });
    const std::string held_before = f.held_setpoint;
    rig.module.Clear();
    (f.*c.field->key_down)(c.key);
    // A guarded key changes nothing, so no change is reported and the text before counts as
    // stepped.
    if (seen_stepped.empty()) seen_stepped = c.before;
    const std::string label = std::string(c.before) + " key " +
                              std::to_string(static_cast<int>(c.key)) + " in " +
                              ControlName(box.id());
    EXPECT_EQ(seen_stepped, c.stepped) << label;
    EXPECT_EQ(box.Text(), c.after) << label;
    // Every step runs a full update: four words of three writes in n-pulse (12), three in piezo
    // (9).
    EXPECT_EQ(rig.module.Writes().size(), c.npulse ? 12u : 9u) << label << ": update runs";
    // Only a step in the main voltage moves held_setpoint, to the stepped text, not to the updated
    // one.
    if (c.field == main)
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
    // Each expected text is formed fresh from 5 + i / 100 with %g, so any stray digits from adding
    // 0.01 a hundred times would fail the match.
    std::snprintf(want, sizeof want, "%gV", 5 + i / 100.0);
    ASSERT_EQ(rig.panel.main_voltage.Text(), want);
  }
}

TEST(Stepping, OtherKeysDoNothing) {
  PanelRig rig;
  rig.panel.OnNPulseSelected();
  // A marker value that any write to held_setpoint would replace.
  rig.panel.held_setpoint = "x";
  rig.module.Clear();
  // None of these is an arrow or page key, so none may step, update or write.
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
