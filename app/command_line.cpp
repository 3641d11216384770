#include "app/command_line.h"

#include <cstdio>
#include <cstring>

#include "app/device_log.h"
#include "app/stores.h"
#include "base/version.h"

namespace hv::app {
namespace {

// The options Qt takes out of the argument list itself, each with a value:
// the window-system platform and where its plugins come from, the X display,
// and -session, which a session manager adds when it restores a session.
// Others that change how the window looks or behaves (-style, -reverse,
// -qwindowgeometry, ...) are not accepted: the panel's window is fixed.
constexpr const char* kQtOptions[] = {
    "platform", "platformpluginpath", "platformtheme", "plugin", "display", "session"};

// The option's name without its one or two leading dashes; empty for a
// word that is no option.
std::string OptionName(const std::string& arg) {
  if (arg.size() < 2 || arg[0] != '-') return {};
  return arg.substr(arg[1] == '-' ? 2 : 1);
}

bool IsQtOption(const std::string& name) {
  for (const char* q : kQtOptions)
    if (name == q) return true;
  return false;
}

// --print-device: the name as the machine store's own reader gives it to the
// device session, up to its first NUL, and its file; or, on standard error,
// the line that tells why there is none.
int PrintDevice() {
  const DeviceName name = MachineDeviceName();
  std::string text = name.text;
  if (size_t nul = text.find('\0'); nul != std::string::npos) text.resize(nul);
  // A value that is not a usable string (too long, not a string) opens
  // nothing the panel should use: its problem is told instead.
  if (text.empty() || !name.problem.ok()) {
    DeviceStatus why = name.problem;
    if (why.ok()) why.cause = name.text.empty() ? DeviceCause::kNoName : DeviceCause::kEmptyName;
    std::fprintf(stderr, "%s\n", DeviceLine({text, name.origin, why}).c_str());
    return 1;
  }
  std::printf("%s\nfrom %s\n", text.c_str(), name.origin.c_str());
  return 0;
}

}  // namespace

CommandLine ParseCommandLine(const std::vector<std::string>& args) {
  CommandLine cl;
  auto fail = [&cl](std::string why) {
    cl.action = CommandLine::Action::kError;
    cl.error = std::move(why);
    return cl;
  };
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    const std::string name = OptionName(a);
    if (a == "-h" || a == "--help") {
      cl.action = CommandLine::Action::kHelp;
      return cl;
    }
    if (a == "-v" || a == "--version") {
      cl.action = CommandLine::Action::kVersion;
      return cl;
    }
    if (a == "--print-device") {
      cl.action = CommandLine::Action::kPrintDevice;
      return cl;
    }
    if (a == "--remote") {
      cl.remote = true;
      continue;
    }
    if (IsQtOption(name)) {
      if (i + 1 >= args.size()) return fail("option '" + a + "' needs a value");
      ++i;
      if (name == "platform") {
        cl.platform_chosen = true;
        cl.platform = args[i];
      }
      if (name == "display") cl.display = args[i];
      continue;
    }
    if (name.empty() || a == "--") return fail("unexpected argument '" + a + "'");
    return fail("unknown option '" + a + "'");
  }
  return cl;
}

std::string UsageText() {
  return "Usage: hvpanel [-h | --help] [-v | --version] [--print-device] [--remote] [Qt options]\n"
         "The operator panel of the laboratory high-voltage module. It takes its\n"
         "settings and its device from the settings store; see hvpanel(1).\n"
         "\n"
         "  -h, --help            show this help and exit\n"
         "  -v, --version         show the version and exit\n"
         "      --print-device    show the device name the panel would open and the file it\n"
         "                        came from, and exit (status 1 when there is none)\n"
         "      --remote          let programs drive the panel through D-Bus (hvpanelctl)\n"
         "\n"
         "Qt options, passed on to Qt (one or two dashes):\n"
         "  -platform NAME        the window-system platform: xcb, wayland, offscreen, ...\n"
         "  -platformtheme NAME, -platformpluginpath PATH, -plugin NAME,\n"
         "  -display DISPLAY, -session ID\n";
}

std::string VersionText() {
  return VersionLine("hvpanel");
}

int Answer(const CommandLine& cl) {
  switch (cl.action) {
    case CommandLine::Action::kHelp:
      std::fputs(UsageText().c_str(), stdout);
      return 0;
    case CommandLine::Action::kVersion:
      std::fputs(VersionText().c_str(), stdout);
      return 0;
    case CommandLine::Action::kPrintDevice:
      return PrintDevice();
    case CommandLine::Action::kError:
      std::fprintf(stderr, "hvpanel: %s\n%s", cl.error.c_str(), UsageText().c_str());
      return 2;
    case CommandLine::Action::kRun:
      break;
  }
  return 0;
}

std::optional<std::string> PreferredPlatform(const CommandLine& cl, const Environment& env) {
  auto set = [&env](const char* name) {
    const char* v = env(name);
    return v && *v;
  };
  if (cl.platform_chosen || set("QT_QPA_PLATFORM")) return std::nullopt;
  const char* session = env("XDG_SESSION_TYPE");
  if (set("WAYLAND_DISPLAY") || (session && std::strcmp(session, "wayland") == 0))
    return "xcb;wayland";
  return std::nullopt;  // X11 or no session: Qt's own choice is xcb already
}

}  // namespace hv::app
