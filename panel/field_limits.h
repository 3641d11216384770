// The limits that validation keeps each voltage field within, and the
// stepping keys' steps. The converters' own scales are in
// device/protocol/scales.h.
#pragma once

#include "device/protocol/scales.h"

namespace hv::limits {

// The driver supply (coarse voltage): its converter reaches down to 2.53 V,
// but the field is kept at 10 V or more, and at 100 V or less while the
// n-pulse profile is active.
inline constexpr double kDriverMin = 10;
inline constexpr double kDriverMax = scales::kDriverTop;
inline constexpr double kDriverMaxNPulse = 100;
// The pulse-detection threshold: the whole converter range.
inline constexpr double kThresholdMin = 0;
inline constexpr double kThresholdMax = scales::kThresholdTop;

// Steps of the arrow keys and of the page keys.
struct Steps {
  double arrow, page;
};
inline constexpr Steps kNPulseMainSteps{10, 100};
inline constexpr Steps kPiezoMainSteps{0.01, 1};
inline constexpr Steps kDriverSteps{1, 10};
inline constexpr Steps kThresholdSteps{0.01, 0.1};

}  // namespace hv::limits
