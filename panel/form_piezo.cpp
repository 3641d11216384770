// The panel's controls as the window is built, the focus-loss validation of
// the three voltage fields, and the update cycle.
#include "panel/form_piezo.h"

#include <cmath>

#include "device/protocol.h"
#include "panel/voltage_text.h"

namespace hv {
namespace {

// Driver supply / coarse voltage: its converter spans 2.53 V (code 4095)
// to 161.19 V (code 0); the field itself is kept between 10 V and 161.19 V.
constexpr double kDriverSpan = 158.66;
// kDriverBottom plus kDriverSpan equals kDriverMax, so driver code 0 lands exactly on the top
// voltage.
constexpr double kDriverBottom = 2.53;
constexpr double kDriverMax = 161.19;
constexpr double kDriverMin = 10;
constexpr double kDriverMaxNPulse = 100;
constexpr double kThresholdMax = 2.5;

// A quotient rounded once to the nearest integer, ties to even, as a signed
// 16-bit number. A quotient that is not a number (a zero range before any
// profile) gives 0.
int RoundCode(double q) {
  if (std::isnan(q)) return 0;
  // Clamping keeps the cast defined: a zero step with a nonzero difference gives an infinite
  // quotient, which becomes 32767 or -32768.
  q = std::fmax(-32768.0, std::fmin(32767.0, q));
  return static_cast<int>(std::nearbyint(q));
}

}  // namespace

// Members are built in declaration order, each container before the controls inside it.
FormPiezo::FormPiezo(VB_USB& usb, TimerFactory& timers, PanelHost& host)
    : formPiezo(ControlId::formPiezo, nullptr, &on_change),
      framSetup(ControlId::framSetup, &formPiezo, &on_change),
      chkSweep(ControlId::chkSweep, &framSetup, &on_change),
      chkAlign(ControlId::chkAlign, &framSetup, &on_change),
      chkOnTop(ControlId::chkOnTop, &formPiezo, &on_change),
      Frame4(ControlId::Frame4, &formPiezo, &on_change),
      optPiezo(ControlId::optPiezo, &Frame4, &on_change),
      optNPulse(ControlId::optNPulse, &Frame4, &on_change),
      frm3(ControlId::frm3, &formPiezo, &on_change),
      txt3(ControlId::txt3, &frm3, &on_change),
      cmdUpdate(ControlId::cmdUpdate, &formPiezo, &on_change),
      frm2(ControlId::frm2, &formPiezo, &on_change),
      txt2(ControlId::txt2, &frm2, &on_change),
      frm1(ControlId::frm1, &formPiezo, &on_change),
      chkAlives(ControlId::chkAlives, &frm1, &on_change),
      txt1(ControlId::txt1, &frm1, &on_change),
      lblVer(ControlId::lblVer, &formPiezo, &on_change),
      lblSerNum(ControlId::lblSerNum, &formPiezo, &on_change),
      usb_(usb),
      host_(host) {
  formPiezo.SetCaption("n-Pulse Selector & Piezo Driver");
  framSetup.SetCaption("With \"Off\" side grounded...");
  framSetup.SetToolTip("Ground the \"Off\" side of the pockels cell, but disconnect first!");
  chkSweep.SetCaption("&Sweep");
  chkSweep.SetToolTip("Ramp HV to set voltage. (\"Off\" side of cell grounded)");
  chkSweep.SetEnabled(false);
  chkAlign.SetCaption("&Align");
  chkAlign.SetToolTip("Blips HV to setpoint. (\"Off\" side of cell grounded)");
  chkAlign.SetEnabled(false);
  chkOnTop.SetCaption("Always &visible");
  Frame4.SetCaption("Module Type");
  optPiezo.SetCaption("FP Piezo");
  optPiezo.SetEnabled(false);
  optNPulse.SetCaption("n-Pulse Selector");
  // This runs before any click handler or group partner exists, so it only reports the change: no
  // handler runs and nothing is cleared.
  optNPulse.SetValue(true);
  // The two options point at each other, so selecting either one later clears the other.
  optPiezo.SetGroupPartner(&optNPulse);
  optNPulse.SetGroupPartner(&optPiezo);
  frm3.SetCaption("PD Threshold");
  txt3.SetText("2.0V");
  txt3.SetToolTip("Threshold to detect a PD pulse");
  cmdUpdate.SetCaption("Update");
  cmdUpdate.SetToolTip("Enter");
  frm2.SetCaption("Driver");
  txt2.SetText("100V");
  txt2.SetEnabled(false);
  frm1.SetCaption("Main HV");
  chkAlives.SetCaption("Keep &Alives");
  chkAlives.SetToolTip("Pulses periodically to maintain \"on\" condition.");
  // Keep Alives starts checked without running its click handler, since the handlers are bound
  // below.
  chkAlives.SetValue(1);
  txt1.SetText("1355V");
  txt1.SetToolTip("The main pockels cell supply");
  lblVer.SetCaption("Label1");
  lblSerNum.SetCaption("Looking for USB...");

  // Click handlers run from value changes from now on.
  chkSweep.Click = [this] { chkSweep_Click(); };
  chkAlign.Click = [this] { chkAlign_Click(); };
  chkAlives.Click = [this] { chkAlives_Click(); };
  chkOnTop.Click = [this] { chkOnTop_Click(); };
  optPiezo.Click = [this] { optPiezo_Click(); };
  optNPulse.Click = [this] { optNPulse_Click(); };

  // The Sweep and Align timers get a 100 ms interval but stay stopped; only the presence timer, at
  // 2000 ms, runs from construction.
  tmrSweep = timers.Create([this] { tmrSweep_Timer(); });
  tmrSweep->SetInterval(100);
  tmrAlign = timers.Create([this] { tmrAlign_Timer(); });
  tmrAlign->SetInterval(100);
  tmrSN = timers.Create([this] { tmrSN_Timer(); });
  tmrSN->SetInterval(2000);
  tmrSN->SetEnabled(true);
}

// An id outside the enumeration falls through to the window itself.
Control& FormPiezo::ControlById(ControlId id) {
  switch (id) {
    case ControlId::formPiezo:
      return formPiezo;
    case ControlId::framSetup:
      return framSetup;
    case ControlId::chkSweep:
      return chkSweep;
    case ControlId::chkAlign:
      return chkAlign;
    case ControlId::chkOnTop:
      return chkOnTop;
    case ControlId::Frame4:
      return Frame4;
    case ControlId::optPiezo:
      return optPiezo;
    case ControlId::optNPulse:
      return optNPulse;
    case ControlId::frm3:
      return frm3;
    case ControlId::txt3:
      return txt3;
    case ControlId::cmdUpdate:
      return cmdUpdate;
    case ControlId::frm2:
      return frm2;
    case ControlId::txt2:
      return txt2;
    case ControlId::frm1:
      return frm1;
    case ControlId::chkAlives:
      return chkAlives;
    case ControlId::txt1:
      return txt1;
    case ControlId::lblVer:
      return lblVer;
    case ControlId::lblSerNum:
      return lblSerNum;
  }
  return formPiezo;
}

// The main field is clamped to RangeMax, then RangeMin, then rewritten by VoltageText. Before any
// range is set both are 0, so any entry becomes 0.
void FormPiezo::txt1_LostFocus() {
  if (LeadingNumber(txt1.Text()) > RangeMax) txt1.SetText(NumberText(RangeMax));
  if (LeadingNumber(txt1.Text()) < RangeMin) txt1.SetText(NumberText(RangeMin));
  txt1.SetText(VoltageText(LeadingNumber(txt1.Text())));
}

// The upper limit comes first, then the floor, then the n-pulse cap: an entry of 200 with n-pulse
// selected is clamped to 161.19, then capped at 100.
void FormPiezo::txt2_LostFocus() {
  if (LeadingNumber(txt2.Text()) > kDriverMax) txt2.SetText(NumberText(kDriverMax));
  if (LeadingNumber(txt2.Text()) < kDriverMin) txt2.SetText(NumberText(kDriverMin));
  if (LeadingNumber(txt2.Text()) > kDriverMaxNPulse && optNPulse.Value())
    txt2.SetText(NumberText(kDriverMaxNPulse));
  txt2.SetText(VoltageText(LeadingNumber(txt2.Text())));
}

// Keeps the threshold between 0 and 2.5 V; a negative entry becomes 0 before formatting.
void FormPiezo::txt3_LostFocus() {
  if (LeadingNumber(txt3.Text()) > kThresholdMax) txt3.SetText(NumberText(kThresholdMax));
  if (LeadingNumber(txt3.Text()) < 0) txt3.SetText(NumberText(0));
  txt3.SetText(VoltageText(LeadingNumber(txt3.Text())));
}

// Builds the channel's word from the code and passes it, with the shared packet, to LatchStrobe on
// this panel's device.
void FormPiezo::WriteWord(CommandPacket& packet, int channel, int code) {
  LatchStrobe(usb_, packet, EncodeChannelWord(code, channel));
}

// Each field is validated just before it is converted, so every code comes from clamped text. The
// threshold is written only while n-pulse is selected, and both exits close the device.
void FormPiezo::cmdUpdate_Click() {
  usb_.OpenDevice();
  CommandPacket packet;

  txt1_LostFocus();
  // Main codes rise with the voltage: RangeMin gives code 0 and RangeMax gives code 4095.
  double step = (RangeMax - RangeMin) / 4095;
  double v = LeadingNumber(txt1.Text());
  WriteWord(packet, kChannelMain, RoundCode((v - RangeMin) / step));

  txt2_LostFocus();
  // Driver codes fall as the voltage rises: 100 V gives 97.47 / (158.66 / 4095) ≈ 2515.7, which
  // rounds to 2516 and makes code 1579; 161.19 V gives code 0.
  step = kDriverSpan / 4095;
  v = LeadingNumber(txt2.Text());
  WriteWord(packet, kChannelDriver, 4095 - RoundCode((v - kDriverBottom) / step));

  // The keep-alive channel gets 1 when the box is checked and 0 when it is clear.
  WriteWord(packet, kChannelKeepAlive, chkAlives.Value());

  if (!optNPulse.Value()) {
    usb_.CloseDevice();
    return;
  }
  txt3_LostFocus();
  // Threshold codes are proportional to the voltage: 2.0 V gives 2.0 / (2.5 / 4095) = 3276.
  step = kThresholdMax / 4095;
  v = LeadingNumber(txt3.Text());
  WriteWord(packet, kChannelThreshold, RoundCode(v / step));
  usb_.CloseDevice();
}

}  // namespace hv
