/*
 * Starts a private session bus for benchmarks and waits on names held there. BenchBus's
 * constructor launches dbus-daemon with its output written to a file in dir, then re-reads that
 * file until the first full line appears, which becomes the address. ok() is true only once that
 * address has been read. WaitForOwner asks the bus driver for a name's owner again and again until
 * it gets a non-empty answer or the timeout runs out.
 */
#include "bench/remote_bench.h"

#include <QDBusMessage>

#include "xdesk/panel_home.h"

namespace hv::bench {

BenchBus::BenchBus(const std::string& dir) {
  const std::string out = dir + "/bus-address";
  std::vector<std::string> env = xdesk::InheritedEnvironment();
  env.push_back("XDG_RUNTIME_DIR=" + dir);
  // --print-address=1 makes the daemon print its address on descriptor 1, and Files sends that
  // output to out, where the wait below reads it.
  daemon_ = xdesk::Child(
      {"dbus-daemon", "--session", "--nofork", "--print-address=1", "--address=unix:dir=" + dir},
      env, xdesk::Child::Files{out, dir + "/bus.log", ""});
  // If the daemon could not be started, address_ stays empty, so ok() is false.
  if (!daemon_.started()) return;
  xdesk::WaitUntil(
      [&] {
        const std::string text = xdesk::ReadText(out);
        const size_t end = text.find('\n');
        // Only a line ended by a newline is taken, so a half-written address leaves address_ empty
        // and the polling goes on.
        if (end != std::string::npos) address_ = text.substr(0, end);
        // The wait also ends once the daemon has exited, so a failed start does not take the full
        // 10 seconds.
        return !address_.empty() || !daemon_.Running();
      },
      std::chrono::seconds(10));
}

QString WaitForOwner(const QDBusConnection& bus, const QString& name,
                     std::chrono::milliseconds timeout) {
  QString owner;
  xdesk::WaitUntil(
      [&] {
        const QDBusMessage m =
            bus.call(QDBusMessage::createMethodCall("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                    "org.freedesktop.DBus", "GetNameOwner")
                     << name);
        // An error reply, for example for a name nobody owns yet, leaves owner empty, so polling
        // resumes after 20 ms.
        if (m.type() == QDBusMessage::ReplyMessage) owner = m.arguments().value(0).toString();
        return !owner.isEmpty();
      },
      timeout, std::chrono::milliseconds(20));
  return owner;
}

}  // namespace hv::bench
