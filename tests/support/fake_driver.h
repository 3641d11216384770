// An in-memory driver for tests: records every request and answers from a
// small script (a reply, a short reply, a failure).
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "device/driver.h"
#include "device/protocol/command_packet.h"

namespace hv::test {

struct FakeDriver {
  struct Request {
    std::vector<uint8_t> in;
  };
  std::vector<std::string> opened;  // every path that was opened
  std::vector<Request> requests;    // every request, in order
  int closes = 0;
  bool refuse_open = false;
  // Why a refused open failed, and why a failed answer did.
  DeviceStatus refusal{DeviceCause::kNoSocket, {}};
  DeviceStatus failure{DeviceCause::kStall, {}};
  // Answers: by default success with 8 bytes of default_reply.
  Reply default_reply{};
  std::function<bool(const Request&, Reply&, size_t&)> answer;
  // Runs when a connection is closed (the end of a session).
  std::function<void()> on_close;

  // An opener for DeviceSession.
  std::function<OpenResult(const std::string&)> Opener();
};

}  // namespace hv::test
