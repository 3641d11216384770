// Starts hvmodule-sim as a child process on sockets in a private temporary
// directory, talks to its control socket, and stops it again. Used by the
// tests and the benchmarks.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/unique_fd.h"
#include "sim/trace.h"

namespace hv::sim {

class SimProcess {
 public:
  struct Options {
    uint32_t serial = 4711;
    std::string variant = "npulse";
  };
  SimProcess(const std::string& binary, Options options);
  ~SimProcess();
  SimProcess(const SimProcess&) = delete;
  SimProcess& operator=(const SimProcess&) = delete;

  bool ok() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  const std::string& socket_path() const { return socket_; }
  const std::string& trace_path() const { return trace_; }
  const std::string& control_path() const { return control_; }
  // Sends one control command and returns the answer line.
  std::string Control(const std::string& command);
  std::vector<TraceEvent> Trace() const { return ReadTrace(trace_); }
  // Empties the trace file, so that later reads see only what follows.
  void ClearTrace() const;
  void Stop();

 private:
  std::string dir_, socket_, control_, trace_;
  pid_t pid_ = -1;
  UniqueFd control_fd_;
};

}  // namespace hv::sim
