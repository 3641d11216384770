// Arbitrary reply messages from the simulator's socket, read as the socket
// backend reads them and passed up through the session as the panel gets
// them. Input: messages of a length byte and that many bytes. A message
// answers only with status 0 and at most 8 reply bytes: the panel gets
// exactly those bytes and zeros after them; anything else refuses the
// request and the panel gets all zeros, never a byte of an earlier reply.
#include <algorithm>
#include <array>
#include <memory>
#include <string>

#include "device/backend_socket.h"
#include "device/session.h"
#include "tests/fuzz/fuzz_target.h"

namespace {

// A connection whose far end answers with the given message.
class Replies : public hv::DriverConnection {
 public:
  explicit Replies(const std::string& message) : message_(message) {}
  hv::DeviceStatus Transfer(std::span<const uint8_t>, std::span<uint8_t, 8> reply,
                            size_t& returned) override {
    const auto* bytes = reinterpret_cast<const uint8_t*>(message_.data());
    if (hv::ReadSocketReply(std::span<const uint8_t>(bytes, message_.size()), reply, returned))
      return {};
    return {hv::DeviceCause::kStall, {}};
  }
  bool Close() override { return true; }

 private:
  const std::string& message_;
};

}  // namespace

HV_FUZZ_TARGET(socket_reply) {
  hv::fuzz::Input in(data, size);
  std::string message;
  hv::DeviceSession session([] { return std::string("/fuzz"); },
                            [&message](const std::string&) {
                              return hv::OpenResult{std::make_unique<Replies>(message), {}};
                            });
  HV_FUZZ_CHECK(session.Open());
  while (!in.empty()) {
    message = in.Bytes(in.Byte() % 12);
    hv::CommandPacket packet = hv::SerialReadPacket();
    const hv::Reply reply = session.Send(packet);
    hv::Reply want{};
    if (!message.empty() && message.size() <= 9 && message[0] == 0)
      std::copy(message.begin() + 1, message.end(), want.begin());
    HV_FUZZ_CHECK(reply == want);
  }
  return 0;
}
