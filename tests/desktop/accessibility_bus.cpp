/*
 * Starts a private D-Bus session daemon in the given folder, waits for its socket, then starts the
 * AT-SPI bus launcher against it and polls the session bus for the accessibility bus's address.
 * The nested Client connects to that address and walks the registry's tree of accessible objects
 * with blocking GetChildren, GetRole and Name property calls. Shows and DoAction both find a
 * control depth-first by application name, role and name; DoAction then scans that control's
 * actions by name and invokes the first match. ok_ becomes true only once the Client's connection
 * is up, and the destructor closes it before stopping the launcher and then the daemon.
 */
#include "tests/desktop/accessibility_bus.h"

#include <sys/stat.h>

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>

#include <optional>
#include <utility>

namespace hv::xdesk {
namespace {

using namespace std::chrono_literals;

constexpr const char* kAccessible = "org.a11y.atspi.Accessible";
constexpr const char* kAction = "org.a11y.atspi.Action";

// QtDBus wants an application object; this program has none of its own.
void NeedApplication() {
  // QCoreApplication keeps references to argc and argv, so they are static to outlive it; the
  // application itself is a function-local static made once, only when no instance exists yet.
  static int argc = 1;
  static char name[] = "desktop_test";
  static char* argv[] = {name, nullptr};
  if (!QCoreApplication::instance()) static QCoreApplication app(argc, argv);
}

// An accessible object: the bus name of its program and its object path.
struct Node {
  QString service, path;
};

}  // namespace

// The AT-SPI client: a connection to the accessibility bus, whose address
// the launcher gives on the session bus.
struct AccessibilityBus::Client {
  // Qt shares connections by name, so the destructor releases this same name.
  explicit Client(const QString& address)
      : bus(QDBusConnection::connectToBus(address, QStringLiteral("hv-a11y-test"))) {}
  ~Client() { QDBusConnection::disconnectFromBus(QStringLiteral("hv-a11y-test")); }

  QDBusMessage Call(const Node& n, const char* interface, const char* method,
                    const QVariantList& args = {}) {
    QDBusMessage m = QDBusMessage::createMethodCall(n.service, n.path, interface, method);
    m.setArguments(args);
    // Waits up to 10 seconds; a timeout or error comes back as an error reply, which every caller
    // checks by type.
    return bus.call(m, QDBus::Block, 10000);
  }
  std::vector<Node> Children(const Node& n) {
    std::vector<Node> out;
    const QDBusMessage reply = Call(n, kAccessible, "GetChildren");
    // An error or empty reply gives no children, so the search treats that node as a leaf.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return out;
    // The reply is an array of (bus name, object path) structures, read in that order.
    const QDBusArgument list = reply.arguments().at(0).value<QDBusArgument>();
    list.beginArray();
    while (!list.atEnd()) {
      QString service;
      QDBusObjectPath path;
      list.beginStructure();
      list >> service >> path;
      list.endStructure();
      out.push_back({service, path.path()});
    }
    list.endArray();
    return out;
  }
  QString Name(const Node& n) {
    const QDBusMessage reply = Call(n, "org.freedesktop.DBus.Properties", "Get",
                                    {QString(kAccessible), QStringLiteral("Name")});
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return {};
    // Get wraps the value in a variant that must be unwrapped; a failed call gives an empty name.
    return reply.arguments().at(0).value<QDBusVariant>().variant().toString();
  }
  unsigned Role(const Node& n) {
    const QDBusMessage reply = Call(n, kAccessible, "GetRole");
    // A failed call gives 0, which a caller's role number such as kRoleCheckBox (7) does not
    // match.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return 0;
    return reply.arguments().at(0).toUInt();
  }
  // The control of that role and name in the application named app.
  std::optional<Node> Find(const QString& app, unsigned role, const QString& name) {
    // The registry root's children are the applications; if the first with a matching name lacks
    // the control, later ones of the same name are still searched.
    for (const Node& a : Children({"org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root"})) {
      if (Name(a) != app) continue;
      if (std::optional<Node> found = FindBelow(a, role, name)) return found;
    }
    return std::nullopt;
  }
  // Pre-order: each child is tested before its descendants, and the first match in GetChildren
  // order wins.
  std::optional<Node> FindBelow(const Node& n, unsigned role, const QString& name) {
    for (const Node& c : Children(n)) {
      if (Role(c) == role && Name(c) == name) return c;
      if (std::optional<Node> found = FindBelow(c, role, name)) return found;
    }
    return std::nullopt;
  }

  QDBusConnection bus;
};

AccessibilityBus::AccessibilityBus(const std::string& dir, const std::string& display) {
  NeedApplication();
  const std::string socket = dir + "/session-bus";
  session_address_ = "unix:path=" + socket;
  session_bus_ = Child({"dbus-daemon", "--session", "--nofork", "--address=" + session_address_},
                       InheritedEnvironment(), dir + "/session-bus.log");
  struct stat st;
  // Gives up, leaving ok_ false, when 30 seconds pass without the socket or the daemon has exited.
  if (!WaitUntil([&] { return ::stat(socket.c_str(), &st) == 0 || !session_bus_.Running(); },
                 30s) ||
      !session_bus_.Running())
    return;
  // The launcher puts the accessibility bus's socket in its runtime folder.
  const std::string runtime = dir + "/a11y-run";
  ::mkdir(runtime.c_str(), 0700);
  std::vector<std::string> env = InheritedEnvironment();
  env.push_back("DISPLAY=" + display);
  env.push_back("DBUS_SESSION_BUS_ADDRESS=" + session_address_);
  // Points at the folder made just above; mkdir failing because it already exists is ignored.
  env.push_back("XDG_RUNTIME_DIR=" + runtime);
  launcher_ = Child({"/usr/libexec/at-spi-bus-launcher", "--launch-immediately"}, env,
                    dir + "/a11y-launcher.log");
  // The accessibility bus's address, once the launcher offers it. The
  // session bus's socket file appears a moment before it takes connections:
  // a connection refused then is made again.
  QString address;
  // Polls every 50 ms for up to 30 seconds, stopping once an address is read or the launcher has
  // exited.
  WaitUntil(
      [&] {
        QDBusConnection session = QDBusConnection::connectToBus(
            QString::fromStdString(session_address_), "hv-session-test");
        if (session.isConnected()) {
          const QDBusMessage reply =
              session.call(QDBusMessage::createMethodCall("org.a11y.Bus", "/org/a11y/bus",
                                                          "org.a11y.Bus", "GetAddress"),
                           QDBus::Block, 2000);
          if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty())
            address = reply.arguments().at(0).toString();
        }
        // A failed named connection stays cached under its name; dropping it lets the next attempt
        // connect afresh.
        if (!session.isConnected()) QDBusConnection::disconnectFromBus("hv-session-test");
        return !address.isEmpty() || !launcher_.Running();
      },
      30s, 50ms);
  QDBusConnection::disconnectFromBus("hv-session-test");
  // Without an address no client is made and ok_ stays false.
  if (address.isEmpty()) return;
  client_ = std::make_unique<Client>(address);
  ok_ = client_->bus.isConnected();
}

AccessibilityBus::~AccessibilityBus() {
  // The client's connection closes before the buses it talks to are stopped.
  client_.reset();
  launcher_.Stop();  // and the accessibility bus and registry it started
  session_bus_.Stop();
}

std::vector<std::string> AccessibilityBus::Environment() const {
  return {"DBUS_SESSION_BUS_ADDRESS=" + session_address_, "QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1"};
}

bool AccessibilityBus::Shows(const std::string& app, unsigned role, const std::string& name) {
  // False when setup failed and there is no client, or when no control matches.
  return client_ && client_->Find(QString::fromStdString(app), role, QString::fromStdString(name));
}

bool AccessibilityBus::DoAction(const std::string& app, unsigned role, const std::string& name,
                                const std::string& action) {
  if (!client_) return false;
  const std::optional<Node> node =
      client_->Find(QString::fromStdString(app), role, QString::fromStdString(name));
  if (!node) return false;
  const QDBusMessage count = client_->Call(*node, "org.freedesktop.DBus.Properties", "Get",
                                           {QString(kAction), QStringLiteral("NActions")});
  if (count.type() != QDBusMessage::ReplyMessage || count.arguments().isEmpty()) return false;
  // A missing or non-numeric count becomes 0, so the loop runs no times.
  const int n = count.arguments().at(0).value<QDBusVariant>().variant().toInt();
  for (int i = 0; i < n; ++i) {
    // For actions "Press" (0) and "Toggle" (1) and action "Toggle": index 0 is skipped, index 1
    // matches and DoAction(1) runs; later actions of the same name are never tried.
    const QDBusMessage named = client_->Call(*node, kAction, "GetName", {i});
    if (named.arguments().isEmpty() || named.arguments().at(0).toString().toStdString() != action)
      continue;
    const QDBusMessage done = client_->Call(*node, kAction, "DoAction", {i});
    // True only for a normal reply whose first argument is true.
    return done.type() == QDBusMessage::ReplyMessage && !done.arguments().isEmpty() &&
           done.arguments().at(0).toBool();
  }
  return false;
}

}  // namespace hv::xdesk
