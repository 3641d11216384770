// The settings operations the rest of the program calls: the per-user
// settings (ReadSetting, WriteSetting) and the one machine-wide value
// (ReadMachineValue). Every call reads its file afresh; nothing is cached.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "settings/store.h"

namespace hv::settings {

// The panel's own key, and the key under which the USB driver names the device.
inline constexpr std::string_view kPanelKey = "SOFTWARE\\Tarvik\\n-Pulse&Piezo";
inline constexpr std::string_view kDriverKey =
    "System\\CurrentControlSet\\Services\\Delcom\\USBIODS\\Parameters\\";

// Largest value, in bytes, that ReadSetting reads and that ReadMachineValue
// returns (the latter blank-padded to exactly this length).
// Kept: a longer per-user value reads as absent, so a stored position or
// module type that is too long gives the panel its default, as the settings
// tests pin.
inline constexpr size_t kSettingBufferBytes = 1024;
// Kept: the device name comes back NUL-terminated and blank-padded to this
// length, and the device session cuts it at the NUL; a name that does not
// fit gives the default, which the "No USB" cause line then explains.
inline constexpr size_t kMachineValueChars = 255;

// Reads one value as text. Found: true, with text set (a string: its text
// without a trailing NUL; a 32-bit number: the signed decimal number; any
// other type: text untouched). Not found (no key, no value, no data, more
// than 1024 bytes): false, with text empty.
bool ReadSetting(Root root, std::string_view key_path, std::string_view name, std::string& text);

// How long a write waits at most for another writer to finish.
inline constexpr std::chrono::milliseconds kLockWait{1000};

// Stores text as a string value of exactly its bytes, creating the key if
// needed; false on failure. The machine root is read-only here. A write
// waits for another writer until lock_deadline, by default kLockWait from now.
bool WriteSetting(Root root, std::string_view key_path, std::string_view name,
                  std::string_view text);
bool WriteSetting(Root root, std::string_view key_path, std::string_view name,
                  std::string_view text, Deadline lock_deadline);
// The same write, with why it failed (WriteCause::kReadOnlyRoot for the
// machine root).
WriteStatus WriteSettingStatus(Root root, std::string_view key_path, std::string_view name,
                               std::string_view text, Deadline lock_deadline);

// Reads one value without creating anything: the value's bytes (a string
// with its terminating NUL) padded with blanks to 255 characters, or
// default_text when the value can't be read or doesn't fit.
std::string ReadMachineValue(Root root, std::string_view key_path, std::string_view name,
                             std::string_view default_text);

// ReadMachineValue's text, and what the value is, so that a caller can say
// why a value that is there gives no text of its own.
struct MachineValue {
  std::string text;       // exactly what ReadMachineValue returns
  bool found = false;     // the value is there (its size and type below)
  uint32_t type = 0;      // its registry type (reg::kRegSz, ...)
  size_t bytes = 0;       // its size without a string's terminating NUL; 0 when the
                          // value is longer than the store reads (reg::kMaxEntryBytes)
  bool too_long = false;  // it does not fit kMachineValueChars: text is the default
};
MachineValue ReadMachineValueDetails(Root root, std::string_view key_path, std::string_view name,
                                     std::string_view default_text);
// Whether a value of this type reads as text: REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ.
bool IsStringType(uint32_t type);

}  // namespace hv::settings
