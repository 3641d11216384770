// A panel wired to an in-memory module on a virtual clock, with a host that
// records what the panel asks of the window system.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "device/session.h"
#include "panel/panel.h"
#include "panel/testing/memory_settings.h"
#include "panel/testing/virtual_clock.h"
#include "sim/module.h"
#include "tests/support/fake_driver.h"

namespace hv::test {

struct RecordingHost : PanelHost {
  int beeps = 0;
  std::vector<std::pair<std::string, std::string>> help;  // title, text
  std::function<void()> while_help_open;                  // runs inside the modal box
  HelpClosed help_closed_with = HelpClosed::kOk;          // how the operator closes it
  std::vector<ControlId> focus;
  std::vector<bool> topmost;
  bool another_instance = false;
  bool shown = false;
  std::function<void()> while_showing;  // runs inside ShowWindow
  TwipRect window{1000, 1000, 4275, 3180};
  double screen_w = 1920 * 15.0, screen_h = 1080 * 15.0;

  void Beep() override { ++beeps; }
  HelpClosed ShowHelp(const std::string& title, const std::string& text) override {
    help.emplace_back(title, text);
    if (while_help_open) while_help_open();
    return help_closed_with;
  }
  void SetFocus(ControlId id) override { focus.push_back(id); }
  void SetTopmost(bool on) override { topmost.push_back(on); }
  bool AnotherInstanceRunning() override { return another_instance; }
  void ShowWindow() override {
    shown = true;
    if (while_showing) while_showing();
  }
  TwipRect Window() override { return window; }
  void SetWindowTop(float t) override { window.top = t; }
  void SetWindowLeft(float l) override { window.left = l; }
  double ScreenWidth() override { return screen_w; }
  double ScreenHeight() override { return screen_h; }
};

// The module behind an in-memory driver: every request goes to a simulated
// module, which can be unplugged.
struct ModuleDriver {
  explicit ModuleDriver(uint32_t serial = 263) : module(serial, sim::Variant::kNPulse) {
    drv.answer = [this](const FakeDriver::Request& r, Reply& reply, size_t& n) {
      if (plugged == false || r.in.size() != 8) return false;
      if (refuse_in > 0 && --refuse_in == 0) return false;
      PacketBytes p;
      std::copy(r.in.begin(), r.in.end(), p.begin());
      sim::Answer a = module.Handle(p);
      reply = a.reply;
      n = 8;
      return a.ok;
    };
  }
  void Plug(bool on) {
    plugged = on;
    drv.refuse_open = !on;
  }
  // (DataLSB, DataMSB) of every write request since the last Clear.
  std::vector<std::pair<int, int>> Writes() const;
  void Clear() { drv.requests.clear(); }

  FakeDriver drv;
  sim::Module module;
  bool plugged = true;
  int refuse_in = 0;  // > 0: the chip refuses the request this many from now (1: the next)
};

struct PanelRig {
  explicit PanelRig(uint32_t serial = 263)
      : module(serial),
        session([] { return std::string("/mem"); }, module.drv.Opener()),
        panel(session, clock, host, settings) {}
  // The profile a case runs in: n-pulse through its handler, piezo through
  // its option (whose handler runs an update).
  void UseProfile(bool npulse) {
    if (npulse)
      panel.OnNPulseSelected();
    else
      panel.piezo_option.SetValue(true);
  }
  ModuleDriver module;
  DeviceSession session;
  VirtualClock clock;
  RecordingHost host;
  MemorySettings settings;
  Panel panel;
};

// A voltage field and its handlers, for tables of cases over the three.
struct VoltageField {
  TextBox Panel::*box;
  void (Panel::*lost_focus)();
  void (Panel::*key_down)(Key);
};
inline constexpr VoltageField kMainField{&Panel::main_voltage, &Panel::OnMainVoltageLostFocus,
                                         &Panel::OnMainVoltageKeyDown};
inline constexpr VoltageField kDriverField{&Panel::driver_voltage, &Panel::OnDriverVoltageLostFocus,
                                           &Panel::OnDriverVoltageKeyDown};
inline constexpr VoltageField kThresholdField{&Panel::threshold, &Panel::OnThresholdLostFocus,
                                              &Panel::OnThresholdKeyDown};

}  // namespace hv::test
