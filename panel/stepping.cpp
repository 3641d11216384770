// Setpoint stepping: Up, Down, Page Up and Page Down in the voltage fields.
#include "device/protocol/scales.h"
#include "panel/field_limits.h"
#include "panel/module_table.h"
#include "panel/panel.h"
#include "panel/voltage_text.h"

namespace hv {
namespace {

bool IsStepKey(Key k) {
  return k == Key::kUp || k == Key::kDown || k == Key::kPageUp || k == Key::kPageDown;
}

}  // namespace

// A step that would cross a bound is refused, not clamped: with high 100 and arrow 10, a value of
// 95 stays at 95, while 90 steps to 100.
void Panel::StepField(TextBox& field, Key key, double arrow, double page, double low, double high) {
  // Each guard lets a step through only when the stepped value stays inside
  // [low, high]; comparisons are inclusive.
  const double v = LeadingNumber(field.Text());
  switch (key) {
    case Key::kUp:
      if (v <= high - arrow) field.SetText(VoltageText(v + arrow));
      break;
    case Key::kDown:
      if (v >= low + arrow) field.SetText(VoltageText(v - arrow));
      break;
    case Key::kPageUp:
      if (v <= high - page) field.SetText(VoltageText(v + page));
      break;
    case Key::kPageDown:
      if (v >= low + page) field.SetText(VoltageText(v - page));
      break;
    default:
      break;
  }
}

void Panel::OnMainVoltageKeyDown(Key key) {
  // Any other key returns at once, so it neither ends the operator hold nor starts a write.
  if (!IsStepKey(key)) return;
  OperatorActs();
  ActionScope action(*this, "step");
  const limits::Steps s = ActiveProfile(npulse_option.Value()).main_steps;
  StepField(main_voltage, key, s.arrow, s.page, range_min, range_max);
  // The setpoint is taken from the field even when the step was refused.
  held_setpoint = main_voltage.Text();
  OnUpdate();
}

void Panel::OnDriverVoltageKeyDown(Key key) {
  if (!IsStepKey(key)) return;
  OperatorActs();
  ActionScope action(*this, "step");
  const limits::Steps s = limits::kDriverSteps;
  // The stepping bounds come from the scales, while the update cycle that follows clamps again to
  // the driver limits and the profile's ceiling.
  StepField(driver_voltage, key, s.arrow, s.page, scales::kDriverBottom, scales::kDriverTop);
  OnUpdate();
}

void Panel::OnThresholdKeyDown(Key key) {
  if (!IsStepKey(key)) return;
  OperatorActs();
  ActionScope action(*this, "step");
  const limits::Steps s = limits::kThresholdSteps;
  StepField(threshold, key, s.arrow, s.page, limits::kThresholdMin, limits::kThresholdMax);
  OnUpdate();
}

}  // namespace hv
