#include "panel/controls.h"

namespace hv {

const char* ControlName(ControlId id) {
  switch (id) {
    case ControlId::formPiezo:
      return "formPiezo";
    case ControlId::framSetup:
      return "framSetup";
    case ControlId::chkSweep:
      return "chkSweep";
    case ControlId::chkAlign:
      return "chkAlign";
    case ControlId::chkOnTop:
      return "chkOnTop";
    case ControlId::Frame4:
      return "Frame4";
    case ControlId::optPiezo:
      return "optPiezo";
    case ControlId::optNPulse:
      return "optNPulse";
    case ControlId::frm3:
      return "frm3";
    case ControlId::txt3:
      return "txt3";
    case ControlId::cmdUpdate:
      return "cmdUpdate";
    case ControlId::frm2:
      return "frm2";
    case ControlId::txt2:
      return "txt2";
    case ControlId::frm1:
      return "frm1";
    case ControlId::chkAlives:
      return "chkAlives";
    case ControlId::txt1:
      return "txt1";
    case ControlId::lblVer:
      return "lblVer";
    case ControlId::lblSerNum:
      return "lblSerNum";
  }
  return "?";
}

void CheckBox::SetValue(int v) {
  v = v != 0 ? 1 : 0;
  if (v == value_) return;
  value_ = v;
  Changed();
  if (Click) Click();
}

void OptionButton::SetValue(bool v) {
  if (v == value_) return;
  if (v && partner_ && partner_->value_) {
    partner_->value_ = false;
    partner_->Changed();
  }
  value_ = v;
  Changed();
  if (v && Click) Click();
}

}  // namespace hv
