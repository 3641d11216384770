// What the journal records of the panel: an observer of its write sessions,
// of the module coming and going, of start-up and close, and of the device
// session's causes, turning each into a record for the writer. Sweep and
// Align ticks are summed up: one "ticks" record per run of ticks of one
// sequence, written when the run ends (any other write, close) and, while
// it goes on, once a minute. Called on the interface thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "device/session.h"
#include "journal/entry.h"
#include "journal/writer.h"
#include "panel/activity.h"

namespace hv::journal {

// UTC microseconds since the epoch.
using Clock = std::function<int64_t()>;
int64_t NowUtcUs();

class Recorder : public ActivityObserver {
 public:
  // How long a run of ticks is summed up before a checkpoint record.
  static constexpr int64_t kTickSummaryUs = 60'000'000;

  Recorder(Writer& writer, Clock clock, DeviceSession::NameSource device_name,
           int64_t tick_summary_us = kTickSummaryUs);
  // Writes the summary of a run of ticks still open.
  ~Recorder() override;
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  void OnWritten(const WriteRecord& record) override;
  void OnPresence(uint32_t serial, const std::string& label) override;
  void OnLifecycle(const LifecycleRecord& record) override;
  // For the device session's observer: how sessions end changed, with the
  // line the device's log gives it.
  void OnDevice(const DeviceReport& report, const std::string& line);
  // A write of the settings store that failed: its file and why.
  void RecordSettingsNotSaved(const std::string& file, const std::string& cause);
  // Writes the summary of the run of ticks under way, if any.
  void EndTickRun(bool ongoing = false);

 private:
  void Push(Payload payload, bool urgent = false, std::optional<int64_t> t_us = std::nullopt);

  Writer& writer_;
  Clock clock_;
  DeviceSession::NameSource device_name_;
  int64_t tick_summary_us_;
  std::optional<TickRun> run_;
  int64_t run_last_us_ = 0;       // the last tick of the run
  std::string last_device_line_;  // the device's last cause line
  bool device_failing_ = false;
};

}  // namespace hv::journal
