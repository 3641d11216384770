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

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/real_esc.h"
#include "xdesk/child.h"
#include "xdesk/module_watch.h"
#include "xdesk/panel_home.h"
#include "xdesk/x_desktop.h"

namespace {

using namespace hv::bench;
using namespace hv::xdesk;
using namespace std::chrono_literals;

bool Fail(const std::string& what, const PanelHome& home) {
  return hv::bench::Fail("esc_real", what, home);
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
  std::string why;
  if (!WaitPanelReady(a, panel.pid(), panel_trace, start, &why)) return Fail(why, home);
  if (journal) {
    if (!WaitPanelReady(b, floor.pid(), floor_trace, start, &why))
      return Fail(why + " (journal off)", off_home);
  } else {
    Window fw = 0;
    if (!WaitUntil(
            [&] {
              fw = MainWindow(b, floor.pid());
              return fw && b.HasFocus(fw);
            },
            20s))
      return Fail(
          "the floor's window did not come up with the focus (window " + std::to_string(fw) + ")",
          home);
  }
  // Sweep on; wait through its first pause until the ramp runs.
  std::fprintf(stderr, "esc_real: Sweep started, waiting for its ramp (about 10 s)\n");
  if (!StartSweep(a, panel_trace, &why)) return Fail(why, home);
  if (journal && !StartSweep(b, floor_trace, &why)) return Fail(why + " (journal off)", off_home);

  EscSide panel_side{journal ? "journal on" : "panel (Qt)", {}, 0},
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
  PrintEscComparison(panel_side, floor_side, journal ? "p50, p90 <= 1.05x" : "p50, p90 <= 1.5x",
                     {26, journal ? "on / off" : "panel / floor", "panel", "floor"});
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const int presses = argc > 1 ? std::atoi(argv[1]) : 500;
  const bool journal = argc > 2 && std::string(argv[2]) == "journal";
  if (presses < 1 || (argc > 2 && !journal)) return 2;
  return Run(presses, journal) ? 0 : 1;
}
