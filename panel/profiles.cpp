// The module type profiles: n-pulse selector and FP piezo driver.
#include "panel/form_piezo.h"
#include "panel/voltage_text.h"
#include "settings/misc_functions.h"

namespace hv {
namespace {

std::string RangeTip(double low, double high) {
  return NumberText(low) + "V to " + NumberText(high) + "V";
}

}  // namespace

void FormPiezo::optPiezo_Click() {
  MiscFunctions::WriteSetting(HKEY_CURRENT_USER, kSettingsKey, "Module Type", "Piezo");
  formPiezo.SetCaption("FP Piezo Driver");
  frm1.SetCaption("Fine");
  frm2.SetCaption("Coarse");
  txt1.SetText(NumberText(0));
  txt2.SetText(NumberText(17));
  frm3.SetVisible(false);
  chkSweep.SetVisible(false);
  chkSweep.SetValue(0);
  chkAlign.SetVisible(false);
  chkAlign.SetValue(0);
  framSetup.SetVisible(false);
  chkAlives.SetVisible(false);
  RangeMin = 0;
  RangeMax = 10.053;
  txt1_LostFocus();
  txt2_LostFocus();
  txt1.SetToolTip(RangeTip(RangeMin, RangeMax));
  txt2.SetToolTip(RangeTip(10, 161.19));
  cmdUpdate_Click();
}

void FormPiezo::optNPulse_Click() {
  MiscFunctions::WriteSetting(HKEY_CURRENT_USER, kSettingsKey, "Module Type", "n-Pulse");
  formPiezo.SetCaption("n-Pulse Selector");
  frm3.SetVisible(true);
  chkSweep.SetVisible(true);
  chkAlign.SetVisible(true);
  framSetup.SetVisible(true);
  chkAlives.SetVisible(true);
  frm1.SetCaption("High Voltage");
  frm2.SetCaption("Driver Supply");
  RangeMin = 0;
  RangeMax = 2019;
  txt1.SetText("1355V");
  txt2.SetText("100V");
  txt3.SetText("2.0V");
  txt1.SetToolTip(RangeTip(RangeMin, RangeMax));
  txt2.SetToolTip(RangeTip(10, 161.19));
}

}  // namespace hv
