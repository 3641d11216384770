/*
 * Makes a unique temporary folder for each test and removes it afterwards. A SettingsEnv points
 * three XDG variables into its folder for its lifetime and then puts them back. Whole files are
 * read and written as raw bytes. SettingsEnv's TempDir member is built before its constructor body
 * runs, so the folder exists when the variables are set.
 */
#include "tests/support/temp_env.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace hv::test {

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset. mkdtemp replaces the six X's in place, giving for example
  // /tmp/hvpanel-test-a1B2c3.
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/hvpanel-test-XXXXXX";
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code form keeps a failed removal from throwing out of a destructor.
  std::filesystem::remove_all(path_, ec);
}

SettingsEnv::SettingsEnv() {
  const char* h = std::getenv("XDG_CONFIG_HOME");
  const char* d = std::getenv("XDG_CONFIG_DIRS");
  // Whether each variable existed is kept apart from its value, so a variable that was set to an
  // empty string is restored as empty rather than unset.
  had_home_ = h != nullptr;
  had_dirs_ = d != nullptr;
  if (h) old_home_ = h;
  if (d) old_dirs_ = d;
  ::setenv("XDG_CONFIG_HOME", (dir_.path() + "/config").c_str(), 1);
  ::setenv("XDG_CONFIG_DIRS", (dir_.path() + "/xdg").c_str(), 1);
  // The journal of a panel started from here stays in the folder too.
  const char* s = std::getenv("XDG_STATE_HOME");
  had_state_ = s != nullptr;
  if (s) old_state_ = s;
  ::setenv("XDG_STATE_HOME", (dir_.path() + "/state").c_str(), 1);
}

SettingsEnv::~SettingsEnv() {
  if (had_home_)
    ::setenv("XDG_CONFIG_HOME", old_home_.c_str(), 1);
  else
    ::unsetenv("XDG_CONFIG_HOME");
  if (had_dirs_)
    ::setenv("XDG_CONFIG_DIRS", old_dirs_.c_str(), 1);
  else
    ::unsetenv("XDG_CONFIG_DIRS");
  if (had_state_)
    ::setenv("XDG_STATE_HOME", old_state_.c_str(), 1);
  else
    ::unsetenv("XDG_STATE_HOME");
}

void SettingsEnv::WriteMachineFile(const std::string& contents) const {
  std::filesystem::create_directories(dir_.path() + "/xdg/hvpanel");
  WriteFile(machine_file(), contents);
}

void SettingsEnv::WriteUserFile(const std::string& contents) const {
  std::filesystem::create_directories(dir_.path() + "/config/hvpanel");
  WriteFile(user_file(), contents);
}

// A file that cannot be opened yields an empty string rather than an error.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Truncates any existing file, and a failure to open is not reported.
void WriteFile(const std::string& path, const std::string& contents) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << contents;
}

}  // namespace hv::test
