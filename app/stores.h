// What the application puts behind the panel: its settings in the user's
// settings store, and the device name from the machine store.
#pragma once

#include <string>

#include "device/session.h"
#include "panel/panel_settings.h"

namespace hv::app {

// The panel's values under its own key of the user's store.
class UserSettings : public PanelSettings {
 public:
  bool Read(std::string_view name, std::string& text) override;
  bool Write(std::string_view name, std::string_view text) override;
};

// "DeviceName" under the USB driver's key of the machine store, read afresh
// at each call (empty when there is none), and the store's file (empty when
// there is no machine store).
DeviceName MachineDeviceName();

}  // namespace hv::app
