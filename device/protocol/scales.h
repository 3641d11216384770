// The module's converter scales: which voltage each 12-bit code stands for
// on each channel. The panel converts with them, the simulator shows volts
// with them.
#pragma once

namespace hv::scales {

// Every channel's converter takes codes 0 to 4095.
inline constexpr int kMaxCode = 4095;

// Channel 0, the main voltage: code 0 is 0 V, code 4095 the top of the
// module's range, linear.
inline constexpr double kMainBottom = 0;
inline constexpr double kNPulseMainTop = 2019;   // the n-pulse selector's main supply
inline constexpr double kPiezoMainTop = 10.053;  // the piezo driver's fine voltage

// Channel 1, the driver supply (coarse voltage on the piezo driver),
// inverted: code 4095 is 2.53 V, code 0 is 161.19 V.
inline constexpr double kDriverBottom = 2.53;
inline constexpr double kDriverTop = 161.19;
inline constexpr double kDriverSpan = 158.66;  // kDriverTop - kDriverBottom

// Channel 2, the pulse-detection threshold: code 0 is 0 V, code 4095 2.5 V.
inline constexpr double kThresholdTop = 2.5;

// Volts to codes, the one place of the formula. Each quotient is formed as
// written, the step first, so that the boundary voltages give exactly 0 and
// 4095; it is rounded once to the nearest integer, ties to even, as a
// signed 16-bit number (the channel word keeps the low 12 bits). A quotient
// that is not a number (a zero range, before any profile) gives 0.
int RoundCode(double quotient);
// Channel 0 on a range from bottom (code 0) to top (code 4095).
int MainCode(double volts, double bottom, double top);
// Channel 1, inverted.
int DriverCode(double volts);
// Channel 2.
int ThresholdCode(double volts);

}  // namespace hv::scales
