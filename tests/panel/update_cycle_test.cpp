// The update cycle and the focus-loss validation, packet by packet.
#include <gtest/gtest.h>

#include "device/protocol/register_protocol.h"
#include "panel/voltage_text.h"
#include "tests/support/code_table.h"
#include "tests/support/panel_rig.h"

namespace hv {
namespace {

using test::PanelRig;
using Writes = std::vector<std::pair<int, int>>;

// The three writes of one latched word.
Writes Word(int lsb, int msb) {
  // The high byte, then the same with bit 7 raised, then the high byte again.
  return {{lsb, msb}, {lsb, msb + 128}, {lsb, msb}};
}
Writes Join(std::initializer_list<Writes> words) {
  Writes all;
  for (const auto& w : words) all.insert(all.end(), w.begin(), w.end());
  return all;
}

TEST(UpdateCycle, NPulseWritesFourWordsInOneSession) {
  PanelRig rig;
  rig.panel.OnNPulseSelected();
  // Clearing after the profile is selected leaves only OnUpdate's packets recorded.
  rig.module.Clear();
  rig.panel.OnUpdate();
  // Codes are the high byte's low nibble times 256 plus the low byte: 10 * 256 + 188 = 2748, 6 *
  // 256 + 43 = 1579, 12 * 256 + 204 = 3276, and channel 3 gets 1.
  EXPECT_EQ(rig.module.Writes(), Join({Word(188, 10), Word(43, 22), Word(1, 48), Word(204, 44)}));
  for (const auto& r : rig.module.drv.requests) {
    ASSERT_EQ(r.in.size(), 8u);
    // Every packet is eight bytes with the same fixed header and two zero trailing bytes.
    EXPECT_EQ(r.in[0], 8);
    EXPECT_EQ(r.in[1], 18);
    EXPECT_EQ(r.in[2], kWriteCmd);
    EXPECT_EQ(r.in[3], kMinorCmd);
    EXPECT_EQ(r.in[6], 0);
    EXPECT_EQ(r.in[7], 0);
  }
  // One open and one close: all four words go out in one session.
  EXPECT_EQ(rig.module.drv.opened.size(), 1u);
  EXPECT_EQ(rig.module.drv.closes, 1);
  EXPECT_EQ(rig.session.state(), DeviceSession::State::kClosed);
  EXPECT_EQ(rig.panel.main_voltage.Text(), "1355V");
  EXPECT_EQ(rig.panel.driver_voltage.Text(), "100V");
  EXPECT_EQ(rig.panel.threshold.Text(), "2V");
  EXPECT_EQ(rig.module.module.code(0), 2748);
  EXPECT_EQ(rig.module.module.code(1), 1579);
  EXPECT_EQ(rig.module.module.code(2), 1 * 256 * 12 + 204);
  EXPECT_EQ(rig.module.module.code(3), 1);
}

TEST(UpdateCycle, PiezoWritesThreeWordsAndLeavesTheThreshold) {
  PanelRig rig;
  rig.panel.npulse_option.SetValue(false);
  rig.panel.piezo_option.SetValue(true);  // runs OnPiezoSelected, which updates
  EXPECT_EQ(rig.panel.main_voltage.Text(), "0V");
  EXPECT_EQ(rig.panel.driver_voltage.Text(), "17V");
  rig.panel.threshold.SetText("7 junk");
  rig.panel.keep_alives.SetValue(0);  // hidden, but still written
  rig.module.Clear();
  rig.panel.OnUpdate();
  // 17 V on the coarse scale: 4095 - round((17 - 2.53) / (158.66 / 4095)) = 3722.
  EXPECT_EQ(rig.module.Writes(),
            Join({Word(0, 0), Word(3722 % 256, 16 + 3722 / 256), Word(0, 48)}));
  // The threshold is not written in piezo, so its text is not normalised either.
  EXPECT_EQ(rig.panel.threshold.Text(), "7 junk");
}

TEST(UpdateCycle, CodesAtTheBoundariesAndTies) {
  for (const test::CodeCase& c : test::kCodeCases) {
    PanelRig rig;
    rig.UseProfile(c.npulse);
    (rig.panel.*c.field).SetText(c.text);
    rig.panel.OnUpdate();
    EXPECT_EQ(rig.module.module.code(c.channel), c.code) << c.text << " profile " << c.npulse;
  }
}

struct ValidationCase {
  bool npulse;
  const test::VoltageField* field;
  const char* text;
  const char* want;
};

// Out-of-range values clamp to the profile's limits and unreadable text falls to the floor: 0 V
// for the main voltage and threshold, 10 V for the driver.
TEST(Validation, ClampsAndNormalises) {
  const auto* main = &test::kMainField;
  const auto* driver = &test::kDriverField;
  const auto* threshold = &test::kThresholdField;
  const ValidationCase cases[] = {
      {true, main, "2500V", "2019V"},  {true, main, "-5V", "0V"},
      {true, main, "1355", "1355V"},   {true, main, "12.5 kV", "12.5V"},
      {true, main, "abc", "0V"},       {true, main, "0V", "0V"},
      {true, main, "2019", "2019V"},   {false, main, "10.06V", "10.053V"},
      {true, driver, "5V", "10V"},     {false, driver, "200V", "161.19V"},
      {true, driver, "200V", "100V"},  {false, driver, "150V", "150V"},
      {true, driver, "150V", "100V"},  {false, driver, "161.19V", "161.19V"},
      {true, driver, "abc", "10V"},    {true, threshold, "2.0V", "2V"},
      {true, threshold, "3V", "2.5V"}, {true, threshold, "2.5V", "2.5V"},
      {true, threshold, "abc", "0V"},  {true, threshold, "-1", "0V"},
  };
  for (const ValidationCase& c : cases) {
    PanelRig rig;
    rig.UseProfile(c.npulse);
    TextBox& box = rig.panel.*c.field->box;
    box.SetText(c.text);
    rig.module.Clear();
    (rig.panel.*c.field->lost_focus)();
    EXPECT_EQ(box.Text(), c.want) << c.text << " in " << ControlName(box.id()) << " profile "
                                  << c.npulse;
    EXPECT_TRUE(rig.module.drv.requests.empty()) << "validation never writes";
  }
}

// Each of these texts, run through a full update in both profiles, must leave the fields inside
// their ranges, every code within 12 bits and the usual number of packets.
TEST(Validation, AnyTextEndsInsideItsRangeAndEveryCodeIsValid) {
  const std::string texts[] = {
      "",
      "V",
      "abc",
      "1e999",
      "-1e999",
      "&HFFFFFFFFFFFFFFFF",
      "&O",
      "&O777777777777777777777777",
      std::string("\x01\x02\x7f", 3),
      std::string(50000, '7'),
      "\t\n  -0",
      "1e-320",
      "9e307",
      std::string("12\0"
                  "34",
                  5),
      "--",
      "+.e5",
      "1355V",
  };
  struct Profile {
    bool npulse;
    double main_top, driver_top;
    size_t update_writes;  // the packets of one update
  };
  const Profile profiles[] = {{true, 2019, 100, 12}, {false, 10.053, 161.19, 9}};
  for (const Profile& p : profiles) {
    for (const std::string& t : texts) {
      PanelRig rig;
      rig.UseProfile(p.npulse);
      rig.panel.main_voltage.SetText(t);
      rig.panel.driver_voltage.SetText(t);
      rig.panel.threshold.SetText(t);
      rig.module.Clear();
      rig.panel.OnUpdate();
      const double v1 = LeadingNumber(rig.panel.main_voltage.Text());
      EXPECT_GE(v1, 0);
      EXPECT_LE(v1, p.main_top);
      const double v2 = LeadingNumber(rig.panel.driver_voltage.Text());
      EXPECT_GE(v2, 10);
      EXPECT_LE(v2, p.driver_top);
      // Rendering the main voltage's own leading number again gives the same text, so the update
      // leaves it in its normal form.
      EXPECT_EQ(rig.panel.main_voltage.Text(), VoltageText(v1));
      for (auto [lsb, msb] : rig.module.Writes()) {
        // Only the low nibble of the high byte and the low byte make up the code; at most 4095
        // fits in 12 bits.
        const int code = (msb & 0x0F) * 256 + lsb;
        EXPECT_LE(code, 4095);
        EXPECT_EQ(msb & 0x40, 0) << "bit 14 is never set";
      }
      // However bad the text, the update writes a full set of words.
      EXPECT_EQ(rig.module.Writes().size(), p.update_writes);
    }
  }
}

TEST(UpdateCycle, WithoutAModuleItStillNormalises) {
  PanelRig rig;
  rig.panel.OnNPulseSelected();
  rig.module.Plug(false);
  rig.panel.main_voltage.SetText("2500");
  // With the module unplugged, the texts are still clamped and normalised, no request is recorded
  // and the session ends closed.
  rig.panel.OnUpdate();
  EXPECT_EQ(rig.panel.main_voltage.Text(), "2019V");
  EXPECT_EQ(rig.panel.threshold.Text(), "2V");
  EXPECT_TRUE(rig.module.drv.requests.empty());
  EXPECT_EQ(rig.session.state(), DeviceSession::State::kClosed);
}

TEST(UpdateCycle, BeforeAnyProfileNothingAboveZeroIsWritten) {
  PanelRig rig;  // no profile: both range limits are still 0
  // With both limits at 0, any text clamps to 0 V, so code 0 is all that can be written.
  rig.panel.OnUpdate();
  EXPECT_EQ(rig.panel.main_voltage.Text(), "0V");
  EXPECT_EQ(rig.module.module.code(0), 0);
}

}  // namespace
}  // namespace hv
