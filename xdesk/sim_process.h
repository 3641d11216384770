// Starts hvmodule-sim as a child process (a Child, in this process's whole
// environment) on sockets in a private temporary directory, talks to its
// control socket, and stops it again. Used by the tests and the benchmarks.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/unique_fd.h"
#include "sim/trace.h"
#include "xdesk/child.h"

namespace hv::xdesk {

class SimProcess {
 public:
  struct Options {
    uint32_t serial = 4711;
    std::string variant = "npulse";
  };
  // What a test of the simulator's own surroundings sets besides.
  struct Surroundings {
    std::vector<std::string> more_args;  // after the usual ones
    std::string trace;                   // empty: trace.jsonl in the temporary directory
    std::string out;                     // its standard output; empty: /dev/null and --quiet
    std::string err;                     // its standard error; empty: this process's
  };
  SimProcess(const std::string& binary, Options options) : SimProcess(binary, options, {}) {}
  SimProcess(const std::string& binary, Options options, const Surroundings& surroundings);
  ~SimProcess();
  SimProcess(const SimProcess&) = delete;
  SimProcess& operator=(const SimProcess&) = delete;

  bool ok() const { return child_.pid() > 0; }
  pid_t pid() const { return child_.pid(); }
  const std::string& dir() const { return dir_; }
  const std::string& socket_path() const { return socket_; }
  const std::string& trace_path() const { return trace_; }
  const std::string& control_path() const { return control_; }
  // Sends one control command and returns the answer line; "error: no
  // answer" when none comes within 10 s.
  std::string Control(const std::string& command);
  std::vector<sim::TraceEvent> Trace() const { return sim::ReadTrace(trace_); }
  // Empties the trace file, so that later reads see only what follows.
  void ClearTrace() const;
  // SIGTERM, and up to limit for the simulator to end: its wait status, or
  // nothing when it still runs (Stop() then kills it).
  std::optional<int> Terminate(std::chrono::milliseconds limit);
  void Stop();

 private:
  std::string dir_, socket_, control_, trace_;
  Child child_;
  UniqueFd control_fd_;
};

}  // namespace hv::xdesk
