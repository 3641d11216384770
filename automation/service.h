// The panel's D-Bus service: the object /org/hvpanel/Panel with the
// interface org.hvpanel.Panel1 (org.hvpanel.Panel1.xml) under the name
// org.hvpanel.Panel, on the bus it is given (the user's session bus in
// hvpanel). Calls arrive on the panel's thread and wait in the order they
// came; one runs per turn of the event loop, to completion, through
// Requests, so that the operator's keys and the timers come between any
// two of them however many a program sends; programs take turns, each in
// the order of its own calls. Calls that queue up get a
// share of the thread's time: a flood of calls is spread out so that a key
// the operator presses seldom finds the module busy with a program's
// session.
// A program's EmergencyStop runs next, ahead of that share, and the calls
// that waited before it are answered as cancelled. The read-only properties
// follow the panel, with PropertiesChanged after every event that changed
// them, whoever acted.
#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QVariantMap>

#include <chrono>
#include <deque>
#include <map>
#include <memory>

#include "automation/requests.h"
#include "panel/panel.h"

class QDBusServiceWatcher;

namespace hv::automation {

class PanelService : public QObject {
  Q_OBJECT

 public:
  struct Options {
    // How long after a program's last call the window still says that a
    // program drives the panel.
    std::chrono::milliseconds quiet{5000};
    // The share of the thread's time that calls queued behind others may
    // take in the long run, and how much they may take at once before it
    // counts (a program that waits for each answer is never held back).
    double share = 0.1;
    std::chrono::microseconds burst{20000};
    // Calls that may wait; one more is answered with Error.Busy.
    size_t max_waiting = 256;
  };
  PanelService(Panel& panel, Requests::Runner run, const QDBusConnection& bus, Options options);
  PanelService(Panel& panel, Requests::Runner run, const QDBusConnection& bus)
      : PanelService(panel, std::move(run), bus, Options{}) {}
  ~PanelService() override;
  PanelService(const PanelService&) = delete;
  PanelService& operator=(const PanelService&) = delete;

  // Registers the object and asks the bus for the name. False, with one
  // line in why, when the bus is not there or another program holds the
  // name (the object then answers every call but EmergencyStop with
  // org.hvpanel.Panel1.Error.NotOwner).
  bool Start(QString* why);

  // Every property by its name, as the bus reads them.
  QVariantMap Properties() const;

  // "python3 (pid 1234)" for the program that drives the panel, empty when
  // none does.
  const QString& driver() const { return driver_text_; }

 signals:
  // The program that drives the panel came, changed or went (empty text).
  void DriverChanged(const QString& text);

 private:
  class BusObject;
  class Observer;
  struct Client {
    QString detail;  // "pid 1234 python3"
    QString shown;   // "python3 (pid 1234)"
    std::chrono::steady_clock::time_point last;
  };

  bool Handle(const QDBusMessage& message);
  // Runs the call that has waited longest, and asks for the next turn when
  // more wait; when programs have used up their share, the turn comes once
  // they have earned enough again.
  void RunNext();
  void ScheduleRun();
  // A program's EmergencyStop: the calls waiting before it are cancelled
  // and it runs next.
  void StopComes(const QDBusMessage& message);
  void HandleProperties(const QDBusMessage& message);
  void HandlePanel(const QDBusMessage& message);
  void Reply(const QDBusMessage& call, const Outcome& outcome, const QVariantList& result);
  void ReplyError(const QDBusMessage& call, const char* name, const QString& text);
  // What the bus tells of a caller, looked up once per connection.
  Client& ClientOf(const QString& unique_name);
  void Drove(const QString& unique_name);
  void ClientLeft(const QString& unique_name);
  void UpdateDriver();
  // Called on each change of the panel: one PropertiesChanged at the end of
  // the event, with what differs from the last one sent.
  void Changed();
  void SendChanges();

  Panel& panel_;
  Requests requests_;
  QDBusConnection bus_;
  Options options_;
  std::unique_ptr<BusObject> object_;
  std::unique_ptr<Observer> observer_;
  ChangeListeners::Id listener_ = 0;
  bool registered_ = false;
  bool owner_ = false;
  QVariantMap sent_;
  bool change_pending_ = false;
  std::deque<QDBusMessage> waiting_;  // calls not run yet, oldest first
  // Whose call ran last: the next turn goes to another program's oldest
  // call, if one waits, so that one program's backlog does not hold up
  // the others.
  QString last_sender_;
  bool run_scheduled_ = false;
  QTimer share_timer_;  // the next turn, when the share is used up
  // Programs' time in hand, in microseconds (at most the burst), as of
  // budget_at_.
  double budget_us_ = 0;
  std::chrono::steady_clock::time_point budget_at_;
  std::map<QString, Client> clients_;
  QDBusServiceWatcher* watcher_ = nullptr;
  QTimer quiet_timer_;
  QString driver_text_;
};

}  // namespace hv::automation
