#include "sim/socket_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>
#include <utility>

namespace hv::sim {
namespace {

using namespace std::chrono_literals;

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// An exclusive lock on the folder a socket is in, which every hvmodule-sim
// takes while it checks, makes or removes a socket there, so that two of
// them never act on one path at the same moment. It waits at most
// `patience` for another to let go and then goes on without it: the lock
// is held for microseconds, and a program that holds it for longer is none
// of ours.
class FolderLock {
 public:
  FolderLock(const std::string& path, std::chrono::milliseconds patience)
      : fd_(::open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    const auto end = std::chrono::steady_clock::now() + patience;
    while (fd_ && ::flock(fd_.get(), LOCK_EX | LOCK_NB) != 0) {
      if ((errno != EWOULDBLOCK && errno != EINTR) || std::chrono::steady_clock::now() >= end)
        fd_.Reset();
      else
        std::this_thread::sleep_for(1ms);
    }
  }

 private:
  UniqueFd fd_;  // closing it lets go
};

bool MakeAddress(const std::string& path, sockaddr_un& addr) {
  addr = {};
  addr.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path.data(), path.size());
  return true;
}

std::string WhatIs(mode_t mode) {
  if (S_ISREG(mode)) return "a regular file";
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISLNK(mode)) return "a symbolic link";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  return "a file";
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Leaves path free for a new socket: nothing there, or a socket that no
// program holds any more, which it removes. Anything else stays, and why
// says what it is.
bool ClearPath(const std::string& path, const sockaddr_un& addr, std::string& why) {
  struct stat found;
  if (::lstat(path.c_str(), &found) != 0) {
    if (errno == ENOENT) return true;
    why = std::strerror(errno);
    return false;
  }
  if (!S_ISSOCK(found.st_mode)) {
    why = WhatIs(found.st_mode) + " is in the way (not a socket)";
    return false;
  }
  // A connection of another type than any socket we serve: refused as of
  // the wrong type while a program holds a socket bound there (whether it
  // listens or not), without a session for it to serve; refused as such
  // when nobody does.
  UniqueFd probe(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!probe) {
    why = std::strerror(errno);
    return false;
  }
  const int rc = ::connect(probe.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  const int error = rc == 0 ? 0 : errno;
  if (error == ENOENT) return true;  // gone meanwhile
  if (error != ECONNREFUSED) {
    why = error == 0 || error == EPROTOTYPE ? "another program serves it" : std::strerror(error);
    return false;
  }
  struct stat now;
  if (::lstat(path.c_str(), &now) != 0) return errno == ENOENT;
  if (!SameFile(now, found)) {
    why = "it changed while being checked";
    return false;
  }
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    why = std::string("cannot remove the stale socket there: ") + std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace

SocketFile::SocketFile(SocketFile&& other) noexcept
    : fd_(std::move(other.fd_)),
      path_(std::move(other.path_)),
      dev_(other.dev_),
      ino_(other.ino_) {}

SocketFile& SocketFile::operator=(SocketFile&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = std::move(other.fd_);
    path_ = std::move(other.path_);
    dev_ = other.dev_;
    ino_ = other.ino_;
  }
  return *this;
}

SocketFile SocketFile::Listen(const std::string& path, int type, std::string& why) {
  sockaddr_un addr;
  if (!MakeAddress(path, addr)) {
    why = path.empty()
              ? "no path given"
              : "a socket path has at most " + std::to_string(sizeof addr.sun_path - 1) + " bytes";
    return {};
  }
  FolderLock lock(path, 1s);
  if (!ClearPath(path, addr, why)) return {};
  UniqueFd fd(::socket(AF_UNIX, type | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) {
    why = std::strerror(errno);
    return {};
  }
  const mode_t old = ::umask(0177);  // the socket file is the owner's alone (0600)
  const int rc = ::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  const int error = errno;
  ::umask(old);
  if (rc != 0) {
    why = error == EADDRINUSE ? "something took the path meanwhile" : std::strerror(error);
    return {};
  }
  SocketFile made;
  made.path_ = path;
  made.fd_ = std::move(fd);
  const bool listening = ::listen(made.fd(), 8) == 0;
  const int listen_error = errno;
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0) {
    made.dev_ = st.st_dev;
    made.ino_ = st.st_ino;
  }
  if (!listening) {
    why = std::strerror(listen_error);
    made.Close();
    return {};
  }
  return made;
}

void SocketFile::Close() {
  if (!fd_) return;
  // The file goes first, so that a client that sees its session end can't
  // open a new one any more. While this socket is open, no other file can
  // have its device and inode numbers.
  {
    FolderLock lock(path_, 100ms);
    struct stat st;
    if (::lstat(path_.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_dev == dev_ &&
        st.st_ino == ino_)
      ::unlink(path_.c_str());
  }
  fd_.Reset();
}

bool SamePlace(const std::string& a, const std::string& b) {
  auto resolved = [](const std::string& path) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path p = fs::weakly_canonical(fs::absolute(path, ec), ec);
    if (ec) p = fs::absolute(path, ec).lexically_normal();
    return p;
  };
  return resolved(a) == resolved(b);
}

}  // namespace hv::sim
