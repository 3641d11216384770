/*
 * Names each control by its member, and sets two-state values so that a real change is reported
 * and then runs the click handler.
 */
#include "panel/controls.h"

namespace hv {

const char* ControlName(ControlId id) {
  switch (id) {
    case ControlId::window:
      return "window";
#define HV_CONTROL_NAME(member, ...) \
  case ControlId::member:            \
    return #member;
      HV_PANEL_CONTROLS(HV_CONTROL_NAME)
#undef HV_CONTROL_NAME
  }
  return "?";
}

void CheckBox::SetValue(bool v) {
  if (v == value_) return;
  value_ = v;
  Changed();
  if (Click) Click();
}

void OptionButton::SetValue(bool v) {
  if (v == value_) return;
  if (v && partner_ && partner_->value_) {
    // The partner's flag is cleared directly, so the partner's own click handler never runs.
    partner_->value_ = false;
    partner_->Changed();
  }
  value_ = v;
  Changed();
  if (v && Click) Click();
}

}  // namespace hv
