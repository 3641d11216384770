// How tests print the device layer's statuses when an expectation fails.
#pragma once

#include <ostream>

#include "device/session.h"

namespace hv {

inline const char* CauseName(DeviceCause c) {
  switch (c) {
    case DeviceCause::kOk:
      return "ok";
    case DeviceCause::kNoName:
      return "no name";
    case DeviceCause::kEmptyName:
      return "empty name";
    case DeviceCause::kUnknownForm:
      return "unknown form";
    case DeviceCause::kNameTooLong:
      return "name too long";
    case DeviceCause::kNotAString:
      return "not a string";
    case DeviceCause::kNoUsbDevice:
      return "no USB device";
    case DeviceCause::kNoSuchSerial:
      return "no such serial";
    case DeviceCause::kAccessDenied:
      return "access denied";
    case DeviceCause::kNoSocket:
      return "no socket";
    case DeviceCause::kNotASocket:
      return "not a socket";
    case DeviceCause::kRefused:
      return "refused";
    case DeviceCause::kTimeout:
      return "timeout";
    case DeviceCause::kStall:
      return "stall";
    case DeviceCause::kGone:
      return "gone";
    case DeviceCause::kFailed:
      return "failed";
  }
  return "?";
}

inline void PrintTo(DeviceCause c, std::ostream* os) {
  *os << CauseName(c);
}

inline void PrintTo(const DeviceStatus& s, std::ostream* os) {
  *os << CauseName(s.cause);
  if (!s.detail.empty()) *os << " (" << s.detail << ")";
}

inline void PrintTo(const DeviceReport& r, std::ostream* os) {
  *os << "{" << r.name << " from " << r.origin << ": ";
  PrintTo(r.status, os);
  *os << "}";
}

}  // namespace hv
