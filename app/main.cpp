// hvpanel: the operator panel. Settings and the device come from the
// settings store; the command line has only --help, --version, --remote and
// Qt's own platform options (app/command_line.h). Why the device does not
// answer, and why the settings can't be saved, go to standard error, one
// line per change (app/device_log.h, app/store_log.h), and to the journal.
#include <signal.h>

#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <optional>

#include "app/command_line.h"
#include "app/device_log.h"
#include "app/journal.h"
#include "app/remote_control.h"
#include "app/standard_descriptors.h"
#include "app/store_log.h"
#include "app/stores.h"
#include "app/window_closer.h"
#include "app/window_system.h"
#include "device/session.h"
#include "ui/instance_lock.h"
#include "ui/panel_window.h"
#include "ui/qt_timers.h"

int main(int argc, char** argv) {
  // Before anything is opened, so that nothing takes the numbers of closed
  // standard descriptors. With none at all, nothing can even be said.
  if (!hv::app::OpenStandardDescriptors()) return 1;
  const hv::app::CommandLine cl = hv::app::ParseCommandLine({argv + 1, argv + argc});
  if (cl.action != hv::app::CommandLine::Action::kRun) return hv::app::Answer(cl);
  const hv::app::Environment env = [](const char* n) { return std::getenv(n); };
  if (auto platform = hv::app::PreferredPlatform(cl, env))
    ::setenv("QT_QPA_PLATFORM", platform->c_str(), 1);
  hv::app::DisplayCheck display(cl, env);
  if (display.problem()) {
    std::fprintf(stderr, "%s\n", display.problem()->c_str());
    return 2;
  }
  hv::app::CloseSignals close_signals;

  // Under a file-size limit a write past it fails (EFBIG) as a full disk
  // does, instead of the kernel ending the program: the settings store's
  // and the toolkit's own writes alike. Set before anything writes.
  ::signal(SIGXFSZ, SIG_IGN);
  std::optional<hv::app::QtStartWatch> watch(std::in_place, hv::app::PlatformsToTry(cl, env));
  QApplication app(argc, argv);
  watch.reset();
  display.Close();  // Qt has its own connection now
  QApplication::setApplicationName("hvpanel");
  QApplication::setDesktopFileName("hvpanel");  // the menu entry, for the taskbar's icon
  QApplication::setFont(hv::ui::PanelWindow::DefaultFont());
  hv::app::PanelJournal journal(hv::app::MachineDeviceName);  // unless "Journal"="0"
  hv::DeviceSession session(hv::app::MachineDeviceName);
  session.SetObserver(journal.DeviceObserver(hv::app::DeviceLog(stderr)));
  hv::ui::QtTimerFactory timers;
  hv::app::UserSettings settings;
  settings.SetObserver(journal.StoreObserver(hv::app::StoreLog(stderr)));
  hv::ui::PanelWindow window(session, timers, settings);
  journal.Attach(window.panel());
  if (!window.panel().OnLoad()) {
    std::fprintf(stderr, "hvpanel: a panel is already running (it holds %s); this one ends.\n",
                 hv::ui::InstanceLock::Found().path.c_str());
    return 0;
  }
  if (const auto& lock = hv::ui::InstanceLock::Found(); lock.path.empty() && !lock.problem.empty())
    std::fprintf(stderr,
                 "hvpanel: no safe place for the lock that keeps a second panel from starting "
                 "(%s); this one runs without it.\n",
                 lock.problem.c_str());
  std::unique_ptr<hv::automation::PanelService> remote;
  if (hv::app::RemoteControlWanted(cl.remote, settings))
    remote = hv::app::StartRemoteControl(window);
  hv::app::WindowCloser closer(window, close_signals);
  return QApplication::exec();
}
