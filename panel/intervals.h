// The panel's own intervals and counts: the presence poll and the sequences.
#pragma once

namespace hv::intervals {

// The presence poll reads the serial number every 2 s.
inline constexpr int kPollMs = 2000;
// Polls without an answer that pass before the one that shows "No USB".
inline constexpr int kPollMisses = 5;
// The sequences' timers' interval as the panel is built: the first tick of a
// sequence started before any tick comes this long after its start.
inline constexpr int kSequenceFirstMs = 100;
// Sweep: a 50 V step every 200 ms, then 10 s at 0 V.
inline constexpr int kSweepStepMs = 200;
inline constexpr int kSweepPauseMs = 10000;
inline constexpr double kSweepIncrementV = 50;
// Align: 250 ms at the setpoint, then 2.25 s at 0 V.
inline constexpr int kAlignBlipMs = 250;
inline constexpr int kAlignRestMs = 2250;

}  // namespace hv::intervals
