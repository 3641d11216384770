// The module type profiles: n-pulse selector and FP piezo driver.
#include "panel/field_limits.h"
#include "panel/module_table.h"
#include "panel/panel.h"
#include "panel/settings_names.h"
#include "panel/voltage_text.h"

namespace hv {
namespace {

// Joins the NumberText of each bound, each followed by V.
std::string RangeTip(double low, double high) {
  return NumberText(low) + "V to " + NumberText(high) + "V";
}

// The profile's captions, and the boxes and fields it shows.
void ShowProfile(Panel& panel, const ModuleProfile& p) {
  panel.window.SetCaption(p.window_caption);
  panel.main_frame.SetCaption(p.main_caption);
  panel.driver_frame.SetCaption(p.driver_caption);
  // One flag shows or hides the threshold frame, both sequence boxes, the setup frame and Keep
  // Alives together.
  panel.threshold_frame.SetVisible(p.shows_sequences);
  panel.sweep.SetVisible(p.shows_sequences);
  panel.align.SetVisible(p.shows_sequences);
  panel.setup_frame.SetVisible(p.shows_sequences);
  panel.keep_alives.SetVisible(p.shows_sequences);
}

}  // namespace

void Panel::OnPiezoSelected() {
  OperatorActs();
  ActionScope action(*this, "profile");
  PanelSettings::Handler handler(settings_);
  const ModuleProfile& p = kPiezoProfile;
  settings_.Write(kModuleTypeValue, p.type_name);
  main_voltage.SetText(p.main_text);
  driver_voltage.SetText(p.driver_text);
  ShowProfile(*this, p);
  // A sequence still running stops here (its click handler writes), before
  // the piezo range applies.
  sweep.SetValue(false);
  align.SetValue(false);
  // The range is set only after both sequences are stopped, so the clamps below already use the
  // piezo range.
  range_min = p.main_min;
  range_max = p.main_max;
  // These clamps bring the profile's default texts into the new range before they are written.
  OnMainVoltageLostFocus();
  OnDriverVoltageLostFocus();
  main_voltage.SetToolTip(RangeTip(range_min, range_max));
  driver_voltage.SetToolTip(RangeTip(limits::kDriverMin, limits::kDriverMax));
  // Unlike the n-pulse handler, this one ends by running a full update cycle.
  OnUpdate();
}

// Calls no update cycle and stops no sequence; the range is set before the default texts go in,
// and the threshold text is replaced only when the profile has one.
void Panel::OnNPulseSelected() {
  OperatorActs();
  PanelSettings::Handler handler(settings_);
  const ModuleProfile& p = kNPulseProfile;
  settings_.Write(kModuleTypeValue, p.type_name);
  ShowProfile(*this, p);
  range_min = p.main_min;
  range_max = p.main_max;
  main_voltage.SetText(p.main_text);
  driver_voltage.SetText(p.driver_text);
  if (p.threshold_text) threshold.SetText(p.threshold_text);
  main_voltage.SetToolTip(RangeTip(range_min, range_max));
  driver_voltage.SetToolTip(RangeTip(limits::kDriverMin, limits::kDriverMax));
}

}  // namespace hv
