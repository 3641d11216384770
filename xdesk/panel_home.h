// The real hvpanel as a person runs it, in folders of its own: a private
// XDG_CONFIG_HOME (the per-user store), XDG_CONFIG_DIRS (a machine store
// whose DeviceName names the module), XDG_RUNTIME_DIR and XDG_STATE_HOME
// (the journal), all in a
// temporary folder that also takes the logs of everything started.
#pragma once

#include <X11/Xlib.h>

#include <string>
#include <vector>

#include "xdesk/child.h"
#include "xdesk/x_desktop.h"

namespace hv::xdesk {

class PanelHome {
 public:
  explicit PanelHome(const std::string& device_name);
  ~PanelHome();
  PanelHome(const PanelHome&) = delete;
  PanelHome& operator=(const PanelHome&) = delete;

  const std::string& dir() const { return dir_; }
  std::string user_file() const { return dir_ + "/config/hvpanel/user.reg"; }
  // The panel's journal folder.
  std::string journal_dir() const { return dir_ + "/state/hvpanel"; }
  void WriteUserFile(const std::string& contents) const;
  // A string value of the per-user store ("Top" -> "3000"); empty when the
  // value or the file is missing.
  std::string UserValue(const std::string& name) const;
  // The panel's environment on a display: nothing else of this process's
  // environment than InheritedEnvironment(), and the xcb platform whatever
  // QT_QPA_PLATFORM says here.
  std::vector<std::string> Environment(const std::string& display) const;
  // Starts the panel; its output goes to panel.log in dir(). args follow
  // the program's name; env adds NAME=value to Environment(display).
  Child Start(const std::string& binary, const std::string& display,
              const std::vector<std::string>& args = {},
              const std::vector<std::string>& env = {}) const;
  std::string Log() const;

 private:
  std::string dir_;
};

// The panel's main window (viewable, not a dialog) on the display, or 0.
Window MainWindow(XClient& x, pid_t pid);
// A dialog of the panel (a viewable transient window), or 0.
Window DialogWindow(XClient& x, pid_t pid);

std::string ReadText(const std::string& path);

// The text of a machine store whose DeviceName is device_name.
std::string MachineStoreText(const std::string& device_name);

}  // namespace hv::xdesk
