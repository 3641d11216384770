// The real hvpanel started as a careless or hostile surrounding would start
// it: with its standard descriptors closed, without a runtime folder of its
// own, with another user's lock where it would look for one, with a window
// system that isn't there.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <tuple>

#include "base/unique_fd.h"

#include "tests/support/child_process.h"
#include "tests/support/temp_env.h"
#include "xdesk/child.h"
#include "xdesk/module_watch.h"
#include "xdesk/panel_home.h"
#include "xdesk/sim_process.h"
#include "xdesk/x_desktop.h"

namespace hv {
namespace {

using namespace std::chrono_literals;

// Sets NAME=value in an environment list, or removes NAME without a value.
void SetVar(std::vector<std::string>& env, const std::string& name,
            const std::optional<std::string>& value) {
  std::erase_if(env, [&](const std::string& v) { return v.starts_with(name + "="); });
  if (value) env.push_back(name + "=" + *value);
}

int Closes(const xdesk::SimProcess& sim) {
  int n = 0;
  for (const sim::TraceEvent& e : sim.Trace()) n += e.kind == sim::TraceEvent::kClose;
  return n;
}

std::string LinkOf(const std::string& path) {
  std::error_code ec;
  return std::filesystem::read_symlink(path, ec).string();
}

// Starts the panel with the given standard descriptors closed, on X or on
// the offscreen platform, and takes it through a refused request: the
// panel says so on standard error and, at the next poll, that the device is
// back. It must run on through both lines, polling, and end at SIGTERM the
// normal way.
void RunsThroughTwoDiagnosticLines(const std::vector<int>& closed, bool on_x) {
  xdesk::SimProcess sim(HVMODULE_SIM_PATH, {4711, "npulse"});
  ASSERT_TRUE(sim.ok());
  xdesk::PanelHome home(sim.socket_path());
  std::unique_ptr<xdesk::XServer> x;
  std::vector<std::string> env = home.Environment("");
  if (on_x) {
    // A server that resets when its last client leaves, as under xvfb-run:
    // the panel is its only client.
    x = std::make_unique<xdesk::XServer>(home.dir(), true);
    ASSERT_TRUE(x->ok()) << "no Xvfb";
    SetVar(env, "DISPLAY", x->display());
  } else {
    SetVar(env, "DISPLAY", std::nullopt);
    SetVar(env, "QT_QPA_PLATFORM", "offscreen");
  }
  xdesk::Child panel({HVPANEL_PATH}, env, xdesk::Child::Files{"", "", "", closed});
  xdesk::ModuleWatch watch(sim.trace_path());
  ASSERT_TRUE(watch.WaitPolled(0, 30s, [&] { return !panel.Running(); }));
  ASSERT_TRUE(panel.Running()) << xdesk::DescribeStatus(panel.status());
  const std::string fds = "/proc/" + std::to_string(panel.pid()) + "/fd/";
  for (int fd : closed) EXPECT_EQ(LinkOf(fds + std::to_string(fd)), "/dev/null") << "fd " << fd;

  sim.ClearTrace();
  ASSERT_EQ(sim.Control("fail 1"), "ok");
  // The refused poll, the one that finds the device again, and one more.
  const bool polled = xdesk::WaitUntil([&] { return Closes(sim) >= 3 || !panel.Running(); }, 30s);
  ASSERT_TRUE(panel.Running()) << "ended by its own diagnostic line: "
                               << xdesk::DescribeStatus(panel.status());
  ASSERT_TRUE(polled) << "the panel stopped polling after its diagnostic line";
  panel.Signal(SIGTERM);
  ASSERT_TRUE(panel.WaitExit(10s)) << "SIGTERM did not end the panel";
  EXPECT_EQ(xdesk::DescribeStatus(panel.status()), "exit 0");
  EXPECT_NE(home.UserValue("Top"), "");
}

TEST(ClosedDescriptors, WithoutStdoutAndStderrThePanelRunsOn) {
  RunsThroughTwoDiagnosticLines({1, 2}, false);
}

TEST(ClosedDescriptors, WithoutAnyOnXThePanelRunsOnAndEndsAtSigterm) {
  RunsThroughTwoDiagnosticLines({0, 1, 2}, true);
}

// A typo in the window system's options, or no display at all: one line
// and exit status 2, never Qt's abort and a core dump.
TEST(WindowSystem, AWrongPlatformOrDisplayEndsInOneLine) {
  test::TempDir dir;
  const std::string runtime = dir.path() + "/run";
  ASSERT_EQ(::mkdir(runtime.c_str(), 0700), 0);
  const test::EnvChanges place = {{"XDG_CONFIG_HOME", dir.path() + "/config"},
                                  {"XDG_CONFIG_DIRS", dir.path() + "/xdg"},
                                  {"XDG_RUNTIME_DIR", runtime},
                                  {"WAYLAND_DISPLAY", std::nullopt},
                                  {"XDG_SESSION_TYPE", std::nullopt},
                                  {"QT_QPA_PLATFORM", std::nullopt},
                                  {"DISPLAY", std::nullopt}};
  struct stat st;
  const bool display_999_free =
      ::stat("/tmp/.X11-unix/X999", &st) != 0 && ::stat("/tmp/.X999-lock", &st) != 0;
  struct Case {
    std::vector<std::string> args;
    test::EnvChanges env;
    std::string line;  // "*" at the end: the start of the line
  };
  const std::string no_platform = "hvpanel: cannot start the window system: no platform of ";
  std::vector<Case> cases = {
      {{"-platform", "bogus"}, {}, no_platform + "\"bogus\" could be started (available: *"},
      {{},
       {{"QT_QPA_PLATFORM", "bogus;offscreen2"}},
       no_platform + "\"bogus;offscreen2\" could be started (available: *"},
      {{},
       {},
       "hvpanel: no X display to open: DISPLAY is not set (run hvpanel in a desktop session, or "
       "give -display)"},
  };
  if (display_999_free) {
    cases.push_back({{"-display", ":999"},
                     {},
                     "hvpanel: cannot open the X display \":999\" (from -display): is an X server "
                     "running there, and may this user use it?"});
    cases.push_back({{"--platform", "xcb"},
                     {{"DISPLAY", ":999.0"}},
                     "hvpanel: cannot open the X display \":999.0\" (from DISPLAY): is an X server "
                     "running there, and may this user use it?"});
  }
  for (const Case& c : cases) {
    std::vector<std::string> argv = {HVPANEL_PATH};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    test::EnvChanges env = place;
    env.insert(env.end(), c.env.begin(), c.env.end());
    const test::RunResult r = test::Run(argv, env, 60s);
    SCOPED_TRACE(c.line);
    EXPECT_TRUE(r.ExitedWith(2)) << xdesk::DescribeStatus(r.status);
    EXPECT_EQ(r.out, "");
    if (c.line.ends_with('*')) {
      EXPECT_TRUE(r.err.starts_with(c.line.substr(0, c.line.size() - 1))) << r.err;
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
      EXPECT_TRUE(r.err.ends_with(")\n")) << r.err;
    } else {
      EXPECT_EQ(r.err, c.line + "\n");
    }
  }
  EXPECT_FALSE(std::filesystem::exists(dir.path() + "/config/hvpanel/user.reg"));
}

// The one-panel lock, with the panel run as a user of its own (the test
// plays the other users too, so it needs root).
constexpr uid_t kPanelUser = 54331, kOtherUser = 54332;

// A home folder of the panel's user, and a place for folders of others.
class UserHome {
 public:
  UserHome() {
    ::chmod(dir_.path().c_str(), 0755);
    Mkdir(home(), kPanelUser, 0755);
    Mkdir(dir_.path() + "/xdg", 0, 0755);
  }
  std::string home() const { return dir_.path() + "/home"; }
  std::string path(const std::string& name) const { return dir_.path() + "/" + name; }
  std::string cache_lock() const { return home() + "/.cache/hvpanel/hvpanel.lock"; }
  static void Mkdir(const std::string& dir, uid_t owner, mode_t mode) {
    ::mkdir(dir.c_str(), 0700);
    ::chown(dir.c_str(), owner, owner);
    ::chmod(dir.c_str(), mode);
  }
  // The panel as its user, with its HOME and runtime folder (none when empty).
  test::EnvChanges Env(const std::string& runtime) const {
    return {{"HOME", home()},
            {"XDG_RUNTIME_DIR", runtime.empty() ? std::nullopt : std::optional(runtime)},
            {"XDG_CACHE_HOME", std::nullopt},
            {"XDG_CONFIG_HOME", std::nullopt},
            {"XDG_CONFIG_DIRS", dir_.path() + "/xdg"},
            {"QT_QPA_PLATFORM", "offscreen"},
            {"DISPLAY", std::nullopt},
            {"WAYLAND_DISPLAY", std::nullopt},
            {"XDG_SESSION_TYPE", std::nullopt}};
  }
  std::vector<std::string> Argv() const {
    return {"setpriv",
            "--reuid=" + std::to_string(kPanelUser),
            "--regid=" + std::to_string(kPanelUser),
            "--clear-groups",
            "--",
            HVPANEL_PATH};
  }
  // Start-up is over once the profile has written "Module Type".
  bool StartedUp() const {
    return test::ReadFile(home() + "/.config/hvpanel/user.reg").find("\"Module Type\"") !=
           std::string::npos;
  }

 private:
  test::TempDir dir_;
};

// Another user's file, open and locked, as a running panel of theirs holds
// it; removed at the end.
class SquattedLock {
 public:
  explicit SquattedLock(const std::string& path) : path_(path) {
    fd_.Reset(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666));
    held_ = fd_ && ::fchown(fd_.get(), kOtherUser, kOtherUser) == 0 &&
            ::fchmod(fd_.get(), 0666) == 0 && ::flock(fd_.get(), LOCK_EX | LOCK_NB) == 0;
  }
  ~SquattedLock() { ::unlink(path_.c_str()); }
  bool held() const { return held_; }

 private:
  std::string path_;
  UniqueFd fd_;
  bool held_ = false;
};

bool LockedByAnother(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  return fd && ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
}

std::tuple<uid_t, mode_t> OwnerOf(const std::string& path) {
  struct stat st = {};
  ::stat(path.c_str(), &st);
  return {st.st_uid, st.st_mode & 07777};
}

// Without a runtime folder of its own (su, ssh, cron), or with one that
// others may write, the panel takes its lock in its own cache folder: a
// lock another user holds in a shared folder does not keep it from
// starting, and a second panel of the same user still ends at once.
TEST(OnePanelLock, NeverInAFolderThatOthersMayWrite) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to run the panel as other users";
  UserHome place;
  UserHome::Mkdir(place.path("shared"), 0, 01777);
  SquattedLock in_tmp("/tmp/hvpanel-" + std::to_string(kPanelUser) + ".lock");
  SquattedLock in_shared(place.path("shared") + "/hvpanel.lock");
  ASSERT_TRUE(in_tmp.held() && in_shared.held());
  for (const std::string& runtime : {std::string(), place.path("shared")}) {
    SCOPED_TRACE("XDG_RUNTIME_DIR=" + runtime);
    std::filesystem::remove(place.home() + "/.config/hvpanel/user.reg");
    test::ChildProcess panel(place.Argv(), place.Env(runtime));
    ASSERT_TRUE(xdesk::WaitUntil([&] { return place.StartedUp() || !panel.Running(); }, 30s));
    ASSERT_TRUE(panel.Running()) << panel.Outcome() << "\n" << panel.Stderr();
    EXPECT_TRUE(LockedByAnother(place.cache_lock()));
    EXPECT_EQ(OwnerOf(place.cache_lock()), std::make_tuple(kPanelUser, mode_t{0600}));
    EXPECT_EQ(OwnerOf(place.home() + "/.cache/hvpanel"), std::make_tuple(kPanelUser, mode_t{0700}));
    const test::RunResult second = test::Run(place.Argv(), place.Env(runtime), 30s);
    EXPECT_TRUE(second.ExitedWith(0));
    // (Qt may say what it thinks of the runtime folder first.)
    EXPECT_TRUE(second.err.ends_with("\nhvpanel: a panel is already running (it holds " +
                                     place.cache_lock() + "); this one ends.\n") ||
                second.err == "hvpanel: a panel is already running (it holds " +
                                  place.cache_lock() + "); this one ends.\n")
        << second.err;
    panel.Signal(SIGTERM);
    ASSERT_TRUE(panel.Wait(10s));
    EXPECT_TRUE(panel.ExitedWith(0)) << panel.Outcome();
    EXPECT_EQ(panel.Stderr().find("no safe place"), std::string::npos) << panel.Stderr();
  }
}

// Settings the panel may not write: one line on standard error for the
// writes of start-up and close, which all fail the same way.
TEST(SettingsNotSaved, AReadOnlyStoreIsToldOnce) {
  test::TempDir dir;
  UserHome::Mkdir(dir.path() + "/run", 0, 0700);
  const std::string file = dir.path() + "/config/hvpanel/user.reg";
  std::filesystem::create_directories(dir.path() + "/config/hvpanel");
  test::WriteFile(file, "REGEDIT4\n");
  ASSERT_EQ(::chmod(file.c_str(), 0444), 0);
  test::ChildProcess panel({HVPANEL_PATH}, {{"XDG_CONFIG_HOME", dir.path() + "/config"},
                                            {"XDG_CONFIG_DIRS", dir.path() + "/xdg"},
                                            {"XDG_RUNTIME_DIR", dir.path() + "/run"},
                                            {"HOME", dir.path()},
                                            {"QT_QPA_PLATFORM", "offscreen"},
                                            {"WAYLAND_DISPLAY", std::nullopt},
                                            {"XDG_SESSION_TYPE", std::nullopt}});
  const std::string line =
      "hvpanel: cannot save settings to ~/config/hvpanel/user.reg: the file is read-only\n";
  // Start-up writes "Module Type".
  ASSERT_TRUE(xdesk::WaitUntil(
      [&] { return panel.Stderr().find(line) != std::string::npos || !panel.Running(); }, 30s));
  ASSERT_TRUE(panel.Running()) << panel.Outcome() << "\n" << panel.Stderr();
  panel.Signal(SIGTERM);  // the close writes "Top" and "Left"
  ASSERT_TRUE(panel.Wait(10s));
  EXPECT_TRUE(panel.ExitedWith(0)) << panel.Outcome();
  const std::string err = panel.Stderr();
  EXPECT_EQ(err.find("cannot save settings"), err.rfind("cannot save settings")) << err;
  EXPECT_EQ(test::ReadFile(file), "REGEDIT4\n");
}

// Root with a user's HOME (su without -, sudo -E): the close writes the
// position, and user.reg and its lock stay the user's, as they were.
TEST(SettingsNotSaved, RootWithAUsersHomeLeavesTheUsersStoreTheirs) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  UserHome place;
  const std::string folder = place.home() + "/.config/hvpanel", file = folder + "/user.reg";
  UserHome::Mkdir(place.home() + "/.config", kPanelUser, 0700);
  UserHome::Mkdir(folder, kPanelUser, 0700);
  test::WriteFile(file,
                  "REGEDIT4\n\n[HKEY_CURRENT_USER\\SOFTWARE\\Tarvik\\n-Pulse&Piezo]\n"
                  "\"Module Type\"=\"Piezo\"\n");
  ASSERT_EQ(::chown(file.c_str(), kPanelUser, kPanelUser), 0);
  ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
  UserHome::Mkdir(place.path("run"), 0, 0700);
  test::ChildProcess panel({HVPANEL_PATH}, place.Env(place.path("run")));
  ASSERT_TRUE(xdesk::WaitUntil(
      [&] { return std::filesystem::exists(file + ".lock") || !panel.Running(); }, 30s));
  ASSERT_TRUE(panel.Running()) << panel.Outcome() << "\n" << panel.Stderr();
  panel.Signal(SIGTERM);
  ASSERT_TRUE(panel.Wait(10s));
  EXPECT_TRUE(panel.ExitedWith(0)) << panel.Outcome();
  const std::string text = test::ReadFile(file);
  EXPECT_NE(text.find("\"Top\"="), std::string::npos) << text;
  EXPECT_NE(text.find("\"Module Type\"=\"Piezo\""), std::string::npos) << text;
  EXPECT_EQ(OwnerOf(file), std::make_tuple(kPanelUser, mode_t{0640}));
  EXPECT_EQ(OwnerOf(file + ".lock"), std::make_tuple(kPanelUser, mode_t{0600}));
  EXPECT_EQ(panel.Stderr().find("cannot save"), std::string::npos) << panel.Stderr();
}

// With no safe place for the lock the panel says so in one line and runs.
TEST(OnePanelLock, NoSafePlaceIsSaidOnceAndThePanelRuns) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to run the panel as other users";
  UserHome place;
  // The cache folder is another user's: no folder of the panel's own in it.
  UserHome::Mkdir(place.home() + "/.cache", kOtherUser, 0755);
  test::ChildProcess panel(place.Argv(), place.Env(""));
  ASSERT_TRUE(xdesk::WaitUntil([&] { return place.StartedUp() || !panel.Running(); }, 30s));
  ASSERT_TRUE(panel.Running()) << panel.Outcome() << "\n" << panel.Stderr();
  const std::string line =
      "hvpanel: no safe place for the lock that keeps a second panel from starting (cannot make " +
      place.home() + "/.cache/hvpanel: Permission denied); this one runs without it.\n";
  ASSERT_TRUE(xdesk::WaitUntil([&] { return panel.Stderr().find(line) != std::string::npos; }, 10s))
      << panel.Stderr();
  panel.Signal(SIGTERM);
  ASSERT_TRUE(panel.Wait(10s));
  EXPECT_TRUE(panel.ExitedWith(0)) << panel.Outcome();
  const std::string err = panel.Stderr();
  EXPECT_EQ(err.find("no safe place"), err.rfind("no safe place")) << err;
}

}  // namespace
}  // namespace hv
