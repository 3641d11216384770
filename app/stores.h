// What the application puts behind the panel: its settings in the user's
// settings store, and the device name from the machine store.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "device/session.h"
#include "panel/panel_settings.h"
#include "settings/store.h"

namespace hv::app {

// The panel's values under its own key of the user's store. The writes of
// one handler wait for another writer's lock for at most lock_wait in all
// (1 s by default); a write outside any handler has lock_wait of its own.
// Each write's outcome, with the file it went to, goes to an observer (the
// panel itself only learns whether the value was stored).
class UserSettings : public PanelSettings {
 public:
  using WriteObserver =
      std::function<void(const std::string& file, const settings::WriteStatus& status)>;

  UserSettings();
  explicit UserSettings(std::chrono::milliseconds lock_wait);
  void SetObserver(WriteObserver observer) { observer_ = std::move(observer); }
  bool Read(std::string_view name, std::string& text) override;
  bool Write(std::string_view name, std::string_view text) override;

 protected:
  void HandlerStarts() override;
  void HandlerEnds() override;

 private:
  std::chrono::milliseconds lock_wait_;
  WriteObserver observer_;
  // While a handler runs: when its writes stop waiting.
  std::optional<std::chrono::steady_clock::time_point> deadline_;
};

// "DeviceName" under the USB driver's key of the machine store, read afresh
// at each call (empty when there is none), and the store's file (empty when
// there is no machine store). A value that is there but too long to read,
// or is not a string, comes with that problem (kNameTooLong, kNotAString).
DeviceName MachineDeviceName();

}  // namespace hv::app
