// The panel's interval timers: timerfds with absolute deadlines, their ticks
// run from the event loop on the UI thread.
#pragma once

#include "panel/timers.h"

namespace hv::ui {

class QtTimerFactory : public TimerFactory {
 public:
  std::unique_ptr<IntervalTimer> Create(std::function<void()> tick) override;
};

}  // namespace hv::ui
