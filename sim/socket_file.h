// The simulator's sockets in the file system: made only where no live
// socket and nothing else stands, removed only while the path still leads
// to the socket this process made.
#pragma once

#include <sys/types.h>

#include <string>

#include "base/unique_fd.h"

namespace hv::sim {

class SocketFile {
 public:
  SocketFile() = default;
  ~SocketFile() { Close(); }
  SocketFile(SocketFile&& other) noexcept;
  SocketFile& operator=(SocketFile&& other) noexcept;
  SocketFile(const SocketFile&) = delete;
  SocketFile& operator=(const SocketFile&) = delete;

  // Binds a socket of type (non-blocking, close-on-exec, mode 0600) at
  // path and listens on it. A socket found at the path is replaced only
  // when no program has it open any more (one left by a killed program);
  // one in use, and anything that is not a socket, stay as they are. When
  // it fails, why says why ("another program serves it", "a regular file
  // is in the way (not a socket)", the system's text, …).
  static SocketFile Listen(const std::string& path, int type, std::string& why);

  bool valid() const { return fd_.valid(); }
  explicit operator bool() const { return valid(); }
  int fd() const { return fd_.get(); }
  // Closes the socket and removes its file, if the path still leads to it.
  void Close();

 private:
  UniqueFd fd_;
  std::string path_;
  dev_t dev_ = 0;
  ino_t ino_ = 0;
};

// Whether two paths name the same file: the same name in the same folder,
// the folders compared as the system resolves them (links, "." and "..").
bool SamePlace(const std::string& a, const std::string& b);

}  // namespace hv::sim
