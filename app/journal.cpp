/*
 * Puts a journal behind the panel unless the user's "Journal" value turns it off. When it is off,
 * writer_ and recorder_ stay null, and the observers only forward to the standard-error logs. Each
 * observer first gives the report to its log, then to the recorder.
 */
#include "app/journal.h"

#include <algorithm>
#include <cctype>

#include "journal/files.h"
#include "settings/settings.h"

namespace hv::app {

// Every whitespace character is removed, not only those at the ends, so " O f f " counts as off.
// An empty value leaves the journal on.
bool JournalTurnedOff(const std::string& value) {
  std::string v;
  for (char c : value)
    if (!std::isspace(static_cast<unsigned char>(c)))
      v += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return v == "0" || v == "off" || v == "no" || v == "false";
}

PanelJournal::PanelJournal(DeviceSession::NameSource name_source, std::string dir) {
  std::string value;
  // value starts empty, so a read that leaves it unchanged keeps the journal on.
  settings::ReadSetting(settings::Root::kCurrentUser, settings::kPanelKey, "Journal", value);
  if (JournalTurnedOff(value)) return;
  if (dir.empty()) dir = journal::StateDir();
  writer_ = std::make_unique<journal::Writer>(std::make_unique<journal::FileSink>(dir));
  recorder_ =
      std::make_unique<journal::Recorder>(*writer_, journal::NowUtcUs, std::move(name_source));
}

PanelJournal::~PanelJournal() {
  // The recorder's last summary goes to the writer, which then drains.
  recorder_.reset();
  writer_.reset();
}

DeviceSession::Observer PanelJournal::DeviceObserver(DeviceLog log) {
  // The log is captured by value and the lambda is mutable, so the log's fault_told_ state carries
  // over from one report to the next. this is captured, so the PanelJournal must outlive the
  // session's calls.
  return [this, log](const DeviceReport& report) mutable {
    log(report);
    if (recorder_) recorder_->OnDevice(report, DeviceLine(report));
  };
}

UserSettings::WriteObserver PanelJournal::StoreObserver(StoreLog log) {
  return [this, log](const std::string& file, const settings::WriteStatus& status) mutable {
    log(file, status);
    if (!status.ok()) RecordSettingsNotSaved(file, StoreCause(file, status));
  };
}

void PanelJournal::Attach(Panel& panel) {
  if (!recorder_) return;
  panel.AddObserver(recorder_.get());
}

void PanelJournal::RecordSettingsNotSaved(const std::string& file, const std::string& cause) {
  if (recorder_) recorder_->RecordSettingsNotSaved(file, cause);
}

}  // namespace hv::app
