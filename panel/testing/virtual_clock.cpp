/*
 * Runs interval timers in virtual time for tests. Create stores each tick in a shared slot that
 * both the clock and the returned timer hold, and the timer changes only that slot. AdvanceTo
 * repeatedly fires the enabled slot that is due earliest, breaking ties by order, and schedules
 * its next tick before running it, so a tick can change its own interval or stop its timer. A
 * destroyed timer only marks its slot dead, and the clock drops it on its next pass.
 */
#include "panel/testing/virtual_clock.h"

#include <algorithm>

namespace hv {

class VirtualTimer : public IntervalTimer {
 public:
  VirtualTimer(VirtualClock& clock, std::shared_ptr<VirtualClock::Slot> slot)
      : clock_(clock), slot_(std::move(slot)) {}
  // The slot is marked rather than removed, so a clock that still holds it simply skips it.
  ~VirtualTimer() override { slot_->alive = false; }
  std::chrono::milliseconds Interval() const override {
    return std::chrono::milliseconds(slot_->interval);
  }
  void SetInterval(std::chrono::milliseconds interval) override {
    slot_->interval = interval.count();
    // A disabled timer only stores the new interval; an enabled one is scheduled again at once.
    if (slot_->enabled) clock_.Schedule(*slot_);
  }
  bool Enabled() const override { return slot_->enabled; }
  void SetEnabled(bool on) override {
    // Enabling a timer that is already running does not move its next tick.
    if (on == slot_->enabled) return;
    slot_->enabled = on;
    if (on) clock_.Schedule(*slot_);
  }

 private:
  VirtualClock& clock_;
  std::shared_ptr<VirtualClock::Slot> slot_;
};

std::unique_ptr<IntervalTimer> VirtualClock::Create(std::function<void()> tick) {
  auto slot = std::make_shared<Slot>();
  slot->tick = std::move(tick);
  slots_.push_back(slot);
  return std::make_unique<VirtualTimer>(*this, slot);
}

void VirtualClock::AdvanceTo(int64_t t) {
  while (true) {
    std::erase_if(slots_, [](const auto& s) { return !s->alive; });
    std::shared_ptr<Slot> next;
    for (const auto& s : slots_) {
      // A timer with an interval of zero or less never fires.
      if (!s->enabled || s->interval <= 0 || s->due > t) continue;
      if (!next || s->due < next->due || (s->due == next->due && s->order < next->order)) next = s;
    }
    if (!next) break;
    // Virtual time never moves backwards.
    now_ = std::max(now_, next->due);
    Schedule(*next);  // the next tick of a running timer, one interval on
    next->tick();
  }
  // The clock ends at t even when no tick fell due.
  now_ = std::max(now_, t);
}

}  // namespace hv
