// hvpanelctl's way to the panel: the session bus, one call at a time, and
// what a failure means for the exit status and the one line on standard
// error. No display, no window.
#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QString>
#include <QVariant>
#include <QVariantList>

#include <string>
#include <vector>

namespace hv::ctl {

// hvpanelctl's exit statuses.
namespace status {
inline constexpr int kOk = 0;
inline constexpr int kRefused = 1;    // the panel refused the input
inline constexpr int kUsage = 2;      // the command line is wrong
inline constexpr int kNoPanel = 3;    // no panel runs
inline constexpr int kRemoteOff = 4;  // a panel runs with remote control off
inline constexpr int kHeld = 5;       // the operator holds the panel (ESC)
inline constexpr int kFailed = 6;     // no session bus, no answer, anything else
}  // namespace status

using Args = std::vector<std::string>;

// Prints "hvpanelctl: " and the text on standard error; returns status.
int Fail(int status, const QString& text);

// The pid of the running panel, from its single-instance lock; 0 when no
// panel runs for this user.
long RunningPanelPid();

class PanelClient {
 public:
  PanelClient();
  // Whether the panel's name is on the bus; when not, prints why (no bus, no
  // panel, remote control off) and sets status.
  bool Reachable();
  // Calls a method of the panel; on an error prints it and sets status.
  bool Call(const char* method, const QVariantList& args, QVariantList* reply = nullptr);
  // Every property, by name; false with status set when it failed.
  bool Properties(QVariantMap& out);
  QDBusConnection& bus() { return bus_; }
  int status() const { return status_; }

 private:
  QDBusConnection bus_;
  int status_ = status::kOk;
};

// A property's value as plain Qt types (an array from the bus as a list).
QVariant Plain(const QVariant& value);

}  // namespace hv::ctl
