// What the benchmarks of the panel's D-Bus service share: a session bus of
// the benchmark's own (dbus-daemon as a child, in a folder of the caller's,
// never the machine's bus) and the wait for the panel's name on it.
#pragma once

#include <QDBusConnection>
#include <QString>

#include <chrono>
#include <string>

#include "xdesk/child.h"

namespace hv::bench {

class BenchBus {
 public:
  // The bus's socket, its address and its log go to dir.
  explicit BenchBus(const std::string& dir);
  ~BenchBus() { daemon_.Stop(); }
  BenchBus(const BenchBus&) = delete;
  BenchBus& operator=(const BenchBus&) = delete;
  bool ok() const { return !address_.empty(); }
  // "unix:path=...,guid=..." for DBUS_SESSION_BUS_ADDRESS.
  const std::string& address() const { return address_; }
  QString qaddress() const { return QString::fromStdString(address_); }

 private:
  xdesk::Child daemon_;
  std::string address_;
};

// The unique name of the connection that owns name, once one does; empty
// at the timeout.
QString WaitForOwner(const QDBusConnection& bus, const QString& name,
                     std::chrono::milliseconds timeout);

}  // namespace hv::bench
