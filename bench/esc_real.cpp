// ESC through the real stack: from the XTEST key press (CLOCK_MONOTONIC,
// taken just before the event is sent) to hvmodule-sim latching code 0 on
// channel 0 (its trace's t_us, the same clock), while Sweep runs.
//
// The panel runs on one Xvfb with openbox; the floor, esc_floor, a bare xcb
// window that answers ESC by writing the same twelve packets through the
// same socket backend, runs on a second one, each with its own simulator.
// The two take turns in a random order, press by press, so that both see
// the same machine. After each ESC the panel gets F5, which restarts Sweep,
// and both wait a random 20 to 120 ms (less than one ramp step) before the
// next press.
//
//   esc_real [presses, default 500] [journal]
// Prints a table: p50, p90, p99 and worst of both, and the ratios.
//
// With "journal", the second side is no floor but the real panel again,
// with its journal turned off ("Journal"="0" in its user.reg), and the
// first keeps its journal: the journal's cost on ESC through the real stack.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "xdesk/child.h"
#include "xdesk/module_watch.h"
#include "xdesk/panel_home.h"
#include "xdesk/x_desktop.h"

namespace {

using namespace hv::xdesk;
using namespace std::chrono_literals;

constexpr int kMain = 0, kDriver = 1;
constexpr int kDriver10V = 3902, kDriver100V = 1579;
constexpr int kMain50V = 101;  // the ramp's first step

// What one ESC took, in microseconds from the key press.
struct Sample {
  int64_t to_open;   // until the session that writes 0 V is opened
  int64_t to_latch;  // until code 0 is latched on channel 0
};

struct Side {
  const char* name;
  std::vector<Sample> samples;
  int misses = 0;
};

// The time of the first latch of code 0 on the main channel in a session.
int64_t MainZeroLatch(const Session& s) {
  for (const Latch& l : s.latches)
    if (l.channel == kMain && l.code == 0) return l.t_us;
  return -1;
}

// Presses and releases a key; returns the time just before the press.
int64_t Press(XClient& x, unsigned keycode) {
  const int64_t t0 = NowUs();
  XTestFakeKeyEvent(x.dpy(), keycode, True, CurrentTime);
  XFlush(x.dpy());
  XTestFakeKeyEvent(x.dpy(), keycode, False, CurrentTime);
  XFlush(x.dpy());
  return t0;
}

// The writing sessions since t_us that set the driver channel to code.
std::vector<Session> DriverWrites(const ModuleWatch& w, int64_t t_us, int code) {
  std::vector<Session> out;
  for (const Session& s : w.WritesSince(t_us))
    if (s.Code(kDriver) == code) out.push_back(s);
  return out;
}

// Presses ESC and records when code 0 reached the main channel, in the
// first of the given number of writing sessions that drop the driver to
// 10 V: two on the panel while Sweep runs (the box's stop and the update
// that follows), one on the floor.
void MeasureEsc(XClient& x, ModuleWatch& w, Side& side, size_t sessions) {
  w.Forget();
  const int64_t t0 = Press(x, XKeysymToKeycode(x.dpy(), XK_Escape));
  std::vector<Session> esc;
  const bool done = WaitUntil(
      [&] {
        w.Poll();
        esc = DriverWrites(w, t0, kDriver10V);
        return esc.size() >= sessions;
      },
      5s, 2ms);
  if (done && MainZeroLatch(esc[0]) >= 0)
    side.samples.push_back({esc[0].open_us - t0, MainZeroLatch(esc[0]) - t0});
  else
    ++side.misses;
}

// ESC on the panel, then F5, whose two sessions put the driver back to
// 100 V and restart Sweep.
bool PanelEsc(XClient& x, ModuleWatch& w, Side& side) {
  MeasureEsc(x, w, side, 2);
  w.Forget();
  const int64_t t5 = Press(x, XKeysymToKeycode(x.dpy(), XK_F5));
  return WaitUntil(
      [&] {
        w.Poll();
        return DriverWrites(w, t5, kDriver100V).size() >= 2;
      },
      5s, 2ms);
}

struct Row {
  double p50, p90, p99, worst;  // ms
};

// Nearest-rank percentiles of microsecond figures, in milliseconds.
Row Stats(std::vector<int64_t> v) {
  if (v.empty()) return {NAN, NAN, NAN, NAN};
  std::sort(v.begin(), v.end());
  auto at = [&](double p) {
    const auto rank = static_cast<size_t>(std::ceil(p * static_cast<double>(v.size())));
    return static_cast<double>(v[std::clamp<size_t>(rank, 1, v.size()) - 1]) / 1000.0;
  };
  return {at(0.5), at(0.9), at(0.99), static_cast<double>(v.back()) / 1000.0};
}

// One figure of every sample of a side.
template <class F>
Row Stats(const Side& side, F figure) {
  std::vector<int64_t> v;
  for (const Sample& s : side.samples) v.push_back(figure(s));
  return Stats(std::move(v));
}

void PrintRow(const char* name, const Row& r) {
  std::printf("%-26s %8.2f %8.2f %8.2f %8.2f\n", name, r.p50, r.p90, r.p99, r.worst);
}

bool Fail(const std::string& what, const PanelHome& home) {
  std::fprintf(stderr, "esc_real: %s\n%s", what.c_str(), home.Log().c_str());
  return false;
}

// Waits for the panel's first poll, then starts Sweep and waits through its
// first pause until the ramp runs.
bool StartSweep(XClient& x, ModuleWatch& trace, int64_t start) {
  if (!trace.WaitPolled(start, 20s)) return false;
  const int64_t f2 = NowUs();
  x.Key("F2");
  return WaitUntil(
      [&] {
        trace.Poll();
        for (const Session& s : trace.WritesSince(f2))
          if (s.Code(kMain) == kMain50V) return true;
        return false;
      },
      20s);
}

bool Run(int presses, bool journal) {
  ModuleSim panel_sim(HVMODULE_SIM_PATH), floor_sim(HVMODULE_SIM_PATH);
  if (!panel_sim.ok() || !floor_sim.ok()) return false;
  PanelHome home(panel_sim.socket_path());
  std::filesystem::create_directories(home.dir() + "/panel-x");
  std::filesystem::create_directories(home.dir() + "/floor-x");
  XServer panel_x(home.dir() + "/panel-x"), floor_x(home.dir() + "/floor-x");
  if (!panel_x.ok() || !floor_x.ok()) return Fail("no Xvfb", home);
  WindowManager panel_wm(panel_x.display(), home.dir() + "/panel-x");
  WindowManager floor_wm(floor_x.display(), home.dir() + "/floor-x");
  if (!panel_wm.ok() || !floor_wm.ok()) return Fail("no openbox", home);
  XClient a(panel_x.display()), b(floor_x.display());
  ModuleWatch panel_trace(panel_sim.trace_path()), floor_trace(floor_sim.trace_path());

  const int64_t start = NowUs();
  Child panel = home.Start(HVPANEL_PATH, panel_x.display());
  std::vector<std::string> env = InheritedEnvironment();
  env.push_back("DISPLAY=" + floor_x.display());
  PanelHome off_home(floor_sim.socket_path());
  off_home.WriteUserFile(
      "REGEDIT4\n\n[HKEY_CURRENT_USER\\SOFTWARE\\Tarvik\\n-Pulse&Piezo]\n\"Journal\"=\"0\"\n");
  Child floor =
      journal ? off_home.Start(HVPANEL_PATH, floor_x.display())
              : Child({ESC_FLOOR_PATH, floor_sim.socket_path()}, env, home.dir() + "/floor.log");

  // Both windows up and focused; the panel has polled the module once, so
  // its sequence boxes are enabled.
  Window pw = 0, fw = 0;
  if (!WaitUntil(
          [&] {
            pw = MainWindow(a, panel.pid());
            fw = MainWindow(b, floor.pid());
            return pw && fw && a.HasFocus(pw) && b.HasFocus(fw);
          },
          20s))
    return Fail("the windows did not come up with the focus (panel window " + std::to_string(pw) +
                    (pw && a.HasFocus(pw) ? ", focused" : "") + "; floor window " +
                    std::to_string(fw) + (fw && b.HasFocus(fw) ? ", focused" : "") + ")",
                home);
  // Sweep on; wait through its first pause until the ramp runs.
  std::fprintf(stderr, "esc_real: Sweep started, waiting for its ramp (about 10 s)\n");
  if (!StartSweep(a, panel_trace, start)) return Fail("Sweep's ramp did not start", home);
  if (journal && !StartSweep(b, floor_trace, start))
    return Fail("Sweep's ramp did not start (journal off)", off_home);

  Side panel_side{journal ? "journal on" : "panel (Qt)", {}, 0},
      floor_side{journal ? "journal off" : "floor (xcb)", {}, 0};
  std::mt19937 rng(std::random_device{}());
  std::uniform_int_distribution<int> pause_ms(20, 120);
  for (int i = 0; i < presses; ++i) {
    const bool panel_first = rng() & 1;
    for (int turn = 0; turn < 2; ++turn) {
      std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms(rng)));
      if ((turn == 0) == panel_first) {
        if (!PanelEsc(a, panel_trace, panel_side)) return Fail("F5 did not restore Sweep", home);
      } else if (journal) {
        if (!PanelEsc(b, floor_trace, floor_side))
          return Fail("F5 did not restore Sweep (journal off)", off_home);
      } else {
        MeasureEsc(b, floor_trace, floor_side, 1);
      }
    }
    if ((i + 1) % 100 == 0) std::fprintf(stderr, "esc_real: %d presses each\n", i + 1);
  }

  std::printf("\nESC, key press to code 0 latched on channel 0, while Sweep runs (ms)\n");
  std::printf("%d presses each, interleaved; %s misses %d, %s misses %d\n\n", presses,
              panel_side.name, panel_side.misses, floor_side.name, floor_side.misses);
  std::printf("%-26s %8s %8s %8s %8s\n", "", "p50", "p90", "p99", "worst");
  auto total = [](const Sample& s) { return s.to_latch; };
  auto to_open = [](const Sample& s) { return s.to_open; };
  auto socket = [](const Sample& s) { return s.to_latch - s.to_open; };
  const Row panel_total = Stats(panel_side, total), floor_total = Stats(floor_side, total);
  PrintRow(panel_side.name, panel_total);
  PrintRow(floor_side.name, floor_total);
  std::printf("%-26s %7.2fx %7.2fx %7.2fx %7.2fx   (goal: p50, p90 <= %s)\n",
              journal ? "on / off" : "panel / floor", panel_total.p50 / floor_total.p50,
              panel_total.p90 / floor_total.p90, panel_total.p99 / floor_total.p99,
              panel_total.worst / floor_total.worst, journal ? "1.05x" : "1.5x");
  std::printf("\nwhere the time goes\n");
  PrintRow("panel: key to device open", Stats(panel_side, to_open));
  PrintRow("floor: key to device open", Stats(floor_side, to_open));
  PrintRow("panel: open to latch", Stats(panel_side, socket));
  PrintRow("floor: open to latch", Stats(floor_side, socket));
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const int presses = argc > 1 ? std::atoi(argv[1]) : 500;
  const bool journal = argc > 2 && std::string(argv[2]) == "journal";
  if (presses < 1 || (argc > 2 && !journal)) return 2;
  return Run(presses, journal) ? 0 : 1;
}
