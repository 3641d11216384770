// Start-up, shutdown, and the always-visible box.
#include <cctype>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "panel/field_limits.h"
#include "panel/module_table.h"
#include "panel/panel.h"
#include "panel/settings_names.h"
#include "panel/version.h"
#include "panel/voltage_text.h"

namespace hv {
namespace {

// The shortest text that reads back as the same single-precision number,
// written as every number is (1440, -60, 0.1).
std::string FloatText(float f) {
  if (!std::isfinite(f)) return NumberText(static_cast<double>(f));
  char buf[32];
  for (int prec = 1; prec <= 9; ++prec) {
    std::snprintf(buf, sizeof buf, "%.*e", prec - 1, static_cast<double>(f));
    if (std::strtof(buf, nullptr) == f) break;
  }
  return NumberText(std::strtod(buf, nullptr));
}

// Whether a stored edge v (twips) keeps the window on the screen: v >= 0,
// and the room left (screen minus window, as single precision) strictly
// greater than v as single precision. A number beyond the single-precision
// range counts as off the screen.
// Kept in single precision: the position is saved as single precision
// (FloatText), and a saved edge must fit or not as it did when it was saved.
bool EdgeFits(double v, double screen, double window) {
  if (!(v >= 0) || v > FLT_MAX) return false;
  const double room = screen - window;
  if (std::fabs(room) > FLT_MAX) return room > 0;
  return static_cast<float>(room) > static_cast<float>(v);
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

bool Panel::OnLoad() {
  if (host_.AnotherInstanceRunning()) return false;
  SourceScope source(*this, {Actor::kStartup, "start-up", {}});
  PanelSettings::Handler handler(settings_);
  host_.ShowWindow();

  // One text receives all four reads in turn.
  std::string text;
  if (settings_.Read(kTopValue, text)) {
    const double v = LeadingNumber(text);
    if (EdgeFits(v, host_.ScreenHeight(), host_.Window().height))
      host_.SetWindowTop(static_cast<float>(v));
  }
  if (settings_.Read(kLeftValue, text)) {
    const double v = LeadingNumber(text);
    if (EdgeFits(v, host_.ScreenWidth(), host_.Window().width))
      host_.SetWindowLeft(static_cast<float>(v));
  }
  settings_.Read(kModuleTypeValue, text);
  const bool piezo = Lower(text) == Lower(kPiezoProfile.type_name);
  TellLifecycle("start", piezo);
  // Kept: selecting the piezo option runs its profile once and start-up runs
  // it again, so a piezo start writes the profile twice (the start-up tests
  // count both sessions). The n-pulse option is selected already, so its
  // profile runs once.
  if (piezo) {
    piezo_option.SetValue(true);
    OnPiezoSelected();
  } else {
    npulse_option.SetValue(true);
    OnNPulseSelected();
  }
  if (settings_.Read(kKeepVisibleValue, text) && LeadingNumber(text) == 1)
    always_visible.SetValue(true);
  threshold.SetToolTip(NumberText(limits::kThresholdMin) + "V to " +
                       NumberText(limits::kThresholdMax) + "V");
  version_label.SetCaption(VersionText());
  OnPollTick();
  // The poll's timer starts only now: the window's wait for its frame in
  // ShowWindow runs an event loop, and a tick delivered there would poll
  // before the profile is applied.
  poll_timer->SetEnabled(true);
  return true;
}

void Panel::OnUnload() {
  {
    SourceScope source(*this, {Actor::kStartup, "close", {}});
    TellLifecycle("close", piezo_option.Value());
  }
  PanelSettings::Handler handler(settings_);
  const TwipRect w = host_.Window();
  settings_.Write(kTopValue, FloatText(static_cast<float>(w.top)));
  settings_.Write(kLeftValue, FloatText(static_cast<float>(w.left)));
}

void Panel::TellLifecycle(const char* event, bool piezo) {
  if (observers_.empty()) return;
  LifecycleRecord r{source_, event, VersionText(), ActiveProfile(!piezo).type_name, {}, {}, {}, {}};
  if (r.event == "close") {
    r.main_voltage = main_voltage.Text();
    r.driver_voltage = driver_voltage.Text();
    r.threshold = threshold.Text();
    r.codes = last_codes;
  }
  TellObservers([&r](ActivityObserver& o) { o.OnLifecycle(r); });
}

void Panel::OnAlwaysVisibleClick() {
  OperatorActs();
  PanelSettings::Handler handler(settings_);
  if (update_button.Enabled()) host_.SetFocus(ControlId::update_button);
  settings_.Write(kKeepVisibleValue, always_visible.Value() ? "1" : "0");
  host_.SetTopmost(always_visible.Value() != 0);
}

}  // namespace hv
