// hvpanel's command line and its choice of window-system platform, as tables.
#include <gtest/gtest.h>

#include <map>

#include "app/command_line.h"
#include "app/window_system.h"

namespace hv::app {
namespace {

using Action = CommandLine::Action;

// One row per argument list with the action and the error text expected; the platform and remote
// flags are checked only for rows whose action is kRun.
TEST(CommandLine, EachArgumentListHasOneOutcome) {
  struct Case {
    std::vector<std::string> args;
    Action action;
    std::string error;
    bool platform_chosen = false;
    bool remote = false;
  };
  // Rows with fewer fields leave platform_chosen and remote false.
  const Case cases[] = {
      {{}, Action::kRun, ""},
      {{"--remote"}, Action::kRun, "", false, true},
      {{"-platform", "xcb", "--remote"}, Action::kRun, "", true, true},
      {{"-remote"}, Action::kError, "unknown option '-remote'"},
      {{"--remote=1"}, Action::kError, "unknown option '--remote=1'"},
      {{"--help"}, Action::kHelp, ""},
      {{"-h"}, Action::kHelp, ""},
      {{"--version"}, Action::kVersion, ""},
      {{"-v"}, Action::kVersion, ""},
      // The first of help and version wins; arguments after it are not read.
      {{"--version", "--help"}, Action::kVersion, ""},
      {{"--help", "--bogus"}, Action::kHelp, ""},
      {{"-platform", "offscreen", "--help"}, Action::kHelp, ""},
      // Qt's platform options go on to Qt, with one or two dashes.
      {{"-platform", "xcb"}, Action::kRun, "", true},
      {{"--platform", "wayland"}, Action::kRun, "", true},
      {{"-display", ":1", "-platformtheme", "gtk3", "-platformpluginpath", "/p", "-plugin", "x"},
       Action::kRun,
       ""},
      {{"-session", "10abc"}, Action::kRun, ""},  // a session manager restoring the panel
      // A value is taken as it comes, as Qt takes it.
      {{"-platform", "--help"}, Action::kRun, "", true},
      // Everything else is an error, named in one line.
      {{"--bogus"}, Action::kError, "unknown option '--bogus'"},
      {{"-help"}, Action::kError, "unknown option '-help'"},
      {{"--help=1"}, Action::kError, "unknown option '--help=1'"},
      {{"-platform=xcb"}, Action::kError, "unknown option '-platform=xcb'"},
      {{"-style", "fusion"}, Action::kError, "unknown option '-style'"},
      {{"-reverse"}, Action::kError, "unknown option '-reverse'"},
      {{"-platform"}, Action::kError, "option '-platform' needs a value"},
      {{"-platform", "xcb", "--session"}, Action::kError, "option '--session' needs a value"},
      {{"file.reg"}, Action::kError, "unexpected argument 'file.reg'"},
      {{"-"}, Action::kError, "unexpected argument '-'"},
      {{"--"}, Action::kError, "unexpected argument '--'"},
      {{""}, Action::kError, "unexpected argument ''"},
      {{"-platform", "xcb", "extra"}, Action::kError, "unexpected argument 'extra'"},
  };
  for (const Case& c : cases) {
    std::string shown;
    // Each argument is bracketed so that an empty argument still shows in a failure message, as
    // "[]".
    for (const std::string& a : c.args) shown += "[" + a + "]";
    const CommandLine cl = ParseCommandLine(c.args);
    EXPECT_EQ(cl.action, c.action) << shown;
    EXPECT_EQ(cl.error, c.error) << shown;
    if (c.action == Action::kRun) {
      EXPECT_EQ(cl.platform_chosen, c.platform_chosen) << shown;
      EXPECT_EQ(cl.remote, c.remote) << shown;
    }
  }
}

// Every option the parser accepts must appear in the usage text.
TEST(CommandLine, UsageNamesEveryOptionTheParserTakes) {
  const std::string usage = UsageText();
  for (const char* option : {"--help", "--version", "--remote", "-platform", "-platformtheme",
                             "-platformpluginpath", "-plugin", "-display", "-session"})
    EXPECT_NE(usage.find(option), std::string::npos) << option;
  // HVPANEL_VERSION must be a string literal, joined to the other literals at compile time.
  EXPECT_EQ(VersionText(), "hvpanel " HVPANEL_VERSION "\n");
}

// The environment is given through a lookup function so that an unset variable (nullptr) differs
// from one set to the empty string.
TEST(CommandLine, PlatformPreferenceFollowsTheSessionAndTheUsersChoice) {
  using Env = std::map<std::string, std::string>;
  struct Case {
    Env env;
    bool platform_arg;
    std::optional<std::string> want;
  };
  // A wanted value of nullopt means no preference is returned; "xcb;wayland" is a list of
  // platforms in order, xcb first.
  const Case cases[] = {
      // A Wayland session: XWayland first, then Wayland itself.
      {{{"WAYLAND_DISPLAY", "wayland-0"}, {"DISPLAY", ":0"}}, false, "xcb;wayland"},
      {{{"XDG_SESSION_TYPE", "wayland"}}, false, "xcb;wayland"},
      {{{"WAYLAND_DISPLAY", "wayland-0"}, {"QT_QPA_PLATFORM", ""}}, false, "xcb;wayland"},
      // The user's choice stands.
      {{{"WAYLAND_DISPLAY", "wayland-0"}, {"QT_QPA_PLATFORM", "wayland"}}, false, std::nullopt},
      {{{"WAYLAND_DISPLAY", "wayland-0"}, {"QT_QPA_PLATFORM", "offscreen"}}, false, std::nullopt},
      {{{"WAYLAND_DISPLAY", "wayland-0"}}, true, std::nullopt},
      // X11, or no session at all: Qt's own choice.
      {{{"DISPLAY", ":0"}, {"XDG_SESSION_TYPE", "x11"}}, false, std::nullopt},
      {{{"WAYLAND_DISPLAY", ""}, {"XDG_SESSION_TYPE", "tty"}}, false, std::nullopt},
      {{}, false, std::nullopt},
  };
  for (const Case& c : cases) {
    CommandLine cl;
    cl.platform_chosen = c.platform_arg;
    // The pointer returned points into c.env, which lives as long as cases.
    auto lookup = [&c](const char* name) -> const char* {
      auto it = c.env.find(name);
      return it == c.env.end() ? nullptr : it->second.c_str();
    };
    std::string shown;
    for (const auto& [k, v] : c.env) shown += k + "=" + v + " ";
    EXPECT_EQ(PreferredPlatform(cl, lookup), c.want)
        << shown << (c.platform_arg ? "-platform" : "");
  }
}

// The platforms Qt will try, and so whether X's display is checked before:
// -platform over QT_QPA_PLATFORM over xcb, each without its options.
TEST(CommandLine, PlatformsToTryFollowQtsOrder) {
  struct Case {
    std::vector<std::string> args;
    const char* qt_qpa_platform;
    std::vector<std::string> want;
  };
  // -platform wins over QT_QPA_PLATFORM, the options after a colon are dropped (so
  // "wayland:foo=1;xcb" gives wayland, xcb), and an empty variable counts like an unset one.
  const Case cases[] = {
      {{}, nullptr, {"xcb"}},
      {{}, "", {"xcb"}},
      {{}, "offscreen", {"offscreen"}},
      {{}, "xcb;wayland", {"xcb", "wayland"}},
      {{"-platform", "wayland:foo=1;xcb"}, "offscreen", {"wayland", "xcb"}},
      {{"--platform", "offscreen"}, "xcb", {"offscreen"}},
      {{"-display", ":1"}, nullptr, {"xcb"}},
  };
  // ParseCommandLine is used rather than setting fields by hand, so parsing and the platform order
  // are tested together.
  for (const Case& c : cases) {
    const CommandLine cl = ParseCommandLine(c.args);
    const char* v = c.qt_qpa_platform;
    // Only QT_QPA_PLATFORM has a value; every other name reads as unset.
    auto env = [v](const char* name) {
      return std::string(name) == "QT_QPA_PLATFORM" ? v : nullptr;
    };
    EXPECT_EQ(PlatformsToTry(cl, env), c.want) << (v ? v : "(unset)");
  }
  // The value of -display is kept as given; without the option, display stays empty.
  EXPECT_EQ(ParseCommandLine({"-display", ":7"}).display, ":7");
  EXPECT_EQ(ParseCommandLine({}).display, std::nullopt);
}

}  // namespace
}  // namespace hv::app
