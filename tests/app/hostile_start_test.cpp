// The real hvpanel started as a careless or hostile surrounding would start
// it: with its standard descriptors closed, without a runtime folder of its
// own, with another user's lock where it would look for one, with a window
// system that isn't there.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <memory>

#include "sim/sim_process.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_env.h"
#include "xdesk/child.h"
#include "xdesk/panel_home.h"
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

int Closes(const sim::SimProcess& sim) {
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
  sim::SimProcess sim(HVMODULE_SIM_PATH, {4711, "npulse"});
  ASSERT_TRUE(sim.ok());
  xdesk::PanelHome home(sim.socket_path());
  std::unique_ptr<xdesk::XServer> x;
  std::vector<std::string> env = home.Environment("");
  if (on_x) {
    x = std::make_unique<xdesk::XServer>(home.dir());
    ASSERT_TRUE(x->ok()) << "no Xvfb";
    SetVar(env, "DISPLAY", x->display());
  } else {
    SetVar(env, "DISPLAY", std::nullopt);
    SetVar(env, "QT_QPA_PLATFORM", "offscreen");
  }
  xdesk::Child panel({HVPANEL_PATH}, env, xdesk::Child::Files{"", "", "", closed});
  ASSERT_TRUE(test::WaitFor([&] { return Closes(sim) > 0 || !panel.Running(); }, 30s));
  ASSERT_TRUE(panel.Running()) << xdesk::DescribeStatus(panel.status());
  const std::string fds = "/proc/" + std::to_string(panel.pid()) + "/fd/";
  for (int fd : closed) EXPECT_EQ(LinkOf(fds + std::to_string(fd)), "/dev/null") << "fd " << fd;

  sim.ClearTrace();
  ASSERT_EQ(sim.Control("fail 1"), "ok");
  // The refused poll, the one that finds the device again, and one more.
  const bool polled = test::WaitFor([&] { return Closes(sim) >= 3 || !panel.Running(); }, 30s);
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

}  // namespace
}  // namespace hv
