/*
 * Starts a private dbus-daemon whose socket and runtime folder live in a TempDir, then waits for
 * the address it prints.
 */
#include "tests/support/private_bus.h"

#include <chrono>

namespace hv::test {

PrivateBus::PrivateBus() {
  const std::string out = dir_.path() + "/address";
  std::vector<std::string> env = xdesk::InheritedEnvironment();
  env.push_back("XDG_RUNTIME_DIR=" + dir_.path());
  // --print-address=1 writes the address to standard output, which Files sends to the address file
  // that the wait below reads.
  daemon_ = xdesk::Child({"dbus-daemon", "--session", "--nofork", "--print-address=1",
                          "--address=unix:dir=" + dir_.path()},
                         env, xdesk::Child::Files{out, dir_.path() + "/daemon.log", ""});
  if (!daemon_.started()) return;
  // Returns once a whole first line has been read or the daemon has ended. After 10 s the address
  // may still be empty, which ok() reports.
  xdesk::WaitUntil(
      [&] {
        const std::string text = ReadFile(out);
        const size_t end = text.find('\n');
        if (end != std::string::npos) address_ = text.substr(0, end);
        return !address_.empty() || !daemon_.Running();
      },
      std::chrono::seconds(10));
}

PrivateBus::~PrivateBus() {
  daemon_.Stop();
}

}  // namespace hv::test
