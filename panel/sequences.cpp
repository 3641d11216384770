// The high-voltage sequences Sweep and Align, and the keep-alive flag.
#include "device/protocol/register_protocol.h"
#include "panel/intervals.h"
#include "panel/panel.h"
#include "panel/voltage_text.h"

namespace hv {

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
  OperatorActs();
  ActionScope action(*this, sweep.Value() ? "sweep on" : "sweep off");
  StartOrStopSequence(sweep, align, *sweep_timer);
}

void Panel::OnAlignClick() {
  OperatorActs();
  ActionScope action(*this, align.Value() ? "align on" : "align off");
  StartOrStopSequence(align, sweep, *align_timer);
}

void Panel::OnAlignTick() {
  ActionScope action(*this, "align tick");
  if (align_phase == AlignPhase::kResting) {
    align_phase = AlignPhase::kBlipping;
    align_timer->SetInterval(intervals::kAlignBlip);
    main_voltage.SetText(held_setpoint);
    host_.Beep();
  } else {
    align_phase = AlignPhase::kResting;
    align_timer->SetInterval(intervals::kAlignRest);
    main_voltage.SetText("0V");
  }
  OnUpdate();
}

void Panel::OnSweepTick() {
  ActionScope action(*this, "sweep tick");
  if (sweep_phase == SweepPhase::kPausing) {
    sweep_phase = SweepPhase::kRamping;
    sweep_timer->SetInterval(intervals::kSweepStep);
    host_.Beep();
  } else {
    // One 50 V step towards the held setpoint. The update clamps a step
    // beyond the range to range_max, so a setpoint of range_max + 50 or more
    // would hold the top of the range for ever: a tick that finds the main
    // voltage already at the top ends the ramp as reaching the setpoint does.
    const double held = LeadingNumber(held_setpoint);
    const double v = LeadingNumber(main_voltage.Text());
    if (held >= v + intervals::kSweepIncrementV && v < range_max) {
      main_voltage.SetText(VoltageText(v + intervals::kSweepIncrementV));
    } else {
      main_voltage.SetText("0V");
      sweep_phase = SweepPhase::kPausing;
      sweep_timer->SetInterval(intervals::kSweepPause);
    }
  }
  OnUpdate();
}

void Panel::OnKeepAlivesClick() {
  OperatorActs();
  ActionScope action(*this, "keep-alive");
  BeginWrite();
  CommandPacket packet;
  WriteWord(packet, kChannelKeepAlive, keep_alives.Value());
  EndWrite();
}

}  // namespace hv
