/*
 * Answers the panel's settings calls from settings files. FileOf maps a root to its store file,
 * and settings::ReadValue and WriteValue do the file work. The results come back as Truth values
 * or as text: decoded text for per-user values, and blank-padded raw bytes for the machine value.
 */
#include "settings/misc_functions.h"

#include <optional>

#include "settings/store.h"

namespace hv::MiscFunctions {
namespace {

// Sets which only when it returns a path. For any other root it returns nullopt and leaves which
// unset.
std::optional<std::string> FileOf(RegRoot root, settings::Root& which) {
  switch (root) {
    case RegRoot::HKEY_CURRENT_USER:
      which = settings::Root::kCurrentUser;
      return settings::UserStorePath();
    case RegRoot::HKEY_LOCAL_MACHINE:
      which = settings::Root::kLocalMachine;
      return settings::MachineStorePath();
  }
  return std::nullopt;
}

std::string DwordText(std::string_view bytes) {
  // The data's bytes, most significant first, read as one hexadecimal
  // number and taken as a signed 32-bit integer.
  uint32_t x = 0;
  size_t n = bytes.size() < 4 ? bytes.size() : 4;
  // bytes[0] ends up least significant. For example, 2C 01 00 00 gives 0x0000012C, which is 300,
  // and FF FF FF FF gives -1.
  for (size_t i = n; i-- > 0;) x = (x << 8) | static_cast<unsigned char>(bytes[i]);
  return std::to_string(static_cast<int32_t>(x));
}

}  // namespace

Truth ReadSetting(RegRoot root, std::string_view keyPath, std::string_view valueName,
                  std::string& outText) {
  settings::Root which;
  std::optional<std::string> file = FileOf(root, which);
  settings::ReadResult r;
  // With no file for the root, r stays default-constructed.
  if (file) r = settings::ReadValue(*file, which, keyPath, valueName);
  const std::string& data = r.value.data;
  // An empty value, or one over 1024 bytes, counts as not found.
  if (!r.key_found || !r.value_found || r.value.too_long || data.empty() ||
      data.size() > kSettingBufferBytes) {
    outText.clear();
    return kFalse;
  }
  std::string_view kept(data);
  // Drops only one trailing NUL, e.g. "abc\0" becomes "abc".
  if (kept.back() == '\0') kept.remove_suffix(1);
  switch (r.value.type) {
    case reg::kRegSz:
      outText.assign(kept);
      break;
    case reg::kRegDword:
      outText = DwordText(kept);
      break;
    default:
      break;  // found, but not a type that reads as text: outText stays
  }
  return kTrue;
}

Truth WriteSetting(RegRoot root, std::string_view keyPath, std::string_view valueName,
                   std::string_view text) {
  // Writing is allowed only under the current-user root; the machine root always answers 0.
  if (root != RegRoot::HKEY_CURRENT_USER) return kFalse;
  reg::Value v;
  v.type = reg::kRegSz;
  v.data.assign(text);
  return settings::WriteValue(settings::UserStorePath(), settings::Root::kCurrentUser, keyPath,
                              valueName, v)
             ? kTrue
             : kFalse;
}

std::string ReadMachineValue(RegRoot root, std::string_view keyPath, std::string_view valueName,
                             std::string_view defaultText) {
  settings::Root which;
  std::optional<std::string> file = FileOf(root, which);
  if (!file) return std::string(defaultText);
  settings::ReadResult r = settings::ReadValue(*file, which, keyPath, valueName);
  // Only value_found is checked, not key_found.
  if (!r.value_found || r.value.too_long) return std::string(defaultText);
  std::string text = r.value.data;
  const uint32_t t = r.value.type;
  bool is_string = t == reg::kRegSz || t == reg::kRegExpandSz || t == reg::kRegMultiSz;
  // A string type without its terminating NUL gets one. For example, "abc" becomes "abc\0" and is
  // then padded with 251 blanks.
  if (is_string && (text.empty() || text.back() != '\0')) text.push_back('\0');
  // The limit is checked after the NUL is added, so a 255-byte string lacking a NUL falls back to
  // defaultText.
  if (text.size() > kMachineValueChars) return std::string(defaultText);
  text.resize(kMachineValueChars, ' ');
  return text;
}

// Built from the three version macros, e.g. 1, 0, 5 gives "Rev:1.0.5".
std::string VersionText() {
  return "Rev:" + std::to_string(HVPANEL_VERSION_MAJOR) + "." +
         std::to_string(HVPANEL_VERSION_MINOR) + "." + std::to_string(HVPANEL_VERSION_PATCH);
}

}  // namespace hv::MiscFunctions
