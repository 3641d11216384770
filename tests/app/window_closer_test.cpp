// The window closed by a signal or by the application's quit, in this
// process: the unload handler runs once, a modal box does not keep the
// program alive, and the module hears nothing.
#include <gtest/gtest.h>
#include <signal.h>
#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <QTimer>

#include <filesystem>
#include <optional>

#include "app/stores.h"
#include "app/window_closer.h"
#include "device/protocol/register_protocol.h"
#include "tests/support/temp_env.h"
#include "ui/panel_window.h"
#include "ui/qt_timers.h"
#include "xdesk/sim_process.h"

namespace hv {
namespace {

// Counts the close events that reach the window: each one runs OnUnload.
class CloseCounter : public QObject {
 public:
  int closes = 0;
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Close) ++closes;
    return false;
  }
};

class WindowCloserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sim_.ok());
    ::setenv("XDG_RUNTIME_DIR", runtime_.path().c_str(), 1);
    std::filesystem::remove(settings_.user_file());  // no position stored yet
    counter_.closes = 0;
    window_.emplace(session_, timers_, store_);
    ASSERT_TRUE(window_->panel().OnLoad());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&*window_));
    window_->move(96, 48);
    QApplication::processEvents();
    window_->installEventFilter(&counter_);
    closer_.emplace(*window_, signals_);
    sim_.ClearTrace();
  }
  void TearDown() override {
    closer_.reset();
    window_.reset();
    QApplication::processEvents();
  }
  std::string Stored(const char* name) {
    std::string v;
    if (!store_.Read(name, v)) return "-";
    return v;
  }
  void ExpectPositionSaved() {
    EXPECT_EQ(Stored("Top"), std::to_string(static_cast<int>(window_->Twips(48))));
    EXPECT_EQ(Stored("Left"), std::to_string(static_cast<int>(window_->Twips(96))));
  }
  // Packets that write a channel. (The poll's serial-number reads may come
  // on while the closed window lives on in this process.)
  int Writes() {
    int n = 0;
    for (const sim::TraceEvent& e : sim_.Trace())
      n += e.kind == sim::TraceEvent::kLatch ||
           (e.kind == sim::TraceEvent::kPacket && e.packet.size() > 2 && e.packet[2] == kWriteCmd);
    return n;
  }
  // Lets queued events (a signal's byte in the pipe) be handled.
  static void Settle() { QTest::qWait(200); }

  test::SettingsEnv settings_;
  app::UserSettings store_;
  test::TempDir runtime_;
  xdesk::SimProcess sim_{HVMODULE_SIM_PATH, {4711, "npulse"}};
  DeviceSession session_{[this] { return sim_.socket_path(); }};
  ui::QtTimerFactory timers_;
  std::optional<ui::PanelWindow> window_;
  CloseCounter counter_;
  app::CloseSignals signals_;
  std::optional<app::WindowCloser> closer_;
};

TEST_F(WindowCloserTest, EachSignalClosesTheWindowOnceAndSavesThePosition) {
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(sig));
    if (!window_->isVisible()) {  // the window closed by the previous signal
      TearDown();
      SetUp();
    }
    ::raise(sig);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !window_->isVisible(); }, 5000));
    ::raise(sig);  // a second signal finds the window closed
    Settle();
    EXPECT_EQ(counter_.closes, 1);
    ExpectPositionSaved();
    EXPECT_EQ(Writes(), 0) << "the module was written at close";
  }
}

TEST_F(WindowCloserTest, ASignalWhileTheHelpBoxIsOpenTakesTheBoxDownWithoutAnsweringIt) {
  // Fails the test rather than hang it if the box stays.
  QTimer guard;
  guard.setSingleShot(true);
  QObject::connect(&guard, &QTimer::timeout, [] {
    if (QWidget* box = QApplication::activeModalWidget()) box->close();
  });
  guard.start(5000);
  QTimer::singleShot(300, [] { ::raise(SIGTERM); });
  QLineEdit* main_voltage = qobject_cast<QLineEdit*>(window_->widget(ControlId::main_voltage));
  QTest::keyClick(window_->windowHandle(), Qt::Key_F1);  // returns when the box has gone
  EXPECT_TRUE(guard.isActive()) << "the box was still open after the signal";
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  EXPECT_FALSE(window_->isVisible());
  Settle();
  EXPECT_EQ(counter_.closes, 1);
  ExpectPositionSaved();
  EXPECT_EQ(main_voltage->text(), "1355V") << "the box's dismissal ran a key's handling";
  EXPECT_EQ(Writes(), 0) << "the module was written at close";
}

TEST_F(WindowCloserTest, AQuitClosesTheWindowOnce) {
  struct Case {
    const char* name;
    void (*quit)();
  };
  const Case cases[] = {
      // What the session manager's "die" does (Qt closes the windows itself).
      {"QEvent::Quit",
       [] {
         QEvent quit(QEvent::Quit);
         QCoreApplication::sendEvent(qApp, &quit);
       }},
      // A quit that closes no window.
      {"QCoreApplication::exit", [] { QCoreApplication::exit(0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!window_->isVisible()) {
      TearDown();
      SetUp();
    }
    QTimer::singleShot(100, c.quit);
    EXPECT_EQ(QApplication::exec(), 0);
    EXPECT_FALSE(window_->isVisible());
    EXPECT_EQ(counter_.closes, 1);
    ExpectPositionSaved();
  }
}

TEST_F(WindowCloserTest, AWindowTheUserClosedIsNotClosedAgain) {
  window_->close();
  EXPECT_EQ(counter_.closes, 1);
  ::raise(SIGTERM);
  Settle();
  QTimer::singleShot(50, [] { QCoreApplication::exit(0); });
  QApplication::exec();
  EXPECT_EQ(counter_.closes, 1);
  ExpectPositionSaved();
}

}  // namespace
}  // namespace hv
