// The operator keys: ESC, F1, F2, F3 and F5, wherever the focus is.
#include "panel/form_piezo.h"

namespace hv {

void FormPiezo::Form_KeyDown(int16_t& KeyCode, int16_t /*Shift*/) {
  switch (KeyCode) {
    case vbKeyEscape:
      // Emergency stop: save the state, drop both supplies, stop both sequences.
      EscSnapshot.Valid = true;
      EscSnapshot.HV = txt1.Text();
      EscSnapshot.Driver = txt2.Text();
      EscSnapshot.Sweep = chkSweep.Value();
      EscSnapshot.Align = chkAlign.Value();
      txt1.SetText("0");
      txt2.SetText("10");
      chkSweep.SetValue(0);
      chkAlign.SetValue(0);
      cmdUpdate_Click();
      break;
    case vbKeyF1:
      tmrSN->SetEnabled(false);
      host_.ShowHelp(kHelpTitle, kHelpText);
      tmrSN->SetEnabled(true);
      break;
    case vbKeyF2:
      if (chkSweep.Enabled()) chkSweep.SetValue((chkSweep.Value() + 1) % 2);
      break;
    case vbKeyF3:
      if (chkAlign.Enabled()) chkAlign.SetValue((chkAlign.Value() + 1) % 2);
      break;
    case vbKeyF5:
      if (!EscSnapshot.Valid) break;
      txt1.SetText(EscSnapshot.HV);
      txt2.SetText(EscSnapshot.Driver);
      chkSweep.SetValue(EscSnapshot.Sweep);
      chkAlign.SetValue(EscSnapshot.Align);
      cmdUpdate_Click();
      break;
    default:
      break;
  }
}

}  // namespace hv
