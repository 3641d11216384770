#include "device/backend_socket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include "base/unique_fd.h"

namespace hv {
namespace {

// "what: the system's text for errno".
DeviceStatus SystemError(DeviceCause cause, const char* what, int error) {
  return {cause, std::string(what) + ": " + std::strerror(error)};
}

// What stands at the path when it is not a socket ("a regular file", "a
// folder", ...); empty for a socket, for nothing at all and for a link that
// leads nowhere (the connect says what that is). A link is followed, as the
// connect follows it.
std::string NotASocket(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return {};
  if (S_ISLNK(st.st_mode) && ::stat(path.c_str(), &st) != 0) return {};
  switch (st.st_mode & S_IFMT) {
    case S_IFSOCK:
      return {};
    case S_IFREG:
      return "a regular file";
    case S_IFDIR:
      return "a folder";
    case S_IFIFO:
      return "a FIFO";
    case S_IFCHR:
    case S_IFBLK:
      return "a device";
    default:
      return "not a file";
  }
}

class SocketConnection : public DriverConnection {
 public:
  SocketConnection(UniqueFd fd, std::string path, std::chrono::milliseconds timeout)
      : fd_(std::move(fd)), path_(std::move(path)), timeout_(timeout) {}

  DeviceStatus Transfer(std::span<const uint8_t> in, std::span<uint8_t, 8> reply,
                        size_t& returned) override {
    returned = 0;
    if (!gone_.ok()) return gone_;
    if (closed_) return {DeviceCause::kFailed, "the connection is closed"};
    if (in.size() != 8) return {DeviceCause::kFailed, "a packet of other than 8 bytes"};
    if (!fd_) {
      if (DeviceStatus why = Reconnect(); !why.ok()) return why;
    }
    ssize_t n;
    do n = ::send(fd_.get(), in.data(), in.size(), MSG_NOSIGNAL);
    while (n < 0 && errno == EINTR);
    if (n < 0 && (errno == EPIPE || errno == ECONNRESET || errno == ENOTCONN))
      return Gone({DeviceCause::kGone, {}});
    if (n < 0) return Drop(SystemError(DeviceCause::kFailed, "send", errno));
    if (n != static_cast<ssize_t>(in.size())) return Drop({DeviceCause::kFailed, "short send"});
    pollfd p{fd_.get(), POLLIN, 0};
    int r;
    do r = ::poll(&p, 1, static_cast<int>(timeout_.count()));
    while (r < 0 && errno == EINTR);
    // No answer in time: this request fails, and its reply, should it come
    // late, goes with the connection.
    if (r == 0) return Drop({DeviceCause::kTimeout, {}});
    if (r < 0) return Drop(SystemError(DeviceCause::kFailed, "poll", errno));
    // One byte more than a reply can be, and the message's whole length
    // (MSG_TRUNC), so that a longer message is seen as such.
    uint8_t msg[1 + 8 + 1];
    do n = ::recv(fd_.get(), msg, sizeof msg, MSG_DONTWAIT | MSG_TRUNC);
    while (n < 0 && errno == EINTR);
    // Closed by the far end (unplugged).
    if (n == 0 || (n < 0 && errno == ECONNRESET)) return Gone({DeviceCause::kGone, {}});
    if (n < 0) return Drop(SystemError(DeviceCause::kFailed, "recv", errno));
    const size_t got = std::min(static_cast<size_t>(n), sizeof msg);
    if (!ReadSocketReply(std::span<const uint8_t>(msg, got), reply, returned))
      return {DeviceCause::kStall, {}};
    return {};
  }

  bool Close() override {
    if (closed_) return false;
    closed_ = true;
    return !fd_ || fd_.Close();
  }

 private:
  // The module went away: the rest of the session fails at once.
  DeviceStatus Gone(DeviceStatus why) {
    gone_ = why;
    return why;
  }
  // This request failed and the connection may still owe it a reply: the
  // connection goes, and the next request opens a new one.
  DeviceStatus Drop(DeviceStatus why) {
    fd_.Reset();
    return why;
  }
  // A new connection to the same socket. No socket there any more is a
  // module that went away; any other failure fails this request, and the
  // next one tries again.
  DeviceStatus Reconnect() {
    OpenResult again = OpenSocketDevice(path_, timeout_);
    if (!again.connection) {
      return again.status.cause == DeviceCause::kNoSocket ? Gone(again.status) : again.status;
    }
    fd_ = std::move(static_cast<SocketConnection&>(*again.connection).fd_);
    return {};
  }

  UniqueFd fd_;  // none after a dropped connection, until the next request
  std::string path_;
  std::chrono::milliseconds timeout_;
  DeviceStatus gone_;  // not ok once the module went away
  bool closed_ = false;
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

OpenResult OpenSocketDevice(const std::string& path, std::chrono::milliseconds timeout) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof addr.sun_path)
    return {nullptr,
            {DeviceCause::kFailed,
             "a socket path has at most " + std::to_string(sizeof addr.sun_path - 1) + " bytes"}};
  std::memcpy(addr.sun_path, path.data(), path.size());
  // Told apart before the connect, which refuses a file as it refuses a
  // socket that nobody serves.
  if (std::string what = NotASocket(path); !what.empty())
    return {nullptr, {DeviceCause::kNotASocket, std::move(what)}};
  UniqueFd fd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) return {nullptr, SystemError(DeviceCause::kFailed, "socket", errno)};
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    const int error = errno;
    switch (error) {
      case ENOENT:
      case ENOTDIR:
        return {nullptr, {DeviceCause::kNoSocket, {}}};
      case ECONNREFUSED:
        return {nullptr, {DeviceCause::kRefused, {}}};
      case EAGAIN:
        // A full backlog: the simulator serves one session at a time, so
        // that is a device that can't be opened now.
        return {nullptr, SystemError(DeviceCause::kRefused, "connect", error)};
      case EACCES:
      case EPERM:
        return {nullptr, {DeviceCause::kAccessDenied, {}}};
      default:
        return {nullptr, SystemError(DeviceCause::kFailed, "connect", error)};
    }
  }
  return {std::make_unique<SocketConnection>(std::move(fd), path, timeout), {}};
}

}  // namespace hv
