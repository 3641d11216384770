// Whether another panel runs: an exclusive lock on a file in
// $XDG_RUNTIME_DIR, held for the life of the process. The kernel drops the
// lock of a process that died, so a crash never blocks the next start.
#pragma once

#include <string>

#include "base/unique_fd.h"

namespace hv::ui {

class InstanceLock {
 public:
  // Takes the lock if it can; false when another process holds it.
  bool Acquire();
  static std::string Path();

 private:
  UniqueFd fd_;
};

}  // namespace hv::ui
