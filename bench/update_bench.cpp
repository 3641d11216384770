// The update cycle: against an in-memory driver (the panel's own cost) and
// through the socket backend to hvmodule-sim.
#include <benchmark/benchmark.h>

#include "bench/bench_support.h"

namespace {

// Answers every request at once with eight zero bytes.
class NullConnection : public hv::DriverConnection {
 public:
  hv::DeviceStatus Transfer(std::span<const uint8_t>, std::span<uint8_t, 8>, size_t& n) override {
    n = 8;
    return {};
  }
  bool Close() override { return true; }
};

void BM_UpdateCycleInMemory(benchmark::State& state) {
  hv::DeviceSession session([] { return std::string("/mem"); },
                            [](const std::string&) {
                              return hv::OpenResult{std::make_unique<NullConnection>(), {}};
                            });
  hv::VirtualClock clock;
  hv::PanelHost host;
  hv::MemorySettings settings;
  hv::Panel panel(session, clock, host, settings);
  panel.OnNPulseSelected();
  int i = 0;
  for (auto _ : state) {
    // A new typed value each time, as an operator or a sequence would write.
    panel.main_voltage.SetText(i++ % 2 ? "1355" : "650.5V");
    panel.OnUpdate();
  }
}
BENCHMARK(BM_UpdateCycleInMemory);

void BM_UpdateCycleThroughSimulator(benchmark::State& state) {
  hv::bench::SimPanel p;
  if (!p.sim.ok()) {
    state.SkipWithError("hvmodule-sim did not start");
    return;
  }
  int i = 0;
  for (auto _ : state) {
    p.panel.main_voltage.SetText(i++ % 2 ? "1355" : "650.5V");
    p.panel.OnUpdate();
  }
}
BENCHMARK(BM_UpdateCycleThroughSimulator)->Unit(benchmark::kMicrosecond);

}  // namespace
