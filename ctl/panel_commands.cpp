/*
 * Runs hvpanelctl's bus subcommands: each checks its own words, opens a PanelClient, makes sure
 * the panel is reachable, makes one call and returns the client's status on failure. Results print
 * one flushed line at a time, as text or compact JSON. Watch alone keeps running: the Watcher
 * prints each PropertiesChanged signal inside the event loop of the QCoreApplication made in main,
 * until the panel leaves the bus.
 */
#include "ctl/panel_commands.h"

#include <QCoreApplication>
#include <QDBusServiceWatcher>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>

#include "automation/names.h"

namespace hv::ctl {
namespace {

using namespace hv::automation;

// The order in which status prints the properties.
constexpr const char* kShown[] = {
    "Profile", "MainVoltage",   "DriverVoltage", "Threshold",   "KeepAlive",    "Sweep",  "Align",
    "Codes",   "ModuleAnswers", "Serial",        "SerialLabel", "OperatorHold", "Version"};

// Arguments come from the command line in the local 8-bit encoding, so they are decoded the same
// way.
QString Word(const std::string& s) {
  return QString::fromLocal8Bit(s.data(), static_cast<qsizetype>(s.size()));
}

QString ValueText(const QVariant& v) {
  // Booleans print as yes or no, and lists as their items joined by spaces.
  if (v.typeId() == QMetaType::Bool) return v.toBool() ? "yes" : "no";
  if (v.typeId() == QMetaType::QVariantList) {
    QStringList parts;
    for (const QVariant& x : v.toList()) parts << x.toString();
    return parts.join(' ');
  }
  return v.toString();
}

void PrintLine(const QString& line) {
  std::printf("%s\n", line.toLocal8Bit().constData());
  // Flushing each line lets watch's output reach a pipe as each change arrives.
  std::fflush(stdout);
}

// Compact JSON keeps each object on one line, as status --json and watch print it.
QString Json(const QVariantMap& map) {
  return QString::fromUtf8(
      QJsonDocument(QJsonObject::fromVariantMap(map)).toJson(QJsonDocument::Compact));
}

// The number after a set, as the panel wrote it ("2019", "2.5").
void PrintNumber(const QVariantList& reply) {
  // With %g and 15 significant digits, trailing zeros go: 2019.0 prints as 2019 and 2.5 as 2.5.
  if (!reply.isEmpty()) PrintLine(QString::number(reply.at(0).toDouble(), 'g', 15));
}

int Usage(const char* form) {
  return Fail(status::kUsage, QString("usage: hvpanelctl %1").arg(form));
}

// A command of no arguments that calls one method.
int Plain(const Args& args, const char* form, const char* method) {
  if (!args.empty()) return Usage(form);
  PanelClient panel;
  if (!panel.Reachable() || !panel.Call(method, {})) return panel.status();
  return status::kOk;
}

// on|off to one of the boxes.
int OnOff(const Args& args, const char* form, const char* method) {
  if (args.size() != 1 || (args[0] != "on" && args[0] != "off")) return Usage(form);
  PanelClient panel;
  if (!panel.Reachable() || !panel.Call(method, {args[0] == "on"})) return panel.status();
  return status::kOk;
}

// Prints each PropertiesChanged of the panel as one JSON line.
class Watcher : public QObject {
  Q_OBJECT

 public slots:
  void Changed(const QString& interface, const QVariantMap& changed, const QStringList&) {
    // Signals for other interfaces on the same object are ignored.
    if (interface != kInterface) return;
    QVariantMap plain;
    for (auto it = changed.begin(); it != changed.end(); ++it)
      plain.insert(it.key(), ::hv::ctl::Plain(it.value()));
    PrintLine(Json(plain));
  }
};

}  // namespace

int Status(const Args& args) {
  // Only a lone --json selects JSON; any other word, or more than one, is a usage error.
  const bool json = args.size() == 1 && args[0] == "--json";
  if (!args.empty() && !json) return Usage("status [--json]");
  PanelClient panel;
  QVariantMap props;
  if (!panel.Reachable() || !panel.Properties(props)) return panel.status();
  if (json) {
    PrintLine(Json(props));
    return status::kOk;
  }
  // Text output follows kShown and skips names the panel lacks; other properties appear only in
  // JSON.
  for (const char* name : kShown)
    if (props.contains(name)) PrintLine(QString("%1: %2").arg(name, ValueText(props.value(name))));
  return status::kOk;
}

int Set(const Args& args) {
  if (args.size() != 2) return Usage("set main|driver|threshold|fine|coarse VOLTS");
  bool number = false;
  const double volts = Word(args[1]).toDouble(&number);
  // The number is checked before any bus call, and a bad one exits 1, as refused input, not 2.
  if (!number) return Fail(status::kRefused, QString("'%1' is not a number").arg(Word(args[1])));
  PanelClient panel;
  QVariantList reply;
  // The field word is passed through as typed; the panel decides whether it names a field.
  if (!panel.Reachable() || !panel.Call("SetVoltage", {Word(args[0]), volts}, &reply))
    return panel.status();
  PrintNumber(reply);
  return status::kOk;
}

int Step(const Args& args) {
  if (args.size() != 2) return Usage("step FIELD up|down|pageup|pagedown");
  PanelClient panel;
  QVariantList reply;
  if (!panel.Reachable() || !panel.Call("Step", {Word(args[0]), Word(args[1])}, &reply))
    return panel.status();
  PrintNumber(reply);
  return status::kOk;
}

int Update(const Args& args) {
  return Plain(args, "update", "Update");
}

int Stop(const Args& args) {
  return Plain(args, "stop", "EmergencyStop");
}

int Restore(const Args& args) {
  if (!args.empty()) return Usage("restore");
  PanelClient panel;
  QVariantList reply;
  if (!panel.Reachable() || !panel.Call("Restore", {}, &reply)) return panel.status();
  // A false reply only adds a note on standard error; the exit status stays 0.
  if (!reply.isEmpty() && !reply.at(0).toBool())
    std::fprintf(stderr, "hvpanelctl: nothing to restore: no ESC since the panel started\n");
  return status::kOk;
}

int Sweep(const Args& args) {
  return OnOff(args, "sweep on|off", "SetSweep");
}

int Align(const Args& args) {
  return OnOff(args, "align on|off", "SetAlign");
}

int KeepAlive(const Args& args) {
  return OnOff(args, "keepalive on|off", "SetKeepAlive");
}

int Profile(const Args& args) {
  if (args.size() != 1) return Usage("profile npulse|piezo");
  PanelClient panel;
  if (!panel.Reachable() || !panel.Call("SelectProfile", {Word(args[0])})) return panel.status();
  return status::kOk;
}

int Watch(const Args& args) {
  if (!args.empty()) return Usage("watch");
  PanelClient panel;
  if (!panel.Reachable()) return panel.status();
  Watcher watcher;
  if (!panel.bus().connect(kBusName, kObjectPath, "org.freedesktop.DBus.Properties",
                           "PropertiesChanged", &watcher,
                           SLOT(Changed(QString, QVariantMap, QStringList))))
    return Fail(status::kFailed, "cannot follow the panel: " + panel.bus().lastError().message());
  // Ends when the panel leaves the bus.
  QDBusServiceWatcher gone(kBusName, panel.bus(), QDBusServiceWatcher::WatchForUnregistration);
  int result = status::kOk;
  // When the panel leaves, the result becomes 3 and the event loop ends; otherwise watch runs
  // until it is stopped from outside.
  QObject::connect(&gone, &QDBusServiceWatcher::serviceUnregistered, [&result] {
    result = Fail(status::kNoPanel, "the panel left the bus");
    QCoreApplication::exit(0);
  });
  QCoreApplication::exec();
  return result;
}

}  // namespace hv::ctl

#include "panel_commands.moc"
