// The high-voltage sequences Sweep and Align, and the keep-alive flag.
#include <algorithm>

#include "device/protocol.h"
#include "panel/form_piezo.h"
#include "panel/voltage_text.h"

namespace hv {
namespace {

constexpr int kSweepPause = 10000;
constexpr int kSweepStep = 200;
constexpr int kAlignRest = 2250;
constexpr int kAlignBlip = 250;
constexpr double kSweepIncrement = 50;

}  // namespace

// Starting or stopping a sequence: the box clicked, the other sequence's
// box, and the clicked box's timer. Sweep and Align differ only in these.
void FormPiezo::SequenceBox_Click(CheckBox& box, CheckBox& other, IntervalTimer& timer) {
  if (box.Value()) {
    other.SetEnabled(false);
  } else if (box.Enabled()) {
    other.SetEnabled(true);
  }
  if (timer.Enabled()) {
    timer.SetEnabled(false);
    txt1.SetText("0V");
  } else {
    timer.SetEnabled(true);
    if (LeadingNumber(txt1.Text()) > 0) HeldSetpoint = txt1.Text();
  }
  cmdUpdate_Click();
}

void FormPiezo::chkSweep_Click() { SequenceBox_Click(chkSweep, chkAlign, *tmrSweep); }

void FormPiezo::chkAlign_Click() { SequenceBox_Click(chkAlign, chkSweep, *tmrAlign); }

void FormPiezo::tmrAlign_Timer() {
  if (tmrAlign->Interval() == kAlignRest) {
    tmrAlign->SetInterval(kAlignBlip);
    txt1.SetText(HeldSetpoint);
    host_.Beep();
  } else {
    tmrAlign->SetInterval(kAlignRest);
    txt1.SetText("0V");
  }
  cmdUpdate_Click();
}

void FormPiezo::tmrSweep_Timer() {
  if (tmrSweep->Interval() == kSweepPause) {
    tmrSweep->SetInterval(kSweepStep);
    host_.Beep();
  } else {
    // The ramp's ceiling is the held setpoint, but never above the range:
    // a setpoint beyond RangeMax would otherwise hold the top of the range
    // without ever pausing.
    const double ceiling = std::min(LeadingNumber(HeldSetpoint), RangeMax);
    const double v = LeadingNumber(txt1.Text());
    if (ceiling >= v + kSweepIncrement) {
      txt1.SetText(VoltageText(v + kSweepIncrement));
    } else {
      txt1.SetText("0V");
      tmrSweep->SetInterval(kSweepPause);
    }
  }
  cmdUpdate_Click();
}

void FormPiezo::chkAlives_Click() {
  usb_.OpenDevice();
  CommandPacket packet;
  WriteWord(packet, kChannelKeepAlive, chkAlives.Value());
  usb_.CloseDevice();
}

}  // namespace hv
