#include "ui/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>

namespace hv::ui {

std::string InstanceLock::Path() {
  const char* dir = std::getenv("XDG_RUNTIME_DIR");
  if (dir && *dir == '/') return std::string(dir) + "/hvpanel.lock";
  return "/tmp/hvpanel-" + std::to_string(::getuid()) + ".lock";
}

bool InstanceLock::Acquire() {
  if (fd_) return true;
  UniqueFd fd(::open(Path().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (!fd) return true;  // no place for a lock: run rather than refuse
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return false;
  fd_ = std::move(fd);
  return true;
}

}  // namespace hv::ui
