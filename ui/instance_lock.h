// Whether another panel runs: an exclusive lock on a file held for the life
// of the process. The kernel drops the lock of a process that died, so a
// crash never blocks the next start.
//
// The lock lives in a folder that only this user can write: $XDG_RUNTIME_DIR
// when it is such a folder, otherwise hvpanel/ in the user's cache folder
// ($XDG_CACHE_HOME, or ~/.cache; created mode 0700). Never in a folder that
// others can write, where another user could hold the lock and keep the panel
// from starting, or put something else in its place. When no safe place
// exists, the panel runs without the lock rather than refuse to run.
#pragma once

#include <string>

#include "base/unique_fd.h"

namespace hv::ui {

class InstanceLock {
 public:
  // Where the lock is: path, or, when there is no safe place for it, an
  // empty path and why not.
  struct Place {
    std::string path;
    std::string problem;
  };

  // Takes the lock if it can; false only when another process holds it.
  bool Acquire();
  // What the last Acquire of this process found: there is one panel's lock
  // in a process.
  static const Place& Found();

 private:
  UniqueFd fd_;
};

}  // namespace hv::ui
