/*
 * Puts Requests on the session bus. A virtual object at kObjectPath takes every method call,
 * Handle queues it, and RunNext takes one call per event-loop turn, rotating between senders and
 * charging each call's run time to a shared time budget before HandlePanel or HandleProperties
 * answers. EmergencyStop skips the queue limit and cancels what is waiting. ClientOf looks each
 * sender up once by pid and /proc name; Drove and UpdateDriver keep the name of the last caller
 * for the quiet time and emit DriverChanged. Panel changes reach Changed through on_change and the
 * Observer, and are sent as one PropertiesChanged signal holding only the values that differ.
 */
#include "automation/service.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QFile>
#include <QThread>

#include <algorithm>
#include <cmath>

#include "automation/interface_xml.h"
#include "automation/names.h"
#include "base/version.h"
#include "panel/version.h"

namespace hv::automation {
namespace {

using std::chrono::steady_clock;

constexpr const char* kPropertiesInterface = "org.freedesktop.DBus.Properties";

QString Q(const std::string& s) {
  return QString::fromLatin1(s.data(), static_cast<qsizetype>(s.size()));
}

// The interface element of the interface file, as introspection gives it.
QString InterfaceXml() {
  const QString file = QString::fromUtf8(kInterfaceXml);
  const qsizetype from = file.indexOf("<interface ");
  const qsizetype to = file.indexOf("</interface>");
  if (from < 0 || to < 0) return {};
  // sizeof the literal counts its terminating zero, hence the - 1, so the slice ends just after
  // "</interface>". When either marker is missing the result is empty.
  return file.mid(from, to + static_cast<qsizetype>(sizeof "</interface>" - 1) - from) + "\n";
}

// The methods of the interface: name, the signature of their arguments,
// and what they take, for the error a wrong type gets; then what runs.
struct Method {
  const char* name;
  const char* signature;
  const char* takes;
  Outcome (*run)(Requests&, const ActionSource&, const QVariantList&);
  // The reply's arguments after a run that was not refused.
  QVariantList (*result)(const Outcome&);
};

QVariantList NoResult(const Outcome&) {
  return {};
}
QVariantList Written(const Outcome& o) {
  return {o.written};
}

std::string Text(const QVariant& v) {
  return v.toString().toStdString();
}

// The run functions index their arguments without checking how many there are. HandlePanel
// compares the message signature with the entry's signature first, so "sd" guarantees a string at
// a[0] and a double at a[1].
const Method kMethods[] = {
    {"SetVoltage", "sd", "a field name and a number of volts",
     [](Requests& r, const ActionSource& who, const QVariantList& a) {
       return r.SetVoltage(who, Text(a[0]), a[1].toDouble());
     },
     Written},
    {"Step", "ss", "a field name and a key name",
     [](Requests& r, const ActionSource& who, const QVariantList& a) {
       return r.Step(who, Text(a[0]), Text(a[1]));
     },
     Written},
    {"Update", "", "no arguments",
     [](Requests& r, const ActionSource& who, const QVariantList&) { return r.Update(who); },
     NoResult},
    {"EmergencyStop", "", "no arguments",
     [](Requests& r, const ActionSource& who, const QVariantList&) { return r.EmergencyStop(who); },
     NoResult},
    {"Restore", "", "no arguments",
     [](Requests& r, const ActionSource& who, const QVariantList&) { return r.Restore(who); },
     [](const Outcome& o) { return QVariantList{o.restored}; }},
    {"SetSweep", "b", "one boolean",
     [](Requests& r, const ActionSource& who, const QVariantList& a) {
       return r.SetSweep(who, a[0].toBool());
     },
     NoResult},
    {"SetAlign", "b", "one boolean",
     [](Requests& r, const ActionSource& who, const QVariantList& a) {
       return r.SetAlign(who, a[0].toBool());
     },
     NoResult},
    {"SetKeepAlive", "b", "one boolean",
     [](Requests& r, const ActionSource& who, const QVariantList& a) {
       return r.SetKeepAlive(who, a[0].toBool());
     },
     NoResult},
    {"SelectProfile", "s", "a profile name",
     [](Requests& r, const ActionSource& who, const QVariantList& a) {
       return r.SelectProfile(who, Text(a[0]));
     },
     NoResult},
};

// Reply calls this only for refusals. The kNone case falls through to InvalidValue, so the
// function always returns some name.
const char* ErrorName(Refusal r) {
  switch (r) {
    case Refusal::kOperatorHold:
      return error::kOperatorHold;
    case Refusal::kInvalidValue:
      return error::kInvalidValue;
    case Refusal::kUnknownName:
      return error::kUnknownName;
    case Refusal::kNotAvailable:
      return error::kNotAvailable;
    case Refusal::kNone:
      break;
  }
  return error::kInvalidValue;
}

// "python3" for a pid, read from /proc where this user may; empty when not.
QString CommandName(uint pid) {
  // The kernel's comm file holds the short command name followed by a line feed, which trimmed
  // removes.
  QFile comm(QString("/proc/%1/comm").arg(pid));
  if (!comm.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(comm.readAll()).trimmed();
}

}  // namespace

// The object on the bus: every message to its path comes here, on the
// thread of the service.
class PanelService::BusObject : public QDBusVirtualObject {
 public:
  explicit BusObject(PanelService& service) : service_(service) {}
  QString introspect(const QString&) const override { return InterfaceXml(); }
  bool handleMessage(const QDBusMessage& message, const QDBusConnection&) override {
    return service_.Handle(message);
  }

 private:
  PanelService& service_;
};

// What the panel tells of codes, the module and the hold.
class PanelService::Observer : public ActivityObserver {
 public:
  // Every event only schedules a comparison; which properties changed is worked out in
  // SendChanges.
  explicit Observer(PanelService& service) : service_(service) {}
  void OnWritten(const WriteRecord&) override { service_.Changed(); }
  void OnPresence(uint32_t, const std::string&) override { service_.Changed(); }
  void OnOperatorHold(bool) override { service_.Changed(); }

 private:
  PanelService& service_;
};

PanelService::PanelService(Panel& panel, Requests::Runner run, const QDBusConnection& bus,
                           Options options)
    : panel_(panel),
      requests_(panel, std::move(run)),
      bus_(bus),
      options_(options),
      object_(std::make_unique<BusObject>(*this)),
      observer_(std::make_unique<Observer>(*this)) {
  watcher_ = new QDBusServiceWatcher(this);
  watcher_->setConnection(bus_);
  watcher_->setWatchMode(QDBusServiceWatcher::WatchForUnregistration);
  connect(watcher_, &QDBusServiceWatcher::serviceUnregistered, this, &PanelService::ClientLeft);
  // The budget starts full, at one burst, and is measured from construction.
  budget_us_ = static_cast<double>(options_.burst.count());
  budget_at_ = steady_clock::now();
  // Share waits are computed in microseconds and rounded up to milliseconds, so a precise timer
  // keeps them close to that length.
  share_timer_.setSingleShot(true);
  share_timer_.setTimerType(Qt::PreciseTimer);
  connect(&share_timer_, &QTimer::timeout, this, &PanelService::RunNext);
  quiet_timer_.setSingleShot(true);
  connect(&quiet_timer_, &QTimer::timeout, this, &PanelService::UpdateDriver);
}

// Each step is undone only if Start got that far: listener_, owner_ and registered_ record what
// was done.
PanelService::~PanelService() {
  if (listener_) panel_.on_change.Remove(listener_);
  panel_.RemoveObserver(observer_.get());
  if (owner_) bus_.interface()->unregisterService(kBusName);
  if (registered_) bus_.unregisterObject(kObjectPath);
}

bool PanelService::Start(QString* why) {
  if (!bus_.isConnected()) {
    if (why) *why = "no session bus: " + bus_.lastError().message();
    return false;
  }
  // sent_ is taken before the listener is added, so the first PropertiesChanged carries only what
  // changes after Start.
  sent_ = Properties();
  listener_ = panel_.on_change.Add([this](ControlId) { Changed(); });
  panel_.AddObserver(observer_.get());
  registered_ = bus_.registerVirtualObject(kObjectPath, object_.get(), QDBusConnection::SingleNode);
  if (!registered_) {
    if (why) *why = QString("the object %1 could not be registered").arg(kObjectPath);
    return false;
  }
  const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply =
      bus_.interface()->registerService(kBusName, QDBusConnectionInterface::DontQueueService,
                                        QDBusConnectionInterface::DontAllowReplacement);
  // With DontQueueService, a name already owned elsewhere fails at once rather than waiting in
  // line. The object then stays registered, and HandlePanel answers NotOwner to everything except
  // EmergencyStop.
  owner_ = reply.isValid() && reply.value() == QDBusConnectionInterface::ServiceRegistered;
  if (!owner_ && why) {
    const QDBusReply<uint> pid = bus_.interface()->servicePid(kBusName);
    *why = QString("another program holds %1 on the session bus").arg(kBusName);
    if (pid.isValid()) *why += QString(" (pid %1)").arg(pid.value());
  }
  return owner_;
}

QVariantMap PanelService::Properties() const {
  QList<int> codes;
  // A code with no value is sent as -1. ModuleAnswers is true whenever the serial is above zero.
  for (const std::optional<int>& c : panel_.last_codes) codes.push_back(c.value_or(-1));
  return {
      {"Profile", Q(ProfileName(panel_))},
      {"MainVoltage", Q(panel_.main_voltage.Text())},
      {"DriverVoltage", Q(panel_.driver_voltage.Text())},
      {"Threshold", Q(panel_.threshold.Text())},
      {"Codes", QVariant::fromValue(codes)},
      {"KeepAlive", panel_.keep_alives.Value() != 0},
      {"Sweep", panel_.sweep.Value() != 0},
      {"Align", panel_.align.Value() != 0},
      {"ModuleAnswers", panel_.last_serial > 0},
      {"Serial", static_cast<uint>(panel_.last_serial)},
      {"SerialLabel", Q(panel_.serial_label.Caption())},
      {"OperatorHold", panel_.operator_hold()},
      {"Version", QString::fromLatin1(kVersion.data(), static_cast<qsizetype>(kVersion.size()))},
  };
}

bool PanelService::Handle(const QDBusMessage& message) {
  // QtDBus hands the object's calls to the thread the service lives in.
  Q_ASSERT(QThread::currentThread() == thread());
  // Returning false leaves the message to QtDBus's own handling.
  if (message.type() != QDBusMessage::MethodCallMessage) return false;
  // A call without an interface is taken only when its member names one of kMethods, so
  // interface-less introspection and peer calls fall through.
  const bool ours = message.interface() == kPropertiesInterface ||
                    message.interface() == kInterface ||
                    (message.interface().isEmpty() &&
                     std::any_of(std::begin(kMethods), std::end(kMethods),
                                 [&](const Method& m) { return message.member() == m.name; }));
  if (!ours) return false;  // introspection and the rest: Qt's own answers
  // A stop is never queued behind the limit below, so a full queue cannot turn it away.
  if (message.interface() != kPropertiesInterface && message.member() == "EmergencyStop") {
    StopComes(message);
    return true;
  }
  // Example: with max_waiting 16 and 16 calls queued, the 17th is answered Busy at once and never
  // runs.
  if (waiting_.size() >= options_.max_waiting) {
    ReplyError(message, error::kBusy,
               QString("%1 calls wait already; try again later").arg(waiting_.size()));
    return true;
  }
  // QtDBus hands over every call that has arrived in one go: run at once,
  // a program's backlog would run before the key the operator pressed
  // meanwhile. Each waits for a turn of its own instead.
  waiting_.push_back(message);
  ScheduleRun();
  return true;
}

// Waiting property calls are still answered because they write nothing; every other waiting call
// gets Cancelled.
void PanelService::StopComes(const QDBusMessage& message) {
  // What a program asked before its stop must not run after it.
  for (const QDBusMessage& call : waiting_)
    if (call.interface() == kPropertiesInterface)
      HandleProperties(call);
    else
      ReplyError(call, error::kCancelled, "an emergency stop came after this call");
  // The stop goes in alone. Stopping the share timer and clearing run_scheduled_ let ScheduleRun
  // queue it without waiting out a throttle.
  waiting_.clear();
  waiting_.push_back(message);
  share_timer_.stop();
  run_scheduled_ = false;
  ScheduleRun();
}

void PanelService::ScheduleRun() {
  // run_scheduled_ allows at most one pending RunNext, whether it is queued or waiting on the
  // share timer.
  if (run_scheduled_ || waiting_.empty()) return;
  run_scheduled_ = true;
  // Queued behind whatever has come meanwhile, the operator's keys too.
  QMetaObject::invokeMethod(this, &PanelService::RunNext, Qt::QueuedConnection);
}

void PanelService::RunNext() {
  run_scheduled_ = false;
  if (waiting_.empty()) return;
  // Another program's turn, if one waits; each program's own calls keep
  // their order. A copy (shared, cheap): the call stays in its place if it
  // must wait.
  auto next = waiting_.begin();
  // Takes the oldest call from a sender other than the last one served, or the oldest overall if
  // all are from that sender. Example: with A1, A2, B1 waiting and A served last, B1 runs, then
  // A1.
  if (waiting_.size() > 1)
    next = std::find_if(waiting_.begin(), waiting_.end(), [this](const QDBusMessage& call) {
      return call.service() != last_sender_;
    });
  if (next == waiting_.end()) next = waiting_.begin();
  const QDBusMessage message = *next;
  const auto start = steady_clock::now();
  const double burst = static_cast<double>(options_.burst.count());
  // The budget refills at share microseconds per elapsed microsecond, capped at one burst.
  // Example: share 0.5, 4000 µs elapsed and a budget of -1000 give +1000.
  budget_us_ = std::min(
      burst,
      budget_us_ + options_.share *
                       static_cast<double>(
                           std::chrono::duration_cast<std::chrono::microseconds>(start - budget_at_)
                               .count()));
  budget_at_ = start;
  // Only a backlog is throttled: a single waiting call runs even on a negative budget, and a stop
  // always runs.
  const bool stop =
      message.interface() != kPropertiesInterface && message.member() == "EmergencyStop";
  // A program that waits for each answer is never held back; calls that
  // queue up behind others wait once programs have had their share, until
  // it is earned again.
  if (budget_us_ < 0 && !stop && waiting_.size() > 1) {
    // The wait is the time needed to refill to zero: a budget of -3000 with share 0.5 waits 6000
    // µs, rounded up to 6 ms.
    const auto wait =
        std::chrono::microseconds(static_cast<int64_t>(std::ceil(-budget_us_ / options_.share)));
    run_scheduled_ = true;
    share_timer_.start(std::chrono::ceil<std::chrono::milliseconds>(wait));
    return;
  }
  // The call is erased only once it is certain to run, so a deferred call keeps its place in the
  // queue.
  waiting_.erase(next);
  last_sender_ = message.service();
  if (message.interface() == kPropertiesInterface)
    HandleProperties(message);
  else
    HandlePanel(message);
  // The handler's run time is charged against the budget. Example: with a burst of 20000 µs and a
  // budget of -15000, a 10000 µs call is held at -20000 rather than -25000.
  const auto end = steady_clock::now();
  // What is owed counts no further back than one burst: the longest wait
  // is a burst's worth of the share.
  budget_us_ = std::max(
      -burst,
      budget_us_ - static_cast<double>(
                       std::chrono::duration_cast<std::chrono::microseconds>(end - start).count()));
  budget_at_ = end;
  ScheduleRun();
}

// The signature is checked before the member, so args[0] and args[1] are read only after the
// signature guarantees they exist. An unknown member passes that check and gets UnknownMethod.
void PanelService::HandleProperties(const QDBusMessage& message) {
  const QVariantList args = message.arguments();
  const QString sig = message.signature();
  const QString member = message.member();
  if ((member == "Get" && sig != "ss") || (member == "GetAll" && sig != "s") ||
      (member == "Set" && sig != "ssv")) {
    ReplyError(message, "org.freedesktop.DBus.Error.InvalidArgs",
               QString("%1 does not take (%2)").arg(member, sig));
    return;
  }
  if (member != "Get" && member != "GetAll" && member != "Set") {
    ReplyError(message, "org.freedesktop.DBus.Error.UnknownMethod",
               QString("no method %1 in %2").arg(member, kPropertiesInterface));
    return;
  }
  const QString iface = args[0].toString();
  if (iface != kInterface && !(iface.isEmpty() && member == "GetAll")) {
    ReplyError(message, "org.freedesktop.DBus.Error.UnknownInterface",
               QString("no interface '%1' here").arg(iface));
    return;
  }
  // Set needs a known property before it is refused as read-only, so setting an unknown name gives
  // UnknownProperty instead.
  const QVariantMap all = Properties();
  if (member == "GetAll") {
    bus_.send(message.createReply(QVariant(all)));
    return;
  }
  const QString name = args[1].toString();
  if (!all.contains(name)) {
    ReplyError(message, "org.freedesktop.DBus.Error.UnknownProperty",
               QString("no property '%1' in %2").arg(name, kInterface));
    return;
  }
  if (member == "Set") {
    ReplyError(message, "org.freedesktop.DBus.Error.PropertyReadOnly",
               QString("%1 is read-only: the methods change the panel").arg(name));
    return;
  }
  // Wrapping the value in QDBusVariant makes it go out with the variant type that Get returns.
  bus_.send(message.createReply(QVariant::fromValue(QDBusVariant(all.value(name)))));
}

void PanelService::HandlePanel(const QDBusMessage& message) {
  const Method* method = nullptr;
  // The loop keeps the last match; the names in kMethods are distinct, so there is only one.
  for (const Method& m : kMethods)
    if (message.member() == m.name) method = &m;
  if (!method) {
    ReplyError(message, "org.freedesktop.DBus.Error.UnknownMethod",
               QString("no method '%1' in %2").arg(message.member(), kInterface));
    return;
  }
  if (message.signature() != method->signature) {
    ReplyError(message, error::kWrongType,
               QString("%1 takes %2 (%3), not (%4)")
                   .arg(method->name, method->takes, method->signature, message.signature()));
    return;
  }
  // A panel that does not own the bus name still obeys a stop addressed to it.
  const bool stop = std::string_view(method->name) == "EmergencyStop";
  if (!owner_ && !stop) {
    ReplyError(message, error::kNotOwner,
               QString("another panel holds %1; this one takes only EmergencyStop").arg(kBusName));
    return;
  }
  // The first call from a sender blocks in ClientOf for at most 250 ms while its pid is looked up.
  const Client& client = ClientOf(message.service());
  const ActionSource who{Actor::kProgram, message.service().toStdString(),
                         client.detail.toStdString()};
  const Outcome outcome = method->run(requests_, who, message.arguments());
  // Only a call that ran counts as driving the panel; refusals leave the driver name alone.
  Reply(message, outcome, outcome.ok() ? method->result(outcome) : QVariantList{});
  if (outcome.ok()) Drove(message.service());
}

void PanelService::Reply(const QDBusMessage& call, const Outcome& outcome,
                         const QVariantList& result) {
  if (!outcome.ok()) {
    ReplyError(call, ErrorName(outcome.refusal), Q(outcome.message));
    return;
  }
  // Calls flagged as needing no reply get nothing, not even their result.
  if (call.isReplyRequired()) bus_.send(call.createReply(result));
}

void PanelService::ReplyError(const QDBusMessage& call, const char* name, const QString& text) {
  if (call.isReplyRequired()) bus_.send(call.createErrorReply(name, text));
}

PanelService::Client& PanelService::ClientOf(const QString& unique_name) {
  auto it = clients_.find(unique_name);
  if (it != clients_.end()) return it->second;
  // Asked once per connection, with a short limit: a bus that does not
  // answer leaves the pid unknown rather than holding the panel up.
  Client client;
  QDBusMessage ask =
      QDBusMessage::createMethodCall("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                     "org.freedesktop.DBus", "GetConnectionUnixProcessID");
  ask << unique_name;
  const QDBusMessage answer = bus_.call(ask, QDBus::Block, 250);
  if (answer.type() == QDBusMessage::ReplyMessage && !answer.arguments().isEmpty()) {
    const uint pid = answer.arguments().at(0).toUInt();
    const QString comm = CommandName(pid);
    // Example: pid 4242 running python3 gives detail "pid 4242 python3" and shown "python3 (pid
    // 4242)". Without access to /proc they are "pid 4242" and "a program (pid 4242)".
    client.detail = QString("pid %1").arg(pid) + (comm.isEmpty() ? "" : " " + comm);
    client.shown = (comm.isEmpty() ? QString("a program") : comm) + QString(" (pid %1)").arg(pid);
  } else {
    client.detail = "pid unknown";
    client.shown = unique_name;
  }
  // Watching the name lets ClientLeft drop the entry when that connection leaves the bus.
  watcher_->addWatchedService(unique_name);
  return clients_.emplace(unique_name, client).first->second;
}

// HandlePanel has already created the entry through ClientOf; this only stamps the time.
void PanelService::Drove(const QString& unique_name) {
  clients_[unique_name].last = steady_clock::now();
  UpdateDriver();
}

void PanelService::ClientLeft(const QString& unique_name) {
  watcher_->removeWatchedService(unique_name);
  clients_.erase(unique_name);
  UpdateDriver();
}

// The program that called last, while its last call is less than the quiet
// time ago and it is still on the bus.
void PanelService::UpdateDriver() {
  const auto now = steady_clock::now();
  const Client* latest = nullptr;
  // A zero time point marks a client that was looked up but never had a call run, so it cannot be
  // the driver.
  for (const auto& [name, c] : clients_)
    if (c.last.time_since_epoch().count() != 0 && (!latest || c.last > latest->last)) latest = &c;
  QString text;
  if (latest && now - latest->last < options_.quiet) {
    text = latest->shown;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(latest->last + options_.quiet - now);
    // The timer fires when the latest call turns quiet, and never less than 1 ms ahead. Example: a
    // quiet time of 5 s and a last call 3.2 s ago give 1800 ms.
    quiet_timer_.start(std::max<std::chrono::milliseconds>(left, std::chrono::milliseconds(1)));
  } else {
    quiet_timer_.stop();
  }
  // DriverChanged is emitted only when the text changes; an empty text means no program is
  // driving.
  if (text == driver_text_) return;
  driver_text_ = text;
  emit DriverChanged(text);
}

void PanelService::Changed() {
  // change_pending_ folds all the changes of one event-loop turn into a single SendChanges.
  if (change_pending_) return;
  change_pending_ = true;
  QMetaObject::invokeMethod(this, &PanelService::SendChanges, Qt::QueuedConnection);
}

void PanelService::SendChanges() {
  change_pending_ = false;
  const QVariantMap now = Properties();
  QVariantMap changed;
  // A key missing from sent_ compares as an invalid QVariant, so it counts as changed.
  for (auto it = now.begin(); it != now.end(); ++it)
    if (sent_.value(it.key()) != it.value()) changed.insert(it.key(), it.value());
  sent_ = now;
  // sent_ is updated even when nothing is sent, so the next signal compares against the current
  // values.
  if (changed.isEmpty() || !registered_) return;
  QDBusMessage signal =
      QDBusMessage::createSignal(kObjectPath, kPropertiesInterface, "PropertiesChanged");
  // PropertiesChanged takes the interface, the changed values and a list of invalidated names,
  // left empty here because every changed value is included.
  signal << QString(kInterface) << changed << QStringList();
  bus_.send(signal);
}

}  // namespace hv::automation
