// The high-voltage sequences Sweep and Align, and the keep-alive flag.
#include <algorithm>

#include "device/protocol/register_protocol.h"
#include "panel/panel.h"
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
void Panel::StartOrStopSequence(CheckBox& box, CheckBox& other, IntervalTimer& timer) {
  if (box.Value()) {
    other.SetEnabled(false);
  } else if (box.Enabled()) {
    other.SetEnabled(true);
  }
  if (timer.Enabled()) {
    timer.SetEnabled(false);
    main_voltage.SetText("0V");
  } else {
    timer.SetEnabled(true);
    if (LeadingNumber(main_voltage.Text()) > 0) held_setpoint = main_voltage.Text();
  }
  OnUpdate();
}

void Panel::OnSweepClick() {
  StartOrStopSequence(sweep, align, *sweep_timer);
}

void Panel::OnAlignClick() {
  StartOrStopSequence(align, sweep, *align_timer);
}

void Panel::OnAlignTick() {
  if (align_timer->Interval() == kAlignRest) {
    align_timer->SetInterval(kAlignBlip);
    main_voltage.SetText(held_setpoint);
    host_.Beep();
  } else {
    align_timer->SetInterval(kAlignRest);
    main_voltage.SetText("0V");
  }
  OnUpdate();
}

void Panel::OnSweepTick() {
  if (sweep_timer->Interval() == kSweepPause) {
    sweep_timer->SetInterval(kSweepStep);
    host_.Beep();
  } else {
    // The ramp's ceiling is the held setpoint, but never above the range:
    // a setpoint beyond range_max would otherwise hold the top of the range
    // without ever pausing.
    const double ceiling = std::min(LeadingNumber(held_setpoint), range_max);
    const double v = LeadingNumber(main_voltage.Text());
    if (ceiling >= v + kSweepIncrement) {
      main_voltage.SetText(VoltageText(v + kSweepIncrement));
    } else {
      main_voltage.SetText("0V");
      sweep_timer->SetInterval(kSweepPause);
    }
  }
  OnUpdate();
}

void Panel::OnKeepAlivesClick() {
  session_.Open();
  CommandPacket packet;
  WriteWord(packet, kChannelKeepAlive, keep_alives.Value());
  session_.Close();
}

}  // namespace hv
