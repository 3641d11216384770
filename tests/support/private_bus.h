// A session bus of the test's own: dbus-daemon started as a child in a
// temporary folder, its address read from its first line of output, ended
// (by its own pid) when the object goes. Never the machine's own bus.
#pragma once

#include <string>

#include "tests/support/temp_env.h"
#include "xdesk/child.h"

namespace hv::test {

class PrivateBus {
 public:
  PrivateBus();
  ~PrivateBus();
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;
  bool ok() const { return !address_.empty(); }
  // "unix:path=...,guid=..." for DBUS_SESSION_BUS_ADDRESS.
  const std::string& address() const { return address_; }

 private:
  TempDir dir_;
  xdesk::Child daemon_;
  std::string address_;
};

}  // namespace hv::test
