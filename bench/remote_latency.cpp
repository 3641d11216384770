// A program's set of the main voltage, through the panel's D-Bus service,
// to the code latched on channel 0 at hvmodule-sim (the trace's clock is the
// same monotonic clock), against a floor: a bare D-Bus round trip to the
// panel's own connection on the same bus (org.freedesktop.DBus.Peer.Ping,
// which QtDBus answers without any handler of the panel) plus the twelve
// packets of the ESC floor written by the same device session to a second
// simulator, from its open to the latch on channel 0. The two take turns.
//
// Beside it, the whole call: from the call to its answer (the answer comes
// after the update cycle has written all twelve packets), against the same
// round trip plus the floor's write from its open to its close.
//
// The real hvpanel --remote runs on Qt's offscreen platform, with a
// dbus-daemon of this program's own.
//
//   remote_latency [calls, default 500]
// Prints p50, p90, p99 and worst of both, and the ratios (goal: p50 and p90
// of the set to the latch within 1.5 times the floor's).
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "automation/names.h"
#include "bench/remote_bench.h"
#include "bench/stats.h"
#include "device/protocol/register_protocol.h"
#include "device/session.h"
#include "xdesk/child.h"
#include "xdesk/module_watch.h"
#include "xdesk/panel_home.h"

namespace {

using namespace hv::xdesk;
using namespace hv::bench;
using namespace std::chrono_literals;

// The time code was latched on channel 0 since t_us, or -1.
int64_t LatchOf(ModuleWatch& watch, int64_t t_us, int code) {
  int64_t found = -1;
  WaitUntil(
      [&] {
        watch.Poll();
        for (const Session& s : watch.Since(t_us))
          for (const Latch& l : s.latches)
            if (l.channel == 0 && l.code == code) found = l.t_us;
        return found >= 0;
      },
      5s, 0ms);
  return found;
}

int Run(int calls) {
  ModuleSim panel_sim(HVMODULE_SIM_PATH), floor_sim(HVMODULE_SIM_PATH);
  if (!panel_sim.ok() || !floor_sim.ok()) return 1;
  PanelHome home(panel_sim.socket_path());
  BenchBus bus(home.dir());
  if (!bus.ok()) return 1;
  Child panel = home.Start(HVPANEL_PATH, ":0", {"--remote", "-platform", "offscreen"},
                           {"DBUS_SESSION_BUS_ADDRESS=" + bus.address()});
  QDBusConnection client = QDBusConnection::connectToBus(bus.qaddress(), "remote_latency");
  const QString owner = WaitForOwner(client, hv::automation::kBusName, 20s);
  if (owner.isEmpty()) {
    std::fprintf(stderr, "remote_latency: the panel's service never came\n%s", home.Log().c_str());
    return 1;
  }
  ModuleWatch panel_trace(panel_sim.trace_path()), floor_trace(floor_sim.trace_path());
  const std::string floor_socket = floor_sim.socket_path();
  hv::DeviceSession floor_session([&floor_socket] { return floor_socket; });

  std::vector<int64_t> set_us, answer_us, floor_us, floor_close_us;
  int misses = 0;
  for (int i = 0; i < calls; ++i) {
    // Two voltages in turn, so that each set latches a new code.
    const double volts = i % 2 ? 1500 : 1000;
    const int code = i % 2 ? 3042 : 2028;
    panel_trace.Forget();
    const int64_t t0 = NowUs();
    QDBusMessage set =
        QDBusMessage::createMethodCall(hv::automation::kBusName, hv::automation::kObjectPath,
                                       hv::automation::kInterface, "SetVoltage");
    set << QString("main") << volts;
    const QDBusMessage answer = client.call(set, QDBus::Block, 5000);
    const int64_t answered = NowUs();
    const int64_t latched = LatchOf(panel_trace, t0, code);
    if (latched < 0 || answer.type() != QDBusMessage::ReplyMessage) {
      ++misses;
    } else {
      set_us.push_back(latched - t0);
      answer_us.push_back(answered - t0);
    }

    floor_trace.Forget();
    const int64_t f0 = NowUs();
    client.call(QDBusMessage::createMethodCall(owner, "/", "org.freedesktop.DBus.Peer", "Ping"),
                QDBus::Block, 5000);
    const int64_t ping = NowUs() - f0;
    const int64_t open = NowUs();
    floor_session.Open();
    hv::CommandPacket packet;
    const int codes[4][2] = {{code, 0}, {3902, 1}, {1, 3}, {3276, 2}};
    for (const auto& [c, channel] : codes)
      hv::WriteChannelWord(floor_session, packet, hv::EncodeChannelWord(c, channel));
    floor_session.Close();
    const int64_t closed = NowUs();
    const int64_t floor_latch = LatchOf(floor_trace, open, code);
    if (floor_latch >= 0) {
      floor_us.push_back(ping + floor_latch - open);
      floor_close_us.push_back(ping + closed - open);
    }
  }
  constexpr int kWidth = 30;
  const Row s = Stats(set_us), f = Stats(floor_us);
  std::printf("\nA program's set of the main voltage to the latch on channel 0 (ms)\n");
  std::printf("%d calls, interleaved with the floor; misses %d\n\n", calls, misses);
  PrintHeader(kWidth);
  PrintRow("set (D-Bus, panel)", s, kWidth, 3);
  PrintRow("floor (ping + write)", f, kWidth, 3);
  PrintRatio("set / floor", s, f, "p50, p90 <= 1.5x", kWidth);
  const Row a = Stats(answer_us), fc = Stats(floor_close_us);
  std::printf("\nthe whole call, to its answer\n");
  PrintRow("set, call to answer", a, kWidth, 3);
  PrintRow("floor, ping + open to close", fc, kWidth, 3);
  PrintRatio("answer / floor", a, fc, "none; for comparison", kWidth);
  QDBusConnection::disconnectFromBus("remote_latency");
  return misses == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const int calls = argc > 1 ? std::atoi(argv[1]) : 500;
  if (calls < 1) return 2;
  return Run(calls);
}
