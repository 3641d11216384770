/*
 * Implements the ESC measurements that real_esc.h declares, read from the simulator's trace.
 * PressKey stamps the time just before a fake XTEST press, and every later figure is an offset
 * from that stamp. MeasureEsc presses ESC and polls the trace until enough sessions have set the
 * driver to 10 V, then stores how long the first of them took to open and to latch code 0.
 * PanelEsc adds F5 and waits for Sweep's 100 V writes. WaitPanelReady and StartSweep come before
 * any press, and the two print functions turn the collected samples into tables afterwards.
 */
#include "bench/real_esc.h"

#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <utility>

#include "bench/stats.h"
#include "xdesk/panel_home.h"

namespace hv::bench {
namespace {

using namespace hv::xdesk;
using namespace std::chrono_literals;

// The time of the first latch of code 0 on the main channel in a session.
int64_t MainZeroLatch(const Session& s) {
  // Only the first matching latch counts, even if the session latches other codes before it; -1
  // means the session never latched code 0 on the main channel.
  for (const Latch& l : s.latches)
    if (l.channel == kMainChannel && l.code == 0) return l.t_us;
  return -1;
}

// The writing sessions since t_us that set the driver channel to code.
std::vector<Session> DriverWrites(const ModuleWatch& w, int64_t t_us, int code) {
  std::vector<Session> out;
  // Only sessions since t_us are searched, so writes made before the press cannot be taken for
  // ESC's.
  for (const Session& s : w.WritesSince(t_us))
    if (s.Code(kDriverChannel) == code) out.push_back(s);
  return out;
}

// One figure of every sample of a side.
template <class F>
Row SideStats(const EscSide& side, F figure) {
  std::vector<int64_t> v;
  for (const EscSample& s : side.samples) v.push_back(figure(s));
  return Stats(std::move(v));
}

}  // namespace

int64_t PressKey(XClient& x, unsigned keycode) {
  const int64_t t0 = NowUs();
  XTestFakeKeyEvent(x.dpy(), keycode, True, CurrentTime);
  XFlush(x.dpy());
  XTestFakeKeyEvent(x.dpy(), keycode, False, CurrentTime);
  XFlush(x.dpy());
  return t0;
}

int64_t MeasureEsc(XClient& x, ModuleWatch& w, EscSide& side, size_t sessions) {
  // The watch is cleared before the press, and DriverWrites also filters by t0, so sessions left
  // over from an earlier press or F5 are not counted.
  w.Forget();
  const int64_t t0 = PressKey(x, XKeysymToKeycode(x.dpy(), XK_Escape));
  std::vector<Session> esc;
  const bool done = WaitUntil(
      [&] {
        w.Poll();
        esc = DriverWrites(w, t0, kDriver10V);
        return esc.size() >= sessions;
      },
      5s, 2ms);
  // The sample comes from esc[0] alone. A timeout, or a first session with no zero latch, counts
  // as a miss. For example, a press at 1 000 000 us, an open at 1 003 500 and a latch at 1 004 200
  // store to_open 3500 and to_latch 4200.
  if (done && MainZeroLatch(esc[0]) >= 0)
    side.samples.push_back({esc[0].open_us - t0, MainZeroLatch(esc[0]) - t0, t0});
  else
    ++side.misses;
  // t0 is returned even when the press was a miss.
  return t0;
}

bool PanelEsc(XClient& x, ModuleWatch& w, EscSide& side) {
  // MeasureEsc's result is not checked, so F5 follows even after a miss; the return value reports
  // only whether F5 brought Sweep back.
  MeasureEsc(x, w, side, 2);
  w.Forget();
  const int64_t t5 = PressKey(x, XKeysymToKeycode(x.dpy(), XK_F5));
  return WaitUntil(
      [&] {
        w.Poll();
        return DriverWrites(w, t5, kDriver100V).size() >= 2;
      },
      5s, 2ms);
}

bool WaitPanelReady(XClient& x, pid_t pid, ModuleWatch& trace, int64_t start_us, std::string* why) {
  Window w = 0;
  if (!WaitUntil(
          [&] {
            w = MainWindow(x, pid);
            return w && x.HasFocus(w);
          },
          20s)) {
    *why = "the panel's window did not come up with the focus (window " + std::to_string(w) + ")";
    return false;
  }
  // The poll check runs only after the window has the focus, but it counts any poll since
  // start_us.
  if (!trace.WaitPolled(start_us, 20s)) {
    *why = "the panel never polled the module";
    return false;
  }
  return true;
}

bool StartSweep(XClient& x, ModuleWatch& trace, std::string* why) {
  // The time is taken before the key is sent, so a ramp write that follows at once still falls
  // within WritesSince(f2).
  const int64_t f2 = NowUs();
  x.Key("F2");
  if (WaitUntil(
          [&] {
            trace.Poll();
            for (const Session& s : trace.WritesSince(f2))
              if (s.Code(kMainChannel) == kMain50V) return true;
            return false;
          },
          20s))
    return true;
  *why = "Sweep's ramp did not start";
  return false;
}

bool Fail(const char* program, const std::string& what, const PanelHome& home) {
  std::fprintf(stderr, "%s: %s\n%s", program, what.c_str(), home.Log().c_str());
  return false;
}

void PrintEscComparison(const EscSide& a, const EscSide& b, const char* goal,
                        const EscTableNames& names) {
  const int kWidth = names.width;
  PrintHeader(kWidth);
  auto total = [](const EscSample& s) { return s.to_latch; };
  auto to_open = [](const EscSample& s) { return s.to_open; };
  auto socket = [](const EscSample& s) { return s.to_latch - s.to_open; };
  const Row a_total = SideStats(a, total), b_total = SideStats(b, total);
  PrintRow(a.name, a_total, kWidth);
  PrintRow(b.name, b_total, kWidth);
  // The default ratio name is built from the two sides' names, as "a / b".
  const std::string ratio =
      names.ratio.empty() ? std::string(a.name) + " / " + b.name : names.ratio;
  PrintRatio(ratio.c_str(), a_total, b_total, goal, kWidth);
  std::printf("\nwhere the time goes\n");
  const std::string a_part = names.a_part.empty() ? a.name : names.a_part,
                    b_part = names.b_part.empty() ? b.name : names.b_part;
  // The pairs put both sides' lines next to each other for each measure: first key to open, then
  // open to latch.
  for (const auto& [side, part] : {std::pair{&a, &a_part}, std::pair{&b, &b_part}})
    PrintRow((*part + ": key to device open").c_str(), SideStats(*side, to_open), kWidth);
  for (const auto& [side, part] : {std::pair{&a, &a_part}, std::pair{&b, &b_part}})
    PrintRow((*part + ": open to latch").c_str(), SideStats(*side, socket), kWidth);
}

void PrintSessionsBefore(const EscSide& side, const std::string& trace_path) {
  ModuleWatch w(trace_path);
  w.Poll();
  const std::vector<Session>& all = w.sessions();
  std::vector<int64_t> count, gap, alone, behind;
  for (const EscSample& s : side.samples) {
    // ESC's open as an absolute time on the trace clock, rebuilt from the press and the stored
    // offset.
    const int64_t open = s.press_us + s.to_open;
    int64_t n = 0, last_close = -1;
    for (const Session& other : all) {
      // The break stops at the first session opened at or after ESC's own, so this relies on
      // sessions() being in open order.
      if (other.open_us >= open) break;
      // A session counts if it is closed and closed after the press, even if it opened before it.
      // For example, a session that opened 5 ms before the press and closed 2 ms after it is
      // counted.
      if (!other.closed() || other.close_us <= s.press_us) continue;
      ++n;
      last_close = other.close_us;
    }
    count.push_back(n);
    (n ? behind : alone).push_back(s.to_latch);
    // The gap is taken from the close of the last counted session in trace order, and only for
    // presses that had one.
    if (last_close >= 0) gap.push_back(open - last_close);
  }
  // With no samples, nothing is printed.
  if (count.empty()) return;
  // Sorting serves both Percentile and count.back() as the worst case.
  std::sort(count.begin(), count.end());
  std::printf(
      "%s: sessions between the press and ESC's: p50 %lld, p90 %lld, worst %lld; "
      "%zu of %zu presses had one\n",
      side.name, static_cast<long long>(Percentile(count, 0.5)),
      static_cast<long long>(Percentile(count, 0.9)), static_cast<long long>(count.back()),
      gap.size(), count.size());
  PrintRow((std::string(side.name) + ": alone").c_str(), Stats(alone), 30);
  PrintRow((std::string(side.name) + ": behind a session").c_str(), Stats(behind), 30);
  if (!gap.empty()) {
    const Row r = Stats(gap);
    std::printf(
        "%s: from the last one's close to ESC's open (ms): p50 %.2f, p90 %.2f, worst %.2f\n",
        side.name, r.p50, r.p90, r.worst);
  }
}

}  // namespace hv::bench
