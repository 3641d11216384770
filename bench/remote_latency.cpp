// A program's set of the main voltage, through the panel's D-Bus service,
// to the code latched on channel 0 at hvmodule-sim (the trace's clock is the
// same monotonic clock), against a floor: a bare D-Bus round trip to the
// panel's own connection on the same bus (org.freedesktop.DBus.Peer.Ping,
// which QtDBus answers without any handler of the panel) plus the twelve
// packets of the ESC floor written by the same device session to a second
// simulator, from its open to the latch on channel 0. The two take turns.
//
// The real hvpanel --remote runs on Qt's offscreen platform, with a
// dbus-daemon of this program's own.
//
//   remote_latency [calls, default 500]
// Prints p50, p90, p99 and worst of both, and the ratios (goal: p50 and p90
// within 1.5 times the floor's).
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "device/protocol/register_protocol.h"
#include "device/session.h"
#include "xdesk/child.h"
#include "xdesk/module_watch.h"
#include "xdesk/panel_home.h"

namespace {

using namespace hv::xdesk;
using namespace std::chrono_literals;

struct Row {
  double p50, p90, p99, worst;  // ms
};

Row Stats(std::vector<int64_t> v) {
  if (v.empty()) return {NAN, NAN, NAN, NAN};
  std::sort(v.begin(), v.end());
  auto at = [&](double p) {
    const auto rank = static_cast<size_t>(std::ceil(p * static_cast<double>(v.size())));
    return static_cast<double>(v[std::clamp<size_t>(rank, 1, v.size()) - 1]) / 1000.0;
  };
  return {at(0.5), at(0.9), at(0.99), static_cast<double>(v.back()) / 1000.0};
}

void PrintRow(const char* name, const Row& r) {
  std::printf("%-24s %8.3f %8.3f %8.3f %8.3f\n", name, r.p50, r.p90, r.p99, r.worst);
}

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
  std::vector<std::string> env = InheritedEnvironment();
  env.push_back("XDG_RUNTIME_DIR=" + home.dir() + "/run");
  Child bus({"dbus-daemon", "--session", "--nofork", "--print-address=1",
             "--address=unix:dir=" + home.dir()},
            env, home.dir() + "/bus.txt");
  std::string address;
  WaitUntil(
      [&] {
        const std::string t = ReadText(home.dir() + "/bus.txt");
        if (t.find('\n') != std::string::npos) address = t.substr(0, t.find('\n'));
        return !address.empty();
      },
      10s);
  if (address.empty()) return 1;
  Child panel = home.Start(HVPANEL_PATH, ":0", {"--remote", "-platform", "offscreen"},
                           {"DBUS_SESSION_BUS_ADDRESS=" + address});
  QDBusConnection client =
      QDBusConnection::connectToBus(QString::fromStdString(address), "remote_latency");
  QString owner;
  WaitUntil(
      [&] {
        const QDBusMessage m = client.call(
            QDBusMessage::createMethodCall("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                           "org.freedesktop.DBus", "GetNameOwner")
            << QString("org.hvpanel.Panel"));
        if (m.type() == QDBusMessage::ReplyMessage) owner = m.arguments().value(0).toString();
        return !owner.isEmpty();
      },
      20s, 20ms);
  if (owner.isEmpty()) {
    std::fprintf(stderr, "remote_latency: the panel's service never came\n%s", home.Log().c_str());
    return 1;
  }
  ModuleWatch panel_trace(panel_sim.trace_path()), floor_trace(floor_sim.trace_path());
  const std::string floor_socket = floor_sim.socket_path();
  hv::DeviceSession floor_session([&floor_socket] { return floor_socket; });

  std::vector<int64_t> set_us, floor_us;
  int misses = 0;
  for (int i = 0; i < calls; ++i) {
    // Two voltages in turn, so that each set latches a new code.
    const double volts = i % 2 ? 1500 : 1000;
    const int code = i % 2 ? 3042 : 2028;
    panel_trace.Forget();
    const int64_t t0 = NowUs();
    QDBusMessage set = QDBusMessage::createMethodCall("org.hvpanel.Panel", "/org/hvpanel/Panel",
                                                      "org.hvpanel.Panel1", "SetVoltage");
    set << QString("main") << volts;
    client.call(set, QDBus::Block, 5000);
    const int64_t latched = LatchOf(panel_trace, t0, code);
    if (latched < 0)
      ++misses;
    else
      set_us.push_back(latched - t0);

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
    const int64_t floor_latch = LatchOf(floor_trace, open, code);
    if (floor_latch >= 0) floor_us.push_back(ping + floor_latch - open);
  }
  const Row s = Stats(set_us), f = Stats(floor_us);
  std::printf("\nA program's set of the main voltage to the latch on channel 0 (ms)\n");
  std::printf("%d calls, interleaved with the floor; misses %d\n\n", calls, misses);
  std::printf("%-24s %8s %8s %8s %8s\n", "", "p50", "p90", "p99", "worst");
  PrintRow("set (D-Bus, panel)", s);
  PrintRow("floor (ping + write)", f);
  std::printf("%-24s %7.2fx %7.2fx %7.2fx %7.2fx   (goal: p50, p90 <= 1.5x)\n", "set / floor",
              s.p50 / f.p50, s.p90 / f.p90, s.p99 / f.p99, s.worst / f.worst);
  QDBusConnection::disconnectFromBus("remote_latency");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const int calls = argc > 1 ? std::atoi(argv[1]) : 500;
  if (calls < 1) return 2;
  return Run(calls);
}
