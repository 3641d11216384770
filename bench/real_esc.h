// ESC through the real stack, as the ESC benchmarks measure it (esc_real,
// esc_flood): an XTEST key press (CLOCK_MONOTONIC, taken just before the
// event is sent) to hvmodule-sim latching code 0 on channel 0 (its trace's
// t_us, the same clock), and the pieces of the panel's set-up they share.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "xdesk/module_watch.h"
#include "xdesk/panel_home.h"
#include "xdesk/x_desktop.h"

namespace hv::bench {

inline constexpr int kMainChannel = 0, kDriverChannel = 1;
inline constexpr int kDriver10V = 3902, kDriver100V = 1579;
inline constexpr int kMain50V = 101;  // Sweep's first ramp step

// What one ESC took, in microseconds from the key press.
struct EscSample {
  int64_t to_open;   // until the session that writes 0 V is opened
  int64_t to_latch;  // until code 0 is latched on channel 0
  int64_t press_us;  // the press
};

struct EscSide {
  const char* name;
  std::vector<EscSample> samples;
  int misses = 0;
};

// Presses and releases a key; returns the time just before the press.
int64_t PressKey(xdesk::XClient& x, unsigned keycode);

// Presses ESC and records when code 0 reached the main channel, in the
// first of the given number of writing sessions that drop the driver to
// 10 V: two on the panel while Sweep runs (the box's stop and the update
// that follows), one on the floor. Returns the time of the press.
int64_t MeasureEsc(xdesk::XClient& x, xdesk::ModuleWatch& w, EscSide& side, size_t sessions);

// ESC on the panel while Sweep runs, then F5, whose two sessions put the
// driver back to 100 V and restart Sweep. False when F5 did not.
bool PanelEsc(xdesk::XClient& x, xdesk::ModuleWatch& w, EscSide& side);

// The panel's main window is up and has the focus, and the panel has polled
// the module since start_us (so its sequence boxes are enabled). On a
// failure, why says what did not come.
bool WaitPanelReady(xdesk::XClient& x, pid_t pid, xdesk::ModuleWatch& trace, int64_t start_us,
                    std::string* why);

// F2 starts Sweep; returns once its ramp runs (after its first pause, about
// 10 s). On a failure, why says so.
bool StartSweep(xdesk::XClient& x, xdesk::ModuleWatch& trace, std::string* why);

// "program: what" and the logs of the panel's home on the standard error;
// returns false.
bool Fail(const char* program, const std::string& what, const xdesk::PanelHome& home);

// How the table names its lines: the width of the name column, the ratio's
// name ("a / b" when empty) and each side's name in the lines of where the
// time goes (the side's own name when empty).
struct EscTableNames {
  int width = 30;
  std::string ratio, a_part, b_part;
};

// The table of two sides: key press to the latch, p50, p90, p99 and worst
// of both, the ratio a / b against the goal, and where the time goes (key
// press to the device's open, open to the latch).
void PrintEscComparison(const EscSide& a, const EscSide& b, const char* goal,
                        const EscTableNames& names = {});

// What the panel did at the module between each press of a side and its
// ESC's session, read from the whole trace: how many other sessions it ran
// in that time (begun before the press or after it), and the time from the
// last one's close to ESC's open.
void PrintSessionsBefore(const EscSide& side, const std::string& trace_path);

}  // namespace hv::bench
