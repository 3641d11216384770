// What the panel tells its observers: every write session with who acted,
// what it did, the codes and how the session went; the module coming and
// going.
#include <gtest/gtest.h>

#include "tests/support/panel_rig.h"

namespace hv {
namespace {

using test::PanelRig;

// Keeps each kind of callback in its own list and also in one shared order. That order lets a test
// check how writes, lifecycle events and presence reports interleave.
struct Recorder : ActivityObserver {
  std::vector<WriteRecord> writes;
  std::vector<std::pair<uint32_t, std::string>> presence;
  std::vector<LifecycleRecord> lifecycle;
  // What was heard, in order: "start", "write profile", "presence", "close".
  std::vector<std::string> order;
  void OnWritten(const WriteRecord& r) override {
    writes.push_back(r);
    order.push_back("write " + r.action);
  }
  void OnLifecycle(const LifecycleRecord& r) override {
    lifecycle.push_back(r);
    order.push_back(r.event);
  }
  void OnPresence(uint32_t serial, const std::string& label) override {
    presence.emplace_back(serial, label);
    order.push_back("presence");
  }
};

// OnLoad runs before the recorder is added, so start-up records are never heard. Tests that need
// them add a Recorder to a plain PanelRig before OnLoad.
struct ActivityRig : PanelRig {
  ActivityRig() {
    panel.OnLoad();
    panel.AddObserver(&recorder);
  }
  Recorder recorder;
};

// SourceScope sets the panel's action source for the block only. The one record of the ESC session
// carries that source, the texts, the codes and a session of 12 transfers with no failure.
TEST(Activity, EscIsOneRecordWithTheKeyTheTextsAndTheCodes) {
  ActivityRig rig;
  {
    Panel::SourceScope source(rig.panel, {Actor::kOperator, "ESC", {}});
    rig.panel.OnKeyDown(Key::kEscape);
  }
  ASSERT_EQ(rig.recorder.writes.size(), 1u);
  const WriteRecord& r = rig.recorder.writes[0];
  EXPECT_EQ(r.source, (ActionSource{Actor::kOperator, "ESC", {}}));
  EXPECT_EQ(r.action, "emergency stop");
  EXPECT_EQ(r.main_voltage, "0V");
  EXPECT_EQ(r.driver_voltage, "10V");
  EXPECT_EQ(r.threshold, "2V");  // after validation
  EXPECT_EQ(r.keep_alive, 1);
  EXPECT_EQ(r.codes[0], 0);
  EXPECT_EQ(r.codes[1], 3902);
  EXPECT_EQ(r.codes[2], 3276);
  EXPECT_EQ(r.codes[3], 1);
  EXPECT_TRUE(r.session.ok());
  EXPECT_EQ(r.session.transfers, 12);
  EXPECT_EQ(rig.panel.last_codes[0], 0);
  // After the handler the source is the one before it.
  EXPECT_EQ(rig.panel.source(), ActionSource{});
}

// Setting Sweep writes its own "sweep on" record. After the clock steps, the last record is a tick
// whose source is the timer named "Sweep".
TEST(Activity, TicksAndNestedSessionsNameTheirOwnAction) {
  ActivityRig rig;
  rig.panel.sweep.SetValue(1);
  rig.clock.Advance(100);  // the first tick ends the design-time interval
  rig.clock.Advance(10000);
  rig.clock.Advance(200);  // the first step
  ASSERT_GE(rig.recorder.writes.size(), 3u);
  EXPECT_EQ(rig.recorder.writes[0].action, "sweep on");
  const WriteRecord& step = rig.recorder.writes.back();
  EXPECT_EQ(step.action, "sweep tick");
  EXPECT_EQ(step.source.actor, Actor::kTimer);
  EXPECT_EQ(step.source.name, "Sweep");

  rig.recorder.writes.clear();
  // With Sweep running, ESC gives two records in order: Sweep's own "sweep off" session, then the
  // stop.
  rig.panel.OnKeyDown(Key::kEscape);
  // ESC stops Sweep through its box (a session of its own), then writes.
  ASSERT_EQ(rig.recorder.writes.size(), 2u);
  EXPECT_EQ(rig.recorder.writes[0].action, "sweep off");
  EXPECT_EQ(rig.recorder.writes[1].action, "emergency stop");

  rig.recorder.writes.clear();
  // Changing keep-alives writes one session of 3 transfers. Its codes[3] is 0 and codes[0] is left
  // unset.
  rig.panel.keep_alives.SetValue(0);
  ASSERT_EQ(rig.recorder.writes.size(), 1u);
  EXPECT_EQ(rig.recorder.writes[0].action, "keep-alive");
  EXPECT_EQ(rig.recorder.writes[0].codes[3], 0);
  EXPECT_FALSE(rig.recorder.writes[0].codes[0].has_value());
  EXPECT_EQ(rig.recorder.writes[0].session.transfers, 3);
}

// With the module unplugged, OnUpdate still reports one record: the session never opened, all 12
// transfers failed, and the first failure is a missing socket.
TEST(Activity, AFailedSessionCountsItsFailuresAndThePollReportsPresence) {
  ActivityRig rig;
  rig.module.Plug(false);
  rig.panel.OnUpdate();
  ASSERT_EQ(rig.recorder.writes.size(), 1u);
  const SessionSummary& s = rig.recorder.writes[0].session;
  EXPECT_FALSE(s.opened);
  EXPECT_EQ(s.transfers, 12);
  EXPECT_EQ(s.failed, 12);
  EXPECT_EQ(s.first_failure.cause, DeviceCause::kNoSocket);

  // Seven polls give one presence report, so only a change is reported. Plugging the module back
  // in reports serial 263.
  for (int i = 0; i < 7; ++i) rig.panel.OnPollTick();
  ASSERT_EQ(rig.recorder.presence.size(), 1u);
  EXPECT_EQ(rig.recorder.presence[0], std::make_pair(0u, std::string("No USB")));
  rig.module.Plug(true);
  rig.panel.OnPollTick();
  ASSERT_EQ(rig.recorder.presence.size(), 2u);
  EXPECT_EQ(rig.recorder.presence[1], std::make_pair(263u, std::string("S/N: 263")));
  rig.panel.OnPollTick();  // no change, no report
  EXPECT_EQ(rig.recorder.presence.size(), 2u);
}

// Each profile gets a fresh rig, with the recorder added before OnLoad so start is heard first.
// Only Piezo writes at start-up, so only Piezo's close record has codes[0] set. The close record
// copies the panel's texts and last codes.
TEST(Activity, StartComesBeforeTheProfilesWriteAndCloseTellsWhatTheModuleKeeps) {
  for (const char* profile : {"Piezo", "n-Pulse"}) {
    SCOPED_TRACE(profile);
    PanelRig rig;
    Recorder recorder;
    rig.settings.values["Module Type"] = profile;
    rig.panel.AddObserver(&recorder);
    ASSERT_TRUE(rig.panel.OnLoad());
    const bool piezo = std::string(profile) == "Piezo";
    // The piezo profile writes at start-up; both end with the first poll.
    const std::vector<std::string> start =
        piezo ? std::vector<std::string>{"start", "write profile", "write profile", "presence"}
              : std::vector<std::string>{"start", "presence"};
    EXPECT_EQ(recorder.order, start);
    ASSERT_FALSE(recorder.lifecycle.empty());
    const LifecycleRecord& s = recorder.lifecycle[0];
    EXPECT_EQ(s.source, (ActionSource{Actor::kStartup, "start-up", {}}));
    EXPECT_EQ(s.version, "Rev:" HVPANEL_VERSION);
    EXPECT_EQ(s.profile, profile);
    EXPECT_FALSE(s.codes[0].has_value());

    rig.panel.OnUnload();
    ASSERT_EQ(recorder.lifecycle.size(), 2u);
    const LifecycleRecord& c = recorder.lifecycle[1];
    EXPECT_EQ(c.event, "close");
    EXPECT_EQ(c.source, (ActionSource{Actor::kStartup, "close", {}}));
    EXPECT_EQ(c.profile, profile);
    EXPECT_EQ(c.main_voltage, rig.panel.main_voltage.Text());
    EXPECT_EQ(c.codes, rig.panel.last_codes);
    EXPECT_EQ(c.codes[0].has_value(), piezo);
  }
}

// A stop written again is the poll's session, named as such, with the texts
// and codes of the stop.
TEST(Activity, AStopWrittenAgainIsThePollsSession) {
  // ESC is pressed while the module is unplugged. After the module is plugged back in and the
  // clock advances by 2000, exactly one write is heard: the poll's repeat of the stop, with the
  // stop's texts and codes.
  ActivityRig rig;
  rig.module.Plug(false);
  {
    Panel::SourceScope source(rig.panel, {Actor::kOperator, "ESC", {}});
    rig.panel.OnKeyDown(Key::kEscape);
  }
  rig.module.Plug(true);
  rig.recorder.writes.clear();
  rig.clock.Advance(2000);
  ASSERT_EQ(rig.recorder.writes.size(), 1u);
  const WriteRecord& r = rig.recorder.writes[0];
  EXPECT_EQ(r.source, (ActionSource{Actor::kPoll, "poll", {}}));
  EXPECT_EQ(r.action, "emergency stop again");
  EXPECT_EQ(r.main_voltage, "0V");
  EXPECT_EQ(r.driver_voltage, "10V");
  EXPECT_EQ(r.codes[0], 0);
  EXPECT_EQ(r.codes[1], 3902);
  EXPECT_TRUE(r.session.ok());
}

}  // namespace
}  // namespace hv
