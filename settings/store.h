// The settings files: where each root lives, reading one value, and writing
// one value so that nothing is ever lost.
#pragma once

#include <chrono>
#include <cstdint>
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

// A settings file larger than this is not read, and so never rewritten.
inline constexpr uint64_t kMaxFileBytes = 16 * 1024 * 1024;

// When a write gives up waiting for another writer's lock.
using Deadline = std::chrono::steady_clock::time_point;

struct ReadResult {
  bool key_found = false;
  bool value_found = false;
  reg::Value value;
};

// Reads one value from a file. A missing or unreadable file holds nothing;
// so does anything that is not a regular file (a FIFO or a device is never
// waited on) and a file larger than kMaxFileBytes. A UTF-16 file is read as
// its text in UTF-8.
ReadResult ReadValue(const std::string& file, Root root, std::string_view key_path,
                     std::string_view name);

// Sets one value in a file, creating the file (and its directory, mode 0700)
// when needed. The file is replaced atomically under a lock held across the
// read-modify-write; every other line of the file is kept byte for byte, in
// the file's own encoding. When the file is a symbolic link, the link stays
// and the file it leads to is replaced, in that file's own directory.
// Returns false, leaving the old file as it was, when anything fails: the
// lock not had by lock_deadline (a deadline already passed gets one try), a
// file that is not a regular file, is read-only (no write permission) or
// can't be read whole, a full disk, a file-size limit. Under a file-size
// limit the process must ignore SIGXFSZ, or the kernel ends it instead of
// failing the write.
bool WriteValue(const std::string& file, Root root, std::string_view key_path,
                std::string_view name, const reg::Value& value, Deadline lock_deadline);

}  // namespace hv::settings
