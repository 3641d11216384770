// ESC latency at the panel level: from OnKeyDown(ESC), while Sweep runs,
// to hvmodule-sim taking over code 0 on channel 0 (read from its trace,
// whose clock is the same monotonic clock). Reports p50, p99 and the worst
// case over all iterations.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include "bench/bench_support.h"

namespace {

using hv::xdesk::NowUs;

void BM_EscToChannelZero(benchmark::State& state) {
  hv::bench::SimPanel p;
  hv::xdesk::SimProcess& sim = p.sim;
  hv::Panel& panel = p.panel;
  hv::VirtualClock& clock = p.clock;
  if (!sim.ok()) {
    state.SkipWithError("hvmodule-sim did not start");
    return;
  }
  std::vector<double> latencies;
  for (auto _ : state) {
    // Sweep running, in its ramp.
    panel.main_voltage.SetText("1000V");
    panel.sweep.SetValue(1);
    clock.Advance(panel.sweep_timer->Interval().count());
    clock.Advance(panel.sweep_timer->Interval().count());
    clock.Advance(5 * 200);
    sim.ClearTrace();
    const hv::Key key = hv::Key::kEscape;
    const int64_t t0 = NowUs();
    panel.OnKeyDown(key);
    const int64_t t1 = NowUs();
    int64_t latched = -1;
    for (int tries = 0; tries < 1000 && latched < 0; ++tries) {
      for (const auto& e : sim.Trace()) {
        if (e.kind == hv::sim::TraceEvent::kLatch && e.channel == 0 && e.code == 0) {
          latched = e.t_us;
          break;
        }
      }
    }
    if (latched < 0) {
      state.SkipWithError("channel 0 never went to 0");
      break;
    }
    latencies.push_back(static_cast<double>(latched - t0));
    state.SetIterationTime(static_cast<double>(t1 - t0) / 1e6);
  }
  std::sort(latencies.begin(), latencies.end());
  if (!latencies.empty()) {
    auto pct = [&](double q) {
      const auto at = static_cast<size_t>(q * static_cast<double>(latencies.size()));
      return latencies[std::min(latencies.size() - 1, at)];
    };
    state.counters["p50_us"] = pct(0.50);
    state.counters["p99_us"] = pct(0.99);
    state.counters["max_us"] = latencies.back();
  }
}
BENCHMARK(BM_EscToChannelZero)->UseManualTime()->Iterations(2000)->Unit(benchmark::kMicrosecond);

}  // namespace
