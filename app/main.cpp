// hvpanel: the operator panel. Settings and the device come from the
// settings store; there is no command line of its own.
#include <QApplication>

#include "device/vb_usb.h"
#include "ui/panel_window.h"
#include "ui/qt_timers.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName("hvpanel");
  QApplication::setFont(hv::ui::PanelWindow::DefaultFont());
  hv::VB_USB usb;
  hv::ui::QtTimerFactory timers;
  hv::ui::PanelWindow window(usb, timers);
  if (!window.form().Form_Load()) return 0;  // another panel runs
  return QApplication::exec();
}
