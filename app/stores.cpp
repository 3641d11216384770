#include "app/stores.h"

#include "settings/settings.h"

namespace hv::app {

bool UserSettings::Read(std::string_view name, std::string& text) {
  return settings::ReadSetting(settings::Root::kCurrentUser, settings::kPanelKey, name, text);
}

bool UserSettings::Write(std::string_view name, std::string_view text) {
  return settings::WriteSetting(settings::Root::kCurrentUser, settings::kPanelKey, name, text);
}

DeviceName MachineDeviceName() {
  return {settings::ReadMachineValue(settings::Root::kLocalMachine, settings::kDriverKey,
                                     "DeviceName", ""),
          settings::MachineStorePath().value_or("")};
}

}  // namespace hv::app
