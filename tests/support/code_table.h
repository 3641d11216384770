// Codes of voltages on each channel, worked out by hand from the module's
// scales (main 0 to 2019 V, or 0 to 10.053 V on the piezo driver; driver
// 2.53 to 161.19 V, inverted; threshold 0 to 2.5 V; 4095 steps, ties to
// even). Literal, so that a wrong scale in the code fails against them.
#pragma once

#include "panel/panel.h"

namespace hv::test {

struct CodeCase {
  bool npulse;
  TextBox Panel::*field;
  const char* text;
  int channel;
  int code;
};

inline const CodeCase kCodeCases[] = {
    {true, &Panel::main_voltage, "336.5V", 0, 682},    // 682.5 ties to even
    {true, &Panel::main_voltage, "1009.5V", 0, 2048},  // 2047.5 ties to even
    {true, &Panel::main_voltage, "2019V", 0, 4095},
    {true, &Panel::main_voltage, "0V", 0, 0},
    {true, &Panel::main_voltage, "1355", 0, 2748},
    {false, &Panel::main_voltage, "10.053V", 0, 4095},
    {false, &Panel::main_voltage, "0V", 0, 0},
    {true, &Panel::driver_voltage, "10V", 1, 3902},
    {true, &Panel::driver_voltage, "100V", 1, 1579},
    {false, &Panel::driver_voltage, "161.19V", 1, 0},
    {true, &Panel::threshold, "2.5V", 2, 4095},
    {true, &Panel::threshold, "0V", 2, 0},
};

}  // namespace hv::test
