// The panel: its controls and form-level variables, and every handler. Plain
// C++: the window binds Qt widgets to it, tests drive it directly in virtual
// time. panel/README.md lists which handler answers which control and event.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "device/session.h"
#include "panel/activity.h"
#include "panel/controls.h"
#include "panel/host.h"
#include "panel/keys.h"
#include "panel/panel_settings.h"
#include "panel/timers.h"

namespace hv {

inline constexpr const char* kHelpTitle = "n-Pulse/Piezo Help";
inline constexpr const char* kHelpText =
    "ESCape kills both supplies.\r\nF2 Sweep\r\nF3 Align\r\nF5 restores to ESCaped state.";

class Panel {
 public:
  Panel(DeviceSession& session, TimerFactory& timers, PanelHost& host, PanelSettings& settings);
  Panel(const Panel&) = delete;
  Panel& operator=(const Panel&) = delete;

  // Told of every property change of a control.
  ChangeListeners on_change;

  // The control an id names.
  Control& ControlById(ControlId id);

  // The controls: the window, then one member per row of the control table.
  TopLevel window{ControlId::window, nullptr, &changed_};
#define HV_CONTROL_MEMBER(member, Type, container, ...) \
  Type member{ControlId::member, &container, &changed_};
  HV_PANEL_CONTROLS(HV_CONTROL_MEMBER)
#undef HV_CONTROL_MEMBER

  std::unique_ptr<IntervalTimer> sweep_timer;
  std::unique_ptr<IntervalTimer> align_timer;
  std::unique_ptr<IntervalTimer> poll_timer;

  // Form-level variables.
  double range_min = 0;  // the main voltage of code 0
  double range_max = 0;  // the main voltage of code 4095
  // The main voltage text that Sweep ramps towards and Align blips to.
  std::string held_setpoint;
  // Where each sequence is: what its timer's next tick does. The timers only
  // time; a stopped sequence keeps its phase, as its timer keeps its
  // interval, and a restarted one goes on from there.
  enum class SweepPhase {
    kRamping,  // the next tick steps 50 V up, or drops to 0 V and pauses
    kPausing,  // the next tick ends the pause
  };
  enum class AlignPhase {
    kBlipping,  // the next tick goes back to 0 V and rests
    kResting,   // the next tick blips to the held setpoint
  };
  SweepPhase sweep_phase = SweepPhase::kRamping;
  AlignPhase align_phase = AlignPhase::kBlipping;
  // The state that ESC saved and F5 restores.
  struct {
    std::string main_voltage;
    std::string driver_voltage;
    bool sweep = false;
    bool align = false;
    bool valid = false;
  } esc_snapshot;
  uint32_t last_serial = 0;  // serials of 2^31 and more are real modules too
  int miss_count = 0;
  // The code last written on each channel; empty until one is written.
  std::array<std::optional<int>, 4> last_codes;
  // An emergency stop whose session had a failed transfer may not have
  // reached the module although the window shows it: it is written again
  // at each poll that finds the module answering, until one whole session
  // succeeds, or until the operator (or a program) changes what it wrote or
  // writes anything else.
  bool stop_pending() const {
    return stop_pending_.has_value();
  }

  // Who runs the handler under way. The window, the timers and the
  // automation service set it for the length of one handler; an inner scope
  // overrides an outer one until it ends.
  class SourceScope {
   public:
    SourceScope(Panel& panel, ActionSource source);
    ~SourceScope();
    SourceScope(const SourceScope&) = delete;
    SourceScope& operator=(const SourceScope&) = delete;

   private:
    Panel& panel_;
    ActionSource saved_;
  };
  const ActionSource& source() const {
    return source_;
  }
  // The operator hold: set by the operator's ESC at the window (the key, or
  // the help box closed with it), cleared by the operator's next action
  // there that is not ESC (Update or Enter, F2, F3, F5, a stepping key, a
  // click on a box or an option). A program's calls do neither; while the
  // hold lasts the automation service lets a program stop things but not
  // raise a voltage, start a sequence or restore.
  bool operator_hold() const {
    return operator_hold_;
  }

  // Observers are told of every write session, of the module coming and
  // going, and of the operator hold; each must outlive the panel or be
  // removed first.
  void AddObserver(ActivityObserver* observer);
  void RemoveObserver(ActivityObserver* observer);

  // A control's value changed at the window, however it was changed (a
  // click, Space, an access key, typing, an accessibility client, a
  // program). The panel takes it where the control is enabled, and the
  // check boxes and options run their click handlers as any change of
  // their value does; a disabled control keeps its value, and the window
  // shows that again.
  void OnValueChanged(CheckBox& box, bool checked);
  void OnValueChanged(OptionButton& option);  // selected
  void OnValueChanged(TextBox& field, std::string text);
  // The update cycle (the Update button, Enter) and the validation of the
  // voltage fields when they lose the focus.
  void OnUpdate();
  void OnMainVoltageLostFocus();
  void OnDriverVoltageLostFocus();
  void OnThresholdLostFocus();
  // Module type profiles.
  void OnPiezoSelected();
  void OnNPulseSelected();
  // Setpoint stepping: a key pressed in a voltage field.
  void OnMainVoltageKeyDown(Key key);
  void OnDriverVoltageKeyDown(Key key);
  void OnThresholdKeyDown(Key key);
  // High-voltage sequences and the keep-alive flag.
  void OnSweepClick();
  void OnAlignClick();
  void OnKeepAlivesClick();
  void OnSweepTick();
  void OnAlignTick();
  // Presence poll.
  void OnPollTick();
  // A key pressed anywhere in the window, before the focused control gets it.
  void OnKeyDown(Key key);
  // Start-up and shutdown. OnLoad returns false when the program must end
  // at once (another instance runs).
  bool OnLoad();
  void OnUnload();
  void OnAlwaysVisibleClick();

 private:
  // Names what the handler under way does, for the write records of the
  // sessions it runs.
  class ActionScope {
   public:
    ActionScope(Panel& panel, const char* action);
    ~ActionScope();
    ActionScope(const ActionScope&) = delete;
    ActionScope& operator=(const ActionScope&) = delete;

   private:
    Panel& panel_;
    const char* saved_;
  };
  // A session that writes: opened, words written, closed and reported.
  void BeginWrite();
  void EndWrite();
  void WriteWord(CommandPacket& packet, int channel, int code);
  // Tells the observers of start-up or close.
  void TellLifecycle(const char* event, bool piezo);
  // Calls tell(observer) for each observer, walking a copy of the list so
  // that an observer that removes itself does not disturb the walk.
  template <typename F>
  void TellObservers(F tell) {
    const std::vector<ActivityObserver*> observers = observers_;
    for (ActivityObserver* o : observers) tell(*o);
  }
  // ESC: saves the state, drops both supplies, stops both sequences.
  void EmergencyStop();
  // At the start of each handler that the operator's non-ESC actions run:
  // the operator's action ends the hold.
  void OperatorActs();
  void SetOperatorHold(bool on);
  // What the update cycle writes, as the window shows it.
  struct Written {
    std::string main_voltage, driver_voltage, threshold;
    int keep_alive = 0, sweep = 0, align = 0;
    bool npulse = false;
    bool operator==(const Written&) const = default;
  };
  Written Shown() const;
  // Whether the handler under way is someone acting (the operator, or a
  // program), not one of the panel's own clocks.
  bool Acting() const;
  // Every property change of a control: cancels a pending emergency stop
  // that someone acting has changed, then tells on_change.
  void Changed(ControlId id);
  // The poll found the module answering: a pending emergency stop is written
  // again.
  void ResendStop();
  // Shared by OnSweepClick and OnAlignClick.
  void StartOrStopSequence(CheckBox& box, CheckBox& other, IntervalTimer& timer);
  // Shared by the three stepping handlers.
  void StepField(TextBox& field, Key key, double arrow, double page, double low, double high);

  DeviceSession& session_;
  PanelHost& host_;
  PanelSettings& settings_;
  ActionSource source_;
  const char* action_ = "update";
  WriteRecord record_;  // the write session under way
  std::vector<ActivityObserver*> observers_;
  bool operator_hold_ = false;
  bool stopping_ = false;  // while ESC runs: its own steps end no hold
  // What a pending emergency stop wrote; empty when none is pending.
  std::optional<Written> stop_pending_;
  // What every control reports its changes to (the controls, above, hold
  // its address).
  ChangeListeners changed_{[this](ControlId id) { Changed(id); }};
};

}  // namespace hv
