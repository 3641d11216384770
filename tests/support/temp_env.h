// A temporary directory per test, and the XDG variables pointed into it, so
// that tests never touch the settings of the person running them.
#pragma once

#include <string>

namespace hv::test {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Sets XDG_CONFIG_HOME to <dir>/config, XDG_CONFIG_DIRS to <dir>/xdg and
// XDG_STATE_HOME (the journal's) to <dir>/state for the fixture's lifetime,
// restoring the old values afterwards.
class SettingsEnv {
 public:
  SettingsEnv();
  ~SettingsEnv();
  const std::string& root() const { return dir_.path(); }
  std::string user_file() const { return dir_.path() + "/config/hvpanel/user.reg"; }
  std::string machine_file() const { return dir_.path() + "/xdg/hvpanel/machine.reg"; }
  // Writes the machine store with the given contents.
  void WriteMachineFile(const std::string& contents) const;
  void WriteUserFile(const std::string& contents) const;

 private:
  TempDir dir_;
  std::string old_home_, old_dirs_, old_state_;
  bool had_home_, had_dirs_, had_state_;
};

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& contents);

}  // namespace hv::test
