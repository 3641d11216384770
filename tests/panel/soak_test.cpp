// A seeded random run of the whole panel in virtual time: keys, typed texts,
// Update, box clicks, ESC/F1/F2/F3/F5, and the module plugged and unplugged.
// After every event and every driver session the invariants below must hold.
//
// HVPANEL_SOAK_SECONDS sets the virtual time (default one day; scripts/soak
// runs a whole day), HVPANEL_SOAK_SEED the seed.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <random>

#include "device/protocol/register_protocol.h"
#include "panel/voltage_text.h"
#include "tests/support/code_table.h"
#include "tests/support/panel_rig.h"

namespace hv {
namespace {

// Returns the default only when the variable is unset or empty; strtoll gives 0 for text that is
// not a number, so a non-numeric value means seed 0 or no run time rather than the default.
int64_t EnvNumber(const char* name, int64_t def) {
  const char* v = std::getenv(name);
  return v && *v ? std::strtoll(v, nullptr, 10) : def;
}

int Round(double q) {
  return static_cast<int>(std::nearbyint(q));
}

// The code the module must hold for volts on a channel: the module's scales
// written out here, and held to the hand-worked table below.
int ExpectedCode(bool npulse, int channel, double volts) {
  // Channel 0 spreads the profile's full scale over 4095 codes, e.g. 1355 V in n-pulse: 1355 /
  // (2019 / 4095) ≈ 2748.2, giving 2748. Channel 1 counts down from 4095 above a 2.53 V offset,
  // e.g. 100 V: (100 - 2.53) / (158.66 / 4095) ≈ 2515.7, giving 2516 and a code of 1579. All other
  // channels use a 2.5 V scale, so 2 V gives 3276.
  switch (channel) {
    case 0:
      return Round(volts / ((npulse ? 2019.0 : 10.053) / 4095));
    case 1:
      return 4095 - Round((volts - 2.53) / (158.66 / 4095));
    default:
      return Round(volts / (2.5 / 4095));
  }
}

// Ties the soak's own formulas to the fixed table before any random run relies on them to judge
// the module's codes.
TEST(Soak, ItsCodesAreTheHandWorkedOnes) {
  for (const test::CodeCase& c : test::kCodeCases)
    EXPECT_EQ(ExpectedCode(c.npulse, c.channel, LeadingNumber(c.text)), c.code) << c.text;
}

// Drives one PanelRig with a seeded stream of random events, checking the panel's state after each
// event and the recorded packets each time the driver closes a session.
class Soak {
 public:
  explicit Soak(uint64_t seed) : rng_(seed) {
    // Runs from inside whichever handler closes the session, while that session's requests are
    // still recorded; CheckSession then clears them for the next session.
    rig_.module.drv.on_close = [this] { CheckSession(); };
  }

  void Run(int64_t seconds, bool piezo) {
    // The setting is written before OnLoad so that it is already present when the panel loads.
    if (piezo) rig_.settings.Write("Module Type", "Piezo");
    ASSERT_TRUE(panel().OnLoad());
    CheckState("start-up");
    // While help is open, virtual time moves by up to 20 s, so timers can fire during help.
    rig_.host.while_help_open = [this] { rig_.clock.Advance(Pick(0, 20000)); };
    // The virtual clock counts milliseconds.
    const int64_t end = seconds * 1000;
    // An ASSERT inside CheckState only leaves CheckState, so HasFailure is what ends the loop at
    // the first broken invariant.
    while (rig_.clock.Now() < end && !::testing::Test::HasFailure()) {
      const std::string what = OneEvent();
      CheckState(what);
      ++events_;
    }
    std::printf("soak: %lld s virtual, %d events, %d full updates checked\n",
                static_cast<long long>(seconds), events_, updates_checked_);
    // More than 100 checked updates means the run really reached plugged update sessions, not just
    // polls.
    EXPECT_GT(updates_checked_, 100);
  }

 private:
  Panel& panel() { return rig_.panel; }
  // Both bounds are inclusive.
  int Pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }

  std::string RandomText() {
    static const char* const texts[] = {
        "0",   "5",      "50V",   "1355",   "2019",   "2500V",  "-40",    "12.5 kV",
        "abc", "",       "1e999", "-1e999", "&HFFFF", "0.001",  "99.99V", "161.19",
        "3.3", "10.053", "2.49V", "&O17",   " 7 7 ",  "1e-300",
    };
    // One text in four is a random whole number from -100 to 2500, with a V suffix half the time;
    // the rest come from the fixed list of edge cases.
    if (Pick(0, 3) == 0) return std::to_string(Pick(-100, 2500)) + (Pick(0, 1) ? "V" : "");
    return texts[Pick(0, static_cast<int>(std::size(texts)) - 1)];
  }

  TextBox& Field(int i) {
    // Index 0 is the main voltage, 1 the driver voltage, and any other the threshold.
    return i == 0 ? panel().main_voltage : i == 1 ? panel().driver_voltage : panel().threshold;
  }

  std::string OneEvent() {
    auto& f = panel();
    Key key;
    // Twenty equally likely cases: 0 to 4 (a quarter of all events) advance time, 18 and 19 fall
    // to the short-time default.
    switch (Pick(0, 19)) {
      case 0:
      case 1:
      case 2:
      case 3:
      case 4: {
        // One jump in four reaches up to 15 s, long enough to cross a whole 10 s sweep pause in
        // one event.
        int ms = Pick(0, 3) == 0 ? Pick(0, 15000) : Pick(0, 700);
        rig_.clock.Advance(ms);
        return "time " + std::to_string(ms);
      }
      case 5: {
        int i = Pick(0, 2);
        // Only a field a user could reach gets typed into.
        if (!Field(i).Enabled() || !Field(i).Shown()) return "nothing";
        Field(i).SetText(RandomText());
        return std::string("typed in ") + ControlName(Field(i).id());
      }
      case 6: {
        int i = Pick(0, 2);
        if (i == 0) f.OnMainVoltageLostFocus();
        if (i == 1) f.OnDriverVoltageLostFocus();
        if (i == 2) f.OnThresholdLostFocus();
        return std::string("focus left ") + ControlName(Field(i).id());
      }
      case 7:
      case 8: {
        static const Key keys[] = {Key::kUp, Key::kDown, Key::kPageUp, Key::kPageDown};
        key = keys[Pick(0, 3)];
        // When the threshold is shown, one step key in three goes to it; otherwise every one goes
        // to the main voltage.
        if (Pick(0, 2) == 0 && f.threshold.Shown())
          f.OnThresholdKeyDown(key);
        else
          f.OnMainVoltageKeyDown(key);
        return "step key " + std::to_string(static_cast<int>(key));
      }
      case 9:
        f.OnUpdate();
        return "Update";
      case 10:
      case 11: {
        // A box is toggled only when enabled and shown, as a click could be.
        CheckBox& box = Pick(0, 1) ? f.sweep : f.align;
        if (!box.Enabled() || !box.Shown()) return "nothing";
        box.SetValue(1 - box.Value());
        return "clicked " + std::string(ControlName(box.id()));
      }
      case 12:
        if (!f.keep_alives.Shown()) return "nothing";
        f.keep_alives.SetValue(1 - f.keep_alives.Value());
        return "clicked keep_alives";
      case 13:
      case 14: {
        // Escape is listed twice, so it is picked one time in three.
        static const Key keys[] = {Key::kEscape, Key::kF2,     Key::kF3,
                                   Key::kF5,     Key::kEscape, Key::kF1};
        key = keys[Pick(0, 5)];
        f.OnKeyDown(key);
        return "window key " + std::to_string(static_cast<int>(key));
      }
      case 15:
        rig_.module.Plug(!rig_.module.plugged);
        return rig_.module.plugged ? "plugged" : "unplugged";
      case 16:
        // One time in ten this case gives the module a serial from 1 to 3.
        if (Pick(0, 9)) return "nothing";
        rig_.module.module.set_serial(static_cast<uint32_t>(Pick(1, 3)));
        return "another module";
      case 17:
        // The run only ever switches into the n-pulse profile, never back to piezo.
        if (!f.npulse_option.Value() && Pick(0, 5) == 0) {
          f.npulse_option.SetValue(true);
          return "n-pulse profile";
        }
        return "nothing";
      default:
        rig_.clock.Advance(Pick(1, 250));
        return "short time";
    }
  }

  // After every event: the sequences never run at once, and a box is
  // checked exactly while its timer runs.
  void CheckState(const std::string& what) {
    auto& f = panel();
    ASSERT_FALSE(f.sweep.Value() && f.align.Value()) << "both boxes after " << what;
    ASSERT_FALSE(f.sweep_timer->Enabled() && f.align_timer->Enabled())
        << "both timers after " << what;
    ASSERT_EQ(f.sweep.Value() == 1, f.sweep_timer->Enabled()) << what;
    ASSERT_EQ(f.align.Value() == 1, f.align_timer->Enabled()) << what;
    // Every handler must have closed its session by the time it returns.
    ASSERT_EQ(rig_.session.state(), DeviceSession::State::kClosed)
        << "a session outlived its handler: " << what;
  }

  // At the end of every driver session: every word went to its channel in
  // the right order, and after an update the module holds what the panel's
  // texts say.
  void CheckSession() {
    auto& reqs = rig_.module.drv.requests;
    std::vector<int> channels;
    std::vector<std::pair<int, int>> writes;
    for (const auto& r : reqs) {
      ASSERT_EQ(r.in.size(), 8u);
      // Requests that are not writes, such as polls, are skipped.
      if (r.in[2] != kWriteCmd) continue;
      // Bit 6 of the high byte is bit 14 of the word.
      ASSERT_EQ(r.in[5] & 0x40, 0) << "a code spilled into bit 14";
      writes.emplace_back(r.in[4], r.in[5]);
    }
    // Each word is three writes: the high byte, the same with bit 7 raised, then the high byte
    // again.
    ASSERT_EQ(writes.size() % 3, 0u);
    for (size_t i = 0; i < writes.size(); i += 3) {
      const auto [lsb, msb] = writes[i];
      ASSERT_EQ(writes[i + 1], std::make_pair(lsb, msb + 128));
      ASSERT_EQ(writes[i + 2], std::make_pair(lsb, msb));
      // The channel sits in bits 4 and 5 of the high byte, e.g. 48 >> 4 = 3, 22 >> 4 = 1, 44 >> 4
      // = 2 (& 3 keeps 2).
      channels.push_back((msb >> 4) & 3);
    }
    reqs.clear();
    const bool npulse = panel().npulse_option.Value();
    const std::vector<int> update =
        npulse ? std::vector<int>{0, 1, 3, 2} : std::vector<int>{0, 1, 3};
    // Anything longer than one word must be a whole update, in the order 0, 1, 3 and, in n-pulse
    // only, then 2.
    if (channels.size() <= 1) return;  // a poll or a keep-alive word
    ASSERT_EQ(channels, update);
    // Unplugged, the writes did not reach the module, so its codes are not compared.
    if (!rig_.module.plugged) return;
    auto& f = panel();
    const auto& m = rig_.module.module;
    ASSERT_EQ(m.code(0), ExpectedCode(npulse, 0, LeadingNumber(f.main_voltage.Text())))
        << f.main_voltage.Text();
    ASSERT_EQ(m.code(1), ExpectedCode(npulse, 1, LeadingNumber(f.driver_voltage.Text())));
    // The keep-alives box value is written raw as channel 3's code.
    ASSERT_EQ(m.code(3), f.keep_alives.Value());
    if (npulse) {
      ASSERT_EQ(m.code(2), ExpectedCode(npulse, 2, LeadingNumber(f.threshold.Text())));
    }
    ++updates_checked_;
  }

  test::PanelRig rig_;
  std::mt19937_64 rng_;
  int events_ = 0;
  int updates_checked_ = 0;
};

TEST(Soak, ARandomRunStartingInTheNPulseProfile) {
  // The piezo run uses the next seed and half the time.
  Soak soak(static_cast<uint64_t>(EnvNumber("HVPANEL_SOAK_SEED", 20261212)));
  soak.Run(EnvNumber("HVPANEL_SOAK_SECONDS", 86400), false);
}

TEST(Soak, ARandomRunStartingInThePiezoProfile) {
  Soak soak(static_cast<uint64_t>(EnvNumber("HVPANEL_SOAK_SEED", 20261212)) + 1);
  soak.Run(EnvNumber("HVPANEL_SOAK_SECONDS", 86400) / 2, true);
}

}  // namespace
}  // namespace hv
