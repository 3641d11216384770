// hvpanelctl: the panel's command-line client. Each subcommand is a row of
// the table below.
#include <QStringList>

#include <cstdio>
#include <cstring>

#include "ctl/journal_commands.h"

namespace {

struct Command {
  const char* name;
  int (*run)(const QStringList& args);
  const char* what;
};

const Command kCommands[] = {
    {"log", hv::ctl::RunLog, "print the journal: what was written to the module, when, by whom"},
    {"plot", hv::ctl::RunPlot, "draw the journal's voltages over time into an SVG or PNG file"},
};

int Help(std::FILE* out) {
  std::fprintf(out, "usage: hvpanelctl COMMAND [ARGS]\n\ncommands:\n");
  for (const Command& c : kCommands) std::fprintf(out, "  %-6s %s\n", c.name, c.what);
  return out == stdout ? 0 : 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Help(stderr);
  if (!std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h")) return Help(stdout);
  QStringList args;
  for (int i = 2; i < argc; ++i) args << QString::fromLocal8Bit(argv[i]);
  for (const Command& c : kCommands)
    if (!std::strcmp(argv[1], c.name)) return c.run(args);
  std::fprintf(stderr, "hvpanelctl: unknown command \"%s\"\n", argv[1]);
  return Help(stderr);
}
