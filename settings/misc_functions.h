// The panel's settings operations: the per-user settings (ReadSetting,
// WriteSetting), the one machine-wide value (ReadMachineValue) and the
// program's version text. Every call reads its file afresh; nothing is cached.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace hv {

// Module-level operations answer with -1 for true and 0 for false.
using Truth = int16_t;
inline constexpr Truth kTrue = -1;
inline constexpr Truth kFalse = 0;

// The predefined roots that the panel uses. Any other value names nothing.
enum class RegRoot : int { HKEY_CURRENT_USER = 1, HKEY_LOCAL_MACHINE = 2 };
inline constexpr RegRoot HKEY_CURRENT_USER = RegRoot::HKEY_CURRENT_USER;
inline constexpr RegRoot HKEY_LOCAL_MACHINE = RegRoot::HKEY_LOCAL_MACHINE;

// The panel's own key and the key under which the USB driver names the device.
inline constexpr std::string_view kSettingsKey = "SOFTWARE\\Tarvik\\n-Pulse&Piezo";
inline constexpr std::string_view kDriverKey =
    "System\\CurrentControlSet\\Services\\Delcom\\USBIODS\\Parameters\\";

namespace MiscFunctions {

// Largest value, in bytes, that ReadSetting reads and that ReadMachineValue
// returns (the latter blank-padded to exactly this length).
inline constexpr size_t kSettingBufferBytes = 1024;
inline constexpr size_t kMachineValueChars = 255;

// Reads one value as text. Found: -1, with outText set (REG_SZ: its text
// without a trailing NUL; REG_DWORD: the signed decimal number; any other
// type: outText untouched). Not found (no key, no value, no data, more than
// 1024 bytes): 0, with outText empty.
Truth ReadSetting(RegRoot root, std::string_view keyPath, std::string_view valueName,
                  std::string& outText);

// Stores text as a REG_SZ value of exactly its bytes, creating the key if
// needed: -1 on success, 0 on failure. The machine root is read-only here.
Truth WriteSetting(RegRoot root, std::string_view keyPath, std::string_view valueName,
                   std::string_view text);

// Reads one value without creating anything: the value's bytes (a string
// with its terminating NUL) padded with blanks to 255 characters, or
// defaultText when the value can't be read or doesn't fit.
std::string ReadMachineValue(RegRoot root, std::string_view keyPath, std::string_view valueName,
                             std::string_view defaultText);

// "Rev:" and the program's version, as Rev:1.0.5.
std::string VersionText();

}  // namespace MiscFunctions
}  // namespace hv
