/*
 * Gives the panel a private home in a temporary folder. The constructor makes the config, xdg and
 * run folders and writes a machine store that names the device. Environment points the XDG
 * variables there, and Start runs the panel with it, logging to panel.log. The destructor removes
 * the whole folder. UserValue reads the per-user store the panel writes, and the window helpers
 * find its windows through XClient.
 */
#include "xdesk/panel_home.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace hv::xdesk {
namespace {

void WriteText(const std::string& path, const std::string& contents) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  // trunc makes each write replace the whole file.
  out << contents;
}

}  // namespace

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  // A missing or unreadable file yields empty text.
  ss << in.rdbuf();
  return ss.str();
}

std::string MachineStoreText(const std::string& device_name) {
  // Backslashes are doubled for C++, so the key reads with single ones; "mod0" gives the line
  // "DeviceName"="mod0".
  return "REGEDIT4\n\n"
         "[HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Services\\Delcom\\USBIODS\\"
         "Parameters]\n\"DeviceName\"=\"" +
         device_name + "\"\n";
}

PanelHome::PanelHome(const std::string& device_name) {
  dir_ = MakeTempDir("hvpanel-desk");
  // Nothing can run without the folder, so construction fails outright.
  if (dir_.empty()) throw std::runtime_error("no temporary folder");
  std::filesystem::create_directories(dir_ + "/config/hvpanel");
  std::filesystem::create_directories(dir_ + "/xdg/hvpanel");
  std::filesystem::create_directories(dir_ + "/run");
  ::chmod((dir_ + "/run").c_str(), 0700);
  WriteText(dir_ + "/xdg/hvpanel/machine.reg", MachineStoreText(device_name));
}

PanelHome::~PanelHome() {
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

void PanelHome::WriteUserFile(const std::string& contents) const {
  WriteText(user_file(), contents);
}

std::string PanelHome::UserValue(const std::string& name) const {
  std::istringstream in(ReadText(user_file()));
  const std::string head = "\"" + name + "\"=\"";
  std::string line;
  while (std::getline(in, line)) {
    // Strips the carriage return from files with CR LF line ends.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // The first matching line wins: "Top"="3000" gives 3000, and "Top"="" gives an empty string.
    if (line.rfind(head, 0) == 0 && line.size() > head.size() && line.back() == '"')
      return line.substr(head.size(), line.size() - head.size() - 1);
  }
  return "";
}

std::vector<std::string> PanelHome::Environment(const std::string& display) const {
  std::vector<std::string> env = InheritedEnvironment();
  env.push_back("DISPLAY=" + display);
  env.push_back("QT_QPA_PLATFORM=xcb");
  env.push_back("XDG_CONFIG_HOME=" + dir_ + "/config");
  env.push_back("XDG_CONFIG_DIRS=" + dir_ + "/xdg");
  env.push_back("XDG_RUNTIME_DIR=" + dir_ + "/run");
  env.push_back("XDG_STATE_HOME=" + dir_ + "/state");
  return env;
}

Child PanelHome::Start(const std::string& binary, const std::string& display,
                       const std::vector<std::string>& args,
                       const std::vector<std::string>& env) const {
  std::vector<std::string> argv = {binary};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<std::string> all = Environment(display);
  all.insert(all.end(), env.begin(), env.end());
  // A name in env that is already set appears twice in the list.
  return Child(argv, all, dir_ + "/panel.log");
}

std::string PanelHome::Log() const {
  return ReadText(dir_ + "/panel.log");
}

Window MainWindow(XClient& x, pid_t pid) {
  for (Window w : x.ClientWindows(pid))
    if (!x.Transient(w)) return w;
  return 0;
}

Window DialogWindow(XClient& x, pid_t pid) {
  for (Window w : x.ClientWindows(pid))
    if (x.Transient(w)) return w;
  return 0;
}

}  // namespace hv::xdesk
