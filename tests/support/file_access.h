// Denying a file to a test that may run as root: root's capabilities let it
// open any file whatever its mode, so this drops them for a while.
#pragma once

#include <linux/capability.h>

namespace hv::test {

// For its lifetime, this thread is held to files' permission bits: clears
// CAP_DAC_OVERRIDE and CAP_DAC_READ_SEARCH from the thread's effective
// capabilities and restores them afterwards. A process without them (an
// ordinary user) is left as it is. Capabilities belong to a thread, so other
// threads (umockdev's, a server's) keep theirs.
class NoPermissionOverride {
 public:
  NoPermissionOverride();
  ~NoPermissionOverride();
  NoPermissionOverride(const NoPermissionOverride&) = delete;
  NoPermissionOverride& operator=(const NoPermissionOverride&) = delete;

 private:
  __user_cap_data_struct saved_[_LINUX_CAPABILITY_U32S_3] = {};
  bool changed_ = false;
};

}  // namespace hv::test
