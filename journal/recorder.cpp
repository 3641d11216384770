/*
 * Turns panel activity into entries pushed to the Writer, each stamped by the injected clock
 * unless a time is given. Sweep and Align ticks are folded into one TickRun held in run_. A
 * non-tick write, a lifecycle event, a change of sequence, destruction or an explicit EndTickRun
 * writes that run out. A run lasting tick_summary_us_ is written as ongoing, and the next tick
 * starts a fresh one.
 */
#include "journal/recorder.h"

#include <unistd.h>

#include <ctime>

namespace hv::journal {
namespace {

// "sweep" for "sweep tick", "align" for "align tick"; empty otherwise.
std::string TickSequence(const std::string& action) {
  if (action == "sweep tick") return "sweep";
  if (action == "align tick") return "align";
  return {};
}

}  // namespace

int64_t NowUtcUs() {
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

Recorder::Recorder(Writer& writer, Clock clock, DeviceSession::NameSource device_name,
                   int64_t tick_summary_us)
    : writer_(writer),
      clock_(std::move(clock)),
      device_name_(std::move(device_name)),
      tick_summary_us_(tick_summary_us) {}

Recorder::~Recorder() {
  EndTickRun();
}

void Recorder::Push(Payload payload, bool urgent, std::optional<int64_t> t_us) {
  writer_.Push(Entry{t_us.value_or(clock_()), std::move(payload), urgent});
}

void Recorder::EndTickRun(bool ongoing) {
  if (!run_) return;
  run_->ongoing = ongoing;
  // The summary is stamped with the last tick's time, not the time it is pushed.
  Push(std::move(*run_), false, run_last_us_);
  run_.reset();
}

void Recorder::OnWritten(const WriteRecord& r) {
  const std::string sequence = TickSequence(r.action);
  if (sequence.empty()) {
    EndTickRun();
    // An emergency stop is urgent, so the writer may use its reserve and syncs it at once.
    Push(r, r.action == "emergency stop");
    return;
  }
  const int64_t now = clock_();
  if (run_ && run_->sequence != sequence) EndTickRun();
  // A tick that wrote nothing on channel 0 counts as code 0 for the low and high marks.
  const int code = r.codes[0].value_or(0);
  if (!run_) {
    run_ = TickRun{sequence, r.source, now, 0, r.main_voltage, r.main_voltage, code,
                   code,     0,        {},  r, false};
  }
  TickRun& run = *run_;
  ++run.ticks;
  if (code < run.low_code) run.low_code = code, run.low_text = r.main_voltage;
  if (code > run.high_code) run.high_code = code, run.high_text = r.main_voltage;
  if (!r.session.ok()) {
    // failed counts every failing tick, but only the first failure's cause is kept.
    if (run.failed++ == 0) run.first_failure = r.session.first_failure;
  }
  run.last = r;
  run_last_us_ = now;
  if (now - run.first_us >= tick_summary_us_) EndTickRun(true);
}

void Recorder::OnPresence(uint32_t serial, const std::string& label) {
  Presence p{{Actor::kPoll, "poll", {}}, serial, label, {}};
  // Losing the module while device sessions fail attaches the device's last cause line.
  if (serial == 0 && device_failing_) p.cause = last_device_line_;
  Push(std::move(p));
}

void Recorder::OnLifecycle(const LifecycleRecord& r) {
  EndTickRun();
  const bool close = r.event == "close";
  // Close is urgent so it is synced; the device name is empty when no name source was given.
  Push(Lifecycle{r, device_name_ ? device_name_() : DeviceName{}, static_cast<long>(::getpid())},
       close);
}

void Recorder::OnDevice(const DeviceReport& report, const std::string& line) {
  device_failing_ = !report.status.ok();
  last_device_line_ = line;
  Push(DeviceChange{report, line});
}

void Recorder::RecordSettingsNotSaved(const std::string& file, const std::string& cause) {
  Push(SettingsNotSaved{file, cause});
}

}  // namespace hv::journal
