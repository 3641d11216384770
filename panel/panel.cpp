// The panel's controls as the window is built, the focus-loss validation of
// the three voltage fields, and the update cycle.
#include "panel/panel.h"

#include <cmath>

#include "device/protocol/register_protocol.h"
#include "device/protocol/scales.h"
#include "panel/field_limits.h"
#include "panel/intervals.h"
#include "panel/module_table.h"
#include "panel/voltage_text.h"

namespace hv {
// Keeps the session, host and settings; the timer factory is used only here, to create the three
// timers.
Panel::Panel(DeviceSession& session, TimerFactory& timers, PanelHost& host, PanelSettings& settings)
    : session_(session), host_(host), settings_(settings) {
  window.SetCaption("n-Pulse Selector & Piezo Driver");
  setup_frame.SetCaption("With \"Off\" side grounded...");
  setup_frame.SetToolTip("Ground the \"Off\" side of the pockels cell, but disconnect first!");
  sweep.SetCaption("&Sweep");
  sweep.SetToolTip("Ramp HV to set voltage. (\"Off\" side of cell grounded)");
  // Sweep and Align start disabled; OnPollTick enables them once it reads a serial different from
  // the last one.
  sweep.SetEnabled(false);
  align.SetCaption("&Align");
  align.SetToolTip("Blips HV to setpoint. (\"Off\" side of cell grounded)");
  align.SetEnabled(false);
  always_visible.SetCaption("Always &visible");
  module_type_frame.SetCaption("Module Type");
  piezo_option.SetCaption("FP Piezo");
  piezo_option.SetEnabled(false);
  npulse_option.SetCaption("n-Pulse Selector");
  npulse_option.SetValue(true);
  piezo_option.SetGroupPartner(&npulse_option);
  npulse_option.SetGroupPartner(&piezo_option);
  threshold_frame.SetCaption("PD Threshold");
  threshold.SetText(kNPulseProfile.threshold_text);
  threshold.SetToolTip("Threshold to detect a PD pulse");
  update_button.SetCaption("Update");
  update_button.SetToolTip("Enter");
  driver_frame.SetCaption("Driver");
  driver_voltage.SetText(kNPulseProfile.driver_text);
  driver_voltage.SetEnabled(false);
  main_frame.SetCaption("Main HV");
  keep_alives.SetCaption("Keep &Alives");
  keep_alives.SetToolTip("Pulses periodically to maintain \"on\" condition.");
  keep_alives.SetValue(true);
  main_voltage.SetText(kNPulseProfile.main_text);
  main_voltage.SetToolTip("The main pockels cell supply");
  version_label.SetCaption("Label1");
  serial_label.SetCaption("Looking for USB...");

  // Click handlers run from value changes from now on.
  sweep.Click = [this] { OnSweepClick(); };
  align.Click = [this] { OnAlignClick(); };
  keep_alives.Click = [this] { OnKeepAlivesClick(); };
  always_visible.Click = [this] { OnAlwaysVisibleClick(); };
  piezo_option.Click = [this] { OnPiezoSelected(); };
  npulse_option.Click = [this] { OnNPulseSelected(); };

  // Each tick runs under a timer source, so Acting() is false while the tick's own changes and
  // writes happen, and they cancel no pending emergency stop.
  sweep_timer = timers.Create([this] {
    SourceScope scope(*this, {Actor::kTimer, "Sweep", {}});
    OnSweepTick();
  });
  // Both sequence timers start at the same first interval; from then on each tick sets its timer's
  // interval for the phase it enters.
  sweep_timer->SetInterval(intervals::kSequenceFirst);
  align_timer = timers.Create([this] {
    SourceScope scope(*this, {Actor::kTimer, "Align", {}});
    OnAlignTick();
  });
  align_timer->SetInterval(intervals::kSequenceFirst);
  // A poll tick runs under the poll source, which Acting() does not count either.
  poll_timer = timers.Create([this] {
    SourceScope scope(*this, {Actor::kPoll, "poll", {}});
    OnPollTick();
  });
  // Started where start-up ends (OnLoad), so that no poll runs before it.
  poll_timer->SetInterval(intervals::kPoll);
}

// The macro expands to one case per row of the control table; the final return is reached only by
// an id outside those cases.
Control& Panel::ControlById(ControlId id) {
  switch (id) {
    case ControlId::window:
      return window;
#define HV_CONTROL_CASE(member, ...) \
  case ControlId::member:            \
    return member;
      HV_PANEL_CONTROLS(HV_CONTROL_CASE)
#undef HV_CONTROL_CASE
  }
  return window;
}

// Clamps to [range_min, range_max], then rewrites the text through VoltageText. Each test reads
// the text again, so with range_min 100 and range_max 2000 a text of "2500V" becomes 2000 and then
// passes the lower test. When range_min exceeds range_max, the lower bound wins because it is
// applied last.
void Panel::OnMainVoltageLostFocus() {
  TextBox& t = main_voltage;
  if (LeadingNumber(t.Text()) > range_max) t.SetText(NumberText(range_max));
  if (LeadingNumber(t.Text()) < range_min) t.SetText(NumberText(range_min));
  t.SetText(VoltageText(LeadingNumber(t.Text())));
}

// Clamps to the fixed driver limits first, then to the active profile's driver_max, so the tighter
// ceiling of the two is what remains.
void Panel::OnDriverVoltageLostFocus() {
  TextBox& t = driver_voltage;
  if (LeadingNumber(t.Text()) > limits::kDriverMax) t.SetText(NumberText(limits::kDriverMax));
  if (LeadingNumber(t.Text()) < limits::kDriverMin) t.SetText(NumberText(limits::kDriverMin));
  // The n-pulse option's value selects the profile whose ceiling applies.
  const double top = ActiveProfile(npulse_option.Value()).driver_max;
  if (LeadingNumber(t.Text()) > top) t.SetText(NumberText(top));
  t.SetText(VoltageText(LeadingNumber(t.Text())));
}

void Panel::OnThresholdLostFocus() {
  TextBox& t = threshold;
  if (LeadingNumber(t.Text()) > limits::kThresholdMax) t.SetText(NumberText(limits::kThresholdMax));
  if (LeadingNumber(t.Text()) < limits::kThresholdMin) t.SetText(NumberText(limits::kThresholdMin));
  t.SetText(VoltageText(LeadingNumber(t.Text())));
}

// The source under way is moved aside and restored by the destructor, so nested scopes unwind in
// reverse order.
Panel::SourceScope::SourceScope(Panel& panel, ActionSource source)
    : panel_(panel), saved_(std::move(panel.source_)) {
  panel_.source_ = std::move(source);
}

Panel::SourceScope::~SourceScope() {
  panel_.source_ = std::move(saved_);
}

// Only the pointer is kept, so the action text must stay valid while it is current; every call
// shown passes a string literal.
Panel::ActionScope::ActionScope(Panel& panel, const char* action)
    : panel_(panel), saved_(panel.action_) {
  panel_.action_ = action;
}

Panel::ActionScope::~ActionScope() {
  panel_.action_ = saved_;
}

void Panel::AddObserver(ActivityObserver* observer) {
  // A null observer is ignored rather than stored.
  if (observer) observers_.push_back(observer);
}

void Panel::RemoveObserver(ActivityObserver* observer) {
  // Removes every copy of the pointer; one never added leaves the list unchanged.
  std::erase(observers_, observer);
}

Panel::Written Panel::Shown() const {
  // Captures exactly what an update cycle writes, so it can be compared with what a pending
  // emergency stop wrote.
  return {main_voltage.Text(), driver_voltage.Text(), threshold.Text(),     keep_alives.Value(),
          sweep.Value(),       align.Value(),         npulse_option.Value()};
}

bool Panel::Acting() const {
  // Timer and poll sources count as not acting.
  return source_.actor == Actor::kOperator || source_.actor == Actor::kProgram;
}

void Panel::Changed(ControlId id) {
  // A pending stop is dropped only when someone acting leaves the shown state different from what
  // the stop wrote; a change that leaves it equal keeps the stop pending. on_change hears every
  // change either way.
  if (stop_pending_ && Acting() && *stop_pending_ != Shown()) stop_pending_.reset();
  on_change(id);
}

void Panel::OnValueChanged(CheckBox& box, bool checked) {
  if (box.Enabled()) box.SetValue(checked);
}

void Panel::OnValueChanged(OptionButton& option) {
  if (option.Enabled()) option.SetValue(true);
}

void Panel::OnValueChanged(TextBox& field, std::string text) {
  if (field.Enabled()) field.SetText(std::move(text));
}

// Under a poll source the pending stop survives this reset, which lets ResendStop's own update
// cycle keep it until that session succeeds.
void Panel::BeginWrite() {
  // Someone writes again: what a pending emergency stop would write is no
  // longer theirs to send.
  if (Acting()) stop_pending_.reset();
  session_.Open();
  // Clearing the codes makes the record list only this session's writes.
  record_.codes = {};
}

// The session is always closed; the record is filled and sent only when someone observes.
void Panel::EndWrite() {
  session_.Close();
  if (observers_.empty()) return;
  record_.source = source_;
  record_.action = action_;
  record_.main_voltage = main_voltage.Text();
  record_.driver_voltage = driver_voltage.Text();
  record_.threshold = threshold.Text();
  record_.keep_alive = keep_alives.Value();
  record_.session = session_.summary();
  TellObservers([this](ActivityObserver& o) { o.OnWritten(record_); });
}

// Records the code decoded back from the encoded word, not the code passed in, so last_codes and
// the record hold what the module was sent. Both arrays have four entries, so the decoded channel
// must be 0 to 3.
void Panel::WriteWord(CommandPacket& packet, int channel, int code) {
  const ChannelWord word = EncodeChannelWord(code, channel);
  WriteChannelWord(session_, packet, word);
  // What the module got: the code as the word carries it.
  const DecodedWord sent = DecodeChannelWord(word.DataLSB, word.DataMSB);
  last_codes[static_cast<size_t>(sent.channel)] = sent.code;
  record_.codes[static_cast<size_t>(sent.channel)] = sent.code;
}

// Each field is validated just before its code is derived, so the code matches the text the window
// shows afterwards. One packet carries every word of the session.
void Panel::OnUpdate() {
  OperatorActs();
  BeginWrite();
  CommandPacket packet;

  OnMainVoltageLostFocus();
  WriteWord(packet, kChannelMain,
            scales::MainCode(LeadingNumber(main_voltage.Text()), range_min, range_max));

  OnDriverVoltageLostFocus();
  WriteWord(packet, kChannelDriver, scales::DriverCode(LeadingNumber(driver_voltage.Text())));

  // The keep-alive flag is written as 1 when checked and 0 when not.
  WriteWord(packet, kChannelKeepAlive, keep_alives.Value());

  // With the piezo profile the threshold is neither validated nor written, and its entry in
  // last_codes keeps whatever it held before.
  if (!npulse_option.Value()) {
    EndWrite();
    return;
  }
  OnThresholdLostFocus();
  WriteWord(packet, kChannelThreshold, scales::ThresholdCode(LeadingNumber(threshold.Text())));
  EndWrite();
}

}  // namespace hv
