// What the panel benchmarks share: a panel wired to hvmodule-sim through the
// socket backend on a virtual clock, with its settings in memory.
#pragma once

#include <string>

#include "device/session.h"
#include "panel/panel.h"
#include "panel/testing/memory_settings.h"
#include "panel/testing/virtual_clock.h"
#include "xdesk/sim_process.h"

namespace hv::bench {

// The n-pulse profile applied; the module polled once, so the sequence
// boxes are enabled.
struct SimPanel {
  SimPanel()
      : sim(HVMODULE_SIM_PATH, {4711, "npulse"}),
        session([this] { return sim.socket_path(); }),
        panel(session, clock, host, settings) {
    panel.OnNPulseSelected();
    panel.OnPollTick();
  }
  xdesk::SimProcess sim;
  DeviceSession session;
  VirtualClock clock;
  PanelHost host;
  MemorySettings settings;
  Panel panel;
};

}  // namespace hv::bench
