#include "ui/qt_timers.h"

#include <QTimer>

namespace hv::ui {
namespace {

class QtIntervalTimer : public IntervalTimer {
 public:
  explicit QtIntervalTimer(std::function<void()> tick) {
    timer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer_, &QTimer::timeout, [tick = std::move(tick)] { tick(); });
  }
  int Interval() const override { return timer_.interval(); }
  void SetInterval(int ms) override {
    // A running timer starts its count again with the new interval.
    if (timer_.isActive())
      timer_.start(ms);
    else
      timer_.setInterval(ms);
  }
  bool Enabled() const override { return timer_.isActive(); }
  void SetEnabled(bool on) override {
    if (on && !timer_.isActive()) timer_.start();
    if (!on) timer_.stop();
  }

 private:
  QTimer timer_;
};

}  // namespace

std::unique_ptr<IntervalTimer> QtTimerFactory::Create(std::function<void()> tick) {
  return std::make_unique<QtIntervalTimer>(std::move(tick));
}

}  // namespace hv::ui
