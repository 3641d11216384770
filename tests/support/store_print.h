// How tests print the settings store's write statuses when an expectation
// fails.
#pragma once

#include <ostream>

#include "settings/store.h"

namespace hv::settings {

// Gives a short word for each write cause, so failed expectations read plainly. The switch covers
// every listed enumerator.
inline const char* CauseName(WriteCause c) {
  switch (c) {
    case WriteCause::kOk:
      return "ok";
    case WriteCause::kInvalidName:
      return "invalid name";
    case WriteCause::kReadOnlyRoot:
      return "read-only root";
    case WriteCause::kLockTimeout:
      return "lock timeout";
    case WriteCause::kNotAFile:
      return "not a file";
    case WriteCause::kReadOnly:
      return "read-only";
    case WriteCause::kUnreadable:
      return "unreadable";
    case WriteCause::kOwner:
      return "owner";
    case WriteCause::kSystem:
      return "system";
  }
  // Reached only for a value outside the listed enumerators, such as one cast from an integer.
  return "?";
}

inline void PrintTo(const WriteStatus& s, std::ostream* os) {
  *os << CauseName(s.cause);
  // An error of 0 is treated as no errno to show, and detail is printed only when it is nonempty.
  if (s.error != 0) *os << " errno " << s.error;
  if (!s.detail.empty()) *os << " (" << s.detail << ")";
}

}  // namespace hv::settings
