// The update cycle: against an in-memory driver (the panel's own cost) and
// through the socket backend to hvmodule-sim.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>

#include "device/vb_usb.h"
#include "panel/form_piezo.h"
#include "panel/virtual_clock.h"
#include "sim/sim_process.h"

namespace {

// Answers every request at once with eight zero bytes.
class NullConnection : public hv::DriverConnection {
 public:
  bool IoControl(uint32_t, std::span<const uint8_t>, std::span<uint8_t, 8>, size_t& n) override {
    n = 8;
    return true;
  }
  bool Close() override { return true; }
};

struct TempConfig {
  TempConfig() {
    char tmpl[] = "/tmp/hvpanel-bench-XXXXXX";
    dir = ::mkdtemp(tmpl);
    ::setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
  }
  ~TempConfig() { std::filesystem::remove_all(dir); }
  std::string dir;
};

void BM_UpdateCycleInMemory(benchmark::State& state) {
  TempConfig config;
  hv::VB_USB usb([] { return std::string("/mem"); },
                 [](const std::string&) { return std::make_unique<NullConnection>(); });
  hv::VirtualClock clock;
  hv::PanelHost host;
  hv::FormPiezo form(usb, clock, host);
  form.optNPulse_Click();
  int i = 0;
  for (auto _ : state) {
    // A new typed value each time, as an operator or a sequence would write.
    form.txt1.SetText(i++ % 2 ? "1355" : "650.5V");
    form.cmdUpdate_Click();
  }
}
BENCHMARK(BM_UpdateCycleInMemory);

void BM_UpdateCycleThroughSimulator(benchmark::State& state) {
  TempConfig config;
  hv::sim::SimProcess sim(HVMODULE_SIM_PATH, {4711, "npulse"});
  if (!sim.ok()) {
    state.SkipWithError("hvmodule-sim did not start");
    return;
  }
  hv::VB_USB usb([&] { return sim.socket_path(); }, hv::OpenDriverPath);
  hv::VirtualClock clock;
  hv::PanelHost host;
  hv::FormPiezo form(usb, clock, host);
  form.optNPulse_Click();
  int i = 0;
  for (auto _ : state) {
    form.txt1.SetText(i++ % 2 ? "1355" : "650.5V");
    form.cmdUpdate_Click();
  }
  sim.Stop();
}
BENCHMARK(BM_UpdateCycleThroughSimulator)->Unit(benchmark::kMicrosecond);

}  // namespace
