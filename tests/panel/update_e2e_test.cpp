// Update cycles through the socket backend to hvmodule-sim, read back from
// its trace; and the module unplugged before each packet in turn.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "panel/voltage_text.h"
#include "sim/sim_process.h"
#include "tests/support/panel_rig.h"

namespace hv {
namespace {

using sim::SimProcess;
using sim::TraceEvent;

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
  // The simulator's four codes, once they are want or the wait runs out.
  std::string CodesOnceThey(const std::string& want) {
    std::string codes;
    for (int i = 0; i < 1000; ++i) {
      codes = sim.Control("codes");
      if (codes == want) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return codes;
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
  SimPanel p;
  ASSERT_TRUE(p.sim.ok());
  p.panel.OnNPulseSelected();
  for (int k = 0; k < 12; ++k) {
    // Serve k packets, then unplug: the update goes on without hanging.
    ASSERT_EQ(p.sim.Control("unplug-after " + std::to_string(k)), "ok");
    p.panel.main_voltage.SetText(std::to_string(100 + k));
    p.panel.OnUpdate();
    // Gone, not stuck: no packet waited for an answer that could not come.
    EXPECT_NE(p.session.summary().first_failure.cause, DeviceCause::kTimeout) << k;
    EXPECT_EQ(p.session.summary().transfers, 12) << k;
    EXPECT_EQ(p.session.state(), DeviceSession::State::kClosed);
    EXPECT_EQ(p.panel.main_voltage.Text(), std::to_string(100 + k) + "V");
    EXPECT_EQ(p.panel.threshold.Text(), "2V");
    // Plugged back in, the next update writes all four words.
    ASSERT_EQ(p.sim.Control("plug"), "ok");
    p.panel.main_voltage.SetText(std::to_string(1000 + k));
    p.panel.driver_voltage.SetText(std::to_string(20 + k));
    p.panel.OnUpdate();
    const int main = static_cast<int>(std::nearbyint((1000.0 + k) / (2019.0 / 4095)));
    const int driver = 4095 - static_cast<int>(std::nearbyint((20.0 + k - 2.53) / (158.66 / 4095)));
    EXPECT_EQ(p.sim.Control("codes"),
              std::to_string(main) + " " + std::to_string(driver) + " 3276 1")
        << "after unplugging before packet " << k + 1;
  }
}

// Replies 150 ms late, beyond the 100 ms timeout, all through ESC: each
// packet fails on its own and the next goes over a new connection, so every
// packet still reaches the module and both supplies drop.
TEST(UpdateEndToEnd, EscThroughLateRepliesStillReachesTheModule) {
  SimPanel p;
  ASSERT_TRUE(p.sim.ok());
  p.panel.OnNPulseSelected();
  p.panel.OnUpdate();
  ASSERT_EQ(p.sim.Control("codes"), "2748 1579 3276 1");
  ASSERT_EQ(p.sim.Control("delay 150"), "ok");
  p.panel.OnKeyDown(Key::kEscape);
  EXPECT_EQ(p.panel.main_voltage.Text(), "0V");
  EXPECT_EQ(p.CodesOnceThey("0 3902 3276 1"), "0 3902 3276 1");
}

}  // namespace
}  // namespace hv
