// The device storm: the panel on the real socket backend and hvmodule-sim,
// while the module is unplugged and plugged back at random, also in the
// middle of an update ("unplug-after K"). It checks, all along:
// - every update that runs with the module plugged leaves exactly the codes
//   of the panel's fields in the module (wrong codes: none);
// - after every replug, the first poll shows the serial number again and the
//   next update reaches the module (recovery).
// Prints one line of figures; exits 1 if a check failed.
//   device_storm [seconds, default 600] [seed, default 1]
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "bench/bench_support.h"
#include "device/protocol/scales.h"
#include "panel/voltage_text.h"

namespace {

// The codes the module must hold after an update of the panel's fields.
std::string ExpectedCodes(const hv::Panel& p) {
  const double main = hv::LeadingNumber(p.main_voltage.Text());
  const double driver = hv::LeadingNumber(p.driver_voltage.Text());
  const double threshold = hv::LeadingNumber(p.threshold.Text());
  namespace s = hv::scales;
  return std::to_string(s::MainCode(main, p.range_min, p.range_max)) + " " +
         std::to_string(s::DriverCode(driver)) + " " + std::to_string(s::ThresholdCode(threshold)) +
         " " + std::to_string(p.keep_alives.Value());
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 600;
  std::mt19937 rng(argc > 2 ? static_cast<unsigned>(std::atoi(argv[2])) : 1u);
  auto pick = [&rng](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };

  hv::bench::SimPanel rig;
  hv::Panel& panel = rig.panel;
  bool plugged = true;
  long unplugs = 0, cut_updates = 0, plugs = 0, updates_checked = 0, wrong_codes = 0,
       recoveries = 0, failed_recoveries = 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < end) {
    switch (pick(0, 9)) {
      case 0:  // unplugged between two handlers
        if (plugged) {
          rig.sim.Control("unplug");
          plugged = false;
          ++unplugs;
        }
        break;
      case 1:  // unplugged in the middle of an update
        if (plugged) {
          rig.sim.Control("unplug-after " + std::to_string(pick(1, 12)));
          panel.main_voltage.SetText(std::to_string(pick(0, 2019)));
          panel.OnUpdate();
          rig.sim.Control("unplug");  // also when the update was shorter than K
          plugged = false;
          ++cut_updates;
        }
        break;
      case 2:
      case 3:  // plugged back: the first poll finds the module again
        if (!plugged) {
          rig.sim.Control("plug");
          plugged = true;
          ++plugs;
          panel.OnPollTick();
          if (panel.serial_label.Caption() == "S/N: 4711")
            ++recoveries;
          else
            ++failed_recoveries;
        }
        break;
      case 4:
        panel.OnPollTick();
        break;
      default: {  // an update with new values
        panel.main_voltage.SetText(std::to_string(pick(0, 2019)) + "V");
        panel.driver_voltage.SetText(std::to_string(pick(10, 100)));
        panel.threshold.SetText(hv::NumberText(pick(0, 250) / 100.0));
        if (pick(0, 4) == 0) panel.keep_alives.SetValue(pick(0, 1));
        panel.OnUpdate();
        if (plugged) {
          ++updates_checked;
          if (rig.sim.Control("codes") != ExpectedCodes(panel)) ++wrong_codes;
        }
      }
    }
  }
  std::printf(
      "device storm: %d s, %ld unplugs between handlers, %ld inside an update, %ld replugs "
      "(%ld found again by the first poll, %ld not), %ld updates checked, %ld wrong codes\n",
      seconds, unplugs, cut_updates, plugs, recoveries, failed_recoveries, updates_checked,
      wrong_codes);
  return wrong_codes == 0 && failed_recoveries == 0 ? 0 : 1;
}
