// hvpanel: the operator panel. Its settings and the device come from the
// settings store; there is no command line of its own. Why the device does
// not answer goes to standard error, one line per change.
#include <QApplication>

#include "app/device_log.h"
#include "app/stores.h"
#include "device/session.h"
#include "ui/panel_window.h"
#include "ui/qt_timers.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName("hvpanel");
  QApplication::setFont(hv::ui::PanelWindow::DefaultFont());
  hv::DeviceSession session(hv::app::MachineDeviceName);
  session.SetObserver(hv::app::DeviceLog(stderr));
  hv::ui::QtTimerFactory timers;
  hv::app::UserSettings settings;
  hv::ui::PanelWindow window(session, timers, settings);
  if (!window.panel().OnLoad()) return 0;  // another panel runs
  return QApplication::exec();
}
