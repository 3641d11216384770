// hvpanel: the operator panel. Its settings and the device come from the
// settings store; there is no command line of its own.
#include <signal.h>

#include <QApplication>

#include "app/stores.h"
#include "device/session.h"
#include "ui/panel_window.h"
#include "ui/qt_timers.h"

int main(int argc, char** argv) {
  // Under a file-size limit a write past it fails (EFBIG) as a full disk
  // does, instead of the kernel ending the program: the settings store's
  // and the toolkit's own writes alike. Set before anything writes.
  ::signal(SIGXFSZ, SIG_IGN);
  QApplication app(argc, argv);
  QApplication::setApplicationName("hvpanel");
  QApplication::setFont(hv::ui::PanelWindow::DefaultFont());
  hv::DeviceSession session(hv::app::MachineDeviceName);
  hv::ui::QtTimerFactory timers;
  hv::app::UserSettings settings;
  hv::ui::PanelWindow window(session, timers, settings);
  if (!window.panel().OnLoad()) return 0;  // another panel runs
  return QApplication::exec();
}
