// The settings files: where each root lives, reading one value, and writing
// one value so that nothing is ever lost.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "settings/regfile.h"

namespace hv::settings {

enum class Root { kCurrentUser, kLocalMachine };

// "HKEY_CURRENT_USER" or "HKEY_LOCAL_MACHINE": the root's name in the file.
std::string_view RootName(Root root);

// $XDG_CONFIG_HOME/hvpanel/user.reg (default ~/.config/hvpanel/user.reg).
std::string UserStorePath();
// The directories that may hold the machine store: the absolute entries of
// $XDG_CONFIG_DIRS (default /etc/xdg), in order.
std::vector<std::string> MachineStoreDirs();
// hvpanel/machine.reg in the first of MachineStoreDirs that holds one;
// nullopt when none does.
std::optional<std::string> MachineStorePath();

struct ReadResult {
  bool key_found = false;
  bool value_found = false;
  reg::Value value;
};

// Reads one value from a file. A missing or unreadable file holds nothing.
ReadResult ReadValue(const std::string& file, Root root, std::string_view key_path,
                     std::string_view name);

// Sets one value in a file, creating the file (and its directory, mode 0700)
// when needed. The file is replaced atomically under a lock held across the
// read-modify-write; every other line of the file is kept byte for byte.
// Returns false, leaving the old file as it was, when anything fails.
bool WriteValue(const std::string& file, Root root, std::string_view key_path,
                std::string_view name, const reg::Value& value);

}  // namespace hv::settings
