// hvpanelctl: drives a running hvpanel from the command line through its
// D-Bus service on the session bus, and reads the panel's journal. No
// display needed. Each subcommand is one row of the table below.
#include <QCoreApplication>
#include <QDBusConnection>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/version.h"
#include "ctl/journal_commands.h"
#include "ctl/panel_client.h"
#include "ctl/panel_commands.h"

namespace {

using hv::ctl::Args;

// The journal's commands read files only: no bus, and no Qt application
// made here (the plot makes the one it needs).
QStringList QtArgs(const Args& args) {
  QStringList list;
  for (const std::string& a : args) list << QString::fromLocal8Bit(a.c_str());
  return list;
}
int Log(const Args& args) {
  return hv::ctl::RunLog(QtArgs(args));
}
int Plot(const Args& args) {
  return hv::ctl::RunPlot(QtArgs(args));
}

struct Command {
  const char* name;
  const char* usage;  // the words after the name
  const char* summary;
  int (*run)(const Args& args);
  bool bus = true;  // talks to the panel over the session bus
};

const Command kCommands[] = {
    {"status", "[--json]", "the panel's state, as text or one JSON object", hv::ctl::Status},
    {"set", "main|driver|threshold|fine|coarse VOLTS",
     "set a voltage and update, as typed and Enter; prints the voltage written", hv::ctl::Set},
    {"update", "", "the update cycle, as Update or Enter", hv::ctl::Update},
    {"stop", "", "emergency stop, as ESC (always taken)", hv::ctl::Stop},
    {"restore", "", "the state before the last ESC, as F5", hv::ctl::Restore},
    {"sweep", "on|off", "Sweep on or off, as F2 or its box", hv::ctl::Sweep},
    {"align", "on|off", "Align on or off, as F3 or its box", hv::ctl::Align},
    {"keepalive", "on|off", "the Keep Alives box", hv::ctl::KeepAlive},
    {"profile", "npulse|piezo", "select the module profile", hv::ctl::Profile},
    {"step", "FIELD up|down|pageup|pagedown",
     "one stepping key in a field; prints the voltage written", hv::ctl::Step},
    {"watch", "", "one JSON line per change of the panel's properties", hv::ctl::Watch},
    {"log", "[--since WHEN] [--until WHEN] [--json|--csv] [--follow]",
     "print the journal: what was written to the module, when, by whom", Log, false},
    {"plot", "[--since WHEN] [--until WHEN] -o FILE.svg|FILE.png",
     "draw the journal's voltages over time into an SVG or PNG file", Plot, false},
};

void PrintUsage(FILE* out) {
  std::fputs(
      "Usage: hvpanelctl COMMAND [ARGUMENTS]\n"
      "Drives a running hvpanel (started with --remote, or with remote control\n"
      "set in its user store) through its D-Bus service, and reads the journal\n"
      "the panel keeps of its writes. See hvpanelctl(1).\n\n",
      out);
  for (const Command& c : kCommands) {
    const std::string head = std::string(c.name) + (*c.usage ? " " : "") + c.usage;
    if (head.size() > 44)
      std::fprintf(out, "  %s\n  %-44s %s\n", head.c_str(), "", c.summary);
    else
      std::fprintf(out, "  %-44s %s\n", head.c_str(), c.summary);
  }
  std::fputs(
      "\nExit status: 0 done, 1 input refused, 2 usage, 3 no panel running,\n"
      "4 remote control off, 5 held by the operator (ESC), 6 other failure;\n"
      "log and plot: 1 no journal or nothing to plot.\n",
      out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    PrintUsage(stderr);
    return hv::ctl::status::kUsage;
  }
  const std::string name = argv[1];
  if (name == "-h" || name == "--help" || name == "help") {
    PrintUsage(stdout);
    return hv::ctl::status::kOk;
  }
  if (name == "-v" || name == "--version") {
    std::fputs(hv::VersionLine("hvpanelctl").c_str(), stdout);
    return hv::ctl::status::kOk;
  }
  for (const Command& c : kCommands) {
    if (name != c.name) continue;
    if (!c.bus) return c.run(Args(argv + 2, argv + argc));
    int status = hv::ctl::status::kFailed;
    {
      QCoreApplication app(argc, argv);
      status = c.run(Args(argv + 2, argv + argc));
      QDBusConnection::disconnectFromBus(QDBusConnection::sessionBus().name());
    }
    // QtDBus's own thread may still read a message from the bus while the
    // program's static objects go, and then complains on standard error of
    // types that are gone: end here, everything said and flushed.
    std::fflush(nullptr);
    std::_Exit(status);
  }
  std::fprintf(stderr, "hvpanelctl: unknown command '%s'\n", name.c_str());
  PrintUsage(stderr);
  return hv::ctl::status::kUsage;
}
