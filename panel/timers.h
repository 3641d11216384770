// Interval timers as the panel uses them: ticks run on the one UI thread and
// never inside another handler; setting the interval of a running timer
// restarts its count; a stopped timer keeps its interval.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace hv {

class IntervalTimer {
 public:
  virtual ~IntervalTimer() = default;
  virtual std::chrono::milliseconds Interval() const = 0;
  // Restarts the count when the timer runs.
  virtual void SetInterval(std::chrono::milliseconds interval) = 0;
  virtual bool Enabled() const = 0;
  // Starting a stopped timer begins a full interval; starting a running one
  // changes nothing.
  virtual void SetEnabled(bool on) = 0;
};

class TimerFactory {
 public:
  virtual ~TimerFactory() = default;
  virtual std::unique_ptr<IntervalTimer> Create(std::function<void()> tick) = 0;
};

}  // namespace hv
