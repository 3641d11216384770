// The presence poll: every 2 s the module's serial number.
#include "device/protocol.h"
#include "panel/form_piezo.h"

namespace hv {

void FormPiezo::tmrSN_Timer() {
  usb_.OpenDevice();
  const uint32_t serial = ReadSerialNumber(usb_);
  usb_.CloseDevice();
  if (serial > 0) {
    MissCount = 0;
    cmdUpdate.SetEnabled(true);
    lblSerNum.SetCaption("S/N: " + std::to_string(serial));
    if (serial != LastSerial) {
      // A box is enabled unless the other one's sequence runs: the two
      // sequences never run at once, also when another module answers.
      if (!chkAlign.Value()) chkSweep.SetEnabled(true);
      if (!chkSweep.Value()) chkAlign.SetEnabled(true);
    }
    LastSerial = serial;
  } else if (MissCount > 5) {
    lblSerNum.SetCaption("No USB");
    if (LastSerial != 0) {
      chkSweep.SetEnabled(false);
      chkAlign.SetEnabled(false);
      chkSweep.SetValue(0);
      chkAlign.SetValue(0);
      tmrSweep->SetEnabled(false);
      tmrAlign->SetEnabled(false);
    }
    LastSerial = 0;
  } else {
    ++MissCount;
  }
}

}  // namespace hv
