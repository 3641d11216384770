/*
 * Wraps hvpanelctl's blocking calls to the panel on the session bus and turns each failure into
 * one exit status and one line on standard error. Reachable comes first: it tells a missing panel
 * from one running with remote control off by finding the panel's lock in /proc/locks. Call and
 * Properties then talk to the panel, and each failure leaves its status in status_ for the command
 * to return.
 */
#include "ctl/panel_client.h"

#include <sys/stat.h>

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusVariant>
#include <QFile>

#include <unistd.h>
#include <cstdio>
#include <cstdlib>

#include "automation/names.h"

namespace hv::ctl {
namespace {

using namespace hv::automation;

// Each blocking call waits at most ten seconds for the panel's answer.
constexpr int kCallTimeoutMs = 10000;

// The panel's lock file (as the panel names it).
std::string LockPath() {
  // Only an absolute XDG_RUNTIME_DIR is used; otherwise the path falls back to /tmp with the uid,
  // e.g. uid 1000 gives /tmp/hvpanel-1000.lock.
  const char* dir = std::getenv("XDG_RUNTIME_DIR");
  if (dir && *dir == '/') return std::string(dir) + "/hvpanel.lock";
  return "/tmp/hvpanel-" + std::to_string(::getuid()) + ".lock";
}

// Errors where the panel judged the input (bad value, unknown name, busy, cancelled, ...) give 1,
// the operator's hold gives 5, and any other name gives 6.
int StatusOf(const QString& error_name) {
  if (error_name == error::kOperatorHold) return status::kHeld;
  if (error_name == error::kInvalidValue || error_name == error::kUnknownName ||
      error_name == error::kNotAvailable || error_name == error::kWrongType ||
      error_name == error::kBusy || error_name == error::kCancelled)
    return status::kRefused;
  return status::kFailed;
}

}  // namespace

int Fail(int status, const QString& text) {
  std::fprintf(stderr, "hvpanelctl: %s\n", text.toLocal8Bit().constData());
  return status;
}

// The kernel's table of file locks, read without taking one: taking even a
// shared lock for a moment could make a panel that starts just then think
// another one runs.
long RunningPanelPid() {
  struct stat st;
  if (::stat(LockPath().c_str(), &st) != 0) return 0;
  QFile locks("/proc/locks");
  if (!locks.open(QIODevice::ReadOnly)) return 0;
  // "1: FLOCK  ADVISORY  WRITE 1234 00:1a:5678 0 EOF"
  const QString inode = QString(":%1").arg(st.st_ino);
  for (const QByteArray& line : locks.readAll().split('\n')) {
    const QList<QByteArray> w = line.simplified().split(' ');
    // Field 1 is the lock kind, field 4 the holder's pid and field 5 device:inode; only flock
    // locks on the lock file's inode count.
    if (w.size() >= 6 && w[1] == "FLOCK" && w[5].endsWith(inode.toLatin1())) return w[4].toLong();
  }
  return 0;
}

QVariant Plain(const QVariant& value) {
  // A variant wrapped for the bus is unwrapped, recursively, and each array element is converted
  // by the same rule.
  if (value.userType() == qMetaTypeId<QDBusVariant>())
    return Plain(value.value<QDBusVariant>().variant());
  if (value.userType() != qMetaTypeId<QDBusArgument>()) return value;
  const QDBusArgument arg = value.value<QDBusArgument>();
  QVariantList list;
  if (arg.currentType() == QDBusArgument::ArrayType) {
    arg.beginArray();
    while (!arg.atEnd()) list << Plain(arg.asVariant());
    arg.endArray();
  }
  return list;
}

PanelClient::PanelClient() : bus_(QDBusConnection::sessionBus()) {}

bool PanelClient::Reachable() {
  if (!bus_.isConnected()) {
    status_ = Fail(status::kFailed, "no session bus: " + bus_.lastError().message());
    return false;
  }
  // The owned name is what makes the panel reachable; without it, a live lock holder means a panel
  // without its service.
  const QDBusReply<bool> owned = bus_.interface()->isServiceRegistered(kBusName);
  if (owned.isValid() && owned.value()) return true;
  if (const long pid = RunningPanelPid())
    status_ = Fail(status::kRemoteOff,
                   QString("the panel (pid %1) runs with remote control off: start it with "
                           "'hvpanel --remote', or set \"%2\"=\"1\" in its user store (see "
                           "hvpanel(1))")
                       .arg(pid)
                       .arg(kRemoteSetting));
  else
    status_ = Fail(status::kNoPanel, "no panel is running");
  return false;
}

bool PanelClient::Call(const char* method, const QVariantList& args, QVariantList* reply) {
  QDBusMessage call = QDBusMessage::createMethodCall(kBusName, kObjectPath, kInterface, method);
  call.setArguments(args);
  const QDBusMessage answer = bus_.call(call, QDBus::Block, kCallTimeoutMs);
  if (answer.type() == QDBusMessage::ErrorMessage) {
    // The name can vanish between Reachable and this call, which is reported as no panel rather
    // than a refused input.
    if (answer.errorName() == "org.freedesktop.DBus.Error.ServiceUnknown" ||
        answer.errorName() == "org.freedesktop.DBus.Error.NameHasNoOwner") {
      status_ = Fail(status::kNoPanel, "the panel left the bus");
      return false;
    }
    QString text = answer.errorMessage();
    if (answer.errorName() == automation::error::kOperatorHold)
      text = "held by the operator: " + text;
    status_ = Fail(StatusOf(answer.errorName()), text);
    return false;
  }
  if (reply) *reply = answer.arguments();
  return true;
}

bool PanelClient::Properties(QVariantMap& out) {
  QDBusMessage call = QDBusMessage::createMethodCall(kBusName, kObjectPath,
                                                     "org.freedesktop.DBus.Properties", "GetAll");
  call << QString(kInterface);
  const QDBusMessage answer = bus_.call(call, QDBus::Block, kCallTimeoutMs);
  if (answer.type() != QDBusMessage::ReplyMessage || answer.arguments().isEmpty()) {
    status_ = Fail(status::kFailed, "no properties: " + answer.errorMessage());
    return false;
  }
  const QDBusArgument arg = answer.arguments().at(0).value<QDBusArgument>();
  QVariantMap map;
  arg >> map;
  // Values are added into out, replacing keys it already has.
  for (auto it = map.begin(); it != map.end(); ++it) out.insert(it.key(), Plain(it.value()));
  return true;
}

}  // namespace hv::ctl
