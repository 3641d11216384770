/*
 * Words how a write to the settings store ended. StoreCause picks the text for each WriteCause,
 * and StoreLine adds the file, shown from ~ when it lies under $HOME. StoreLog drops a call whose
 * file and status equal the previous one, and tells a success only after a failure was told.
 */
#include "app/store_log.h"

#include <cctype>
#include <cstdlib>

#include "app/printable.h"

namespace hv::app {
namespace {

// The file as a person would type it: from ~ when it lies in $HOME.
std::string Shown(const std::string& file) {
  // Trailing slashes of HOME are trimmed. An empty, relative or root HOME never shortens a path,
  // and the path must go on with '/' right after the prefix: with HOME=/home/ann,
  // /home/ann/.config/x becomes ~/.config/x, while /home/anna/x stays as it is.
  const char* home = std::getenv("HOME");
  std::string h = home ? home : "";
  while (h.size() > 1 && h.back() == '/') h.pop_back();
  if (h.size() > 1 && h.front() == '/' && file.size() > h.size() && file.starts_with(h) &&
      file[h.size()] == '/')
    return Printable("~" + file.substr(h.size()));
  return Printable(file);
}

// The system's text for an errno, in the middle of a sentence: "Read-only
// file system" as "read-only file system" (a word in capitals stays).
std::string InSentence(std::string text) {
  // Only a capital followed by a lower-case letter is lowered, so "Read-only file system" becomes
  // "read-only file system" while a word like "ABC" stays as it is.
  if (text.size() > 1 && std::isupper(static_cast<unsigned char>(text[0])) &&
      std::islower(static_cast<unsigned char>(text[1])))
    text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

}  // namespace

std::string StoreCause(const std::string& file, const settings::WriteStatus& s) {
  using settings::WriteCause;
  switch (s.cause) {
    case WriteCause::kOk:
      return {};
    case WriteCause::kInvalidName:
      return "a name that the file cannot hold";
    case WriteCause::kReadOnlyRoot:
      return "the machine store is read-only";
    case WriteCause::kLockTimeout:
      // The lock is named after the store: the file's name with ".lock" added.
      return "another program held its lock (" + Shown(file) + ".lock) for too long";
    case WriteCause::kNotAFile:
      return Printable(s.detail);
    case WriteCause::kReadOnly:
      return "the file is read-only";
    case WriteCause::kUnreadable:
      return Printable(s.detail);
    case WriteCause::kOwner:
      return Printable(s.detail);
    case WriteCause::kSystem:
      return InSentence(Printable(s.detail));
  }
  return "unknown cause";
}

std::string StoreLine(const std::string& file, const settings::WriteStatus& status) {
  if (status.ok()) return "hvpanel: settings saved to " + Shown(file) + " again";
  return "hvpanel: cannot save settings to " + Shown(file) + ": " + StoreCause(file, status);
}

void StoreLog::operator()(const std::string& file, const settings::WriteStatus& status) {
  // last_ is updated before the success check, so for fail, fail, ok, fail on one file three lines
  // are written: the first failure, the success and the last failure.
  if (last_ && last_->first == file && last_->second == status) return;
  last_.emplace(file, status);
  if (status.ok() && !fault_told_) return;
  fault_told_ = !status.ok();
  const std::string line = StoreLine(file, status) + "\n";
  std::fwrite(line.data(), 1, line.size(), out_);
  std::fflush(out_);
}

}  // namespace hv::app
