// The presence poll: every 2 s the module's serial number.
#include "panel/intervals.h"
#include "panel/panel.h"

namespace hv {

void Panel::OnPollTick() {
  session_.Open();
  const uint32_t serial = ReadSerialNumber(session_);
  session_.Close();
  const uint32_t serial_before = last_serial;
  if (serial > 0) {
    miss_count = 0;
    update_button.SetEnabled(true);
    serial_label.SetCaption("S/N: " + std::to_string(serial));
    if (serial != last_serial) {
      // A box is enabled unless the other one's sequence runs: the two
      // sequences never run at once, also when another module answers.
      if (!align.Value()) sweep.SetEnabled(true);
      if (!sweep.Value()) align.SetEnabled(true);
    }
    last_serial = serial;
  } else if (miss_count > intervals::kPollMisses) {
    serial_label.SetCaption("No USB");
    if (last_serial != 0) {
      sweep.SetEnabled(false);
      align.SetEnabled(false);
      sweep.SetValue(false);
      align.SetValue(false);
      sweep_timer->SetEnabled(false);
      align_timer->SetEnabled(false);
    }
    last_serial = 0;
  } else {
    ++miss_count;
  }
  if (last_serial != serial_before) {
    TellObservers(
        [this](ActivityObserver& o) { o.OnPresence(last_serial, serial_label.Caption()); });
  }
  if (serial > 0) ResendStop();
}

void Panel::ResendStop() {
  if (!stop_pending_) return;
  // Only what the stop wrote is written again, never anything since.
  if (*stop_pending_ != Shown()) {
    stop_pending_.reset();
    return;
  }
  SourceScope source(*this, {Actor::kPoll, "poll", {}});
  ActionScope action(*this, "emergency stop again");
  OnUpdate();
  if (session_.summary().ok()) stop_pending_.reset();
}

}  // namespace hv
