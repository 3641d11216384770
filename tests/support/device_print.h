// How tests print the device layer's statuses when an expectation fails.
#pragma once

#include <ostream>

#include "device/session.h"

namespace hv {

inline void PrintTo(DeviceCause c, std::ostream* os) {
  *os << CauseWord(c);
}

inline void PrintTo(const DeviceStatus& s, std::ostream* os) {
  *os << CauseWord(s.cause);
  if (!s.detail.empty()) *os << " (" << s.detail << ")";
}

inline void PrintTo(const DeviceReport& r, std::ostream* os) {
  *os << "{" << r.name << " from " << r.origin << ": ";
  PrintTo(r.status, os);
  *os << "}";
}

}  // namespace hv
