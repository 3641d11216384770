// Says on standard error why the settings are not saved: one line whenever
// the outcome of the writes changes, naming the file and the cause, and one
// when they are saved again after that. Silent while writes succeed. The
// window shows none of this.
#pragma once

#include <cstdio>
#include <optional>
#include <string>

#include "settings/store.h"

namespace hv::app {

// The line, without its line feed, that tells how a write to file ended:
// "hvpanel: cannot save settings to ~/.config/hvpanel/user.reg: read-only
// file system". A file in $HOME is shown from ~.
std::string StoreLine(const std::string& file, const settings::WriteStatus& status);
// The cause alone, as StoreLine words it ("read-only file system").
std::string StoreCause(const std::string& file, const settings::WriteStatus& status);

// An observer for UserSettings that writes StoreLine to a stream when the
// file or the status differs from the write before. A success is told only
// after a failure was.
class StoreLog {
 public:
  explicit StoreLog(std::FILE* out) : out_(out) {}
  void operator()(const std::string& file, const settings::WriteStatus& status);

 private:
  std::FILE* out_;
  std::optional<std::pair<std::string, settings::WriteStatus>> last_;
  bool fault_told_ = false;
};

}  // namespace hv::app
