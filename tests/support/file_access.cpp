/*
 * Removes the two permission-override capabilities from the calling thread for a scope, through
 * raw capget and capset calls.
 */
#include "tests/support/file_access.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <initializer_list>

namespace hv::test {
namespace {

bool CapGet(__user_cap_data_struct* data) {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  return ::syscall(SYS_capget, &header, data) == 0;
}

bool CapSet(const __user_cap_data_struct* data) {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  return ::syscall(SYS_capset, &header, data) == 0;
}

}  // namespace

NoPermissionOverride::NoPermissionOverride() {
  // If the capabilities cannot be read, nothing is changed and changed_ stays false, so the
  // destructor restores nothing.
  if (!CapGet(saved_)) return;
  __user_cap_data_struct without[_LINUX_CAPABILITY_U32S_3];
  for (int i = 0; i < _LINUX_CAPABILITY_U32S_3; ++i) without[i] = saved_[i];
  // Capabilities are packed in 32-bit words: capability cap is bit cap%32 of word cap/32.
  for (unsigned cap : {unsigned{CAP_DAC_OVERRIDE}, unsigned{CAP_DAC_READ_SEARCH}})
    without[cap / 32].effective &= ~(1u << (cap % 32));
  changed_ = CapSet(without);
}

NoPermissionOverride::~NoPermissionOverride() {
  if (changed_) CapSet(saved_);
}

}  // namespace hv::test
