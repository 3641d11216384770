// Timers on a virtual clock, for tests: time passes only when Advance is
// called, exactly, and due ticks fire in order of their due time (ties in
// the order they were scheduled).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "panel/timers.h"

namespace hv {

class VirtualClock : public TimerFactory {
 public:
  std::unique_ptr<IntervalTimer> Create(std::function<void()> tick) override;

  int64_t Now() const { return now_; }
  // Lets ms milliseconds pass, firing every tick that falls due.
  void Advance(int64_t ms) { AdvanceTo(now_ + ms); }
  void AdvanceTo(int64_t t);

  struct Slot {
    std::function<void()> tick;
    int64_t interval = 0;  // milliseconds
    bool enabled = false;
    bool alive = true;
    int64_t due = 0;
    uint64_t order = 0;
  };

 private:
  friend class VirtualTimer;
  void Schedule(Slot& s) {
    s.due = now_ + s.interval;
    s.order = next_order_++;
  }
  std::vector<std::shared_ptr<Slot>> slots_;
  int64_t now_ = 0;
  uint64_t next_order_ = 0;
};

}  // namespace hv
