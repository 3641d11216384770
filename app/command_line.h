// hvpanel's command line, read before Qt or the window exist: --help,
// --version and --print-device answer at once (no display needed, no
// single-instance check);
// Qt's own platform options go on to Qt; anything else is an error.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace hv::app {

struct CommandLine {
  enum class Action { kRun, kHelp, kVersion, kPrintDevice, kError } action = Action::kRun;
  std::string error;                   // kError: the one-line reason, without the program name
  bool platform_chosen = false;        // -platform was given
  std::string platform;                // -platform's value
  std::optional<std::string> display;  // -display's value, when given
  bool remote = false;                 // --remote: the D-Bus service for this run
};

// args: argv[1] on, as given.
CommandLine ParseCommandLine(const std::vector<std::string>& args);

std::string UsageText();
std::string VersionText();  // "hvpanel 1.0.5"

// Prints what a non-kRun result asks for (help, version and the device on
// stdout, an error and the usage on stderr) and returns the exit status: 0,
// 1 when --print-device finds no device name, or 2 for an error.
int Answer(const CommandLine& cl);

// The platform list to put in QT_QPA_PLATFORM, or nothing to leave Qt's own
// choice. In a Wayland session a client can neither place its window nor keep
// it above others, so unless the user chose a platform (QT_QPA_PLATFORM or
// -platform) the panel asks for xcb (XWayland) first and Wayland after it.
using Environment = std::function<const char*(const char* name)>;
std::optional<std::string> PreferredPlatform(const CommandLine& cl, const Environment& env);

}  // namespace hv::app
