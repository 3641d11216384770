// The module type profiles: n-pulse selector and FP piezo driver.
#include "device/protocol/scales.h"
#include "panel/field_limits.h"
#include "panel/panel.h"
#include "panel/voltage_text.h"

namespace hv {
namespace {

std::string RangeTip(double low, double high) {
  return NumberText(low) + "V to " + NumberText(high) + "V";
}

}  // namespace

void Panel::OnPiezoSelected() {
  OperatorActs();
  ActionScope action(*this, "profile");
  PanelSettings::Handler handler(settings_);
  settings_.Write("Module Type", "Piezo");
  window.SetCaption("FP Piezo Driver");
  main_frame.SetCaption("Fine");
  driver_frame.SetCaption("Coarse");
  main_voltage.SetText(NumberText(0));
  driver_voltage.SetText(NumberText(17));
  threshold_frame.SetVisible(false);
  sweep.SetVisible(false);
  sweep.SetValue(0);
  align.SetVisible(false);
  align.SetValue(0);
  setup_frame.SetVisible(false);
  keep_alives.SetVisible(false);
  range_min = scales::kMainBottom;
  range_max = scales::kPiezoMainTop;
  OnMainVoltageLostFocus();
  OnDriverVoltageLostFocus();
  main_voltage.SetToolTip(RangeTip(range_min, range_max));
  driver_voltage.SetToolTip(RangeTip(limits::kDriverMin, limits::kDriverMax));
  OnUpdate();
}

void Panel::OnNPulseSelected() {
  OperatorActs();
  PanelSettings::Handler handler(settings_);
  settings_.Write("Module Type", "n-Pulse");
  window.SetCaption("n-Pulse Selector");
  threshold_frame.SetVisible(true);
  sweep.SetVisible(true);
  align.SetVisible(true);
  setup_frame.SetVisible(true);
  keep_alives.SetVisible(true);
  main_frame.SetCaption("High Voltage");
  driver_frame.SetCaption("Driver Supply");
  range_min = scales::kMainBottom;
  range_max = scales::kNPulseMainTop;
  main_voltage.SetText("1355V");
  driver_voltage.SetText("100V");
  threshold.SetText("2.0V");
  main_voltage.SetToolTip(RangeTip(range_min, range_max));
  driver_voltage.SetToolTip(RangeTip(limits::kDriverMin, limits::kDriverMax));
}

}  // namespace hv
