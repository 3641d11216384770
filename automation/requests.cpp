/*
 * Checks each program request against the panel's state: names and values first, then the operator
 * hold. Only when every check passes does it run the matching Panel handler through the Runner,
 * inside a SourceScope naming the program. Refusals are built by Refused and run nothing. Voltage
 * requests read the field's text back after the run, so the reply carries what the panel kept.
 * EmergencyStop is never refused, and switching a box off and selecting the n-pulse profile skip
 * the hold check.
 */
#include "automation/requests.h"

#include <cmath>

#include "panel/voltage_text.h"

namespace hv::automation {
namespace {

// Written stays 0 and restored stays false: a refusal carries only its reason and its message.
Outcome Refused(Refusal why, std::string message) {
  return {why, std::move(message), 0, false};
}

}  // namespace

std::string ProfileName(const Panel& panel) {
  return panel.npulse_option.Value() ? "npulse" : "piezo";
}

Requests::Requests(Panel& panel, Runner run) : panel_(panel), run_(std::move(run)) {}

void Requests::Run(const ActionSource& who, const std::function<void()>& handler) {
  // who and handler are captured by reference, so the Runner has to call the lambda before Run
  // returns. The scope lives exactly as long as the handler runs.
  run_([this, &who, &handler] {
    Panel::SourceScope scope(panel_, who);
    handler();
  });
}

// An empty Outcome means there is no hold.
Outcome Requests::Held() const {
  if (!panel_.operator_hold()) return {};
  return Refused(Refusal::kOperatorHold,
                 "the operator stopped the panel with ESC; it takes only stops until the "
                 "operator's next action at the window");
}

Outcome Requests::FindField(std::string_view name, Field& field) const {
  // The names depend on the profile. In piezo, fine is main and coarse is driver; in n-pulse those
  // two names are refused as belonging to piezo. A known field that the profile hides is refused
  // as well.
  const bool npulse = panel_.npulse_option.Value();
  if (name == "main" || (!npulse && name == "fine")) {
    field = {&panel_.main_voltage, &Panel::OnMainVoltageKeyDown};
  } else if (name == "driver" || (!npulse && name == "coarse")) {
    field = {&panel_.driver_voltage, &Panel::OnDriverVoltageKeyDown};
  } else if (name == "threshold") {
    field = {&panel_.threshold, &Panel::OnThresholdKeyDown};
  } else if (name == "fine" || name == "coarse") {
    return Refused(Refusal::kNotAvailable,
                   std::string(name) +
                       " is a field of the piezo profile; the panel runs the "
                       "n-pulse profile");
  } else {
    return Refused(Refusal::kUnknownName,
                   "unknown field '" + std::string(name) +
                       "' (known: main, driver, threshold; in the piezo profile fine, coarse)");
  }
  if (!field.box->Shown())
    return Refused(Refusal::kNotAvailable,
                   std::string(name) + " is hidden in the " + ProfileName(panel_) + " profile");
  return {};
}

// The value checks come before the hold check, so a bad value is reported as such even during the
// hold. Example: 12000 is refused as above 10000 V, and NaN as not finite.
Outcome Requests::SetVoltage(const ActionSource& who, std::string_view name, double volts) {
  Field field;
  if (Outcome o = FindField(name, field); !o.ok()) return o;
  if (!std::isfinite(volts))
    return Refused(Refusal::kInvalidValue, "the voltage is not a finite number");
  if (volts < 0) return Refused(Refusal::kInvalidValue, "the voltage is negative");
  if (volts > kMaxRequestVolts)
    return Refused(Refusal::kInvalidValue,
                   "the voltage is above " + NumberText(kMaxRequestVolts) + " V");
  if (Outcome o = Held(); !o.ok()) return o;
  // As typed (a -0 reads as 0), then Enter.
  const std::string typed = NumberText(volts + 0.0);
  Run(who, [&] {
    field.box->SetText(typed);
    panel_.OnUpdate();
  });
  // LeadingNumber reads the box's text after OnUpdate, so written is the value the panel settled
  // on, which can differ from volts.
  return {Refusal::kNone, {}, LeadingNumber(field.box->Text()), false};
}

Outcome Requests::Step(const ActionSource& who, std::string_view name, std::string_view key_name) {
  Field field;
  if (Outcome o = FindField(name, field); !o.ok()) return o;
  // The field is checked before the key, so when both are wrong the unknown field is reported.
  Key key = Key::kOther;
  if (key_name == "up") key = Key::kUp;
  if (key_name == "down") key = Key::kDown;
  if (key_name == "pageup") key = Key::kPageUp;
  if (key_name == "pagedown") key = Key::kPageDown;
  if (key == Key::kOther)
    return Refused(Refusal::kUnknownName, "unknown key '" + std::string(key_name) +
                                              "' (known: up, down, pageup, pagedown)");
  if (Outcome o = Held(); !o.ok()) return o;
  // field.step is a pointer to the field's key-down member, called on the panel as if the key had
  // been pressed in that box.
  Run(who, [&] { (panel_.*field.step)(key); });
  return {Refusal::kNone, {}, LeadingNumber(field.box->Text()), false};
}

Outcome Requests::Update(const ActionSource& who) {
  if (Outcome o = Held(); !o.ok()) return o;
  Run(who, [this] { panel_.OnUpdate(); });
  return {};
}

Outcome Requests::EmergencyStop(const ActionSource& who) {
  Run(who, [this] { panel_.OnKeyDown(Key::kEscape); });
  return {};
}

Outcome Requests::Restore(const ActionSource& who) {
  if (Outcome o = Held(); !o.ok()) return o;
  Outcome done;
  // valid is read before anything runs: when there is no ESC snapshot, F5 is not sent and the
  // reply reports false.
  done.restored = panel_.esc_snapshot.valid;
  if (done.restored) Run(who, [this] { panel_.OnKeyDown(Key::kF5); });
  return done;
}

Outcome Requests::SetBox(const ActionSource& who, CheckBox& box, const char* name, bool on) {
  // The value is compared with 1 or 0, so a box already in the asked state returns ok without
  // running its handler.
  if (box.Value() == (on ? 1 : 0)) return {};  // as a click that changes nothing
  // Switching off only lowers: it is taken from a box the window would not
  // let the operator click as well, and during the hold.
  if (on) {
    if (!box.Shown())
      return Refused(Refusal::kNotAvailable,
                     std::string(name) + " is hidden in the " + ProfileName(panel_) + " profile");
    if (!box.Enabled())
      return Refused(Refusal::kNotAvailable,
                     std::string(name) +
                         " is disabled (no module has answered, or the other "
                         "sequence runs)");
    if (Outcome o = Held(); !o.ok()) return o;
  }
  Run(who, [&box, on] { box.SetValue(on ? 1 : 0); });
  return {};
}

// The three box requests differ only in the box and in the name used in messages.
Outcome Requests::SetSweep(const ActionSource& who, bool on) {
  return SetBox(who, panel_.sweep, "Sweep", on);
}

Outcome Requests::SetAlign(const ActionSource& who, bool on) {
  return SetBox(who, panel_.align, "Align", on);
}

Outcome Requests::SetKeepAlive(const ActionSource& who, bool on) {
  return SetBox(who, panel_.keep_alives, "Keep Alives", on);
}

Outcome Requests::SelectProfile(const ActionSource& who, std::string_view profile) {
  OptionButton* option = nullptr;
  if (profile == "npulse") option = &panel_.npulse_option;
  if (profile == "piezo") option = &panel_.piezo_option;
  if (!option)
    return Refused(Refusal::kUnknownName,
                   "unknown profile '" + std::string(profile) + "' (known: npulse, piezo)");
  // Selecting the profile already in use is answered ok even during the hold. Only a switch to
  // piezo is checked against the hold; a switch to n-pulse is not.
  if (option->Value()) return {};
  // The piezo profile writes its coarse voltage of 17 V: a raise after ESC.
  if (option == &panel_.piezo_option)
    if (Outcome o = Held(); !o.ok()) return o;
  Run(who, [option] { option->SetValue(true); });
  return {};
}

}  // namespace hv::automation
