/*
 * Writes lines to a descriptor without ever blocking, and keeps what the descriptor won't take now
 * in a bounded queue. Shared picks how to write from the descriptor's type. Put first flushes what
 * waits, so lines stay in order, and writes directly only when nothing waits. Flush sends queued
 * bytes from the front; written_ tracks the partly sent first line. Write returns the bytes taken,
 * 0 for "not now" or -1 after an error; the error drops everything waiting and every later line.
 */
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
  // fd_ stays -1 here, so active() is false and Put returns at once.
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
  // When the reopen fails, fd itself is written; guarded_ is set only when fd blocks, so that
  // Write polls it first and writes only on POLLOUT.
  if (out.owned_)
    out.fd_ = out.owned_.get();
  else
    out.guarded_ = (::fcntl(fd, F_GETFL) & O_NONBLOCK) == 0;
  return out;
}

// fd_ is read before the move, since fd is left empty once owned_ holds the descriptor.
LineOutput LineOutput::Owned(UniqueFd fd) {
  LineOutput out;
  out.fd_ = fd.get();
  out.owned_ = std::move(fd);
  return out;
}

void LineOutput::Put(std::string_view line) {
  if (fd_ < 0 || line.empty()) return;
  Flush();
  size_t written = 0;
  if (lines_.empty() && !error_) {
    // Nothing waits: straight out, and only what isn't taken waits.
    const ssize_t n = Write(line.data(), line.size());
    if (n == static_cast<ssize_t>(line.size())) return;
    if (n > 0) written = static_cast<size_t>(n);
  }
  // Only the unwritten part counts: a 70000-byte line of which 5000 went out, with nothing
  // waiting, needs 65000 ≤ 65536 and is kept; error_ may have been set by the Write just above.
  if (error_ || bytes_ + line.size() - written > kBufferLimit) {
    ++dropped_;
    return;
  }
  // written_ belongs to the front line only, so it is set only when this line becomes the front.
  if (lines_.empty()) written_ = written;
  bytes_ += line.size() - written;
  lines_.emplace_back(line);
}

void LineOutput::Flush() {
  while (!lines_.empty()) {
    const std::string& line = lines_.front();
    const ssize_t n = Write(line.data() + written_, line.size() - written_);
    // On -1 the queue is already cleared by DropWaiting.
    if (n <= 0) return;
    written_ += static_cast<size_t>(n);
    bytes_ -= static_cast<size_t>(n);
    if (written_ == line.size()) {
      lines_.pop_front();
      written_ = 0;
    }
  }
}

ssize_t LineOutput::Write(const char* data, size_t size) {
  if (guarded_) {
    pollfd p{fd_, POLLOUT, 0};
    // A poll that fails or shows no room counts as nothing taken now.
    if (::poll(&p, 1, 0) != 1) return 0;
  }
  for (;;) {
    const ssize_t n =
        socket_ ? ::send(fd_, data, size, MSG_DONTWAIT | MSG_NOSIGNAL) : ::write(fd_, data, size);
    if (n >= 0) return n;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    // Any other errno ends the writing for good: error_ stays set and Put drops every later line.
    error_ = errno;
    DropWaiting();
    return -1;
  }
}

void LineOutput::Abandon() {
  Flush();
  DropWaiting();
}

void LineOutput::DropWaiting() {
  // Each waiting line counts as one drop, the partly written front line included.
  dropped_ += lines_.size();
  lines_.clear();
  written_ = bytes_ = 0;
}

}  // namespace hv::sim
