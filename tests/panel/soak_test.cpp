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

#include "panel/voltage_text.h"
#include "settings/misc_functions.h"
#include "tests/support/panel_rig.h"

namespace hv {
namespace {

int64_t EnvNumber(const char* name, int64_t def) {
  const char* v = std::getenv(name);
  return v && *v ? std::strtoll(v, nullptr, 10) : def;
}

int Round(double q) {
  return static_cast<int>(std::nearbyint(q));
}

class Soak {
 public:
  explicit Soak(uint64_t seed) : rng_(seed) {
    rig_.module.drv.on_close = [this] { CheckSession(); };
  }

  void Run(int64_t seconds, bool piezo) {
    if (piezo) MiscFunctions::WriteSetting(HKEY_CURRENT_USER, kSettingsKey, "Module Type", "Piezo");
    ASSERT_TRUE(form().Form_Load());
    CheckState("start-up");
    rig_.host.while_help_open = [this] { rig_.clock.Advance(Pick(0, 20000)); };
    const int64_t end = seconds * 1000;
    while (rig_.clock.Now() < end && !::testing::Test::HasFailure()) {
      const std::string what = OneEvent();
      CheckState(what);
      ++events_;
    }
    std::printf("soak: %lld s virtual, %d events, %d full updates checked\n",
                static_cast<long long>(seconds), events_, updates_checked_);
    EXPECT_GT(updates_checked_, 100);
  }

 private:
  FormPiezo& form() { return rig_.form; }
  int Pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }

  std::string RandomText() {
    static const char* const texts[] = {
        "0",   "5",      "50V",   "1355",   "2019",   "2500V",  "-40",    "12.5 kV",
        "abc", "",       "1e999", "-1e999", "&HFFFF", "0.001",  "99.99V", "161.19",
        "3.3", "10.053", "2.49V", "&O17",   " 7 7 ",  "1e-300",
    };
    if (Pick(0, 3) == 0) return std::to_string(Pick(-100, 2500)) + (Pick(0, 1) ? "V" : "");
    return texts[Pick(0, static_cast<int>(std::size(texts)) - 1)];
  }

  TextBox& Field(int i) { return i == 0 ? form().txt1 : i == 1 ? form().txt2 : form().txt3; }

  std::string OneEvent() {
    auto& f = form();
    int16_t key;
    switch (Pick(0, 19)) {
      case 0:
      case 1:
      case 2:
      case 3:
      case 4: {
        int ms = Pick(0, 3) == 0 ? Pick(0, 15000) : Pick(0, 700);
        rig_.clock.Advance(ms);
        return "time " + std::to_string(ms);
      }
      case 5: {
        int i = Pick(0, 2);
        if (!Field(i).Enabled() || !Field(i).Shown()) return "nothing";
        Field(i).SetText(RandomText());
        return "typed in txt" + std::to_string(i + 1);
      }
      case 6: {
        int i = Pick(0, 2);
        if (i == 0) f.txt1_LostFocus();
        if (i == 1) f.txt2_LostFocus();
        if (i == 2) f.txt3_LostFocus();
        return "focus left txt" + std::to_string(i + 1);
      }
      case 7:
      case 8: {
        static const int16_t keys[] = {vbKeyUp, vbKeyDown, vbKeyPageUp, vbKeyPageDown};
        key = keys[Pick(0, 3)];
        if (Pick(0, 2) == 0 && f.txt3.Shown())
          f.txt3_KeyDown(key, 0);
        else
          f.txt1_KeyDown(key, 0);
        return "step key " + std::to_string(key);
      }
      case 9:
        f.cmdUpdate_Click();
        return "Update";
      case 10:
      case 11: {
        CheckBox& box = Pick(0, 1) ? f.chkSweep : f.chkAlign;
        if (!box.Enabled() || !box.Shown()) return "nothing";
        box.SetValue(1 - box.Value());
        return "clicked " + std::string(ControlName(box.id()));
      }
      case 12:
        if (!f.chkAlives.Shown()) return "nothing";
        f.chkAlives.SetValue(1 - f.chkAlives.Value());
        return "clicked chkAlives";
      case 13:
      case 14: {
        static const int16_t keys[] = {vbKeyEscape, vbKeyF2,     vbKeyF3,
                                       vbKeyF5,     vbKeyEscape, vbKeyF1};
        key = keys[Pick(0, 5)];
        f.Form_KeyDown(key, static_cast<int16_t>(Pick(0, 7)));
        return "form key " + std::to_string(key);
      }
      case 15:
        rig_.module.Plug(!rig_.module.plugged);
        return rig_.module.plugged ? "plugged" : "unplugged";
      case 16:
        if (Pick(0, 9)) return "nothing";
        rig_.module.module.set_serial(static_cast<uint32_t>(Pick(1, 3)));
        return "another module";
      case 17:
        if (!f.optNPulse.Value() && Pick(0, 5) == 0) {
          f.optNPulse.SetValue(true);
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
    auto& f = form();
    ASSERT_FALSE(f.chkSweep.Value() && f.chkAlign.Value()) << "both boxes after " << what;
    ASSERT_FALSE(f.tmrSweep->Enabled() && f.tmrAlign->Enabled()) << "both timers after " << what;
    ASSERT_EQ(f.chkSweep.Value() == 1, f.tmrSweep->Enabled()) << what;
    ASSERT_EQ(f.chkAlign.Value() == 1, f.tmrAlign->Enabled()) << what;
    ASSERT_EQ(rig_.usb.DeviceHandle(), 0) << "a session outlived its handler: " << what;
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
      if (r.in[2] != 10) continue;
      ASSERT_EQ(r.in[5] & 0x40, 0) << "a code spilled into bit 14";
      writes.emplace_back(r.in[4], r.in[5]);
    }
    ASSERT_EQ(writes.size() % 3, 0u);
    for (size_t i = 0; i < writes.size(); i += 3) {
      const auto [lsb, msb] = writes[i];
      ASSERT_EQ(writes[i + 1], std::make_pair(lsb, msb + 128));
      ASSERT_EQ(writes[i + 2], std::make_pair(lsb, msb));
      channels.push_back((msb >> 4) & 3);
    }
    reqs.clear();
    const bool npulse = form().optNPulse.Value();
    const std::vector<int> update =
        npulse ? std::vector<int>{0, 1, 3, 2} : std::vector<int>{0, 1, 3};
    if (channels.size() <= 1) return;  // a poll or a keep-alive word
    ASSERT_EQ(channels, update);
    if (!rig_.module.plugged) return;
    auto& f = form();
    const auto& m = rig_.module.module;
    const double v1 = LeadingNumber(f.txt1.Text());
    ASSERT_EQ(m.code(0), Round((v1 - f.RangeMin) / ((f.RangeMax - f.RangeMin) / 4095)))
        << f.txt1.Text();
    ASSERT_EQ(m.code(1), 4095 - Round((LeadingNumber(f.txt2.Text()) - 2.53) / (158.66 / 4095)));
    ASSERT_EQ(m.code(3), f.chkAlives.Value());
    if (npulse) {
      ASSERT_EQ(m.code(2), Round(LeadingNumber(f.txt3.Text()) / (2.5 / 4095)));
    }
    ++updates_checked_;
  }

  test::PanelRig rig_;
  std::mt19937_64 rng_;
  int events_ = 0;
  int updates_checked_ = 0;
};

TEST(Soak, ARandomRunStartingInTheNPulseProfile) {
  Soak soak(static_cast<uint64_t>(EnvNumber("HVPANEL_SOAK_SEED", 20261212)));
  soak.Run(EnvNumber("HVPANEL_SOAK_SECONDS", 86400), false);
}

TEST(Soak, ARandomRunStartingInThePiezoProfile) {
  Soak soak(static_cast<uint64_t>(EnvNumber("HVPANEL_SOAK_SEED", 20261212)) + 1);
  soak.Run(EnvNumber("HVPANEL_SOAK_SECONDS", 86400) / 2, true);
}

}  // namespace
}  // namespace hv
