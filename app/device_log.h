// Says on standard error why the device does not answer: one line whenever
// the way device sessions end changes, naming the device, the file the name
// came from and the cause. The window shows none of this.
#pragma once

#include <cstdio>
#include <string>

#include "device/session.h"

namespace hv::app {

// The line, without its line feed, that tells how a session ended.
std::string DeviceLine(const DeviceReport& report);

// An observer for DeviceSession that writes DeviceLine to a stream. A first
// session that went well is not told: "connected" is said only after a
// fault was.
class DeviceLog {
 public:
  explicit DeviceLog(std::FILE* out) : out_(out) {}
  void operator()(const DeviceReport& report);

 private:
  std::FILE* out_;
  bool fault_told_ = false;
};

}  // namespace hv::app
