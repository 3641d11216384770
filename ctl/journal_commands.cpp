/*
 * Runs hvpanelctl's log and plot commands over the panel's journal. Each command goes the same
 * way: Parse adds --since and --until and rejects extra arguments, ReadSpan turns them into a
 * Span, and JournalDir finds the folder. After that, log prints records once or follows new ones
 * as they arrive, and plot renders them to a picture. Usage errors return 2, other failures return
 * 1, and success returns 0.
 */
#include "ctl/journal_commands.h"

#include <QCommandLineParser>
#include <QDateTime>
#include <QGuiApplication>
#include <QTimeZone>

#include <cstdio>
#include <memory>

#include "journal/files.h"
#include "journal/format.h"
#include "journal/plot.h"
#include "journal/reader.h"
#include "journal/when.h"

namespace hv::ctl {
namespace {

// Returns 2 so that callers can pass the result straight on as the exit status.
int Usage(const QString& message, const char* usage) {
  std::fprintf(stderr, "hvpanelctl: %s\nusage: hvpanelctl %s\n", qPrintable(message), usage);
  return 2;
}

void Print(const QString& line) {
  // fwrite sends the UTF-8 bytes as they are, so nothing in the line is treated as a format
  // string.
  const QByteArray bytes = line.toUtf8() + '\n';
  std::fwrite(bytes.data(), 1, static_cast<size_t>(bytes.size()), stdout);
}

// --since and --until, read; false after a message on a bad one.
bool ReadSpan(const QCommandLineParser& parser, journal::Span& span, const char* usage,
              int& status) {
  // Taking the time once means relative values for --since and --until both count from the same
  // instant.
  const QDateTime now = QDateTime::currentDateTime();
  for (const char* name : {"since", "until"}) {
    if (!parser.isSet(name)) continue;
    QString error;
    const auto t = journal::ParseWhen(parser.value(name), now, error);
    if (!t) {
      status = Usage("--" + QString(name) + ": " + error, usage);
      return false;
    }
    (QString(name) == "since" ? span.since_us : span.until_us) = *t;
  }
  // This check applies only when both bounds are given; equal bounds are accepted.
  if (span.since_us && span.until_us && *span.until_us < *span.since_us) {
    status = Usage("--until is before --since", usage);
    return false;
  }
  return true;
}

bool Parse(QCommandLineParser& parser, const QString& command, const QStringList& args,
           const char* usage, int& status) {
  // Both options are added here, so every command that calls Parse gets them on top of its own.
  parser.addOption({"since", "From this time on.", "WHEN"});
  parser.addOption({"until", "Up to this time.", "WHEN"});
  // The parser treats the first element as the program's name. parse(), unlike process(), returns
  // on an error instead of exiting, so the usage message and status come from this code.
  if (!parser.parse(QStringList{"hvpanelctl " + command} + args)) {
    status = Usage(parser.errorText(), usage);
    return false;
  }
  if (!parser.positionalArguments().isEmpty()) {
    status = Usage("unexpected argument: " + parser.positionalArguments().first(), usage);
    return false;
  }
  return true;
}

// The journal's folder, or empty after a message.
std::string JournalDir() {
  const std::string dir = journal::StateDir();
  // An empty dir falls through to the last return and yields the same empty result.
  if (dir.empty()) {
    std::fprintf(stderr, "hvpanelctl: no journal: neither XDG_STATE_HOME nor HOME is set\n");
  } else if (journal::JournalFiles(dir).empty()) {
    std::fprintf(stderr,
                 "hvpanelctl: no journal in %s (the panel has not run for this user, or its "
                 "\"Journal\" setting is \"0\")\n",
                 dir.c_str());
    return {};
  }
  return dir;
}

}  // namespace

int RunLog(const QStringList& args) {
  static const char* kUsage = "log [--since WHEN] [--until WHEN] [--json | --csv] [--follow]";
  QCommandLineParser parser;
  parser.addOption({"json", "The records as written: one JSON object per line."});
  parser.addOption({"csv", "Comma-separated values with a header line."});
  parser.addOption({"follow", "Go on printing records as they are written."});
  int status = 0;
  if (!Parse(parser, "log", args, kUsage, status)) return status;
  // The parser cannot express options that exclude each other, so the clash is checked here.
  if (parser.isSet("json") && parser.isSet("csv"))
    return Usage("--json and --csv exclude each other", kUsage);
  journal::Span span;
  if (!ReadSpan(parser, span, kUsage, status)) return status;
  const std::string dir = JournalDir();
  if (dir.empty()) return 1;

  const QTimeZone zone = QTimeZone::systemTimeZone();
  const bool json = parser.isSet("json"), csv = parser.isSet("csv");
  // JSON output repeats the record's line unchanged, while CSV and table output are rebuilt from
  // its parsed fields in the local time zone.
  auto print = [&](const journal::Record& r) {
    if (json)
      Print(QString::fromUtf8(r.line));
    else if (csv)
      Print(journal::CsvLine(r.json, zone));
    else
      Print(journal::TableLine(r.json, zone));
  };
  // The CSV header is printed once, both for a one-off read and in follow mode.
  if (csv) Print(journal::CsvHeader());
  if (!parser.isSet("follow")) {
    const journal::ReadResult read = journal::ReadJournal(dir, span);
    for (const journal::Record& r : read.records) print(r);
    // Skipped lines are only counted, and the count goes to stderr so stdout holds nothing but
    // records.
    if (read.skipped)
      std::fprintf(stderr,
                   "hvpanelctl: %d line(s) of the journal were not records and were skipped\n",
                   read.skipped);
    return 0;
  }
  std::string error;
  const bool followed = journal::Follow(
      dir,
      [&](const QByteArray& line) {
        const auto r = journal::ParseRecord(line);
        // Follow passes raw lines, so lines that are not records, or that fall outside the span,
        // are dropped here.
        if (r && span.Holds(*r)) {
          print(*r);
          // Flushing after each record lets a reader on a pipe see it at once.
          std::fflush(stdout);
        }
      },
      -1, span.until_us, error);
  if (!followed) {
    std::fprintf(stderr, "hvpanelctl: cannot follow the journal: %s\n", error.c_str());
    return 1;
  }
  return 0;
}

int RunPlot(const QStringList& args) {
  static const char* kUsage = "plot [--since WHEN] [--until WHEN] -o FILE.svg|FILE.png";
  QCommandLineParser parser;
  parser.addOption({{"o", "output"}, "The picture to write: .svg or .png.", "FILE"});
  int status = 0;
  if (!Parse(parser, "plot", args, kUsage, status)) return status;
  if (!parser.isSet("o")) return Usage("-o FILE is required", kUsage);
  const QString out = parser.value("o");
  // The check ignores case, so "out.SVG" is accepted.
  if (!out.endsWith(".svg", Qt::CaseInsensitive) && !out.endsWith(".png", Qt::CaseInsensitive))
    return Usage("the output must end in .svg or .png: " + out, kUsage);
  journal::Span span;
  if (!ReadSpan(parser, span, kUsage, status)) return status;
  const std::string dir = JournalDir();
  if (dir.empty()) return 1;

  // Text needs fonts, and fonts a QGuiApplication: one on the offscreen
  // platform, so that no display is needed.
  std::unique_ptr<QGuiApplication> app;
  // QCoreApplication needs argc and argv to stay valid for its whole life, which is why these are
  // static.
  if (!QCoreApplication::instance()) {
    static int argc = 3;
    static char arg0[] = "hvpanelctl", arg1[] = "-platform", arg2[] = "offscreen";
    static char* argv[] = {arg0, arg1, arg2, nullptr};
    app = std::make_unique<QGuiApplication>(argc, argv);
  } else if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
    std::fprintf(stderr, "hvpanelctl: plot needs a QGuiApplication\n");
    return 1;
  }
  const journal::ReadResult read = journal::ReadJournal(dir, span);
  QString error;
  if (!journal::WritePlot(read.records, {span.since_us, span.until_us}, out,
                          QTimeZone::systemTimeZone(), error)) {
    std::fprintf(stderr, "hvpanelctl: %s\n", qPrintable(error));
    return 1;
  }
  return 0;
}

}  // namespace hv::ctl
