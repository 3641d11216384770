#include "app/stores.h"

#include "settings/settings.h"

namespace hv::app {

bool UserSettings::Read(std::string_view name, std::string& text) {
  return settings::ReadSetting(settings::Root::kCurrentUser, settings::kPanelKey, name, text);
}

UserSettings::UserSettings() : UserSettings(settings::kLockWait) {}

UserSettings::UserSettings(std::chrono::milliseconds lock_wait) : lock_wait_(lock_wait) {}

bool UserSettings::Write(std::string_view name, std::string_view text) {
  const auto deadline = deadline_.value_or(std::chrono::steady_clock::now() + lock_wait_);
  const settings::WriteStatus status = settings::WriteSettingStatus(
      settings::Root::kCurrentUser, settings::kPanelKey, name, text, deadline);
  if (observer_) observer_(settings::UserStorePath(), status);
  return status.ok();
}

void UserSettings::HandlerStarts() {
  deadline_ = std::chrono::steady_clock::now() + lock_wait_;
}

void UserSettings::HandlerEnds() {
  deadline_.reset();
}

DeviceName MachineDeviceName() {
  return {settings::ReadMachineValue(settings::Root::kLocalMachine, settings::kDriverKey,
                                     "DeviceName", ""),
          settings::MachineStorePath().value_or("")};
}

}  // namespace hv::app
