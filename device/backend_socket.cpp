#include "device/backend_socket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/unique_fd.h"

namespace hv {
namespace {

class SocketConnection : public DriverConnection {
 public:
  SocketConnection(UniqueFd fd, std::chrono::milliseconds timeout)
      : fd_(std::move(fd)), timeout_(timeout) {}

  bool Transfer(std::span<const uint8_t> in, std::span<uint8_t, 8> reply,
                size_t& returned) override {
    returned = 0;
    if (!fd_ || broken_ || in.size() != 8) return false;
    ssize_t n;
    do n = ::send(fd_.get(), in.data(), in.size(), MSG_NOSIGNAL);
    while (n < 0 && errno == EINTR);
    if (n != static_cast<ssize_t>(in.size())) return Break();
    pollfd p{fd_.get(), POLLIN, 0};
    int r;
    do r = ::poll(&p, 1, static_cast<int>(timeout_.count()));
    while (r < 0 && errno == EINTR);
    if (r <= 0) return Break();  // no answer in time: the far end is stuck
    // One byte more than a reply can be, and the message's whole length
    // (MSG_TRUNC), so that a longer message is seen as such.
    uint8_t msg[1 + 8 + 1];
    do n = ::recv(fd_.get(), msg, sizeof msg, MSG_DONTWAIT | MSG_TRUNC);
    while (n < 0 && errno == EINTR);
    if (n <= 0) return Break();  // closed by the far end (unplugged)
    const size_t got = std::min(static_cast<size_t>(n), sizeof msg);
    return ReadSocketReply(std::span<const uint8_t>(msg, got), reply, returned);
  }

  bool Close() override { return fd_.Close(); }

 private:
  bool Break() {
    broken_ = true;
    return false;
  }
  UniqueFd fd_;
  std::chrono::milliseconds timeout_;
  bool broken_ = false;
};

}  // namespace

bool ReadSocketReply(std::span<const uint8_t> message, std::span<uint8_t, 8> reply,
                     size_t& returned) {
  returned = 0;
  if (message.empty() || message.size() > 1 + reply.size() || message[0] != 0) return false;
  returned = message.size() - 1;
  std::memcpy(reply.data(), message.data() + 1, returned);
  return true;
}

std::unique_ptr<DriverConnection> OpenSocketDevice(const std::string& path,
                                                   std::chrono::milliseconds timeout) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof addr.sun_path) return nullptr;
  std::memcpy(addr.sun_path, path.data(), path.size());
  UniqueFd fd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) return nullptr;
  // A full backlog would say EAGAIN; the simulator serves one session at a
  // time, so that is a device that can't be opened now.
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return nullptr;
  return std::make_unique<SocketConnection>(std::move(fd), timeout);
}

}  // namespace hv
