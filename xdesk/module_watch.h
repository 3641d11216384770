// The simulated module: hvmodule-sim started with a trace, and what it
// took, read from the trace as it grows, grouped into device sessions
// (open ... close).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "sim/trace.h"
#include "xdesk/child.h"

namespace hv::xdesk {

// hvmodule-sim (n-pulse module, serial 4711) on a socket in a temporary
// folder of its own, tracing to a file there.
class ModuleSim {
 public:
  explicit ModuleSim(const std::string& binary);
  ~ModuleSim();
  ModuleSim(const ModuleSim&) = delete;
  ModuleSim& operator=(const ModuleSim&) = delete;
  bool ok() const { return ok_; }
  const std::string& socket_path() const { return socket_; }
  const std::string& trace_path() const { return trace_; }

 private:
  std::string dir_, socket_, trace_;
  Child sim_;
  bool ok_ = false;
};

struct Latch {
  int64_t t_us = 0;
  int channel = -1, code = -1;
};

struct Session {
  int64_t open_us = 0;
  int64_t close_us = -1;  // -1 while it is still open
  std::vector<int64_t> packet_us;
  std::vector<std::vector<uint8_t>> packets;
  std::vector<Latch> latches;
  bool closed() const { return close_us >= 0; }
  // A session of the update cycle or of the keep-alive box: its packets
  // write channel words (the presence poll's only reads).
  bool writes() const;
  // The code latched on a channel in this session, or -1.
  int Code(int channel) const;
};

class ModuleWatch {
 public:
  explicit ModuleWatch(std::string trace_path);
  // Reads what the trace gained since the last call.
  void Poll();
  // Every session so far (Poll() first).
  const std::vector<Session>& sessions() const { return sessions_; }
  // The sessions opened at or after t_us.
  std::vector<Session> Since(int64_t t_us) const;
  // The writing sessions opened at or after t_us, closed ones only.
  std::vector<Session> WritesSince(int64_t t_us) const;
  // The last code latched on a channel, or -1.
  int LastCode(int channel) const;
  // Waits until a presence poll (a session that reads the serial number, as
  // the panel's first poll at the end of its start-up) opened at or after
  // t_us has closed; false when gave_up() holds first (the panel ended, say)
  // or the timeout runs out.
  bool WaitPolled(int64_t t_us, milliseconds timeout,
                  const std::function<bool()>& gave_up = nullptr);
  // Forgets the sessions read so far (the trace is read on from here).
  void Forget() { sessions_.clear(); }

 private:
  std::string path_;
  long long offset_ = 0;
  std::string partial_;
  std::vector<Session> sessions_;
  int last_code_[4] = {-1, -1, -1, -1};
};

}  // namespace hv::xdesk
