// A child process started with posix_spawn and an environment of its own
// (the caller's environment is never changed), ended and reaped by its
// owner: Stop(), or the destructor, whatever happened in between.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace hv::xdesk {

using std::chrono::milliseconds;

// Microseconds of CLOCK_MONOTONIC, the clock of the simulator's trace.
int64_t NowUs();

// Calls done() every few milliseconds until it returns true or the timeout
// runs out; returns its last answer.
bool WaitUntil(const std::function<bool()>& done, milliseconds timeout,
               milliseconds step = milliseconds(5));

// A new folder under $TMPDIR (or /tmp) whose name starts with prefix;
// empty when none could be made.
std::string MakeTempDir(const std::string& prefix);

// NAME=value for the variables of this process that the children need as
// they are: PATH, HOME, LANG and the sanitizers' options.
std::vector<std::string> InheritedEnvironment();

class Child {
 public:
  // Where the child's output goes and where it runs: out and err are files
  // appended to (empty out: /dev/null; empty err: with out), workdir is its
  // working folder (empty: this process's). closed lists the standard
  // descriptors (0, 1, 2) that the child starts without, as a launcher
  // that closed them would start it. err_inherited: the child writes its
  // errors to this process's standard error (err is then unused).
  struct Files {
    std::string out, err, workdir;
    std::vector<int> closed = {};
    bool err_inherited = false;
  };

  Child() = default;
  // Starts argv[0] (looked up in PATH when it has no slash) with exactly the
  // variables in env. Its standard output and error go to log (appended), or
  // to /dev/null when log is empty. pass_fd, if not -1, is handed to the
  // child as its descriptor 3. The child leads a process group of its own,
  // so that Stop() also ends what it started, and it is killed when this
  // process dies.
  Child(const std::vector<std::string>& argv, const std::vector<std::string>& env,
        const std::string& log = "", int pass_fd = -1)
      : Child(argv, env, Files{log, "", ""}, pass_fd) {}
  Child(const std::vector<std::string>& argv, const std::vector<std::string>& env,
        const Files& files, int pass_fd = -1);
  ~Child();
  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool started() const { return pid_ > 0 || status_ != -1; }
  // The process id while it runs or until it is reaped; -1 afterwards.
  pid_t pid() const { return pid_; }
  // True while the process has not ended; once it has, ends what is left of
  // its group and reaps it.
  bool Running();
  // Waits for the process to end by itself; false when it still runs at the
  // timeout.
  bool WaitExit(milliseconds timeout);
  // The wait status once the process has ended (see WaitExit), else -1.
  int status() const { return status_; }
  void Signal(int sig) const;
  // SIGTERM to the process group and up to grace for the process to end;
  // then SIGKILL to what is left of the group, and the process is reaped.
  // Does nothing once it has been reaped.
  void Stop(milliseconds grace = milliseconds(3000));

 private:
  bool Ended();
  void Reap();

  pid_t pid_ = -1;
  int status_ = -1;
};

// "exit 0", "killed by signal 15", ... for messages.
std::string DescribeStatus(int status);

}  // namespace hv::xdesk
