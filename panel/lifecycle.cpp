// Start-up, shutdown, and the always-visible box.
#include <cctype>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "panel/form_piezo.h"
#include "panel/voltage_text.h"
#include "settings/misc_functions.h"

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

bool FormPiezo::Form_Load() {
  if (host_.AnotherInstanceRunning()) return false;
  host_.ShowWindow();

  // One text receives all four reads in turn.
  std::string text;
  if (MiscFunctions::ReadSetting(HKEY_CURRENT_USER, kSettingsKey, "Top", text)) {
    const double v = LeadingNumber(text);
    if (EdgeFits(v, host_.ScreenHeight(), host_.Window().height))
      host_.SetWindowTop(static_cast<float>(v));
  }
  if (MiscFunctions::ReadSetting(HKEY_CURRENT_USER, kSettingsKey, "Left", text)) {
    const double v = LeadingNumber(text);
    if (EdgeFits(v, host_.ScreenWidth(), host_.Window().width))
      host_.SetWindowLeft(static_cast<float>(v));
  }
  MiscFunctions::ReadSetting(HKEY_CURRENT_USER, kSettingsKey, "Module Type", text);
  if (Lower(text) == "piezo") {
    optPiezo.SetValue(true);
    optPiezo_Click();
  } else {
    optNPulse.SetValue(true);
    optNPulse_Click();
  }
  if (MiscFunctions::ReadSetting(HKEY_CURRENT_USER, kSettingsKey, "Keep Visible", text) &&
      LeadingNumber(text) == 1)
    chkOnTop.SetValue(1);
  txt3.SetToolTip(NumberText(0) + "V to " + NumberText(2.5) + "V");
  lblVer.SetCaption(MiscFunctions::VersionText());
  tmrSN_Timer();
  return true;
}

void FormPiezo::Form_Unload() {
  const TwipRect w = host_.Window();
  MiscFunctions::WriteSetting(HKEY_CURRENT_USER, kSettingsKey, "Top",
                              FloatText(static_cast<float>(w.top)));
  MiscFunctions::WriteSetting(HKEY_CURRENT_USER, kSettingsKey, "Left",
                              FloatText(static_cast<float>(w.left)));
}

void FormPiezo::chkOnTop_Click() {
  if (cmdUpdate.Enabled()) host_.SetFocus(ControlId::cmdUpdate);
  MiscFunctions::WriteSetting(HKEY_CURRENT_USER, kSettingsKey, "Keep Visible",
                              chkOnTop.Value() ? "1" : "0");
  host_.SetTopmost(chkOnTop.Value() != 0);
}

}  // namespace hv
