// The panel's own intervals and counts: the presence poll and the sequences.
#pragma once

#include <chrono>

namespace hv::intervals {

// The presence poll reads the serial number every 2 s.
inline constexpr std::chrono::milliseconds kPoll{2000};
// Polls without an answer that pass before the one that shows "No USB".
inline constexpr int kPollMisses = 5;
// The sequences' timers' interval as the panel is built: the first tick of a
// sequence started before any tick comes this long after its start.
inline constexpr std::chrono::milliseconds kSequenceFirst{100};
// Sweep: a 50 V step every 200 ms, then 10 s at 0 V.
inline constexpr std::chrono::milliseconds kSweepStep{200};
inline constexpr std::chrono::milliseconds kSweepPause{10000};
inline constexpr double kSweepIncrementV = 50;
// Align: 250 ms at the setpoint, then 2.25 s at 0 V.
inline constexpr std::chrono::milliseconds kAlignBlip{250};
inline constexpr std::chrono::milliseconds kAlignRest{2250};

}  // namespace hv::intervals
