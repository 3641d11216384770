// hvpanelctl's journal subcommands: "log" and "plot". Each takes the
// arguments after its own name and returns the exit status: 0 done, 1 no
// journal or nothing written, 2 a bad argument.
#pragma once

#include <QStringList>

namespace hv::ctl {

// log [--since WHEN] [--until WHEN] [--json | --csv] [--follow]
int RunLog(const QStringList& args);
// plot [--since WHEN] [--until WHEN] -o FILE.svg|FILE.png
int RunPlot(const QStringList& args);

}  // namespace hv::ctl
