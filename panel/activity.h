// Who or what runs a handler, and what the panel tells its observers about
// what it wrote to the module. The window, the timers and the automation
// service say who acts; observers (the journal, the automation service's
// properties) listen. Plain C++, like the rest of the panel.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "device/session.h"

namespace hv {

enum class Actor {
  kOperator,  // a key or a control at the window
  kTimer,     // the Sweep or Align timer
  kPoll,      // the presence poll
  kStartup,   // start-up and shutdown
  kProgram,   // a program through the automation service
};

struct ActionSource {
  Actor actor = Actor::kOperator;
  // The key ("ESC", "Enter", "Down"), the control ("Update", "Sweep"), the
  // timer ("Sweep", "Align") or the program's bus name.
  std::string name;
  // For a program, what the bus tells of it (pid and command name); empty
  // otherwise.
  std::string detail;
  bool operator==(const ActionSource&) const = default;
};

// One session that wrote to the module: the update cycle, or the keep-alive
// word alone.
struct WriteRecord {
  ActionSource source;
  // What the handler did: "update", "emergency stop", "emergency stop
  // again" (the poll writing a stop whose session failed), "restore",
  // "step", "sweep on", "sweep off", "sweep tick", "align on", "align off",
  // "align tick", "keep-alive", "profile".
  std::string action;
  // The field texts after validation, as the window shows them.
  std::string main_voltage;
  std::string driver_voltage;
  std::string threshold;
  int keep_alive = 0;
  // The code written on each channel in this session; empty where the
  // session wrote nothing on that channel.
  std::array<std::optional<int>, 4> codes;
  SessionSummary session;
};

// Start-up and close: what the panel is and what it leaves at the module.
struct LifecycleRecord {
  ActionSource source;
  std::string event;    // "start" (before the profile is applied) or "close"
  std::string version;  // the version label's text, "Rev:1.0.5"
  std::string profile;  // "n-Pulse" or "Piezo"
  // At close: the field texts and the code last written on each channel
  // (empty where none was written); at start empty.
  std::string main_voltage;
  std::string driver_voltage;
  std::string threshold;
  std::array<std::optional<int>, 4> codes;
};

class ActivityObserver {
 public:
  virtual ~ActivityObserver() = default;
  // After every session that wrote to the module.
  virtual void OnWritten(const WriteRecord&) {}
  // When the presence poll finds a module (serial > 0) or loses it (serial
  // 0, the label says "No USB"); only on a change.
  virtual void OnPresence(uint32_t /*serial*/, const std::string& /*label*/) {}
  // When the operator hold begins (ESC at the window) or ends (the
  // operator's next other action there); only on a change.
  virtual void OnOperatorHold(bool /*held*/) {}
  // At start-up, once the profile is known and before it is applied, and at
  // close, before the position is saved.
  virtual void OnLifecycle(const LifecycleRecord&) {}
};

}  // namespace hv
