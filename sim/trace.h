// Reading hvmodule-sim's trace: one JSON object per line.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "device/protocol/command_packet.h"

namespace hv::sim {

struct TraceEvent {
  enum Kind { kPacket, kLatch, kOpen, kClose, kOther } kind = kOther;
  int64_t t_us = 0;
  std::vector<uint8_t> packet;  // kPacket
  int channel = -1, code = -1;  // kLatch
};

TraceEvent ParseTraceLine(const std::string& line);
std::vector<TraceEvent> ReadTrace(const std::string& path);

}  // namespace hv::sim
