// Lines for a descriptor that nobody may be reading: a pipe not drained, a
// terminal stopped with Ctrl-S, a FIFO. Writing never waits. What can't be
// written at once waits in a buffer of at most kBufferLimit bytes, to go
// out when the descriptor takes it; a line that doesn't fit there any more
// is dropped, and counted.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

#include "base/unique_fd.h"

namespace hv::sim {

class LineOutput {
 public:
  static constexpr size_t kBufferLimit = 64 * 1024;

  // Writes nothing.
  LineOutput() = default;
  // Writes to fd, which stays open and whose flags stay as they are (the
  // shell and other programs may share it): a regular file is written
  // directly, a socket with non-blocking sends, anything else (a terminal,
  // a pipe, a FIFO) through a description of its own opened non-blocking.
  static LineOutput Shared(int fd);
  // Writes to fd, opened non-blocking by the caller, and closes it at the end.
  static LineOutput Owned(UniqueFd fd);

  // A line, or any piece of output that is shown whole or not at all.
  void Put(std::string_view line);
  // Writes what waits, as far as it goes without waiting.
  void Flush();
  // The descriptor to wait on (POLLOUT) while output waits; -1 when none does.
  int waiting_fd() const { return lines_.empty() ? -1 : fd_; }
  // Gives up on what still waits: it counts as dropped.
  void Abandon();
  // Whether it writes anywhere at all.
  bool active() const { return fd_ >= 0; }
  uint64_t dropped() const { return dropped_; }
  // The error that ended the writing (EPIPE, EIO, …), after which every
  // line is dropped; 0 while lines are dropped only for want of room.
  int error() const { return error_; }

 private:
  // Writes what the descriptor takes now: the bytes written, 0 when it
  // takes nothing now, -1 after an error (which ends the writing).
  ssize_t Write(const char* data, size_t size);
  void DropWaiting();

  int fd_ = -1;
  UniqueFd owned_;
  bool socket_ = false;
  bool guarded_ = false;  // a blocking descriptor written only when poll says it takes more
  std::deque<std::string> lines_;
  size_t written_ = 0;  // of the first line
  size_t bytes_ = 0;    // waiting, all lines
  uint64_t dropped_ = 0;
  int error_ = 0;
};

}  // namespace hv::sim
