// The module table: one row per module variant, with everything the panel
// knows of it (its captions, the main voltage's range, the texts its profile
// puts in the fields, which boxes and fields it shows, the stepping keys'
// steps, the field limits). The profiles, ESC, stepping and the fields'
// validation read it; a further variant is one row here and its profile
// handler.
#pragma once

#include "device/protocol/scales.h"
#include "panel/field_limits.h"

namespace hv {

struct ModuleProfile {
  // The "Module Type" value stored for it, and the profile name observers hear.
  const char* type_name;
  const char* window_caption;
  const char* main_caption;    // the main voltage's frame
  const char* driver_caption;  // the driver voltage's frame
  // The main voltage of code 0 and of code 4095.
  double main_min, main_max;
  // The driver field's top while the profile is active.
  double driver_max;
  // What the profile puts in the fields; a null threshold text leaves the
  // field as it was.
  const char* main_text;
  const char* driver_text;
  const char* threshold_text;
  // What ESC puts in the driver field: the driver field's floor.
  const char* stop_driver_text;
  // Whether the threshold, Sweep, Align, the set-up frame and Keep Alives show.
  bool shows_sequences;
  limits::Steps main_steps;
};

inline constexpr ModuleProfile kNPulseProfile{
    "n-Pulse",
    "n-Pulse Selector",
    "High Voltage",
    "Driver Supply",
    scales::kMainBottom,
    scales::kNPulseMainTop,
    limits::kDriverMaxNPulse,
    "1355V",
    "100V",
    "2.0V",
    "10",
    true,
    limits::kNPulseMainSteps,
};

inline constexpr ModuleProfile kPiezoProfile{
    "Piezo",
    "FP Piezo Driver",
    "Fine",
    "Coarse",
    scales::kMainBottom,
    scales::kPiezoMainTop,
    limits::kDriverMax,
    "0",
    "17",
    nullptr,
    "10",
    false,
    limits::kPiezoMainSteps,
};

// The row of the profile the option buttons select.
constexpr const ModuleProfile& ActiveProfile(bool npulse) {
  return npulse ? kNPulseProfile : kPiezoProfile;
}

}  // namespace hv
