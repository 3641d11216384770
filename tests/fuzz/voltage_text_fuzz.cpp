// Arbitrary texts through the leading-number parse and the normal form: the
// value is never NaN, and a written number reads back as itself when written
// again.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "panel/voltage_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const double v = hv::LeadingNumber(text);
  if (std::isnan(v)) std::abort();
  const std::string written = hv::VoltageText(v);
  const double back = hv::LeadingNumber(written);
  if (std::isnan(back) || hv::VoltageText(back) != written) std::abort();
  if (std::isfinite(v) && v != 0 && std::fabs(back - v) > std::fabs(v) * 1e-14) std::abort();
  return 0;
}
