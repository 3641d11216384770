// A program run by a test as a child process (an xdesk::Child): arguments,
// changes to this process's environment, its standard output and error
// caught in files, and a bounded wait for its end.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/temp_env.h"
#include "xdesk/child.h"

namespace hv::test {

// name → value; no value unsets the variable; of two changes of one name
// the later wins.
using EnvChanges = std::vector<std::pair<std::string, std::optional<std::string>>>;

class ChildProcess {
 public:
  ChildProcess(const std::vector<std::string>& argv, const EnvChanges& env = {},
               const std::string& workdir = "");
  ~ChildProcess();  // kills a child that still runs
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return child_.pid(); }
  bool Running();
  void Signal(int sig);
  // True when the child ended within the limit; status() then holds its wait status.
  bool Wait(std::chrono::milliseconds limit);
  int status() const { return child_.status(); }
  // "exit N" or "signal N" (or "running"), for messages.
  std::string Outcome() const;
  bool ExitedWith(int code) const;
  std::string Stdout() const;
  std::string Stderr() const;

 private:
  TempDir dir_;  // made before the child, whose output it takes
  xdesk::Child child_;
};

// Runs a program to its end (at most `limit`, then it is killed).
struct RunResult {
  bool ended = false;
  int status = 0;
  std::string out, err;
  bool ExitedWith(int code) const;
};
RunResult Run(const std::vector<std::string>& argv, const EnvChanges& env = {},
              std::chrono::milliseconds limit = std::chrono::seconds(60),
              const std::string& workdir = "");

}  // namespace hv::test
