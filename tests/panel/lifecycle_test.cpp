// Start-up, shutdown and the always-visible box, against the panel's settings.
#include <gtest/gtest.h>

#include <functional>

#include "panel/version.h"
#include "tests/support/panel_rig.h"

namespace hv {
namespace {

using test::PanelRig;

TEST(StartUp, FirstStartWithoutSettings) {
  PanelRig rig;
  rig.host.window = {300, 450, 4275, 3180};
  ASSERT_TRUE(rig.panel.OnLoad());
  EXPECT_TRUE(rig.host.shown);
  EXPECT_EQ(rig.host.window.top, 450);  // the system's position
  EXPECT_TRUE(rig.panel.npulse_option.Value());
  EXPECT_EQ(rig.panel.window.Caption(), "n-Pulse Selector");
  EXPECT_EQ(rig.panel.always_visible.Value(), 0);
  EXPECT_TRUE(rig.host.topmost.empty());
  EXPECT_EQ(rig.panel.threshold.ToolTip(), "0V to 2.5V");
  EXPECT_EQ(rig.panel.version_label.Caption(), "Rev:" HVPANEL_VERSION);
  EXPECT_EQ(rig.panel.serial_label.Caption(), "S/N: 263");  // the first poll, at once
  EXPECT_EQ(rig.settings.Stored("Module Type"), "n-Pulse");
  EXPECT_EQ(rig.settings.Stored("Top"), std::nullopt);
  EXPECT_EQ(rig.settings.Stored("Keep Visible"), std::nullopt);
  EXPECT_TRUE(rig.module.Writes().empty()) << "the n-pulse profile writes nothing";
}

TEST(StartUp, ModuleTypeTable) {
  const std::pair<const char*, bool> cases[] = {
      {"Piezo", true},     {"PIEZO", true}, {"piezo", true},    {"Piezo ", false},
      {"FP Piezo", false}, {"", false},     {"n-Pulse", false}, {"xyz", false},
  };
  for (const auto& [stored, piezo] : cases) {
    PanelRig rig;
    rig.settings.Write("Module Type", stored);
    ASSERT_TRUE(rig.panel.OnLoad());
    EXPECT_EQ(rig.panel.piezo_option.Value(), piezo) << stored;
    EXPECT_EQ(rig.panel.range_max, piezo ? 10.053 : 2019) << stored;
    // The piezo profile runs twice (selection change, then the direct call),
    // each with its update.
    EXPECT_EQ(rig.module.Writes().size(), piezo ? 18u : 0u) << stored;
  }
}

TEST(StartUp, KeepVisibleTable) {
  const std::pair<const char*, bool> cases[] = {
      {"1", true},   {"1abc", true}, {" 1", true}, {"1.0", true},  {"2", false},
      {"-1", false}, {"0", false},   {"", false},  {"abc", false},
  };
  for (const auto& [stored, on] : cases) {
    PanelRig rig;
    rig.settings.Write("Keep Visible", stored);
    ASSERT_TRUE(rig.panel.OnLoad());
    EXPECT_EQ(rig.panel.always_visible.Value(), on ? 1 : 0) << stored;
    EXPECT_EQ(rig.host.topmost, on ? std::vector<bool>{true} : std::vector<bool>{}) << stored;
    EXPECT_EQ(rig.settings.Stored("Keep Visible"), on ? "1" : stored)
        << "written back at once when checked";
  }
}

TEST(StartUp, TheFourReadsShareOneText) {
  PanelRig rig;
  rig.host.window = {300, 450, 4275, 3180};
  rig.settings.Write("Top", "1440");
  // "Left" of a type that does not read as text: found, and the text the
  // previous read left (1440) is used for it.
  rig.settings.StoreNotText("Left");
  ASSERT_TRUE(rig.panel.OnLoad());
  EXPECT_EQ(rig.host.window.top, 1440);
  EXPECT_EQ(rig.host.window.left, 1440);
}

// The window's wait for its frame runs an event loop that delivers timer
// ticks (here: 2.5 s of them). Start-up still runs before any other
// handler: its own poll is the first, and the poll's timer counts from the
// end of start-up.
TEST(StartUp, NoPollRunsBeforeStartUpEnds) {
  for (const bool plugged : {true, false}) {
    PanelRig rig;
    rig.module.Plug(plugged);
    size_t sessions_while_showing = 0;
    rig.host.while_showing = [&] {
      rig.clock.Advance(2500);
      sessions_while_showing = rig.module.drv.opened.size();
    };
    ASSERT_TRUE(rig.panel.OnLoad());
    EXPECT_EQ(sessions_while_showing, 0u) << plugged;
    EXPECT_EQ(rig.module.drv.opened.size(), 1u) << "start-up's own poll, and nothing else";
    EXPECT_EQ(rig.panel.miss_count, plugged ? 0 : 1);
    const int64_t ended = rig.clock.Now();
    rig.clock.AdvanceTo(ended + 1999);
    EXPECT_EQ(rig.module.drv.opened.size(), 1u);
    rig.clock.AdvanceTo(ended + 2000);
    EXPECT_EQ(rig.module.drv.opened.size(), 2u) << "the next poll, 2 s after start-up";
  }
}

TEST(StartUp, ASecondInstanceEndsBeforeAnything) {
  PanelRig rig;
  rig.host.another_instance = true;
  EXPECT_FALSE(rig.panel.OnLoad());
  EXPECT_FALSE(rig.host.shown);
  EXPECT_EQ(rig.settings.writes, 0);
  EXPECT_TRUE(rig.module.drv.requests.empty());
}

TEST(Close, WritesThePositionAsShortText) {
  PanelRig rig;
  ASSERT_TRUE(rig.panel.OnLoad());
  rig.host.window.top = -60;
  rig.host.window.left = 2880.25;
  rig.panel.OnUnload();
  EXPECT_EQ(rig.settings.Stored("Top"), "-60");
  EXPECT_EQ(rig.settings.Stored("Left"), "2880.25");
}

TEST(OnTop, EachChangeIsStoredAndFocusesUpdate) {
  PanelRig rig;
  rig.panel.always_visible.SetValue(1);
  EXPECT_EQ(rig.settings.Stored("Keep Visible"), "1");
  EXPECT_EQ(rig.host.focus, std::vector<ControlId>{ControlId::update_button});
  rig.panel.update_button.SetEnabled(false);
  rig.panel.always_visible.SetValue(0);
  EXPECT_EQ(rig.settings.Stored("Keep Visible"), "0");
  EXPECT_EQ(rig.host.focus.size(), 1u) << "a disabled Update gets no focus";
  EXPECT_EQ(rig.host.topmost, (std::vector<bool>{true, false}));
}

// Every handler that writes settings marks its writes as one handler's, so
// that the store can bound their waits together; handlers run from another
// handler join it.
TEST(SettingsWrites, EachHandlersWritesBelongToThatOneHandler) {
  struct Row {
    const char* label;
    std::function<void(PanelRig&)> before;  // set-up, not counted
    std::function<void(PanelRig&)> handler;
    size_t writes;
  };
  const Row rows[] = {
      {"load, n-pulse, keep visible", [](PanelRig& r) { r.settings.values["Keep Visible"] = "1"; },
       [](PanelRig& r) { r.panel.OnLoad(); }, 2},
      {"load, piezo", [](PanelRig& r) { r.settings.values["Module Type"] = "piezo"; },
       [](PanelRig& r) { r.panel.OnLoad(); }, 2},  // the profile is applied twice
      {"unload", nullptr, [](PanelRig& r) { r.panel.OnUnload(); }, 2},
      {"always visible", nullptr, [](PanelRig& r) { r.panel.always_visible.SetValue(1); }, 1},
      {"piezo selected", nullptr, [](PanelRig& r) { r.panel.piezo_option.SetValue(true); }, 1},
      {"n-pulse selected", [](PanelRig& r) { r.panel.piezo_option.SetValue(true); },
       [](PanelRig& r) { r.panel.npulse_option.SetValue(true); }, 1},
  };
  for (const Row& row : rows) {
    PanelRig rig;
    if (row.before) row.before(rig);
    const int handlers = rig.settings.handlers;
    const auto& seen = rig.settings.write_handlers;
    const auto first = static_cast<std::ptrdiff_t>(seen.size());
    row.handler(rig);
    EXPECT_EQ(rig.settings.handlers, handlers + 1) << row.label;
    EXPECT_EQ(std::vector<int>(seen.begin() + first, seen.end()),
              std::vector<int>(row.writes, handlers + 1))
        << row.label;
  }
}

}  // namespace
}  // namespace hv
