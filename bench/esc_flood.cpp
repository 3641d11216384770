// ESC through the real stack while a program floods the panel's D-Bus
// service, against ESC with no program calling, in the same run: from the
// XTEST key press to hvmodule-sim latching code 0 on channel 0, while Sweep
// runs, as esc_real measures it.
//
// The real hvpanel --remote runs on Xvfb with openbox, with a dbus-daemon
// of this program's own. A client of its own (CallFlood: a connection and a
// thread) sends calls at a fixed rate, on absolute deadlines, without
// waiting for answers: property reads, SetVoltage of the threshold and
// Update in turn, so that half of the calls run the update cycle. Presses
// go in pairs, one with the flood on and one with it off, in a random order.
// Before a flooded press the flood has run for a tenth of a second (its
// answers are counted); before an idle one every call has been answered.
// Then a random 20 to 120 ms, ESC, and F5, which restarts Sweep and ends
// the operator's hold (the calls between ESC and F5 are refused).
//
//   esc_flood [presses each, default 500] [calls per second, default 1000]
//             [mix: all (default), reads, updates; see call_flood.h]
// Prints p50, p90, p99 and worst of both, the ratios (goal: the flooded
// p90 within twice the idle one), where the time goes, and what the flood
// achieved.
#include <QCoreApplication>
#include <QDBusConnection>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "automation/names.h"
#include "bench/call_flood.h"
#include "bench/real_esc.h"
#include "bench/remote_bench.h"
#include "bench/stats.h"
#include "xdesk/child.h"
#include "xdesk/module_watch.h"
#include "xdesk/panel_home.h"
#include "xdesk/x_desktop.h"

namespace {

using namespace hv::xdesk;
using namespace hv::bench;
using namespace std::chrono_literals;

bool Fail(const std::string& what, const PanelHome& home) {
  return hv::bench::Fail("esc_flood", what, home);
}

bool Run(int presses, int rate, CallFlood::Mix mix, const char* mix_name) {
  ModuleSim sim(HVMODULE_SIM_PATH);
  if (!sim.ok()) return false;
  PanelHome home(sim.socket_path());
  std::filesystem::create_directories(home.dir() + "/x");
  XServer x(home.dir() + "/x");
  if (!x.ok()) return Fail("no Xvfb", home);
  WindowManager wm(x.display(), home.dir() + "/x");
  if (!wm.ok()) return Fail("no openbox", home);
  XClient keys(x.display());
  BenchBus bus(home.dir());
  if (!bus.ok()) return Fail("no dbus-daemon", home);
  ModuleWatch trace(sim.trace_path());

  const int64_t start = NowUs();
  Child panel = home.Start(HVPANEL_PATH, x.display(), {"--remote"},
                           {"DBUS_SESSION_BUS_ADDRESS=" + bus.address()});
  std::string why;
  if (!WaitPanelReady(keys, panel.pid(), trace, start, &why)) return Fail(why, home);
  {
    QDBusConnection probe = QDBusConnection::connectToBus(bus.qaddress(), "esc_flood");
    const bool up = !WaitForOwner(probe, hv::automation::kBusName, 20s).isEmpty();
    QDBusConnection::disconnectFromBus("esc_flood");
    if (!up) return Fail("the panel's service never came on the bus", home);
  }
  CallFlood flood(bus.qaddress(), rate, mix);
  if (!flood.connected()) return Fail("the flood could not connect to the bus", home);

  std::fprintf(stderr, "esc_flood: Sweep started, waiting for its ramp (about 10 s)\n");
  if (!StartSweep(keys, trace, &why)) return Fail(why, home);

  EscSide idle{"idle", {}, 0}, flooded{"flooded", {}, 0};
  std::vector<int64_t> backlog;  // calls not answered yet at each flooded press
  std::mt19937 rng(std::random_device{}());
  std::uniform_int_distribution<int> pause_ms(20, 120);
  for (int i = 0; i < presses; ++i) {
    const bool flood_first = rng() & 1;
    for (int turn = 0; turn < 2; ++turn) {
      const bool on = (turn == 0) == flood_first;
      flood.SetOn(on);
      const bool steady =
          on ? WaitUntil([&] { return flood.answered_since_on() >= rate / 10; }, 10s, 1ms)
             : WaitUntil([&] { return flood.waiting() == 0; }, 10s, 1ms);
      if (!steady)
        return Fail(on ? "the panel answered no calls" : "the panel left calls unanswered", home);
      std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms(rng)));
      if (on) backlog.push_back(flood.waiting());
      if (!PanelEsc(keys, trace, on ? flooded : idle))
        return Fail("F5 did not restore Sweep", home);
    }
    if ((i + 1) % 100 == 0) std::fprintf(stderr, "esc_flood: %d presses each\n", i + 1);
  }
  flood.SetOn(false);
  WaitUntil([&] { return flood.waiting() == 0; }, 10s, 1ms);
  const CallFlood::Figures f = flood.figures();

  std::printf("\nESC, key press to code 0 latched on channel 0, while Sweep runs (ms),\n");
  std::printf("with a program's %d calls per second (mix: %s) and with none\n", rate, mix_name);
  std::printf("%d presses each, interleaved; idle misses %d, flooded misses %d\n\n", presses,
              idle.misses, flooded.misses);
  PrintEscComparison(flooded, idle, "p90 <= 2x");
  PrintSessionsBefore(flooded, sim.trace_path());
  PrintSessionsBefore(idle, sim.trace_path());
  const double seconds = static_cast<double>(f.on_us) / 1e6;
  std::printf(
      "\nthe flood: %.1f s on, %lld calls sent (%.0f a second), %lld answered "
      "(%lld refused in the operator's hold, %lld as busy, %lld other errors%s%s)\n",
      seconds, static_cast<long long>(f.sent), static_cast<double>(f.sent) / seconds,
      static_cast<long long>(f.answered), static_cast<long long>(f.held),
      static_cast<long long>(f.busy), static_cast<long long>(f.failed), f.failed ? ", first: " : "",
      f.first_error.c_str());
  std::printf("calls sent over 2 ms late %lld (worst %.1f ms); most waiting for an answer %lld\n",
              static_cast<long long>(f.late), static_cast<double>(f.worst_late_us) / 1000.0,
              static_cast<long long>(f.most_waiting));
  std::sort(backlog.begin(), backlog.end());
  std::printf("calls waiting for an answer at a flooded press: p50 %lld, p90 %lld, worst %lld\n",
              static_cast<long long>(Percentile(backlog, 0.5)),
              static_cast<long long>(Percentile(backlog, 0.9)),
              static_cast<long long>(backlog.back()));
  return f.failed == 0;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const int presses = argc > 1 ? std::atoi(argv[1]) : 500;
  const int rate = argc > 2 ? std::atoi(argv[2]) : 1000;
  CallFlood::Mix mix = CallFlood::Mix::kAll;
  if (presses < 1 || rate < 10 || (argc > 3 && !CallFlood::ParseMix(argv[3], &mix))) {
    std::fprintf(stderr, "usage: esc_flood [presses] [calls per second] [all|reads|updates]\n");
    return 2;
  }
  return Run(presses, rate, mix, argc > 3 ? argv[3] : "all") ? 0 : 1;
}
