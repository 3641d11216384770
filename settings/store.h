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

// Why a write did not happen. Each failure comes with a cause, and the
// system's own words where the system refused a step, so that the program
// can say once why the settings are not saved.
enum class WriteCause {
  kOk,
  kInvalidName,   // a key path or value name the file can't hold (a line end, a NUL, or
                  // text its UTF-16 can't hold)
  kReadOnlyRoot,  // the machine store, which the program only reads
  kLockTimeout,   // another writer held the file's lock past the deadline
  kNotAFile,      // not a regular file, or larger than kMaxFileBytes; detail: which
  kReadOnly,      // the file has no write permission bit: the user made it read-only
  kUnreadable,    // the old file can't be read whole, or not written back as it was
  kOwner,         // the new file could not get the owner and group of the old one (or,
                  // for a new file, of its folder); detail: the system's text
  kSystem,        // the system refused a step; error and detail: errno and its text
};

// A cause and what the store saw. The detail is stable from one write to the
// next (no times, no counts), so that equal statuses mean the same fault.
struct WriteStatus {
  WriteCause cause = WriteCause::kOk;
  int error = 0;       // errno, where the system refused a step; 0 otherwise
  std::string detail;  // errno's text (strerror), or what was wrong
  bool ok() const { return cause == WriteCause::kOk; }
  bool operator==(const WriteStatus&) const = default;
};

// Sets one value in a file, creating the file (and its directory, mode 0700)
// when needed. The file is replaced atomically under a lock held across the
// read-modify-write; every other line of the file is kept byte for byte, in
// the file's own encoding. When the file is a symbolic link, the link stays
// and the file it leads to is replaced, in that file's own directory.
//
// The new file gets the owner, group and mode of the file it replaces; a new
// file gets mode 0600. When this process runs as root in a folder that
// belongs to someone else (root with a user's HOME), what it creates there (the
// folder, the file, the lock) gets that folder's owner and group, so that the
// user keeps their settings.
//
// Writers wait for each other in turn: one that waits holds a turn that
// every writer takes on its way to the lock, so a writer that lets go of the
// lock and comes straight back finds it taken and waits behind the other. A
// wait ends at lock_deadline (a deadline already passed gets one try).
//
// Fails, leaving the old file as it was, when anything goes wrong: the lock
// not had by the deadline, a file that is not a regular file, is read-only
// (no write permission) or can't be read whole, an owner that can't be kept,
// a full disk, a file-size limit. Under a file-size limit the process must
// ignore SIGXFSZ, or the kernel ends it instead of failing the write.
WriteStatus WriteValue(const std::string& file, Root root, std::string_view key_path,
                       std::string_view name, const reg::Value& value, Deadline lock_deadline);

}  // namespace hv::settings
