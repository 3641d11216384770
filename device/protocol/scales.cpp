#include "device/protocol/scales.h"

#include <cmath>

namespace hv::scales {

int RoundCode(double quotient) {
  if (std::isnan(quotient)) return 0;
  // Kept: the code is a signed 16-bit number before the word takes its low
  // 12 bits; the update tests pin the codes written for quotients beyond it.
  quotient = std::fmax(-32768.0, std::fmin(32767.0, quotient));
  return static_cast<int>(std::nearbyint(quotient));
}

int MainCode(double volts, double bottom, double top) {
  const double step = (top - bottom) / kMaxCode;
  return RoundCode((volts - bottom) / step);
}

int DriverCode(double volts) {
  const double step = kDriverSpan / kMaxCode;
  return kMaxCode - RoundCode((volts - kDriverBottom) / step);
}

int ThresholdCode(double volts) {
  const double step = kThresholdTop / kMaxCode;
  return RoundCode(volts / step);
}

}  // namespace hv::scales
