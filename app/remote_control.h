// Remote control: the automation service (automation/), started only when
// the operator turns it on, for one run (hvpanel --remote) or for good
// ("Remote Control"="1" in the user's store). With it off nothing of the
// panel's is on the bus.
#pragma once

#include <memory>

#include "automation/service.h"
#include "panel/panel_settings.h"
#include "ui/panel_window.h"

namespace hv::app {

// Whether remote control is on: asked on the command line, or the store's
// "Remote Control" reads as the number 1.
bool RemoteControlWanted(bool on_command_line, PanelSettings& settings);

// The service on the session bus, bound to the window: its handlers run as
// the window's own do, and the window shows when a program drives it.
// Null, after one line on standard error, when it cannot start.
std::unique_ptr<automation::PanelService> StartRemoteControl(ui::PanelWindow& window);

}  // namespace hv::app
