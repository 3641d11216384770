// Form_Load, Form_Unload and chkOnTop_Click against the settings store.
#include <gtest/gtest.h>

#include "settings/misc_functions.h"
#include "tests/support/panel_rig.h"

namespace hv {
namespace {

using test::PanelRig;

void Store(const char* name, const std::string& value) {
  ASSERT_EQ(MiscFunctions::WriteSetting(HKEY_CURRENT_USER, kSettingsKey, name, value), kTrue);
}

bool Stored(const char* name, std::string* value = nullptr) {
  std::string v;
  bool found = MiscFunctions::ReadSetting(HKEY_CURRENT_USER, kSettingsKey, name, v) == kTrue;
  if (value) *value = v;
  return found;
}

TEST(FormLoad, FirstStartWithoutSettings) {
  PanelRig rig;
  rig.host.window = {300, 450, 4275, 3180};
  ASSERT_TRUE(rig.form.Form_Load());
  EXPECT_TRUE(rig.host.shown);
  EXPECT_EQ(rig.host.window.top, 450);  // the system's position
  EXPECT_TRUE(rig.form.optNPulse.Value());
  EXPECT_EQ(rig.form.formPiezo.Caption(), "n-Pulse Selector");
  EXPECT_EQ(rig.form.chkOnTop.Value(), 0);
  EXPECT_TRUE(rig.host.topmost.empty());
  EXPECT_EQ(rig.form.txt3.ToolTip(), "0V to 2.5V");
  EXPECT_EQ(rig.form.lblVer.Caption(), "Rev:1.0.5");
  EXPECT_EQ(rig.form.lblSerNum.Caption(), "S/N: 263");  // the first poll, at once
  std::string type;
  EXPECT_TRUE(Stored("Module Type", &type));
  EXPECT_EQ(type, "n-Pulse");
  EXPECT_FALSE(Stored("Top"));
  EXPECT_FALSE(Stored("Keep Visible"));
  EXPECT_TRUE(rig.module.Writes().empty()) << "the n-pulse profile writes nothing";
}

TEST(FormLoad, ModuleTypeTable) {
  const std::pair<const char*, bool> cases[] = {
      {"Piezo", true},     {"PIEZO", true}, {"piezo", true},    {"Piezo ", false},
      {"FP Piezo", false}, {"", false},     {"n-Pulse", false}, {"xyz", false},
  };
  for (const auto& [stored, piezo] : cases) {
    PanelRig rig;
    Store("Module Type", stored);
    ASSERT_TRUE(rig.form.Form_Load());
    EXPECT_EQ(rig.form.optPiezo.Value(), piezo) << stored;
    EXPECT_EQ(rig.form.RangeMax, piezo ? 10.053 : 2019) << stored;
    // The piezo profile runs twice (selection change, then the direct call),
    // each with its update.
    EXPECT_EQ(rig.module.Writes().size(), piezo ? 18u : 0u) << stored;
  }
}

TEST(FormLoad, KeepVisibleTable) {
  const std::pair<const char*, bool> cases[] = {
      {"1", true},   {"1abc", true}, {" 1", true}, {"1.0", true},  {"2", false},
      {"-1", false}, {"0", false},   {"", false},  {"abc", false},
  };
  for (const auto& [stored, on] : cases) {
    PanelRig rig;
    Store("Keep Visible", stored);
    ASSERT_TRUE(rig.form.Form_Load());
    EXPECT_EQ(rig.form.chkOnTop.Value(), on ? 1 : 0) << stored;
    EXPECT_EQ(rig.host.topmost, on ? std::vector<bool>{true} : std::vector<bool>{}) << stored;
    std::string now;
    Stored("Keep Visible", &now);
    EXPECT_EQ(now, on ? "1" : stored) << "written back at once when checked";
  }
}

TEST(FormLoad, TheFourReadsShareOneText) {
  PanelRig rig;
  rig.host.window = {300, 450, 4275, 3180};
  Store("Top", "1440");
  // "Left" of a type that does not read as text: found, and the text the
  // previous read left (1440) is used for it.
  test::WriteFile(rig.env.user_file(),
                  test::ReadFile(rig.env.user_file()) + "\"Left\"=hex:01,02\n");
  ASSERT_TRUE(rig.form.Form_Load());
  EXPECT_EQ(rig.host.window.top, 1440);
  EXPECT_EQ(rig.host.window.left, 1440);
}

TEST(FormLoad, ASecondInstanceEndsBeforeAnything) {
  PanelRig rig;
  rig.host.another_instance = true;
  EXPECT_FALSE(rig.form.Form_Load());
  EXPECT_FALSE(rig.host.shown);
  EXPECT_FALSE(Stored("Module Type"));
  EXPECT_TRUE(rig.module.drv.requests.empty());
}

TEST(FormUnload, WritesThePositionAsShortText) {
  PanelRig rig;
  ASSERT_TRUE(rig.form.Form_Load());
  rig.host.window.top = -60;
  rig.host.window.left = 2880.25;
  rig.form.Form_Unload();
  std::string top, left;
  Stored("Top", &top);
  Stored("Left", &left);
  EXPECT_EQ(top, "-60");
  EXPECT_EQ(left, "2880.25");
}

TEST(OnTop, EachChangeIsStoredAndFocusesUpdate) {
  PanelRig rig;
  rig.form.chkOnTop.SetValue(1);
  std::string v;
  Stored("Keep Visible", &v);
  EXPECT_EQ(v, "1");
  EXPECT_EQ(rig.host.focus, std::vector<ControlId>{ControlId::cmdUpdate});
  rig.form.cmdUpdate.SetEnabled(false);
  rig.form.chkOnTop.SetValue(0);
  Stored("Keep Visible", &v);
  EXPECT_EQ(v, "0");
  EXPECT_EQ(rig.host.focus.size(), 1u) << "a disabled Update gets no focus";
  EXPECT_EQ(rig.host.topmost, (std::vector<bool>{true, false}));
}

}  // namespace
}  // namespace hv
