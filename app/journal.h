// The action journal behind the panel (journal/): on unless the user's
// store says "Journal"="0" under the panel's key; in $XDG_STATE_HOME/hvpanel.
#pragma once

#include <memory>
#include <string>

#include "app/device_log.h"
#include "app/store_log.h"
#include "app/stores.h"
#include "device/session.h"
#include "journal/recorder.h"
#include "panel/panel.h"

namespace hv::app {

// Whether a "Journal" value turns the journal off: "0", "off", "no",
// "false" (any case, blanks around ignored). Absent, or anything else: on.
bool JournalTurnedOff(const std::string& value);

class PanelJournal {
 public:
  // Reads the user's "Journal" value; on, records into dir (by default the
  // state folder) with the device name that name_source gives.
  explicit PanelJournal(DeviceSession::NameSource name_source, std::string dir = {});
  ~PanelJournal();
  PanelJournal(const PanelJournal&) = delete;
  PanelJournal& operator=(const PanelJournal&) = delete;

  // The device session's observer: the device's log, and its lines in the
  // journal.
  DeviceSession::Observer DeviceObserver(DeviceLog log);
  // The settings store's observer: the store's log, and each write that
  // failed in the journal.
  UserSettings::WriteObserver StoreObserver(StoreLog log);
  // Records what the panel does; the panel must end first.
  void Attach(Panel& panel);
  // A write of the settings store that failed.
  void RecordSettingsNotSaved(const std::string& file, const std::string& cause);
  bool on() const { return recorder_ != nullptr; }

 private:
  std::unique_ptr<journal::Writer> writer_;
  std::unique_ptr<journal::Recorder> recorder_;
};

}  // namespace hv::app
