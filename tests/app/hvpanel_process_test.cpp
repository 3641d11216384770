// The real programs: the command line of both, a second panel, the panel
// ended by a signal, and the window-system platform it picks.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <algorithm>

#include <filesystem>

#include "app/command_line.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_env.h"
#include "xdesk/module_watch.h"
#include "xdesk/panel_home.h"
#include "xdesk/sim_process.h"
#include "xdesk/x_desktop.h"

namespace hv {
namespace {

using namespace std::chrono_literals;
using test::EnvChanges;

// Private settings and runtime folders for one panel, its machine store
// naming a simulator's socket, and a stored position.
class PanelPlace {
 public:
  // The device name is written as the machine store's "DeviceName"; the tests that pass "" never
  // reach a device, and PrintDeviceTellsTheNameAndItsFile uses it for its empty-name row.
  explicit PanelPlace(const std::string& device) {
    const std::string xdg = dir_.path() + "/xdg/hvpanel", config = dir_.path() + "/config/hvpanel";
    std::filesystem::create_directories(xdg);
    std::filesystem::create_directories(config);
    std::filesystem::create_directories(runtime());
    // permissions replaces the mode by default, leaving exactly 0700: a runtime folder only its
    // owner may write, so the panel's lock is the runtime()/hvpanel.lock that HeldLock takes and
    // ASecondPanel expects.
    std::filesystem::permissions(runtime(), std::filesystem::perms::owner_all);
    test::WriteFile(xdg + "/machine.reg", xdesk::MachineStoreText(device));
    // Written back by the close as "1440" and "2880" if the window stands there.
    test::WriteFile(user_file(),
                    "REGEDIT4\n\n[HKEY_CURRENT_USER\\SOFTWARE\\Tarvik\\n-Pulse&Piezo]\n"
                    "\"Top\"=\"1440.0\"\n\"Left\"=\"2880.0\"\n");
  }
  std::string runtime() const { return dir_.path() + "/run"; }
  std::string machine_file() const { return dir_.path() + "/xdg/hvpanel/machine.reg"; }
  std::string user_file() const { return dir_.path() + "/config/hvpanel/user.reg"; }
  // The panel runs offscreen with Wayland unset; DISPLAY is left as inherited unless a caller
  // changes it with With.
  EnvChanges Env() const {
    return {{"XDG_CONFIG_HOME", dir_.path() + "/config"},
            {"XDG_CONFIG_DIRS", dir_.path() + "/xdg"},
            {"XDG_RUNTIME_DIR", runtime()},
            {"XDG_STATE_HOME", dir_.path() + "/state"},
            {"QT_QPA_PLATFORM", "offscreen"},
            {"WAYLAND_DISPLAY", std::nullopt},
            {"XDG_SESSION_TYPE", std::nullopt}};
  }

 private:
  test::TempDir dir_;
};

// Appends so the later changes win; for example With(wayland, {{"QT_QPA_PLATFORM", std::nullopt}})
// keeps the three Wayland changes and unsets the platform.
EnvChanges With(EnvChanges env, const EnvChanges& more) {
  env.insert(env.end(), more.begin(), more.end());  // a later change wins
  return env;
}

// Holds the panel's single-instance lock, as a running panel does.
class HeldLock {
 public:
  explicit HeldLock(const std::string& runtime) {
    // The same path the panel names in its "already running" line; mode 0600 as a file only its
    // owner uses.
    fd_ = ::open((runtime + "/hvpanel.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    // LOCK_NB keeps the test from blocking; held_ stays false if either the open or the flock
    // fails, which the callers assert on.
    held_ = fd_ >= 0 && ::flock(fd_, LOCK_EX | LOCK_NB) == 0;
  }
  ~HeldLock() {
    // Closing the descriptor releases the flock; the lock file itself is left in the runtime
    // folder.
    if (fd_ >= 0) ::close(fd_);
  }
  bool held() const { return held_; }

 private:
  int fd_ = -1;
  bool held_ = false;
};

// Every case must answer with the lock held by another and with no display to open, and none may
// touch the stored settings.
TEST(Programs, CommandLineAnswersWithoutADisplayAndBeforeTheInstanceCheck) {
  PanelPlace place("");
  const std::string stored = test::ReadFile(place.user_file());
  HeldLock lock(place.runtime());
  ASSERT_TRUE(lock.held());
  // No display, and Qt told to use X: a QApplication would abort.
  const EnvChanges env = With(
      place.Env(),
      {{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}, {"QT_QPA_PLATFORM", "xcb"}});
  // The expected help text comes from app::UsageText, so the cases follow its wording.
  const std::string usage = app::UsageText();
  const std::string panel = HVPANEL_PATH, sim = HVMODULE_SIM_PATH;
  struct Case {
    std::vector<std::string> argv;
    int code;
    std::string out, err;  // exact; "*" is the start of the text
  };
  // Help and version go to standard output with status 0; a wrong option or argument gives one
  // line on standard error, then the usage, with status 2.
  const Case cases[] = {
      {{panel, "--help"}, 0, usage, ""},
      {{panel, "-h"}, 0, usage, ""},
      {{panel, "--version"}, 0, "hvpanel " HVPANEL_VERSION "\n", ""},
      {{panel, "-v"}, 0, "hvpanel " HVPANEL_VERSION "\n", ""},
      {{panel, "--bogus"}, 2, "", "hvpanel: unknown option '--bogus'\n" + usage},
      {{panel, "--verbose"}, 2, "", "hvpanel: unknown option '--verbose'\n" + usage},
      {{panel, "-platform"}, 2, "", "hvpanel: option '-platform' needs a value\n" + usage},
      {{panel, "user.reg"}, 2, "", "hvpanel: unexpected argument 'user.reg'\n" + usage},
      {{sim, "--help"}, 0, "usage: hvmodule-sim --socket PATH --serial N*", ""},
      {{sim, "-h"}, 0, "usage: hvmodule-sim --socket PATH --serial N*", ""},
      {{sim, "--version"}, 0, "hvmodule-sim " HVPANEL_VERSION "\n", ""},
      {{sim, "--bogus", "x"}, 2, "", "usage: hvmodule-sim*"},
      {{sim}, 2, "", "usage: hvmodule-sim*"},
  };
  // A trailing "*" means a prefix match: "usage: hvmodule-sim*" accepts any text that begins with
  // "usage: hvmodule-sim"; rfind at position 0 is a starts-with test.
  auto matches = [](const std::string& got, const std::string& want) {
    if (!want.empty() && want.back() == '*')
      return got.rfind(want.substr(0, want.size() - 1), 0) == 0;
    return got == want;
  };
  for (const Case& c : cases) {
    std::string shown;
    // Only file names are shown, for example " hvpanel --bogus", to keep the failure messages
    // short.
    for (const std::string& a : c.argv) shown += " " + std::filesystem::path(a).filename().string();
    const test::RunResult r = test::Run(c.argv, env, 30s);
    EXPECT_TRUE(r.ExitedWith(c.code)) << shown << ": status " << r.status << "\n" << r.err;
    EXPECT_TRUE(matches(r.out, c.out)) << shown << " stdout:\n" << r.out;
    EXPECT_TRUE(matches(r.err, c.err)) << shown << " stderr:\n" << r.err;
  }
  // The settings file must be byte for byte as before all thirteen runs.
  EXPECT_EQ(test::ReadFile(place.user_file()), stored);
}

// --print-device says which device the panel would open and from which
// file, through the machine store's own reader, as scripts/run asks it; a
// name the panel cannot use gives the panel's own line and status 1.
TEST(Programs, PrintDeviceTellsTheNameAndItsFile) {
  struct Case {
    std::string stored;
    int code;
    std::string out_first_line;  // then "from " and the file
    std::string err;             // the start of the text
  };
  // The 300-byte name is over the 254-byte limit of a device name, so only the start of its line
  // is checked.
  const Case cases[] = {
      {"usb:0FC5:1222", 0, "usb:0FC5:1222", ""},
      {"/run/user/1000/module.sock", 0, "/run/user/1000/module.sock", ""},
      {"", 1, "", "hvpanel: no device configured: \"DeviceName\" is empty in "},
      {std::string(300, 'x'), 1, "", "hvpanel: no device configured: \"DeviceName\""},
  };
  for (const Case& c : cases) {
    // A new place per case, so each run reads only its own machine store.
    PanelPlace place(c.stored);
    const test::RunResult r =
        test::Run({HVPANEL_PATH, "--print-device"},
                  With(place.Env(), {{"DISPLAY", std::nullopt}, {"QT_QPA_PLATFORM", "xcb"}}), 30s);
    // Cut to 40 characters so the 300-byte row does not fill the failure message.
    const std::string shown = c.stored.substr(0, 40);
    EXPECT_TRUE(r.ExitedWith(c.code)) << shown << ": status " << r.status << "\n" << r.err;
    if (c.code == 0) {
      // Two lines: the name, then "from " and the machine store's path.
      EXPECT_EQ(r.out, c.out_first_line + "\nfrom " + place.machine_file() + "\n") << shown;
      EXPECT_EQ(r.err, "") << shown;
    } else {
      EXPECT_EQ(r.out, "") << shown;
      EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << shown << " stderr:\n" << r.err;
      // A refused name gives exactly one line on standard error.
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << "one line: " << r.err;
    }
  }
}

// The second panel ends with status 0 and one line that names the lock's path, and leaves the
// settings file as it was.
TEST(Programs, ASecondPanelSaysSoInOneLineAndEndsWithoutWriting) {
  PanelPlace place("");
  const std::string before = test::ReadFile(place.user_file());
  HeldLock lock(place.runtime());
  ASSERT_TRUE(lock.held());
  const test::RunResult r = test::Run({HVPANEL_PATH}, place.Env(), 30s);
  EXPECT_TRUE(r.ExitedWith(0)) << r.status << "\n" << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "hvpanel: a panel is already running (it holds " + place.runtime() +
                       "/hvpanel.lock); this one ends.\n");
  EXPECT_EQ(test::ReadFile(place.user_file()), before);
}

TEST(Programs, EachSignalClosesThePanelTheNormalWay) {
  // Each signal gets a fresh simulator and place, so no run sees the trace or the settings of
  // another.
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(sig));
    xdesk::SimProcess sim(HVMODULE_SIM_PATH, {4711, "npulse"});
    ASSERT_TRUE(sim.ok());
    PanelPlace place(sim.socket_path());
    test::ChildProcess panel({HVPANEL_PATH}, place.Env());
    xdesk::ModuleWatch watch(sim.trace_path());
    // The signal is sent only after the panel's first poll has shown in the trace.
    ASSERT_TRUE(watch.WaitPolled(0, 30s, [&] { return !panel.Running(); }));
    ASSERT_TRUE(panel.Running()) << panel.Outcome() << "\n" << panel.Stderr();
    // Right after a poll: the next one is two seconds away.
    const int64_t signalled = xdesk::NowUs();
    panel.Signal(sig);
    ASSERT_TRUE(panel.Wait(10s)) << "still running after the signal";
    EXPECT_TRUE(panel.ExitedWith(0)) << panel.Outcome() << "\n" << panel.Stderr();
    const std::string stored = test::ReadFile(place.user_file());
    // The stored "1440.0" comes back as "1440", which shows the close rewrote the position rather
    // than leaving the file alone.
    EXPECT_NE(stored.find("\"Top\"=\"1440\"\n"), std::string::npos) << stored;
    EXPECT_NE(stored.find("\"Left\"=\"2880\"\n"), std::string::npos) << stored;
    for (const sim::TraceEvent& e : sim.Trace())
      EXPECT_LT(e.t_us, signalled) << "the module heard from the panel after the signal";
  }
}

// The Qt platform plugin a process has loaded, from its memory map.
std::string LoadedPlatform(pid_t pid) {
  // The first of xcb, wayland and offscreen whose /platforms/libq library appears in the map wins;
  // "none" if no plugin is mapped.
  const std::string maps = test::ReadFile("/proc/" + std::to_string(pid) + "/maps");
  for (const char* p : {"xcb", "wayland", "offscreen"})
    if (maps.find(std::string("/platforms/libq") + p) != std::string::npos) return p;
  return "none";
}

TEST(Programs, AWaylandSessionRunsThePanelOnXWaylandUnlessThePlatformWasChosen) {
  test::TempDir logs;
  xdesk::XServer x(logs.path());
  ASSERT_TRUE(x.ok()) << "Xvfb did not start";
  // WAYLAND_DISPLAY names a display for which the test starts no compositor, while DISPLAY points
  // at the Xvfb just started.
  const EnvChanges wayland = {{"WAYLAND_DISPLAY", "hvpanel-test-no-compositor"},
                              {"XDG_SESSION_TYPE", "wayland"},
                              {"DISPLAY", x.display()}};
  struct Case {
    const char* name;
    EnvChanges env;
    std::vector<std::string> args;
    std::string platform;
  };
  // Only an explicit choice, by QT_QPA_PLATFORM or by -platform, may keep the panel off X; both a
  // Wayland and an X11 session without one must end on xcb.
  const Case cases[] = {
      {"Wayland session", With(wayland, {{"QT_QPA_PLATFORM", std::nullopt}}), {}, "xcb"},
      {"QT_QPA_PLATFORM chosen",
       With(wayland, {{"QT_QPA_PLATFORM", "offscreen"}}),
       {},
       "offscreen"},
      {"-platform chosen",
       With(wayland, {{"QT_QPA_PLATFORM", std::nullopt}}),
       {"-platform", "offscreen"},
       "offscreen"},
      {"X11 session",
       {{"QT_QPA_PLATFORM", std::nullopt}, {"XDG_SESSION_TYPE", "x11"}, {"DISPLAY", x.display()}},
       {},
       "xcb"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    xdesk::SimProcess sim(HVMODULE_SIM_PATH, {4711, "npulse"});
    ASSERT_TRUE(sim.ok());
    PanelPlace place(sim.socket_path());
    std::vector<std::string> argv = {HVPANEL_PATH};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    // c.env comes after place.Env, so the cases that unset QT_QPA_PLATFORM undo place's offscreen
    // choice.
    test::ChildProcess panel(argv, With(place.Env(), c.env));
    xdesk::ModuleWatch watch(sim.trace_path());
    ASSERT_TRUE(watch.WaitPolled(0, 30s, [&] { return !panel.Running(); }));
    ASSERT_TRUE(panel.Running()) << panel.Outcome() << "\n" << panel.Stderr();
    EXPECT_EQ(LoadedPlatform(panel.pid()), c.platform);
    panel.Signal(SIGTERM);
    ASSERT_TRUE(panel.Wait(10s));
    EXPECT_TRUE(panel.ExitedWith(0)) << panel.Outcome() << "\n" << panel.Stderr();
    // Wayland was never tried where X was preferred.
    if (c.platform == "xcb") {
      // On xcb, no word of Wayland may reach standard error.
      EXPECT_EQ(panel.Stderr().find("wayland"), std::string::npos) << panel.Stderr();
    }
  }
}

}  // namespace
}  // namespace hv
