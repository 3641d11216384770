/*
 * Maps each root to its store file and turns what ReadValue finds into the text callers want;
 * writes go through WriteValue to the user store only. ReadSetting returns text for strings and
 * 32-bit numbers and treats oversized or empty data as absent. ReadMachineValueDetails returns
 * blank-padded text together with the value's type and size, and ReadMachineValue keeps only its
 * text.
 */
#include "settings/settings.h"

#include <optional>

namespace hv::settings {
namespace {

// The machine root has no file when no configured folder holds a regular machine.reg.
std::optional<std::string> FileOf(Root root) {
  switch (root) {
    case Root::kCurrentUser:
      return UserStorePath();
    case Root::kLocalMachine:
      return MachineStorePath();
  }
  return std::nullopt;
}

std::string DwordText(std::string_view bytes) {
  // The data's bytes, most significant first, read as one hexadecimal
  // number and taken as a signed 32-bit integer.
  uint32_t x = 0;
  size_t n = bytes.size() < 4 ? bytes.size() : 4;
  // Bytes are taken low byte first, and at most four of them: {0x01, 0x02} gives 0x0201 = 513, and
  // {FF, FF, FF, FF} gives -1.
  for (size_t i = n; i-- > 0;) x = (x << 8) | static_cast<unsigned char>(bytes[i]);
  return std::to_string(static_cast<int32_t>(x));
}

}  // namespace

bool ReadSetting(Root root, std::string_view key_path, std::string_view name, std::string& text) {
  std::optional<std::string> file = FileOf(root);
  ReadResult r;
  // Without a file, r keeps its defaults, so the value reads as not found.
  if (file) r = ReadValue(*file, root, key_path, name);
  const std::string& data = r.value.data;
  if (!r.key_found || !r.value_found || r.value.too_long || data.empty() ||
      data.size() > kSettingBufferBytes) {
    text.clear();
    return false;
  }
  std::string_view kept(data);
  // Only one trailing NUL is dropped, so data of a single NUL reads as found with empty text.
  if (kept.back() == '\0') kept.remove_suffix(1);
  switch (r.value.type) {
    case reg::kRegSz:
      text.assign(kept);
      break;
    case reg::kRegDword:
      text = DwordText(kept);
      break;
    default:
      break;  // found, but not a type that reads as text: text stays
  }
  return true;
}

bool WriteSetting(Root root, std::string_view key_path, std::string_view name,
                  std::string_view text) {
  return WriteSetting(root, key_path, name, text, std::chrono::steady_clock::now() + kLockWait);
}

bool WriteSetting(Root root, std::string_view key_path, std::string_view name,
                  std::string_view text, Deadline lock_deadline) {
  return WriteSettingStatus(root, key_path, name, text, lock_deadline).ok();
}

WriteStatus WriteSettingStatus(Root root, std::string_view key_path, std::string_view name,
                               std::string_view text, Deadline lock_deadline) {
  // Any root other than the current user's is refused before a file is touched.
  if (root != Root::kCurrentUser) return {WriteCause::kReadOnlyRoot, 0, {}};
  reg::Value v;
  v.type = reg::kRegSz;
  v.data.assign(text);
  return WriteValue(UserStorePath(), root, key_path, name, v, lock_deadline);
}

bool IsStringType(uint32_t type) {
  return type == reg::kRegSz || type == reg::kRegExpandSz || type == reg::kRegMultiSz;
}

MachineValue ReadMachineValueDetails(Root root, std::string_view key_path, std::string_view name,
                                     std::string_view default_text) {
  MachineValue out;
  out.text = default_text;
  std::optional<std::string> file = FileOf(root);
  if (!file) return out;
  ReadResult r = ReadValue(*file, root, key_path, name);
  if (!r.value_found) return out;
  std::string text = r.value.data;
  out.found = true;
  out.type = r.value.type;
  const bool is_string = IsStringType(out.type);
  // "abc" becomes "abc\0", so bytes is 3 and the padded text carries the NUL.
  if (is_string && (text.empty() || text.back() != '\0')) text.push_back('\0');
  out.bytes = r.value.too_long ? 0 : text.size() - (is_string ? 1 : 0);
  // Exactly 255 characters still fits; 256 gives the default text.
  out.too_long = r.value.too_long || text.size() > kMachineValueChars;
  if (out.too_long) return out;
  text.resize(kMachineValueChars, ' ');
  out.text = std::move(text);
  return out;
}

std::string ReadMachineValue(Root root, std::string_view key_path, std::string_view name,
                             std::string_view default_text) {
  return ReadMachineValueDetails(root, key_path, name, default_text).text;
}

}  // namespace hv::settings
