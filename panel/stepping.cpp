// Setpoint stepping: Up, Down, Page Up and Page Down in the voltage fields.
#include "panel/form_piezo.h"
#include "panel/voltage_text.h"

namespace hv {

void FormPiezo::StepField(TextBox& field, int16_t key, double arrow, double page, double low,
                          double high) {
  // Each guard lets a step through only when the stepped value stays inside
  // [low, high]; comparisons are inclusive.
  const double v = LeadingNumber(field.Text());
  switch (key) {
    case vbKeyUp:
      if (v <= high - arrow) field.SetText(VoltageText(v + arrow));
      break;
    case vbKeyDown:
      if (v >= low + arrow) field.SetText(VoltageText(v - arrow));
      break;
    case vbKeyPageUp:
      if (v <= high - page) field.SetText(VoltageText(v + page));
      break;
    case vbKeyPageDown:
      if (v >= low + page) field.SetText(VoltageText(v - page));
      break;
  }
}

namespace {
bool IsStepKey(int16_t k) {
  return k == vbKeyUp || k == vbKeyDown || k == vbKeyPageUp || k == vbKeyPageDown;
}
}  // namespace

void FormPiezo::txt1_KeyDown(int16_t& KeyCode, int16_t /*Shift*/) {
  if (!IsStepKey(KeyCode)) return;
  const bool npulse = optNPulse.Value();
  StepField(txt1, KeyCode, npulse ? 10 : 0.01, npulse ? 100 : 1, RangeMin, RangeMax);
  HeldSetpoint = txt1.Text();
  cmdUpdate_Click();
}

void FormPiezo::txt2_KeyDown(int16_t& KeyCode, int16_t /*Shift*/) {
  if (!IsStepKey(KeyCode)) return;
  StepField(txt2, KeyCode, 1, 10, 2.53, 161.19);
  cmdUpdate_Click();
}

void FormPiezo::txt3_KeyDown(int16_t& KeyCode, int16_t /*Shift*/) {
  if (!IsStepKey(KeyCode)) return;
  StepField(txt3, KeyCode, 0.01, 0.1, 0, 2.5);
  cmdUpdate_Click();
}

}  // namespace hv
