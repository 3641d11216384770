// The operator keys: ESC, F1, F2, F3 and F5, wherever the focus is.
#include "panel/module_table.h"
#include "panel/panel.h"

namespace hv {

void Panel::EmergencyStop() {
  ActionScope action(*this, "emergency stop");
  // The operator's ESC holds the panel against programs; a program's own
  // emergency stop does not.
  if (source().actor == Actor::kOperator) SetOperatorHold(true);
  const bool outer = !stopping_;
  stopping_ = true;
  esc_snapshot.valid = true;
  esc_snapshot.main_voltage = main_voltage.Text();
  esc_snapshot.driver_voltage = driver_voltage.Text();
  esc_snapshot.sweep = sweep.Value();
  esc_snapshot.align = align.Value();
  main_voltage.SetText("0");
  driver_voltage.SetText(ActiveProfile(npulse_option.Value()).stop_driver_text);
  sweep.SetValue(false);
  align.SetValue(false);
  OnUpdate();
  // A failed transfer may have kept the stop from the module: it is written
  // again at the polls that find the module answering (ResendStop).
  if (session_.summary().ok())
    stop_pending_.reset();
  else
    stop_pending_ = Shown();
  if (outer) stopping_ = false;
}

void Panel::OperatorActs() {
  if (source().actor == Actor::kOperator && !stopping_) SetOperatorHold(false);
}

void Panel::SetOperatorHold(bool on) {
  if (operator_hold_ == on) return;
  operator_hold_ = on;
  const std::vector<ActivityObserver*> observers = observers_;
  for (ActivityObserver* o : observers) o->OnOperatorHold(on);
}

void Panel::OnKeyDown(Key key) {
  switch (key) {
    case Key::kEscape:
      EmergencyStop();
      break;
    case Key::kF1: {
      poll_timer->SetEnabled(false);
      const PanelHost::HelpClosed closed = host_.ShowHelp(kHelpTitle, kHelpText);
      poll_timer->SetEnabled(true);
      // The box says "ESCape kills both supplies": ESC pressed while it is
      // open closes it and then stops the supplies as ESC in the window does.
      if (closed == PanelHost::HelpClosed::kEscape) EmergencyStop();
      break;
    }
    case Key::kF2:
      OperatorActs();
      if (sweep.Enabled()) sweep.SetValue(!sweep.Value());
      break;
    case Key::kF3:
      OperatorActs();
      if (align.Enabled()) align.SetValue(!align.Value());
      break;
    case Key::kF5: {
      OperatorActs();
      if (!esc_snapshot.valid) break;
      ActionScope action(*this, "restore");
      main_voltage.SetText(esc_snapshot.main_voltage);
      driver_voltage.SetText(esc_snapshot.driver_voltage);
      // A sequence comes back only where its box can be checked now: a
      // disabled box (no module answers) stays clear, so that no sequence
      // waits to raise the supply by itself when the module returns.
      sweep.SetValue(esc_snapshot.sweep && sweep.Enabled());
      align.SetValue(esc_snapshot.align && align.Enabled());
      OnUpdate();
      break;
    }
    default:
      break;
  }
}

}  // namespace hv
