// What a program may ask of the panel, checked and run through the panel's
// own handlers: the rules of the service without the bus. Each request
// either runs the handler that the operator's action runs, inside a source
// scope naming the program, or is refused with a reason and writes nothing.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "panel/panel.h"

namespace hv::automation {

// Why a request was refused; kNone when it ran.
enum class Refusal {
  kNone,
  kOperatorHold,  // the operator pressed ESC at the window
  kInvalidValue,  // a number that is not finite, negative or too large
  kUnknownName,   // an unknown field, key or profile
  kNotAvailable,  // a control that is disabled or hidden in this profile
};

struct Outcome {
  Refusal refusal = Refusal::kNone;
  std::string message;    // for a refusal: one line saying why
  double written = 0;     // SetVoltage, Step: the field's voltage after the update
  bool restored = false;  // Restore: whether there was an ESC to restore
  bool ok() const { return refusal == Refusal::kNone; }
};

// The largest voltage a program may ask for; the panel's clamps bring what
// lies between a field's top and this to the top, as for a typed value.
inline constexpr double kMaxRequestVolts = 10000;

// "npulse" or "piezo": the profile the panel runs.
std::string ProfileName(const Panel& panel);

class Requests {
 public:
  // run runs one handler: the window shows what it changed afterwards.
  using Runner = std::function<void(const std::function<void()>&)>;
  Requests(Panel& panel, Runner run);

  Outcome SetVoltage(const ActionSource& who, std::string_view field, double volts);
  Outcome Step(const ActionSource& who, std::string_view field, std::string_view key);
  Outcome Update(const ActionSource& who);
  Outcome EmergencyStop(const ActionSource& who);
  Outcome Restore(const ActionSource& who);
  Outcome SetSweep(const ActionSource& who, bool on);
  Outcome SetAlign(const ActionSource& who, bool on);
  Outcome SetKeepAlive(const ActionSource& who, bool on);
  Outcome SelectProfile(const ActionSource& who, std::string_view profile);

 private:
  // The field a name stands for in the profile in use, or a refusal.
  struct Field {
    TextBox* box = nullptr;
    void (Panel::*step)(Key) = nullptr;
  };
  Outcome FindField(std::string_view name, Field& field) const;
  Outcome Held() const;
  Outcome SetBox(const ActionSource& who, CheckBox& box, const char* name, bool on);
  void Run(const ActionSource& who, const std::function<void()>& handler);

  Panel& panel_;
  Runner run_;
};

}  // namespace hv::automation
