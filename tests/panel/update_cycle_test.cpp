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
  rig.module.Clear();
  rig.panel.OnUpdate();
  EXPECT_EQ(rig.module.Writes(), Join({Word(188, 10), Word(43, 22), Word(1, 48), Word(204, 44)}));
  for (const auto& r : rig.module.drv.requests) {
    ASSERT_EQ(r.in.size(), 8u);
    EXPECT_EQ(r.in[0], 8);
    EXPECT_EQ(r.in[1], 18);
    EXPECT_EQ(r.in[2], kWriteCmd);
    EXPECT_EQ(r.in[3], kMinorCmd);
    EXPECT_EQ(r.in[6], 0);
    EXPECT_EQ(r.in[7], 0);
  }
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
  EXPECT_EQ(rig.panel.threshold.Text(), "7 junk");
}

TEST(UpdateCycle, CodesAtTheBoundariesAndTies) {
  for (const test::CodeCase& c : test::kCodeCases) {
    PanelRig rig;
    if (c.npulse)
      rig.panel.OnNPulseSelected();
    else
      rig.panel.piezo_option.SetValue(true);
    (rig.panel.*c.field).SetText(c.text);
    rig.panel.OnUpdate();
    EXPECT_EQ(rig.module.module.code(c.channel), c.code) << c.text << " profile " << c.npulse;
  }
}

struct ValidationCase {
  bool npulse;
  int field;  // 1, 2 or 3
  const char* text;
  const char* want;
};

TEST(Validation, ClampsAndNormalises) {
  const ValidationCase cases[] = {
      {true, 1, "2500V", "2019V"}, {true, 1, "-5V", "0V"},
      {true, 1, "1355", "1355V"},  {true, 1, "12.5 kV", "12.5V"},
      {true, 1, "abc", "0V"},      {true, 1, "0V", "0V"},
      {true, 1, "2019", "2019V"},  {false, 1, "10.06V", "10.053V"},
      {true, 2, "5V", "10V"},      {false, 2, "200V", "161.19V"},
      {true, 2, "200V", "100V"},   {false, 2, "150V", "150V"},
      {true, 2, "150V", "100V"},   {false, 2, "161.19V", "161.19V"},
      {true, 2, "abc", "10V"},     {true, 3, "2.0V", "2V"},
      {true, 3, "3V", "2.5V"},     {true, 3, "2.5V", "2.5V"},
      {true, 3, "abc", "0V"},      {true, 3, "-1", "0V"},
  };
  for (const ValidationCase& c : cases) {
    PanelRig rig;
    if (c.npulse)
      rig.panel.OnNPulseSelected();
    else
      rig.panel.piezo_option.SetValue(true);
    TextBox& box = c.field == 1   ? rig.panel.main_voltage
                   : c.field == 2 ? rig.panel.driver_voltage
                                  : rig.panel.threshold;
    box.SetText(c.text);
    rig.module.Clear();
    if (c.field == 1) rig.panel.OnMainVoltageLostFocus();
    if (c.field == 2) rig.panel.OnDriverVoltageLostFocus();
    if (c.field == 3) rig.panel.OnThresholdLostFocus();
    EXPECT_EQ(box.Text(), c.want) << c.text << " in txt" << c.field << " profile " << c.npulse;
    EXPECT_TRUE(rig.module.drv.requests.empty()) << "validation never writes";
  }
}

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
  for (bool npulse : {true, false}) {
    for (const std::string& t : texts) {
      PanelRig rig;
      if (npulse)
        rig.panel.OnNPulseSelected();
      else
        rig.panel.piezo_option.SetValue(true);
      rig.panel.main_voltage.SetText(t);
      rig.panel.driver_voltage.SetText(t);
      rig.panel.threshold.SetText(t);
      rig.module.Clear();
      rig.panel.OnUpdate();
      const double v1 = LeadingNumber(rig.panel.main_voltage.Text());
      EXPECT_GE(v1, 0);
      EXPECT_LE(v1, npulse ? 2019 : 10.053);
      const double v2 = LeadingNumber(rig.panel.driver_voltage.Text());
      EXPECT_GE(v2, 10);
      EXPECT_LE(v2, npulse ? 100 : 161.19);
      EXPECT_EQ(rig.panel.main_voltage.Text(), VoltageText(v1));
      for (auto [lsb, msb] : rig.module.Writes()) {
        const int code = (msb & 0x0F) * 256 + lsb;
        EXPECT_LE(code, 4095);
        EXPECT_EQ(msb & 0x40, 0) << "bit 14 is never set";
      }
      EXPECT_EQ(rig.module.Writes().size(), npulse ? 12u : 9u);
    }
  }
}

TEST(UpdateCycle, WithoutAModuleItStillNormalises) {
  PanelRig rig;
  rig.panel.OnNPulseSelected();
  rig.module.Plug(false);
  rig.panel.main_voltage.SetText("2500");
  rig.panel.OnUpdate();
  EXPECT_EQ(rig.panel.main_voltage.Text(), "2019V");
  EXPECT_EQ(rig.panel.threshold.Text(), "2V");
  EXPECT_TRUE(rig.module.drv.requests.empty());
  EXPECT_EQ(rig.session.state(), DeviceSession::State::kClosed);
}

TEST(UpdateCycle, BeforeAnyProfileNothingAboveZeroIsWritten) {
  PanelRig rig;  // no profile: both range limits are still 0
  rig.panel.OnUpdate();
  EXPECT_EQ(rig.panel.main_voltage.Text(), "0V");
  EXPECT_EQ(rig.module.module.code(0), 0);
}

}  // namespace
}  // namespace hv
