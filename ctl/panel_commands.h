// hvpanelctl's commands that drive the panel through its D-Bus service.
// Each takes the words after its name and returns the exit status
// (ctl/panel_client.h).
#pragma once

#include "ctl/panel_client.h"

namespace hv::ctl {

int Status(const Args& args);     // status [--json]
int Set(const Args& args);        // set FIELD VOLTS
int Update(const Args& args);     // update
int Stop(const Args& args);       // stop
int Restore(const Args& args);    // restore
int Sweep(const Args& args);      // sweep on|off
int Align(const Args& args);      // align on|off
int KeepAlive(const Args& args);  // keepalive on|off
int Profile(const Args& args);    // profile npulse|piezo
int Step(const Args& args);       // step FIELD up|down|pageup|pagedown
int Watch(const Args& args);      // watch

}  // namespace hv::ctl
