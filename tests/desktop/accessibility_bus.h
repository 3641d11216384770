// A session bus of the test's own with the accessibility bus beside it
// (at-spi2-core's launcher), and an AT-SPI client on it that acts on a
// program's controls as a screen reader does.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "xdesk/child.h"

namespace hv::xdesk {

class AccessibilityBus {
 public:
  // Logs and the buses' sockets go to dir; the launcher is told the display.
  AccessibilityBus(const std::string& dir, const std::string& display);
  ~AccessibilityBus();
  AccessibilityBus(const AccessibilityBus&) = delete;
  AccessibilityBus& operator=(const AccessibilityBus&) = delete;

  bool ok() const { return ok_; }
  // What a program needs in its environment to show itself on this bus.
  std::vector<std::string> Environment() const;
  // Whether the application named app shows a control of the given role
  // (an AT-SPI role number) and name.
  bool Shows(const std::string& app, unsigned role, const std::string& name);
  // Runs the action named action ("Toggle", "Press") of that control; false
  // when there is no such control or action, or the program refused it.
  bool DoAction(const std::string& app, unsigned role, const std::string& name,
                const std::string& action);

 private:
  struct Client;
  std::string session_address_;
  Child session_bus_;
  Child launcher_;
  std::unique_ptr<Client> client_;
  bool ok_ = false;
};

// AT-SPI's role of a check box.
inline constexpr unsigned kRoleCheckBox = 7;

}  // namespace hv::xdesk
