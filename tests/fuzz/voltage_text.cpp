// Arbitrary texts through the leading-number parse and the normal form: the
// value is never NaN, and a written number reads back as itself when written
// again.
#include <cmath>
#include <string>

#include "panel/voltage_text.h"
#include "tests/fuzz/fuzz_target.h"

HV_FUZZ_TARGET(voltage_text) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const double v = hv::LeadingNumber(text);
  HV_FUZZ_CHECK(!std::isnan(v));
  const std::string written = hv::VoltageText(v);
  const double back = hv::LeadingNumber(written);
  HV_FUZZ_CHECK(!std::isnan(back) && hv::VoltageText(back) == written);
  HV_FUZZ_CHECK(!std::isfinite(v) || v == 0 || std::fabs(back - v) <= std::fabs(v) * 1e-14);
  return 0;
}
