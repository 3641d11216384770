// hvpanel's command line, read before Qt or the window exist: --help and
// --version answer at once (no display needed, no single-instance check);
// Qt's own platform options go on to Qt; anything else is an error.
#pragma once

#include <string>
#include <vector>

namespace hv::app {

struct CommandLine {
  enum class Action { kRun, kHelp, kVersion, kError } action = Action::kRun;
  std::string error;             // kError: the one-line reason, without the program name
  bool platform_chosen = false;  // -platform was given
};

// args: argv[1] on, as given.
CommandLine ParseCommandLine(const std::vector<std::string>& args);

std::string UsageText();
std::string VersionText();  // "hvpanel 1.0.5"

// Prints what a non-kRun result asks for (help and version on stdout, an
// error and the usage on stderr) and returns the exit status: 0, or 2 for an
// error.
int Answer(const CommandLine& cl);

}  // namespace hv::app
