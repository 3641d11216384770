/*
 * Decides whether remote control is on and, when it is, starts the service on the session bus. Its
 * DriverChanged signal is connected to the window's ShowDriver.
 */
#include "app/remote_control.h"

#include <cstdio>

#include "automation/names.h"
#include "panel/voltage_text.h"

namespace hv::app {

bool RemoteControlWanted(bool on_command_line, PanelSettings& settings) {
  std::string text;
  // With --remote the store is not read at all. Otherwise the value must be present and its
  // leading number must be 1.
  return on_command_line ||
         (settings.Read(automation::kRemoteSetting, text) && LeadingNumber(text) == 1);
}

std::unique_ptr<automation::PanelService> StartRemoteControl(ui::PanelWindow& window) {
  auto service = std::make_unique<automation::PanelService>(
      window.panel(), [&window](const std::function<void()>& h) { window.ShowAfter(h); },
      QDBusConnection::sessionBus());
  QString why;
  // On failure the service is destroyed as the function returns, and the reason is printed in the
  // locale's encoding.
  if (!service->Start(&why)) {
    std::fprintf(stderr, "hvpanel: remote control is off: %s\n", why.toLocal8Bit().constData());
    return nullptr;
  }
  QObject::connect(service.get(), &automation::PanelService::DriverChanged, &window,
                   &ui::PanelWindow::ShowDriver);
  return service;
}

}  // namespace hv::app
