/*
 * UserSettings reads and writes the panel's values under its key in the user's store. Every write
 * passes the store's path and the write's status to the observer. HandlerStarts fixes one deadline
 * that all writes of a handler share, and HandlerEnds clears it so each later write gets a fresh
 * lock_wait. MachineDeviceName reads "DeviceName" from the machine store and attaches a problem
 * when the value is not a string or is too long.
 */
#include "app/stores.h"

#include "settings/settings.h"

namespace hv::app {

bool UserSettings::Read(std::string_view name, std::string& text) {
  return settings::ReadSetting(settings::Root::kCurrentUser, settings::kPanelKey, name, text);
}

UserSettings::UserSettings() : UserSettings(settings::kLockWait) {}

UserSettings::UserSettings(std::chrono::milliseconds lock_wait) : lock_wait_(lock_wait) {}

bool UserSettings::Write(std::string_view name, std::string_view text) {
  // With lock_wait 1 s, if a handler's first write waits 0.7 s for the lock, its second write has
  // only 0.3 s left.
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

namespace {

// How a type of value is written in a REGEDIT4 file.
std::string TypeName(uint32_t type) {
  switch (type) {
    case reg::kRegDword:
      return "dword";
    case reg::kRegBinary:
      return "hex";
    default:
      // Any other type is written with its number, as "hex(N)".
      return "hex(" + std::to_string(type) + ")";
  }
}

}  // namespace

DeviceName MachineDeviceName() {
  const settings::MachineValue v = settings::ReadMachineValueDetails(
      settings::Root::kLocalMachine, settings::kDriverKey, "DeviceName", "");
  DeviceName name(v.text, settings::MachineStorePath().value_or(""));
  // A value of the wrong type is reported as kNotAString even if it is also too long. For a long
  // one the detail is the byte count, such as "300 bytes", or empty when the count is zero.
  if (v.found && !settings::IsStringType(v.type))
    name.problem = {DeviceCause::kNotAString, TypeName(v.type)};
  else if (v.too_long)
    name.problem = {DeviceCause::kNameTooLong,
                    v.bytes ? std::to_string(v.bytes) + " bytes" : std::string()};
  return name;
}

}  // namespace hv::app
