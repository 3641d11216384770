// What a program may ask of the panel, without the bus, in virtual time:
// refused input writes nothing, the operator hold lets a program stop but
// not raise, and every request runs the operator's own handler.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "automation/requests.h"
#include "tests/support/panel_rig.h"

namespace hv::automation {
namespace {

// Every request below carries this source. The last test checks that a write record's source
// equals it field for field.
const ActionSource kProgram{Actor::kProgram, ":1.7", "pid 7 python3"};

// An n-pulse panel whose module has answered once; requests run directly.
struct RequestRig : test::PanelRig {
  // Selects the n-pulse profile and runs one poll tick, so the module has answered and the
  // sequence boxes are enabled. It then clears the module's recorded writes, so each test counts
  // only its own.
  RequestRig() {
    panel.npulse_option.SetValue(true);
    panel.OnNPulseSelected();
    panel.OnPollTick();
    module.Clear();
  }
  // Runs a key inside an operator SourceScope named by KeyName. That is how the panel tells the
  // operator's keys from a program's; an operator ESC sets the hold, while a program's stop does
  // not.
  void OperatorKey(Key key) {
    Panel::SourceScope source(panel, {Actor::kOperator, KeyName(key), {}});
    panel.OnKeyDown(key);
  }
  // The runner calls each handler at once on this thread, so a request's writes and texts can be
  // checked as soon as it returns.
  Requests requests{panel, [](const std::function<void()>& h) { h(); }};
};

TEST(Requests, BadInputIsRefusedByNameAndWritesNothing) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* field;
    double volts;
    Refusal refusal;
  };
  // Out-of-range values give kInvalidValue: 10000.5 is refused while 10000 is clamped in the next
  // test, so the limit lies between them. Names are case-sensitive, so "MAIN" is unknown. "fine"
  // exists only in the piezo profile, so it is kNotAvailable, not kUnknownName.
  const Case cases[] = {
      {"main", std::nan(""), Refusal::kInvalidValue},
      {"main", inf, Refusal::kInvalidValue},
      {"main", -inf, Refusal::kInvalidValue},
      {"main", 1e300, Refusal::kInvalidValue},
      {"main", 10000.5, Refusal::kInvalidValue},
      {"driver", -5, Refusal::kInvalidValue},
      {"threshold", -0.01, Refusal::kInvalidValue},
      {"grid", 100, Refusal::kUnknownName},
      {"", 100, Refusal::kUnknownName},
      {"MAIN", 100, Refusal::kUnknownName},
      {"fine", 5, Refusal::kNotAvailable},  // a field of the piezo profile
  };
  // A fresh rig per case; "1355V" is the field's text after the rig's setup, and it must survive a
  // refused request.
  for (const Case& c : cases) {
    RequestRig rig;
    const Outcome o = rig.requests.SetVoltage(kProgram, c.field, c.volts);
    EXPECT_EQ(o.refusal, c.refusal) << c.field << " " << c.volts;
    EXPECT_FALSE(o.message.empty());
    EXPECT_TRUE(rig.module.Writes().empty()) << c.field << " " << c.volts;
    EXPECT_EQ(rig.panel.main_voltage.Text(), "1355V");
  }
  RequestRig rig;
  // Step directions and profile names are checked by name as well; "Piezo" is unknown here, while
  // "piezo" is accepted later.
  EXPECT_EQ(rig.requests.Step(kProgram, "main", "left").refusal, Refusal::kUnknownName);
  EXPECT_EQ(rig.requests.SelectProfile(kProgram, "Piezo").refusal, Refusal::kUnknownName);
  EXPECT_TRUE(rig.module.Writes().empty());
}

// The reply reports the clamped voltage, not the requested one. Main 3000 gives 2019 at code 4095,
// and 1500 gives code 3042. Driver 150 gives 100, and 2 gives 10, at code 3902 (higher for the
// lower voltage). Threshold 9 gives 2.5.
TEST(Requests, TheReplyIsTheVoltageWrittenAfterTheClamps) {
  struct Case {
    const char* field;
    double volts, written;
    int channel, code;
  };
  const Case cases[] = {
      {"main", 3000, 2019, 0, 4095},  {"main", 1500, 1500, 0, 3042}, {"main", -0.0, 0, 0, 0},
      {"driver", 150, 100, 1, 1579},  {"driver", 2, 10, 1, 3902},    {"threshold", 9, 2.5, 2, 4095},
      {"main", 10000, 2019, 0, 4095},
  };
  for (const Case& c : cases) {
    RequestRig rig;
    const Outcome o = rig.requests.SetVoltage(kProgram, c.field, c.volts);
    ASSERT_TRUE(o.ok()) << o.message;
    EXPECT_EQ(o.written, c.written) << c.field << " " << c.volts;
    EXPECT_EQ(rig.panel.last_codes[static_cast<size_t>(c.channel)], c.code);
    // Every accepted set writes twelve entries, whatever value results from the clamp.
    EXPECT_EQ(rig.module.Writes().size(), 12u);
  }
  RequestRig rig;
  // -0.0 is written as a plain 0 and the field shows "0V".
  EXPECT_EQ(rig.requests.SetVoltage(kProgram, "main", -0.0).written, 0);
  EXPECT_EQ(rig.panel.main_voltage.Text(), "0V");
}

// Each request sends the module byte for byte what the operator's action
// sends, from the same state.
TEST(Requests, EachRequestWritesWhatItsKeyWrites) {
  struct Case {
    const char* name;
    std::function<Outcome(Requests&)> request;
    std::function<void(RequestRig&)> operator_action;
  };
  // Builds an operator action that presses k through OperatorKey.
  auto key = [](Key k) { return [k](RequestRig& r) { r.OperatorKey(k); }; };
  const Case cases[] = {
      {"set main 1500", [](Requests& q) { return q.SetVoltage(kProgram, "main", 1500); },
       [](RequestRig& r) {
         // The operator's route for a set is to type the text and then run OnUpdate.
         r.panel.main_voltage.SetText("1500");
         r.panel.OnUpdate();
       }},
      {"update", [](Requests& q) { return q.Update(kProgram); },
       [](RequestRig& r) { r.panel.OnUpdate(); }},
      {"stop", [](Requests& q) { return q.EmergencyStop(kProgram); }, key(Key::kEscape)},
      {"sweep on", [](Requests& q) { return q.SetSweep(kProgram, true); }, key(Key::kF2)},
      {"align on", [](Requests& q) { return q.SetAlign(kProgram, true); }, key(Key::kF3)},
      {"keepalive off", [](Requests& q) { return q.SetKeepAlive(kProgram, false); },
       [](RequestRig& r) { r.panel.keep_alives.SetValue(0); }},
      {"step main pageup", [](Requests& q) { return q.Step(kProgram, "main", "pageup"); },
       [](RequestRig& r) { r.panel.OnMainVoltageKeyDown(Key::kPageUp); }},
      {"step threshold down", [](Requests& q) { return q.Step(kProgram, "threshold", "down"); },
       [](RequestRig& r) { r.panel.OnThresholdKeyDown(Key::kDown); }},
      {"step driver up", [](Requests& q) { return q.Step(kProgram, "driver", "up"); },
       [](RequestRig& r) { r.panel.OnDriverVoltageKeyDown(Key::kUp); }},
  };
  // Two rigs in the same state: the program's writes must equal the operator's, must not be empty,
  // and must leave no hold, even for the stop.
  for (const Case& c : cases) {
    RequestRig by_program, by_operator;
    ASSERT_TRUE(c.request(by_program.requests).ok()) << c.name;
    c.operator_action(by_operator);
    EXPECT_EQ(by_program.module.Writes(), by_operator.module.Writes()) << c.name;
    EXPECT_FALSE(by_program.module.Writes().empty()) << c.name;
    EXPECT_FALSE(by_program.panel.operator_hold()) << c.name;
  }
}

TEST(Requests, DuringTheOperatorHoldOnlyStopsAreTaken) {
  RequestRig rig;
  // The operator's ESC sets the hold that the requests below run into.
  rig.OperatorKey(Key::kEscape);
  ASSERT_TRUE(rig.panel.operator_hold());
  rig.module.Clear();
  Requests& q = rig.requests;
  // The initializers run in the listed order. For keepalive, the comma operator runs "off" (taken,
  // since it stops something) and stores only the refused "on".
  const std::pair<const char*, Outcome> refused[] = {
      {"set", q.SetVoltage(kProgram, "main", 100)},
      {"step", q.Step(kProgram, "main", "down")},
      {"update", q.Update(kProgram)},
      {"restore", q.Restore(kProgram)},
      {"sweep on", q.SetSweep(kProgram, true)},
      {"align on", q.SetAlign(kProgram, true)},
      {"keepalive off then on", (q.SetKeepAlive(kProgram, false), q.SetKeepAlive(kProgram, true))},
      {"piezo", q.SelectProfile(kProgram, "piezo")},
  };
  for (const auto& [name, o] : refused) EXPECT_EQ(o.refusal, Refusal::kOperatorHold) << name;
  // Keep Alives off was taken: one keep-alive word, nothing else.
  EXPECT_EQ(rig.module.Writes(), (std::vector<std::pair<int, int>>{{0, 48}, {0, 176}, {0, 48}}));
  // A stop and a Sweep that is switched off only lower the output, so both are taken during the
  // hold.
  EXPECT_TRUE(q.EmergencyStop(kProgram).ok());
  EXPECT_TRUE(q.SetSweep(kProgram, false).ok());
  EXPECT_TRUE(rig.panel.operator_hold()) << "a program's stop neither sets nor ends the hold";
  // The operator's Update ends it; the program's set goes through.
  {
    // Only an Update from the operator ends the hold; the program's Update was refused above.
    Panel::SourceScope source(rig.panel, {Actor::kOperator, "Update", {}});
    rig.panel.OnUpdate();
  }
  const Outcome set = q.SetVoltage(kProgram, "main", 100);
  EXPECT_TRUE(set.ok()) << set.message;
  // Main at 100 V gives code 203.
  EXPECT_EQ(rig.panel.last_codes[0], 203);
}

TEST(Requests, AProgramsStopDuringSweepBringsTheMainVoltageToZero) {
  RequestRig rig;
  ASSERT_TRUE(rig.requests.SetSweep(kProgram, true).ok());
  // Adds 11100 ms of virtual time: the first 100 ms interval, a 10000 ms pause, then five 200 ms
  // steps that bring main to 250 V.
  rig.clock.Advance(100 + 10000 + 200 * 5);  // the first pause, then five ramp steps
  ASSERT_EQ(rig.panel.main_voltage.Text(), "250V");
  ASSERT_TRUE(rig.requests.EmergencyStop(kProgram).ok());
  // Main drops to code 0, and the driver goes to code 3902, the code of its 10 V floor in the
  // clamp table.
  EXPECT_EQ(rig.panel.last_codes[0], 0);
  EXPECT_EQ(rig.panel.last_codes[1], 3902);
  EXPECT_EQ(rig.panel.sweep.Value(), 0);
  // Another 5000 ms brings no ramp step, because the stop cleared Sweep.
  rig.clock.Advance(5000);
  EXPECT_EQ(rig.panel.last_codes[0], 0) << "Sweep stays stopped";
}

TEST(Requests, SequencesFollowTheWindowsRuleForTheirBoxes) {
  RequestRig rig;
  ASSERT_TRUE(rig.requests.SetAlign(kProgram, true).ok());
  EXPECT_EQ(rig.requests.SetSweep(kProgram, true).refusal, Refusal::kNotAvailable)
      << "Sweep's box is disabled while Align runs";
  // Switching to piezo clears Align and hides it, and it makes the threshold field unavailable.
  ASSERT_TRUE(rig.requests.SelectProfile(kProgram, "piezo").ok());
  EXPECT_EQ(rig.panel.align.Value(), 0);
  EXPECT_EQ(rig.requests.SetAlign(kProgram, true).refusal, Refusal::kNotAvailable)
      << "hidden in the piezo profile";
  EXPECT_EQ(rig.requests.SetVoltage(kProgram, "threshold", 1).refusal, Refusal::kNotAvailable);
  const Outcome fine = rig.requests.SetVoltage(kProgram, "fine", 20);
  ASSERT_TRUE(fine.ok());
  // The fine field clamps a request of 20 to 10.053, and that clamped value is the reply.
  EXPECT_EQ(fine.written, 10.053);
  // A plain PanelRig skips RequestRig's poll, so its boxes are still disabled.
  test::PanelRig fresh;  // before any poll, the boxes are disabled
  Requests q(fresh.panel, [](const std::function<void()>& h) { h(); });
  EXPECT_EQ(q.SetSweep(kProgram, true).refusal, Refusal::kNotAvailable);
}

TEST(Requests, EachHandlerRunsInTheProgramsScopeThroughTheRunner) {
  RequestRig rig;
  int runs = 0;
  // Counts the runner's calls: one request must pass through it exactly once.
  Requests q(rig.panel, [&](const std::function<void()>& h) {
    ++runs;
    h();
  });
  struct Seen : ActivityObserver {
    std::vector<WriteRecord> records;
    void OnWritten(const WriteRecord& r) override { records.push_back(r); }
  } seen;
  rig.panel.AddObserver(&seen);
  ASSERT_TRUE(q.SetVoltage(kProgram, "main", 700).ok());
  EXPECT_EQ(runs, 1);
  ASSERT_EQ(seen.records.size(), 1u);
  // The record's source is kProgram, so the handler ran inside the program's scope.
  EXPECT_EQ(seen.records[0].source, kProgram);
  EXPECT_EQ(rig.panel.source(), ActionSource{}) << "the scope ends with the handler";
  // Detached because seen is destroyed before the rig, and the panel must not keep a pointer to
  // it.
  rig.panel.RemoveObserver(&seen);
}

}  // namespace
}  // namespace hv::automation
