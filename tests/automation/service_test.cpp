// The service through a real session bus: a dbus-daemon of the test's own,
// the window on Qt's offscreen platform against hvmodule-sim, its timers on
// a virtual clock, and the clients a script writer has: hvpanelctl, gdbus
// and a connection of the test's own. The test's event loop runs while a
// client waits, as the panel's does.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QXmlStreamReader>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>

#include "automation/names.h"
#include "automation/service.h"
#include "panel/testing/memory_settings.h"
#include "panel/testing/virtual_clock.h"
#include "panel/voltage_text.h"
#include "tests/support/child_process.h"
#include "tests/support/private_bus.h"
#include "tests/support/temp_env.h"
#include "ui/panel_window.h"
#include "xdesk/sim_process.h"

namespace hv::automation {
namespace {

using namespace std::chrono_literals;
using Packets = std::vector<std::vector<uint8_t>>;

QString Q(const std::string& s) {
  return QString::fromStdString(s);
}

// Runs the event loop until done() holds or the limit passes.
bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  return true;
}

// The PropertiesChanged signals a connection hears.
class ChangeRecorder : public QObject {
  Q_OBJECT

 public:
  std::vector<QVariantMap> changes;
  // The last value a property was announced with, or an invalid QVariant.
  QVariant Last(const QString& name) const {
    for (auto it = changes.rbegin(); it != changes.rend(); ++it)
      if (it->contains(name)) return it->value(name);
    return {};
  }

 public slots:
  void Changed(const QString& interface, const QVariantMap& changed, const QStringList&) {
    if (interface == kInterface) changes.push_back(changed);
  }
};

QList<int> Ints(const QVariant& v) {
  QList<int> out;
  if (v.userType() == qMetaTypeId<QDBusArgument>()) v.value<QDBusArgument>() >> out;
  return out;
}

class ServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sim_.ok());
    ASSERT_TRUE(bus_.ok()) << "no dbus-daemon";
    ::setenv("XDG_RUNTIME_DIR", runtime_.path().c_str(), 1);
    static int n = 0;
    ++n;
    panel_name_ = QString("panel-%1").arg(n);
    client_name_ = QString("client-%1").arg(n);
    window_ = std::make_unique<ui::PanelWindow>(session_, clock_, settings_);
    ASSERT_TRUE(window_->panel().OnLoad());  // polls once: the sequence boxes are enabled
    ASSERT_TRUE(window_->panel().sweep.Enabled());
  }
  void TearDown() override {
    service_.reset();
    window_.reset();
    QDBusConnection::disconnectFromBus(panel_name_);
    QDBusConnection::disconnectFromBus(client_name_);
    QApplication::processEvents();
  }

  void StartService(std::chrono::milliseconds quiet = 5s) {
    PanelService::Options options;
    options.quiet = quiet;
    StartService(options);
  }
  void StartService(const PanelService::Options& options) {
    QDBusConnection bus = QDBusConnection::connectToBus(Q(bus_.address()), panel_name_);
    ui::PanelWindow* w = window_.get();
    service_ = std::make_unique<PanelService>(
        w->panel(), [w](const std::function<void()>& h) { w->ShowAfter(h); }, bus, options);
    QObject::connect(service_.get(), &PanelService::DriverChanged, w, &ui::PanelWindow::ShowDriver);
    QString why;
    ASSERT_TRUE(service_->Start(&why)) << why.toStdString();
  }
  QDBusConnection Client() {
    return QDBusConnection::connectToBus(Q(bus_.address()), client_name_);
  }
  Panel& panel() { return window_->panel(); }

  // Blocks the panel's thread until its connection has handed on every call
  // the client sent so far: the panel's connection answers a ping only
  // then, so the calls all wait on the panel's thread, which has not run
  // since they were sent.
  // SetVoltage("main", volts) from the client, not waited for.
  static QDBusPendingCall SetMain(QDBusConnection& client, double volts) {
    QDBusMessage m =
        QDBusMessage::createMethodCall(kBusName, kObjectPath, kInterface, "SetVoltage");
    m << QString("main") << volts;
    return client.asyncCall(m, 20000);
  }
  // Runs the event loop until every call has its answer.
  static bool AllAnswered(const std::vector<QDBusPendingCall>& calls) {
    return PumpUntil([&] {
      return std::all_of(calls.begin(), calls.end(),
                         [](const QDBusPendingCall& c) { return c.isFinished(); });
    });
  }
  bool HandedOver(QDBusConnection& client) {
    QDBusPendingCall ping = client.asyncCall(QDBusMessage::createMethodCall(
        QDBusConnection(panel_name_).baseService(), "/", "org.freedesktop.DBus.Peer", "Ping"));
    ping.waitForFinished();
    return !ping.isError();
  }

  // A method call from the test's own connection, answered while the event
  // loop runs.
  QDBusMessage Call(const QString& method, const QVariantList& args,
                    const QString& interface = kInterface) {
    QDBusMessage m = QDBusMessage::createMethodCall(kBusName, kObjectPath, interface, method);
    m.setArguments(args);
    QDBusPendingCall pending = Client().asyncCall(m, 5000);
    EXPECT_TRUE(PumpUntil([&] { return pending.isFinished(); })) << method.toStdString();
    return pending.reply();
  }

  // hvpanelctl on the test's bus, to its end.
  test::RunResult Ctl(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {HVPANELCTL_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    test::ChildProcess ctl(argv, {{"DBUS_SESSION_BUS_ADDRESS", bus_.address()},
                                  {"XDG_RUNTIME_DIR", runtime_.path()},
                                  {"QT_QPA_PLATFORM", std::nullopt}});
    const bool ended = PumpUntil([&] { return !ctl.Running(); });
    test::RunResult r;
    r.ended = ended;
    r.status = ctl.status();
    r.out = ctl.Stdout();
    r.err = ctl.Stderr();
    return r;
  }

  // The packets the module got since the last call.
  Packets TakePackets() {
    Packets out;
    for (const sim::TraceEvent& e : sim_.Trace())
      if (e.kind == sim::TraceEvent::kPacket) out.push_back(e.packet);
    sim_.ClearTrace();
    return out;
  }

  // A key as the window system delivers it, to the window.
  void Press(Qt::Key key) { QTest::keyClick(window_->windowHandle(), key); }
  QLineEdit* Field(ControlId id) { return qobject_cast<QLineEdit*>(window_->widget(id)); }

  // The state every comparison starts from, with the operator's hold ended.
  void Reset() {
    Panel::SourceScope source(panel(), {Actor::kOperator, "reset", {}});
    panel().sweep.SetValue(0);
    panel().align.SetValue(0);
    panel().keep_alives.SetValue(1);
    panel().OnNPulseSelected();
    panel().OnUpdate();
    TakePackets();
  }

  test::TempDir runtime_;
  test::PrivateBus bus_;
  xdesk::SimProcess sim_{HVMODULE_SIM_PATH, {4711, "npulse"}};
  DeviceSession session_{[this] { return sim_.socket_path(); }};
  VirtualClock clock_;
  MemorySettings settings_;
  std::unique_ptr<ui::PanelWindow> window_;
  std::unique_ptr<PanelService> service_;
  QString panel_name_, client_name_;
};

// Each hvpanelctl command sends the module byte for byte what its key or
// click at the window sends, from the same state.
TEST_F(ServiceTest, EachCommandWritesWhatItsKeyWrites) {
  StartService();
  struct Case {
    std::vector<std::string> ctl;
    std::function<void()> at_window;
    std::function<void()> before = [] {};
  };
  const Case cases[] = {
      {{"set", "main", "1500"},
       [&] {
         Field(ControlId::main_voltage)->setFocus();
         QTest::keyClicks(Field(ControlId::main_voltage), "1500");
         Press(Qt::Key_Return);
       }},
      {{"set", "threshold", "1.5"},
       [&] {
         Field(ControlId::threshold)->setFocus();
         Field(ControlId::threshold)->selectAll();
         QTest::keyClicks(Field(ControlId::threshold), "1.5");
         Press(Qt::Key_Return);
       }},
      {{"update"}, [&] { Press(Qt::Key_Return); }},
      {{"step", "main", "up"},
       [&] {
         Field(ControlId::main_voltage)->setFocus();
         Press(Qt::Key_Up);
       }},
      {{"step", "threshold", "pagedown"},
       [&] {
         Field(ControlId::threshold)->setFocus();
         Press(Qt::Key_PageDown);
       }},
      {{"stop"}, [&] { Press(Qt::Key_Escape); }},
      {{"restore"},
       [&] { Press(Qt::Key_F5); },
       [&] {
         Panel::SourceScope program(panel(), {Actor::kProgram, "prep", {}});
         panel().main_voltage.SetText("700V");
         panel().OnKeyDown(Key::kEscape);
         TakePackets();
       }},
      {{"sweep", "on"}, [&] { Press(Qt::Key_F2); }},
      {{"align", "on"}, [&] { Press(Qt::Key_F3); }},
      {{"keepalive", "off"},
       [&] {
         QTest::mouseClick(window_->widget(ControlId::keep_alives), Qt::LeftButton, {},
                           QPoint(5, 5));
       }},
  };
  for (const Case& c : cases) {
    const std::string name = c.ctl[0] + (c.ctl.size() > 1 ? " " + c.ctl[1] : "");
    Reset();
    c.before();
    c.at_window();
    const Packets typed = TakePackets();
    Reset();
    c.before();
    const test::RunResult r = Ctl(c.ctl);
    EXPECT_EQ(r.status, 0) << name << ": " << r.err;
    const Packets sent = TakePackets();
    EXPECT_FALSE(typed.empty()) << name;
    EXPECT_EQ(sent, typed) << name;
    if (c.ctl[0] == "set") {
      EXPECT_EQ(sent.size(), 12u);
      EXPECT_EQ(r.out, c.ctl[2] + "\n");
    }
  }
}

TEST_F(ServiceTest, ThePropertiesFollowTheKeyboardTheTimersAndThePoll) {
  StartService();
  ChangeRecorder seen;
  ASSERT_TRUE(Client().connect(kBusName, kObjectPath, "org.freedesktop.DBus.Properties",
                               "PropertiesChanged", &seen,
                               SLOT(Changed(QString, QVariantMap, QStringList))));
  test::ChildProcess watch({HVPANELCTL_PATH, "watch"},
                           {{"DBUS_SESSION_BUS_ADDRESS", bus_.address()}});
  // hvpanelctl follows the panel once its first line comes: until then,
  // change a text that no handler writes to the module.
  int primed = 0;
  TakePackets();
  ASSERT_TRUE(PumpUntil(
      [&] {
        panel().main_voltage.SetText(++primed % 2 ? "1356V" : "1355V");
        return !watch.Stdout().empty() || !watch.Running();
      },
      20s))
      << watch.Stderr();
  panel().main_voltage.SetText("1355V");
  ASSERT_TRUE(PumpUntil([&] { return seen.Last("MainVoltage") == "1355V"; }));
  EXPECT_TRUE(TakePackets().empty()) << "typing writes nothing";

  // A stepping key at the window.
  Field(ControlId::main_voltage)->setFocus();
  Press(Qt::Key_Up);
  ASSERT_TRUE(PumpUntil([&] { return seen.Last("MainVoltage") == "1365V"; }));
  EXPECT_EQ(Ints(seen.Last("Codes")).value(0), 2769);  // 1365 V
  // A Sweep tick: the first ends the design-time interval with 0 V.
  Press(Qt::Key_F2);
  ASSERT_TRUE(PumpUntil([&] { return seen.Last("Sweep") == true; }));
  clock_.Advance(100);
  ASSERT_TRUE(PumpUntil([&] { return seen.Last("MainVoltage") == "0V"; }));
  // The module goes: the seventh missed poll says "No USB".
  ASSERT_EQ(sim_.Control("unplug"), "ok");
  clock_.Advance(7 * 2000);
  ASSERT_TRUE(PumpUntil([&] { return seen.Last("SerialLabel") == "No USB"; }));
  EXPECT_EQ(seen.Last("ModuleAnswers"), false);
  EXPECT_EQ(seen.Last("Serial"), 0u);
  EXPECT_EQ(seen.Last("Sweep"), false) << "the poll stopped Sweep";
  // ESC at the window: the hold.
  Press(Qt::Key_Escape);
  ASSERT_TRUE(PumpUntil([&] { return seen.Last("OperatorHold") == true; }));
  // One signal per event: no change is announced twice in a row.
  for (size_t i = 1; i < seen.changes.size(); ++i)
    for (auto it = seen.changes[i].begin(); it != seen.changes[i].end(); ++it)
      EXPECT_FALSE(seen.changes[i - 1].value(it.key()) == it.value() &&
                   seen.changes[i - 1].contains(it.key()))
          << it.key().toStdString();
  // hvpanelctl watch printed the same changes as JSON lines.
  ASSERT_TRUE(PumpUntil([&] {
    return watch.Stdout().find("\"OperatorHold\":true") != std::string::npos;
  })) << watch.Stdout()
      << watch.Stderr();
  EXPECT_NE(watch.Stdout().find("\"MainVoltage\":\"1365V\""), std::string::npos) << watch.Stdout();
  EXPECT_NE(watch.Stdout().find("\"SerialLabel\":\"No USB\""), std::string::npos);
  // Reading: GetAll is the panel's state; the properties cannot be set.
  const QDBusMessage all = Call("GetAll", {QString(kInterface)}, "org.freedesktop.DBus.Properties");
  ASSERT_EQ(all.type(), QDBusMessage::ReplyMessage) << all.errorMessage().toStdString();
  QVariantMap map;
  all.arguments().at(0).value<QDBusArgument>() >> map;
  EXPECT_EQ(map.value("MainVoltage").toString(), "0V");
  EXPECT_EQ(map.value("Version").toString(), HVPANEL_VERSION);
  EXPECT_EQ(map.value("OperatorHold").toBool(), true);
  const QDBusMessage set = Call(
      "Set", {QString(kInterface), QString("MainVoltage"), QVariant::fromValue(QDBusVariant("5V"))},
      "org.freedesktop.DBus.Properties");
  EXPECT_EQ(set.errorName(), "org.freedesktop.DBus.Error.PropertyReadOnly");
}

// Refused input gets a named error, and the module gets nothing.
TEST_F(ServiceTest, BadInputGetsANamedErrorAndWritesNothing) {
  StartService();
  TakePackets();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* method;
    QVariantList args;
    const char* error;
  };
  const Case cases[] = {
      {"SetVoltage", {"main", std::nan("")}, error::kInvalidValue},
      {"SetVoltage", {"main", inf}, error::kInvalidValue},
      {"SetVoltage", {"main", -inf}, error::kInvalidValue},
      {"SetVoltage", {"main", 1e300}, error::kInvalidValue},
      {"SetVoltage", {"main", -5.0}, error::kInvalidValue},
      {"SetVoltage", {"grid", 100.0}, error::kUnknownName},
      {"SetVoltage", {"main", 1500}, error::kWrongType},  // an int32
      {"SetVoltage", {"main", "1500"}, error::kWrongType},
      {"SetVoltage", {"main"}, error::kWrongType},
      {"SetSweep", {"yes"}, error::kWrongType},
      {"Step", {"main", "sideways"}, error::kUnknownName},
      {"SelectProfile", {"classic"}, error::kUnknownName},
      {"Update", {true}, error::kWrongType},
      {"Explode", {}, "org.freedesktop.DBus.Error.UnknownMethod"},
  };
  for (const Case& c : cases) {
    const QDBusMessage reply = Call(c.method, c.args);
    EXPECT_EQ(reply.type(), QDBusMessage::ErrorMessage) << c.method;
    EXPECT_EQ(reply.errorName().toStdString(), c.error) << c.method;
    EXPECT_FALSE(reply.errorMessage().isEmpty());
  }
  EXPECT_TRUE(TakePackets().empty());
  // hvpanelctl says it in one line, with the status for refused input.
  const test::RunResult r = Ctl({"set", "main", "-inf"});
  EXPECT_EQ(r.status, 256 * 1) << r.err;
  EXPECT_EQ(r.err, "hvpanelctl: the voltage is not a finite number\n");
  EXPECT_TRUE(TakePackets().empty());
}

// The element tree of an interface, without comments and blanks, for
// comparing the introspection with the file.
std::string Canonical(const QString& xml, const QString& interface) {
  QXmlStreamReader r(xml);
  std::string out;
  bool inside = false;
  while (!r.atEnd()) {
    r.readNext();
    if (r.isStartElement() && r.name() == u"interface" && r.attributes().value("name") == interface)
      inside = true;
    if (!inside) continue;
    if (r.isStartElement()) {
      out += "<" + r.name().toString().toStdString();
      for (const QXmlStreamAttribute& a : r.attributes())
        out += " " + a.name().toString().toStdString() + "=" + a.value().toString().toStdString();
      out += ">";
    }
    if (r.isEndElement()) {
      out += "</" + r.name().toString().toStdString() + ">";
      if (r.name() == u"interface") inside = false;
    }
  }
  return out;
}

TEST_F(ServiceTest, IntrospectionIsTheInterfaceFile) {
  StartService();
  const QDBusMessage reply = Call("Introspect", {}, "org.freedesktop.DBus.Introspectable");
  ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage);
  const QString live = reply.arguments().at(0).toString();
  const QString file = Q(test::ReadFile(HV_INTERFACE_FILE));
  const std::string want = Canonical(file, kInterface);
  EXPECT_NE(want.find("<method name=SetVoltage>"), std::string::npos) << want;
  EXPECT_EQ(Canonical(live, kInterface), want);
  EXPECT_NE(live.indexOf("org.freedesktop.DBus.Properties"), -1);
  // gdbus, as a script writer would call it.
  test::ChildProcess gdbus(
      {"gdbus", "call", "--session", "--dest", kBusName, "--object-path", kObjectPath, "--method",
       "org.hvpanel.Panel1.SetVoltage", "main", "3000"},
      {{"DBUS_SESSION_BUS_ADDRESS", bus_.address()}});
  ASSERT_TRUE(PumpUntil([&] { return !gdbus.Running(); }));
  EXPECT_EQ(gdbus.Stdout(), "(2019.0,)\n") << gdbus.Stderr();
}

TEST_F(ServiceTest, TheWindowSaysWhichProgramDrivesItUntilItLeavesOrGoesQuiet) {
  StartService(60s);
  QLabel* sign = window_->driver_sign();
  ASSERT_NE(sign, nullptr);
  std::map<QWidget*, QRect> before;
  for (QWidget* w : window_->findChildren<QWidget*>()) before[w] = w->geometry();
  EXPECT_TRUE(sign->isHidden());
  EXPECT_TRUE(Ctl({"status"}).ExitedWith(0));
  EXPECT_TRUE(sign->isHidden()) << "reading is not driving";
  // hvpanelctl sets and leaves the bus: the sign shows while it acts, and
  // goes when it has left, long before the quiet time.
  bool shown = false;
  QString described;
  QMetaObject::Connection c =
      QObject::connect(service_.get(), &PanelService::DriverChanged, [&](const QString& who) {
        if (!who.isEmpty()) {
          shown = sign->isVisible();
          described = QAccessible::queryAccessibleInterface(sign)->text(QAccessible::Description);
        }
      });
  EXPECT_TRUE(Ctl({"set", "main", "100"}).ExitedWith(0));
  EXPECT_TRUE(shown);
  EXPECT_TRUE(described.startsWith("A program drives the panel: hvpanelctl (pid "))
      << described.toStdString();
  EXPECT_EQ(QAccessible::queryAccessibleInterface(sign)->text(QAccessible::Name), "Remote control");
  EXPECT_TRUE(PumpUntil([&] { return sign->isHidden(); }, 5s));
  QObject::disconnect(c);
  for (const auto& [w, g] : before) EXPECT_EQ(w->geometry(), g) << w->objectName().toStdString();
  // A client that stays on the bus: the sign goes after the quiet time.
  service_.reset();
  StartService(300ms);
  ASSERT_EQ(Call("Update", {}).type(), QDBusMessage::ReplyMessage);
  EXPECT_FALSE(window_->driver_sign()->isHidden());
  EXPECT_TRUE(PumpUntil([&] { return window_->driver_sign()->isHidden(); }, 5s));
}

// The README's Python example, as a script writer copies it, with Debian's
// python3-dbus.
TEST_F(ServiceTest, TheReadmesPythonExampleRuns) {
  StartService();
  const std::string readme = test::ReadFile(HVPANEL_SOURCE_DIR "/README.md");
  const size_t section = readme.find("\n### Python\n");
  ASSERT_NE(section, std::string::npos);
  const size_t from = readme.find("```python\n", section) + 10;
  const std::string code = readme.substr(from, readme.find("\n```", from) - from);
  test::ChildProcess python({"/usr/bin/python3", "-c", code},
                            {{"DBUS_SESSION_BUS_ADDRESS", bus_.address()}});
  ASSERT_TRUE(PumpUntil([&] { return !python.Running(); }, 30s));
  EXPECT_TRUE(python.ExitedWith(0)) << python.Stderr();
  EXPECT_EQ(python.Stdout(),
            "main at 500 V, code 1014\nmain at 1000 V, code 2028\nmain at 1500 V, code 3042\n");
  EXPECT_EQ(panel().main_voltage.Text(), "0V") << "it ends with the emergency stop";
}

// A client that floods the panel with calls and leaves without waiting for
// the answers: the panel goes on polling and ESC still stops.
TEST_F(ServiceTest, AClientThatFloodsAndLeavesMidCallLeavesThePanelWorking) {
  StartService();
  {
    QDBusConnection flood = QDBusConnection::connectToBus(Q(bus_.address()), "flood");
    for (int i = 0; i < 300; ++i) {
      QDBusMessage m =
          QDBusMessage::createMethodCall(kBusName, kObjectPath, kInterface, "SetVoltage");
      m << QString("main") << double(100 + i);
      flood.asyncCall(m);
    }
    QDBusConnection::disconnectFromBus("flood");
  }
  // Some calls ran, the rest went with the client; the panel is still there.
  ASSERT_TRUE(PumpUntil([&] { return Ctl({"status"}).ExitedWith(0); }));
  TakePackets();
  clock_.Advance(2000);
  const Packets poll = TakePackets();
  ASSERT_EQ(poll.size(), 1u) << "the presence poll still runs";
  EXPECT_EQ(poll[0][2], kReadCmd);
  Press(Qt::Key_Escape);
  EXPECT_EQ(sim_.Control("codes").substr(0, 7), "0 3902 ");
  EXPECT_TRUE(panel().operator_hold());
}

// A program that sends faster than the panel runs its calls builds a
// backlog; a key the operator presses meanwhile comes before the backlog,
// not after it: ESC stops the panel, and the calls still waiting are
// refused for the operator's hold instead of raising the voltage again.
TEST_F(ServiceTest, TheOperatorsKeyComesBeforeAProgramsBacklog) {
  StartService();
  Reset();
  QDBusConnection client = Client();
  // The program's connection first, so that the backlog is its calls alone.
  ASSERT_EQ(Call("Update", {}).type(), QDBusMessage::ReplyMessage);
  constexpr int kCalls = 50;
  std::vector<QDBusPendingCall> calls;
  for (int i = 0; i < kCalls; ++i) calls.push_back(SetMain(client, 1000 + i));
  ASSERT_TRUE(HandedOver(client));
  // ESC as the window system delivers it: queued behind what has come.
  for (QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease})
    QCoreApplication::postEvent(window_->windowHandle(),
                                new QKeyEvent(type, Qt::Key_Escape, Qt::NoModifier));
  ASSERT_TRUE(AllAnswered(calls));
  int ran = 0, held = 0;
  for (const QDBusPendingCall& c : calls) {
    if (!c.isError()) ++ran;
    if (c.isError() && c.error().name() == error::kOperatorHold) ++held;
  }
  EXPECT_LE(ran, 1) << "calls that ran before the operator's ESC";
  EXPECT_EQ(ran + held, kCalls);
  EXPECT_TRUE(panel().operator_hold());
  EXPECT_EQ(panel().main_voltage.Text(), "0V");
  EXPECT_EQ(sim_.Control("codes").substr(0, 7), "0 3902 ");
}

// Programs take turns: a call of a second program runs right after the
// call under way, not behind the first program's backlog.
TEST_F(ServiceTest, AnotherProgramsCallDoesNotWaitBehindABacklog) {
  StartService();
  Reset();
  QDBusConnection client = Client();
  QDBusConnection other = QDBusConnection::connectToBus(Q(bus_.address()), "other");
  std::vector<QDBusPendingCall> calls;
  for (int i = 0; i < 50; ++i) calls.push_back(SetMain(client, 1000 + i));
  QDBusMessage read = QDBusMessage::createMethodCall(kBusName, kObjectPath,
                                                     "org.freedesktop.DBus.Properties", "Get");
  read << QString(kInterface) << QString("MainVoltage");
  QDBusPendingCall seen = other.asyncCall(read, 20000);
  ASSERT_TRUE(HandedOver(client));
  ASSERT_TRUE(HandedOver(other));
  ASSERT_TRUE(AllAnswered({seen}));
  ASSERT_FALSE(seen.isError()) << seen.error().message().toStdString();
  // The read came before the backlog, or after the call under way (and at
  // most one more, that began before it was handed over), not after all.
  const QString shown = seen.reply().arguments().at(0).value<QDBusVariant>().variant().toString();
  EXPECT_TRUE(shown == "1355V" || shown == "1000V" || shown == "1001V") << shown.toStdString();
  ASSERT_TRUE(AllAnswered(calls));
  EXPECT_EQ(panel().main_voltage.Text(), "1049V") << "the backlog ran in its order";
  QDBusConnection::disconnectFromBus("other");
}

// Calls sent faster than they run, all handed to the panel's thread before
// it runs one: those beyond the waiting limit are refused as busy at once,
// and the rest run in the order they came.
TEST_F(ServiceTest, CallsBeyondTheWaitingLimitAreRefusedAsBusy) {
  PanelService::Options options;
  options.max_waiting = 10;
  StartService(options);
  Reset();
  QDBusConnection client = Client();
  ASSERT_EQ(Call("Update", {}).type(), QDBusMessage::ReplyMessage);
  constexpr int kCalls = 30;
  std::vector<QDBusPendingCall> calls;
  for (int i = 0; i < kCalls; ++i) calls.push_back(SetMain(client, 1000 + i));
  ASSERT_TRUE(HandedOver(client));
  ASSERT_TRUE(AllAnswered(calls));
  int ran = 0, busy = 0, last_ran = -1;
  for (size_t i = 0; i < calls.size(); ++i) {
    if (!calls[i].isError()) {
      ++ran;
      last_ran = static_cast<int>(i);
    } else if (calls[i].error().name() == error::kBusy) {
      ++busy;
    }
  }
  EXPECT_EQ(ran + busy, kCalls);
  EXPECT_GE(busy, kCalls - 10 - 1) << "at most the limit waits (one more may have run)";
  EXPECT_EQ(panel().main_voltage.Text(), VoltageText(1000 + last_ran));
}

// A program's calls queued beyond its share of the panel's time wait; its
// emergency stop does not: it runs at once, and the calls still waiting
// are cancelled rather than raising the voltage after the stop.
TEST_F(ServiceTest, AProgramsStopRunsAheadAndCancelsWhatWaits) {
  PanelService::Options options;
  options.burst = 1us;
  options.share = 1e-9;  // after one call, those queued behind it wait for minutes
  StartService(options);
  Reset();
  QDBusConnection client = Client();
  QDBusPendingCall first = SetMain(client, 1000);
  std::vector<QDBusPendingCall> queued = {SetMain(client, 1500), SetMain(client, 1800)};
  ASSERT_TRUE(HandedOver(client));
  ASSERT_TRUE(PumpUntil([&] { return first.isFinished(); }));
  ASSERT_FALSE(first.isError()) << first.error().message().toStdString();
  EXPECT_EQ(sim_.Control("codes").substr(0, 5), "2028 ");
  for (const QDBusPendingCall& c : queued)
    EXPECT_FALSE(c.isFinished()) << "the calls queued behind wait for the program's share";
  QDBusPendingCall stop = client.asyncCall(
      QDBusMessage::createMethodCall(kBusName, kObjectPath, kInterface, "EmergencyStop"), 20000);
  ASSERT_TRUE(AllAnswered({stop, queued[0], queued[1]}));
  EXPECT_FALSE(stop.isError()) << stop.error().message().toStdString();
  for (const QDBusPendingCall& c : queued) {
    ASSERT_TRUE(c.isError());
    EXPECT_EQ(c.error().name(), error::kCancelled);
  }
  EXPECT_EQ(panel().main_voltage.Text(), "0V");
  EXPECT_EQ(sim_.Control("codes").substr(0, 7), "0 3902 ");
  EXPECT_FALSE(panel().operator_hold()) << "a program's stop does not hold the panel";
}

}  // namespace
}  // namespace hv::automation

#include "service_test.moc"
