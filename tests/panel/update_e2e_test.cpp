// Update cycles through the socket backend to hvmodule-sim, read back from
// its trace; and the module unplugged before each packet in turn.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <thread>

#include "panel/voltage_text.h"
#include "tests/support/panel_rig.h"
#include "xdesk/sim_process.h"

namespace hv {
namespace {

using sim::TraceEvent;
using xdesk::SimProcess;

struct SimPanel {
  SimPanel()
      : session([this] { return sim.socket_path(); }), panel(session, clock, host, settings) {}
  // The latched (channel, code) pairs in the trace, waiting for the
  // simulator to write the last expected one.
  std::vector<std::pair<int, int>> Latches(size_t expected) {
    std::vector<std::pair<int, int>> out;
    for (int i = 0; i < 200; ++i) {
      out.clear();
      for (const TraceEvent& e : sim.Trace())
        if (e.kind == TraceEvent::kLatch) out.emplace_back(e.channel, e.code);
      if (out.size() >= expected) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return out;
  }
  // The answer to a control command, once it is want or the wait runs out.
  std::string ControlOnce(const std::string& command, const std::string& want) {
    std::string answer;
    for (int i = 0; i < 1000; ++i) {
      answer = sim.Control(command);
      if (answer == want) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return answer;
  }
  SimProcess sim{HVMODULE_SIM_PATH, {4711, "npulse"}};
  DeviceSession session;
  VirtualClock clock;
  test::RecordingHost host;
  MemorySettings settings;
  Panel panel;
};

TEST(UpdateEndToEnd, TheSimulatorLatchesWhatThePanelShows) {
  SimPanel p;
  ASSERT_TRUE(p.sim.ok());
  p.panel.OnNPulseSelected();
  p.panel.OnUpdate();
  p.panel.main_voltage.SetText("1500");
  p.panel.driver_voltage.SetText("55.5V");
  p.panel.threshold.SetText("1.25");
  p.panel.keep_alives.SetValue(0);  // one keep-alive word of its own
  p.panel.OnUpdate();
  const std::vector<std::pair<int, int>> want = {
      {0, 2748}, {1, 1579}, {3, 1}, {2, 3276},  // first update
      {3, 0},                                   // OnKeepAlivesClick
      {0, 3042}, {1, 2728}, {3, 0}, {2, 2048},  // second update
  };
  EXPECT_EQ(p.Latches(want.size()), want);
  EXPECT_EQ(p.panel.main_voltage.Text(), "1500V");
  EXPECT_EQ(p.sim.Control("codes"), "3042 2728 2048 0");
  // One session per handler: open and close around each. The simulator
  // notes a close when it sees the connection end, a moment later.
  int opens = 0, closes = 0;
  for (int i = 0; i < 200 && closes < 3; ++i) {
    if (i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    opens = closes = 0;
    for (const TraceEvent& e : p.sim.Trace()) {
      opens += e.kind == TraceEvent::kOpen;
      closes += e.kind == TraceEvent::kClose;
    }
  }
  EXPECT_EQ(opens, 3);
  EXPECT_EQ(closes, 3);
}

TEST(UpdateEndToEnd, UnpluggedBeforeEachPacketInTurn) {
  // The codes of 1000 V + k on the main scale and of 20 V + k on the
  // driver's.
  const int main_codes[12] = {2028, 2030, 2032, 2034, 2036, 2038,
                              2040, 2042, 2044, 2046, 2049, 2051};
  const int driver_codes[12] = {3644, 3618, 3592, 3567, 3541, 3515,
                                3489, 3463, 3438, 3412, 3386, 3360};
  SimPanel p;
  ASSERT_TRUE(p.sim.ok());
  p.panel.OnNPulseSelected();
  for (int k = 0; k < 12; ++k) {
    // Serve k packets, then unplug: the update goes on without hanging.
    ASSERT_EQ(p.sim.Control("unplug-after " + std::to_string(k)), "ok");
    p.panel.main_voltage.SetText(std::to_string(100 + k));
    p.panel.OnUpdate();
    // The k packets before the unplug went through, and every one after it
    // failed: the module went away, and the session let it go.
    EXPECT_EQ(p.session.summary().transfers, 12) << k;
    EXPECT_EQ(p.session.summary().failed, 12 - k) << k;
    EXPECT_EQ(p.session.state(), DeviceSession::State::kClosed);
    EXPECT_EQ(p.panel.main_voltage.Text(), std::to_string(100 + k) + "V");
    EXPECT_EQ(p.panel.threshold.Text(), "2V");
    // Plugged back in, the next update writes all four words.
    ASSERT_EQ(p.sim.Control("plug"), "ok");
    p.panel.main_voltage.SetText(std::to_string(1000 + k));
    p.panel.driver_voltage.SetText(std::to_string(20 + k));
    p.panel.OnUpdate();
    EXPECT_EQ(p.sim.Control("codes"),
              std::to_string(main_codes[k]) + " " + std::to_string(driver_codes[k]) + " 3276 1")
        << "after unplugging before packet " << k + 1;
  }
}

// The simulator's faults during ESC, with the window showing 0V and 10V
// throughout: the packets after a failed one are still sent (replies 150 ms
// late, beyond the 100 ms timeout, fail one by one, each next one going
// over a new connection, so that all of them still reach the module); what
// did not reach it is written again at the next poll that finds the module
// answering, and then the stop is done.
TEST(UpdateEndToEnd, EscThroughTheSimulatorsFaultsReachesTheModuleByTheNextPoll) {
  struct Row {
    const char* fault;            // before ESC
    const char* after;            // once ESC is done, before the poll
    const char* codes_after_esc;  // what the module holds then
    const char* packets;          // how many packets it has received by then
  };
  const Row rows[] = {
      {"fail 2", "", "2748 3902 3276 1", "24"},  // the main voltage's strobe refused
      {"unplug-after 4", "plug", "0 1579 3276 1", "16"},
      {"delay 150", "delay 0", "0 3902 3276 1", "24"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.fault);
    SimPanel p;
    ASSERT_TRUE(p.sim.ok());
    p.panel.OnNPulseSelected();
    p.panel.OnUpdate();
    ASSERT_EQ(p.sim.Control("codes"), "2748 1579 3276 1");
    ASSERT_EQ(p.sim.Control(row.fault), "ok");
    p.panel.OnKeyDown(Key::kEscape);
    EXPECT_EQ(p.panel.main_voltage.Text(), "0V");
    EXPECT_EQ(p.panel.driver_voltage.Text(), "10V");
    EXPECT_EQ(p.ControlOnce("codes", row.codes_after_esc), row.codes_after_esc);
    EXPECT_TRUE(p.panel.stop_pending());
    if (*row.after) {
      ASSERT_EQ(p.sim.Control(row.after), "ok");
    }
    EXPECT_EQ(p.ControlOnce("count", row.packets), row.packets);
    p.panel.OnPollTick();
    EXPECT_EQ(p.panel.serial_label.Caption(), "S/N: 4711");
    EXPECT_EQ(p.sim.Control("codes"), "0 3902 3276 1");
    EXPECT_FALSE(p.panel.stop_pending());
  }
}

// The simulator stopped (SIGSTOP) when ESC comes, and going on a while
// later, as a module behind a stuck chip would: the stop neither hangs nor
// gives up; once the simulator answers again, a poll writes it again and
// the module ends at 0 V and 10 V.
TEST(UpdateEndToEnd, EscWhileTheSimulatorIsStoppedReachesItWhenItGoesOn) {
  SimPanel p;
  ASSERT_TRUE(p.sim.ok());
  p.panel.OnNPulseSelected();
  p.panel.OnUpdate();
  ASSERT_EQ(p.sim.Control("codes"), "2748 1579 3276 1");
  ASSERT_EQ(::kill(p.sim.pid(), SIGSTOP), 0);
  struct GoOn {
    pid_t pid;
    ~GoOn() { ::kill(pid, SIGCONT); }
  } go_on{p.sim.pid()};
  p.panel.OnKeyDown(Key::kEscape);
  EXPECT_EQ(p.panel.main_voltage.Text(), "0V");
  EXPECT_TRUE(p.panel.stop_pending());
  p.panel.OnPollTick();  // finds nothing while it is stopped
  EXPECT_TRUE(p.panel.stop_pending());
  ASSERT_EQ(::kill(p.sim.pid(), SIGCONT), 0);
  // The simulator first works through the connections that waited for it;
  // until then a poll finds it busy.
  for (int i = 0; i < 500 && p.panel.stop_pending(); ++i) {
    p.panel.OnPollTick();
    if (p.panel.stop_pending()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_FALSE(p.panel.stop_pending());
  EXPECT_EQ(p.sim.Control("codes"), "0 3902 3276 1");
}

}  // namespace
}  // namespace hv
