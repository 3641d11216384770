// What the panel benchmarks share: a private settings directory, and a panel
// wired to hvmodule-sim through the socket backend on a virtual clock.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>

#include "device/vb_usb.h"
#include "panel/form_piezo.h"
#include "panel/virtual_clock.h"
#include "sim/sim_process.h"

namespace hv::bench {

struct TempConfig {
  TempConfig() {
    char tmpl[] = "/tmp/hvpanel-bench-XXXXXX";
    dir = ::mkdtemp(tmpl);
    ::setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
  }
  ~TempConfig() { std::filesystem::remove_all(dir); }
  std::string dir;
};

// The n-pulse profile applied; the module polled once, so the sequence
// boxes are enabled.
struct SimPanel {
  SimPanel()
      : sim(HVMODULE_SIM_PATH, {4711, "npulse"}),
        usb([this] { return sim.socket_path(); }, OpenDriverPath),
        form(usb, clock, host) {
    form.optNPulse_Click();
    form.tmrSN_Timer();
  }
  TempConfig config;
  sim::SimProcess sim;
  VB_USB usb;
  VirtualClock clock;
  PanelHost host;
  FormPiezo form;
};

}  // namespace hv::bench
