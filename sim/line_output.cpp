#include "sim/line_output.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace hv::sim {

LineOutput LineOutput::Shared(int fd) {
  LineOutput out;
  struct stat st;
  if (::fstat(fd, &st) != 0) return out;  // nothing there: nothing is written
  out.fd_ = fd;
  if (S_ISREG(st.st_mode) || S_ISBLK(st.st_mode)) return out;
  if (S_ISSOCK(st.st_mode)) {
    out.socket_ = true;
    return out;
  }
  // A description of its own, so that O_NONBLOCK changes nothing for the
  // others that write to the same terminal or pipe.
  out.owned_.Reset(::open(("/proc/self/fd/" + std::to_string(fd)).c_str(),
                          O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (out.owned_)
    out.fd_ = out.owned_.get();
  else
    out.guarded_ = (::fcntl(fd, F_GETFL) & O_NONBLOCK) == 0;
  return out;
}

LineOutput LineOutput::Owned(UniqueFd fd) {
  LineOutput out;
  out.fd_ = fd.get();
  out.owned_ = std::move(fd);
  return out;
}

void LineOutput::Put(std::string line) {
  if (fd_ < 0 || line.empty()) return;
  Flush();
  if (error_ || bytes_ + line.size() > kBufferLimit) {
    ++dropped_;
    return;
  }
  bytes_ += line.size();
  lines_.push_back(std::move(line));
  Flush();
}

void LineOutput::Flush() {
  while (!lines_.empty()) {
    if (guarded_) {
      pollfd p{fd_, POLLOUT, 0};
      if (::poll(&p, 1, 0) != 1) return;
    }
    const std::string& line = lines_.front();
    const char* data = line.data() + written_;
    const size_t size = line.size() - written_;
    const ssize_t n =
        socket_ ? ::send(fd_, data, size, MSG_DONTWAIT | MSG_NOSIGNAL) : ::write(fd_, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return;
      error_ = errno;
      DropWaiting();
      return;
    }
    if (n == 0) return;  // takes nothing now
    written_ += static_cast<size_t>(n);
    bytes_ -= static_cast<size_t>(n);
    if (written_ == line.size()) {
      lines_.pop_front();
      written_ = 0;
    }
  }
}

void LineOutput::Abandon() {
  Flush();
  DropWaiting();
}

void LineOutput::DropWaiting() {
  dropped_ += lines_.size();
  lines_.clear();
  written_ = bytes_ = 0;
}

}  // namespace hv::sim
