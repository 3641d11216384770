#include "ui/qt_timers.h"

#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include <QSocketNotifier>

#include <cstdint>

#include "base/unique_fd.h"

namespace hv::ui {
namespace {

int64_t NowNs() {
  timespec ts;
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t{ts.tv_sec} * 1000000000 + ts.tv_nsec;
}

// An interval timer on a timerfd with absolute deadlines, watched from the
// event loop on the UI thread. The kernel wakes it on time, where an event
// loop's own timers wait in poll() with a timeout rounded up to the next
// millisecond and given the kernel's slack (2 ms on a 2 s wait). Each tick
// is due one interval after the one before was due, and a count restarted
// inside the timer's own tick starts from the moment that tick was due: the
// handler's lateness never adds to the next interval. Started, or restarted
// from anywhere else, the count starts now.
class QtIntervalTimer : public IntervalTimer {
 public:
  explicit QtIntervalTimer(std::function<void()> tick)
      : tick_(std::move(tick)),
        fd_(::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC)),
        notifier_(fd_.get(), QSocketNotifier::Read) {
    QObject::connect(&notifier_, &QSocketNotifier::activated, [this] { Fire(); });
  }

  std::chrono::milliseconds Interval() const override { return interval_; }
  void SetInterval(std::chrono::milliseconds interval) override {
    interval_ = interval;
    if (running_) Arm(in_tick_ ? tick_due_ : NowNs());
  }
  bool Enabled() const override { return running_; }
  void SetEnabled(bool on) override {
    if (on && !running_) {
      running_ = true;
      Arm(NowNs());
    } else if (!on && running_) {
      running_ = false;
      const itimerspec off{};
      ::timerfd_settime(fd_.get(), 0, &off, nullptr);
    }
  }

 private:
  // The next tick one interval after from; when that has passed already (a
  // stall longer than the interval), one interval from now.
  void Arm(int64_t from) {
    const int64_t interval = std::chrono::nanoseconds(interval_).count();
    const int64_t now = NowNs();
    due_ = from + interval;
    if (due_ <= now) due_ = now + interval;
    itimerspec at{};
    at.it_value.tv_sec = static_cast<time_t>(due_ / 1000000000);
    at.it_value.tv_nsec = static_cast<long>(due_ % 1000000000);
    ::timerfd_settime(fd_.get(), TFD_TIMER_ABSTIME, &at, nullptr);
  }

  void Fire() {
    uint64_t expirations = 0;
    if (::read(fd_.get(), &expirations, sizeof expirations) < 0 || !running_) return;
    tick_due_ = due_;
    Arm(tick_due_);
    in_tick_ = true;
    tick_();
    in_tick_ = false;
  }

  std::function<void()> tick_;
  UniqueFd fd_;
  QSocketNotifier notifier_;  // destroyed before the descriptor it watches
  std::chrono::milliseconds interval_{0};
  bool running_ = false;
  bool in_tick_ = false;
  int64_t due_ = 0, tick_due_ = 0;
};

}  // namespace

std::unique_ptr<IntervalTimer> QtTimerFactory::Create(std::function<void()> tick) {
  return std::make_unique<QtIntervalTimer>(std::move(tick));
}

}  // namespace hv::ui
