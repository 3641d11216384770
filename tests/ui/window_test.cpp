// The real window on Qt's offscreen platform, driven with QTest key and
// mouse events, against hvmodule-sim.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <thread>

#include "app/stores.h"
#include "base/unique_fd.h"
#include "tests/support/temp_env.h"
#include "ui/panel_window.h"
#include "ui/qt_timers.h"
#include "ui/text_fit.h"
#include "xdesk/child.h"
#include "xdesk/module_watch.h"
#include "xdesk/panel_home.h"
#include "xdesk/sim_process.h"

namespace hv {
namespace {

using ui::PanelWindow;

class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(sim_.ok()); }
  void TearDown() override {
    window_.reset();
    QApplication::processEvents();
  }
  void StoreSetting(const char* name, const std::string& value) {
    ASSERT_TRUE(store_.Write(name, value));
  }
  // Builds the window and runs OnLoad, as main does.
  PanelWindow& Start(std::function<void(PanelWindow&)> before_load = nullptr) {
    window_ = std::make_unique<PanelWindow>(session_, timers_, store_);
    if (before_load) before_load(*window_);
    EXPECT_TRUE(window_->panel().OnLoad());
    window_->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
    EXPECT_TRUE(QTest::qWaitForWindowActive(window_.get()));
    return *window_;
  }
  template <typename T>
  T* W(ControlId id) {
    return qobject_cast<T*>(window_->widget(id));
  }
  QLineEdit* MainVoltage() { return W<QLineEdit>(ControlId::main_voltage); }
  // A key pressed as the window system delivers it: to the window, which
  // hands it to the control with the focus.
  void Press(Qt::Key key, Qt::KeyboardModifiers modifiers = {}) {
    QTest::keyClick(window_->windowHandle(), key, modifiers);
  }
  std::string Codes() { return sim_.Control("codes"); }

  // The real settings store, in a folder of the test's own.
  test::SettingsEnv settings_;
  app::UserSettings store_;
  test::TempDir runtime_;
  ScopedEnv runtime_env_{"XDG_RUNTIME_DIR", runtime_.path()};
  xdesk::SimProcess sim_{HVMODULE_SIM_PATH, {4711, "npulse"}};
  DeviceSession session_{[this] { return sim_.socket_path(); }};
  ui::QtTimerFactory timers_;
  std::unique_ptr<PanelWindow> window_;
};

TEST_F(WindowTest, TheWindowOpensWithTheFocusInTheFirstControlOfTheTabOrder) {
  struct Case {
    const char* module_type;
    const char* keep_visible;
    ControlId focus;
  };
  const Case cases[] = {
      {"n-Pulse", "0", ControlId::main_voltage},
      {"Piezo", "0", ControlId::main_voltage},
      // Checking "Always visible" at start-up moves the focus to Update.
      {"n-Pulse", "1", ControlId::update_button},
  };
  for (const Case& c : cases) {
    StoreSetting("Module Type", c.module_type);
    StoreSetting("Keep Visible", c.keep_visible);
    Start();
    EXPECT_EQ(QApplication::focusWidget(), W<QWidget>(c.focus))
        << c.module_type << " " << c.keep_visible;
    if (c.focus == ControlId::main_voltage) {
      EXPECT_EQ(MainVoltage()->selectedText(), MainVoltage()->text()) << "typing replaces it";
    }
    window_.reset();
  }
}

TEST_F(WindowTest, EnterInTheMainFieldRunsAnUpdate) {
  PanelWindow& w = Start();
  QLineEdit* main_voltage = MainVoltage();
  // Typed at once after the start: the field has the focus, its text selected.
  QTest::keyClicks(QApplication::focusWidget(), "1500");
  EXPECT_EQ(w.panel().main_voltage.Text(), "1500");  // typed text is the panel's text at once
  Press(Qt::Key_Return);
  EXPECT_EQ(main_voltage->text(), "1500V");
  EXPECT_EQ(Codes(), "3042 1579 3276 1");
  // Up steps the field and writes at once.
  Press(Qt::Key_Up);
  EXPECT_EQ(main_voltage->text(), "1510V");
  EXPECT_EQ(w.panel().held_setpoint, "1510V");
  EXPECT_EQ(Codes(), "3063 1579 3276 1");
}

TEST_F(WindowTest, EscFromATextBoxStopsBothSuppliesAndKeepsTheWindow) {
  PanelWindow& w = Start();
  QLineEdit* main_voltage = MainVoltage();
  main_voltage->setFocus();
  Press(Qt::Key_Escape);
  EXPECT_EQ(main_voltage->text(), "0V");
  EXPECT_EQ(W<QLineEdit>(ControlId::driver_voltage)->text(), "10V");
  EXPECT_EQ(Codes(), "0 3902 3276 1");
  EXPECT_TRUE(w.isVisible());
  EXPECT_TRUE(w.panel().esc_snapshot.valid);
  // F5 from the Update button restores.
  W<QPushButton>(ControlId::update_button)->setFocus();
  Press(Qt::Key_F5);
  EXPECT_EQ(main_voltage->text(), "1355V");
  EXPECT_EQ(Codes(), "2748 1579 3276 1");
}

TEST_F(WindowTest, FocusLeavingAFieldValidatesIt) {
  PanelWindow& w = Start();
  QLineEdit* main_voltage = MainVoltage();
  main_voltage->setFocus();
  main_voltage->selectAll();
  QTest::keyClicks(main_voltage, "2500");
  Press(Qt::Key_Tab);
  EXPECT_EQ(main_voltage->text(), "2019V");
  EXPECT_NE(QApplication::focusWidget(), main_voltage);
  EXPECT_EQ(Codes(), "0 0 0 0") << "validation alone writes nothing";
  (void)w;
}

TEST_F(WindowTest, TabOrderSkipsDisabledControlsAndWraps) {
  Start();
  // The first poll found the module: both sequence boxes are enabled.
  ASSERT_TRUE(W<QCheckBox>(ControlId::sweep)->isEnabled());
  MainVoltage()->setFocus();
  std::vector<std::string> seen;
  for (int i = 0; i < 9; ++i) {
    seen.push_back(QApplication::focusWidget()->objectName().toStdString());
    Press(Qt::Key_Tab);
  }
  const std::vector<std::string> want = {"main_voltage",  "threshold",      "update_button",
                                         "npulse_option", "always_visible", "align",
                                         "sweep",         "keep_alives",    "main_voltage"};
  EXPECT_EQ(seen, want);
}

TEST_F(WindowTest, AccessKeysAndSpaceToggleBoxes) {
  PanelWindow& w = Start();
  MainVoltage()->setFocus();
  Press(Qt::Key_S, Qt::AltModifier);
  // An access key clicks its box the way a mouse would, press then release.
  EXPECT_TRUE(QTest::qWaitFor([&] { return w.panel().sweep.Value() == 1; }, 2000));
  EXPECT_FALSE(W<QCheckBox>(ControlId::align)->isEnabled());
  Press(Qt::Key_F2);  // F2 stops it again
  EXPECT_EQ(w.panel().sweep.Value(), 0);
  EXPECT_FALSE(W<QCheckBox>(ControlId::sweep)->isChecked());
  QCheckBox* alives = W<QCheckBox>(ControlId::keep_alives);
  alives->setFocus();
  Press(Qt::Key_Space);
  EXPECT_EQ(w.panel().keep_alives.Value(), 0);
  EXPECT_EQ(Codes(), "0 1579 3276 0");  // the stop left 0 V
}

TEST_F(WindowTest, BothProfilesShowTheirControlsAndCaptions) {
  for (const char* profile : {"n-Pulse", "Piezo"}) {
    StoreSetting("Module Type", profile);
    PanelWindow& w = Start();
    const bool piezo = std::string(profile) == "Piezo";
    EXPECT_EQ(w.windowTitle().toStdString(), piezo ? "FP Piezo Driver" : "n-Pulse Selector");
    EXPECT_EQ(W<QGroupBox>(ControlId::main_frame)->title().toStdString(),
              piezo ? "Fine" : "High Voltage");
    EXPECT_EQ(W<QGroupBox>(ControlId::driver_frame)->title().toStdString(),
              piezo ? "Coarse" : "Driver Supply");
    EXPECT_EQ(W<QGroupBox>(ControlId::threshold_frame)->isVisible(), !piezo);
    EXPECT_EQ(W<QLineEdit>(ControlId::threshold)->isVisible(), !piezo);
    EXPECT_EQ(W<QGroupBox>(ControlId::setup_frame)->isVisible(), !piezo);
    EXPECT_EQ(W<QCheckBox>(ControlId::sweep)->isVisible(), !piezo);
    EXPECT_EQ(W<QCheckBox>(ControlId::keep_alives)->isVisible(), !piezo);
    EXPECT_TRUE(W<QCheckBox>(ControlId::always_visible)->isVisible());
    EXPECT_TRUE(W<QPushButton>(ControlId::update_button)->isVisible());
    EXPECT_EQ(W<QRadioButton>(ControlId::piezo_option)->isChecked(), piezo);
    EXPECT_FALSE(W<QRadioButton>(ControlId::piezo_option)->isEnabled());
    EXPECT_EQ(W<QLabel>(ControlId::version_label)->text().toStdString(), "Rev:" HVPANEL_VERSION);
    EXPECT_EQ(W<QLabel>(ControlId::serial_label)->text().toStdString(), "S/N: 4711");
    EXPECT_EQ(W<QLineEdit>(ControlId::threshold)->toolTip().toStdString(), "0V to 2.5V");
    EXPECT_EQ(MainVoltage()->toolTip().toStdString(), piezo ? "0V to 10.053V" : "0V to 2019V");
    EXPECT_EQ(MainVoltage()->text().toStdString(), piezo ? "0V" : "1355V");
    // Nothing moves into the space of hidden frames.
    EXPECT_EQ(W<QGroupBox>(ControlId::driver_frame)->x(), w.Px(1450));
    window_.reset();
  }
}

TEST_F(WindowTest, NoCaptionOrTextIsClipped) {
  for (const char* profile : {"n-Pulse", "Piezo"}) {
    StoreSetting("Module Type", profile);
    PanelWindow& w = Start();
#define HV_CONTROL_ID(member, ...) ControlId::member,
    for (ControlId id : {HV_PANEL_CONTROLS(HV_CONTROL_ID)}) {
#undef HV_CONTROL_ID
      QWidget* widget = w.widget(id);
      if (!widget->isVisible()) continue;
      const std::string name = ControlName(id);
      if (auto* box = qobject_cast<QCheckBox*>(widget)) {
        EXPECT_LE(ui::CaptionWidth(box->text(), box->font()), ui::CheckBoxTextWidth(box)) << name;
      } else if (auto* opt = qobject_cast<QRadioButton*>(widget)) {
        const int room = opt->width() -
                         opt->style()->pixelMetric(QStyle::PM_ExclusiveIndicatorWidth) -
                         opt->style()->pixelMetric(QStyle::PM_RadioButtonLabelSpacing);
        EXPECT_LE(ui::CaptionWidth(opt->text(), opt->font()), room) << name;
      } else if (auto* frame = qobject_cast<QGroupBox*>(widget)) {
        EXPECT_LE(ui::CaptionWidth(frame->title(), frame->font()), frame->width()) << name;
      } else if (auto* button = qobject_cast<QPushButton*>(widget)) {
        EXPECT_LE(ui::CaptionWidth(button->text(), button->font()) + 4, button->width()) << name;
      } else if (auto* label = qobject_cast<QLabel*>(widget)) {
        EXPECT_LE(ui::CaptionWidth(label->text(), label->font()), label->width()) << name;
      } else if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
        EXPECT_LE(ui::CaptionWidth(edit->text(), edit->font()) + 6, edit->width()) << name;
      }
    }
    // The longest texts the panel writes fit as well.
    w.panel().serial_label.SetCaption("Looking for USB...");
    QLabel* serial = W<QLabel>(ControlId::serial_label);
    EXPECT_LE(ui::CaptionWidth(serial->text(), serial->font()), serial->width());
    EXPECT_LE(serial->x() + serial->width(), w.width());
    window_.reset();
  }
}

TEST_F(WindowTest, TheWindowHasAFixedSizeAndNoMinimizeOrMaximize) {
  PanelWindow& w = Start();
  EXPECT_EQ(w.minimumSize(), w.maximumSize());
  EXPECT_EQ(w.width(), w.Px(4185));
  EXPECT_EQ(w.height(), w.Px(2805));
  EXPECT_FALSE(w.windowFlags() & Qt::WindowMinimizeButtonHint);
  EXPECT_FALSE(w.windowFlags() & Qt::WindowMaximizeButtonHint);
  EXPECT_TRUE(w.windowFlags() & Qt::WindowCloseButtonHint);
  EXPECT_FALSE(w.windowIcon().isNull());
}

TEST_F(WindowTest, StoredPositionsAppliedOrIgnored) {
  // Twips of the screen and of the window as OnLoad sees them.
  double screen_h = 0, win_h = 0;
  {
    PanelWindow& w = Start();
    screen_h = w.ScreenHeight();
    win_h = w.Window().height;
    window_.reset();
  }
  const double room = screen_h - win_h;
  struct Case {
    std::string top;
    bool applied;
  };
  const Case cases[] = {
      {"0", true},
      {"-15", false},
      {std::to_string(static_cast<long long>(room)), false},  // equal: strict comparison
      {std::to_string(static_cast<long long>(room) - 15), true},
      {"abc", true},    // no number: the top edge of the screen
      {"1e39", false},  // beyond single precision
  };
  for (const Case& c : cases) {
    StoreSetting("Top", c.top);
    PanelWindow& w = Start([](PanelWindow& win) { win.move(30, 45); });
    const double top = w.Window().top;
    if (c.applied) {
      EXPECT_NEAR(top, std::strtod(c.top.c_str(), nullptr), 15) << c.top;
    } else {
      EXPECT_NEAR(top, w.Twips(45), 1) << c.top;
    }
    window_.reset();
  }
}

TEST_F(WindowTest, CloseWritesOnlyThePosition) {
  PanelWindow& w = Start();
  w.move(96, 48);
  QApplication::processEvents();
  const std::string before = test::ReadFile(settings_.user_file());
  EXPECT_EQ(before.find("\"Top\""), std::string::npos);
  w.close();
  std::string top, left, visible;
  EXPECT_TRUE(store_.Read("Top", top));
  EXPECT_TRUE(store_.Read("Left", left));
  EXPECT_EQ(top, std::to_string(static_cast<int>(w.Twips(48))));
  EXPECT_EQ(left, std::to_string(static_cast<int>(w.Twips(96))));
  EXPECT_FALSE(store_.Read("Keep Visible", visible));
  EXPECT_EQ(test::ReadFile(settings_.user_file()),
            "REGEDIT4\n\n[HKEY_CURRENT_USER\\SOFTWARE\\Tarvik\\n-Pulse&Piezo]\n"
            "\"Module Type\"=\"n-Pulse\"\n\"Top\"=\"" +
                top + "\"\n\"Left\"=\"" + left + "\"\n");
}

// Another writer holds the store's lock and never lets go: the start-up's
// two writes, and the close's two, give up after one second in all.
TEST_F(WindowTest, AHeldStoreLockHoldsEachHandlerUpForOneSecondAtMost) {
  StoreSetting("Keep Visible", "1");
  const std::string before = test::ReadFile(settings_.user_file());
  UniqueFd held(::open((settings_.user_file() + ".lock").c_str(), O_RDWR | O_CLOEXEC));
  ASSERT_TRUE(held);
  ASSERT_EQ(::flock(held.get(), LOCK_EX), 0);
  using Clock = std::chrono::steady_clock;
  // Generous bounds: one second per handler, not one per write.
  auto start = Clock::now();
  PanelWindow& w = Start();
  auto took = Clock::now() - start;
  EXPECT_GE(took, std::chrono::milliseconds(1000));
  EXPECT_LT(took, std::chrono::milliseconds(1800));
  start = Clock::now();
  w.panel().OnUnload();
  took = Clock::now() - start;
  EXPECT_GE(took, std::chrono::milliseconds(1000));
  EXPECT_LT(took, std::chrono::milliseconds(1800));
  EXPECT_EQ(test::ReadFile(settings_.user_file()), before);
}

TEST_F(WindowTest, AlwaysVisibleKeepsTheWindowAboveAndIsStoredAtOnce) {
  StoreSetting("Keep Visible", "1abc");
  PanelWindow& w = Start();
  EXPECT_TRUE(W<QCheckBox>(ControlId::always_visible)->isChecked());
  EXPECT_TRUE(w.windowFlags() & Qt::WindowStaysOnTopHint);
  std::string v;
  store_.Read("Keep Visible", v);
  EXPECT_EQ(v, "1");
  // Unchecked: the same native window, place and focus; only the stacking
  // changes, and the focus goes to Update.
  const WId native = w.winId();
  QWindow* handle = w.windowHandle();
  const QRect frame = w.frameGeometry();
  QCheckBox* on_top = W<QCheckBox>(ControlId::always_visible);
  QTest::mouseClick(on_top, Qt::LeftButton, {}, QPoint(5, on_top->height() / 2));
  EXPECT_FALSE(w.windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_FALSE(w.windowHandle()->flags() & Qt::WindowStaysOnTopHint);
  EXPECT_EQ(w.winId(), native);
  EXPECT_EQ(w.windowHandle(), handle);
  EXPECT_EQ(w.frameGeometry(), frame);
  EXPECT_TRUE(w.isVisible());
  store_.Read("Keep Visible", v);
  EXPECT_EQ(v, "0");
  EXPECT_EQ(QApplication::focusWidget(), W<QPushButton>(ControlId::update_button));
  // Keys still reach the panel: stepping from the main field after a click.
  QTest::mouseClick(MainVoltage(), Qt::LeftButton);
  Press(Qt::Key_Up);
  EXPECT_EQ(MainVoltage()->text(), "1365V");
}

// Opens the help box with F1 and, once it is up, reads it and closes it
// with the given key (or a click on OK when key is 0).
struct HelpSeen {
  std::string title, text;
  bool poll_ran = true;
  int width = 0;
};
HelpSeen PressF1AndClose(PanelWindow& w, int key) {
  HelpSeen seen;
  QTimer reader;
  reader.setInterval(20);
  QObject::connect(&reader, &QTimer::timeout, [&] {
    QDialog* box = w.findChild<QDialog*>("helpBox");
    if (!box || !box->isVisible()) return;
    reader.stop();
    seen.title = box->windowTitle().toStdString();
    seen.text = box->findChild<QLabel*>()->text().toStdString();
    seen.poll_ran = w.panel().poll_timer->Enabled();
    seen.width = box->width();
    if (key)
      QTest::keyClick(box->windowHandle(), static_cast<Qt::Key>(key));
    else
      QTest::mouseClick(box->findChild<QPushButton*>(), Qt::LeftButton);
  });
  reader.start();
  QTest::keyClick(w.windowHandle(), Qt::Key_F1);
  return seen;
}

TEST_F(WindowTest, F1ShowsTheHelpBoxWithThePollStopped) {
  PanelWindow& w = Start();
  const HelpSeen seen = PressF1AndClose(w, Qt::Key_Return);
  EXPECT_EQ(seen.title, "n-Pulse/Piezo Help");
  EXPECT_EQ(seen.text,
            "ESCape kills both supplies.\nF2 Sweep\nF3 Align\nF5 restores to ESCaped state.");
  EXPECT_FALSE(seen.poll_ran);
  EXPECT_TRUE(w.panel().poll_timer->Enabled());
  // Wide enough for a window manager to show the whole title.
  EXPECT_GT(seen.width, QFontMetrics(w.font()).horizontalAdvance("n-Pulse/Piezo Help") + 60);
}

TEST_F(WindowTest, EscInTheHelpBoxStopsBothSuppliesOkAndEnterOnlyCloseIt) {
  PanelWindow& w = Start();
  w.panel().sweep.SetValue(1);
  ASSERT_TRUE(w.panel().sweep_timer->Enabled());
  for (int key : {0, static_cast<int>(Qt::Key_Return)}) {
    PressF1AndClose(w, key);
    EXPECT_EQ(w.panel().sweep.Value(), 1) << key;
    EXPECT_FALSE(w.panel().esc_snapshot.valid) << key;
  }
  PressF1AndClose(w, Qt::Key_Escape);
  EXPECT_EQ(w.panel().sweep.Value(), 0);
  EXPECT_EQ(MainVoltage()->text(), "0V");
  EXPECT_EQ(W<QLineEdit>(ControlId::driver_voltage)->text(), "10V");
  EXPECT_EQ(Codes(), "0 3902 3276 1");
  Press(Qt::Key_F5);  // restores as after any ESC
  EXPECT_EQ(w.panel().sweep.Value(), 1);
}

TEST_F(WindowTest, ScreenReadersReadEachControlByItsCaptionAsWritten) {
  PanelWindow& w = Start();
  const std::pair<ControlId, const char*> names[] = {
      {ControlId::keep_alives, "Keep Alives"},
      {ControlId::always_visible, "Always visible"},
      {ControlId::sweep, "Sweep"},
      {ControlId::align, "Align"},
      {ControlId::npulse_option, "n-Pulse Selector"},
      {ControlId::update_button, "Update"},
      {ControlId::main_voltage, "High Voltage"},
      {ControlId::driver_voltage, "Driver Supply"},
      {ControlId::threshold, "PD Threshold"},
  };
  for (const auto& [id, name] : names) {
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w.widget(id));
    ASSERT_NE(a, nullptr) << ControlName(id);
    EXPECT_EQ(a->text(QAccessible::Name).toStdString(), name) << ControlName(id);
  }
}

// Every way a control's value changes reaches the panel, once: a click,
// the accessibility action a screen reader sends (a check box's "Toggle",
// taken here through Qt's accessibility interface, the path AT-SPI's
// request takes inside the program), an accessibility client's text, a
// program setting the widget. A change that the panel does not take (the
// control is disabled) is put back on the widget at once.
TEST_F(WindowTest, EveryChangeOfAValueReachesThePanelOnce) {
  PanelWindow& w = Start();
  Panel& panel = w.panel();
  struct : ActivityObserver {
    std::map<std::string, int> actions;  // write sessions by action
    void OnWritten(const WriteRecord& r) override { ++actions[r.action]; }
  } seen;
  panel.AddObserver(&seen);
  const auto toggle = [&](ControlId id) {
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w.widget(id));
    ASSERT_NE(a, nullptr) << ControlName(id);
    QAccessibleActionInterface* action = a->actionInterface();
    ASSERT_NE(action, nullptr) << ControlName(id);
    ASSERT_TRUE(action->actionNames().contains(QAccessibleActionInterface::toggleAction()))
        << ControlName(id) << ": " << action->actionNames().join(", ").toStdString();
    action->doAction(QAccessibleActionInterface::toggleAction());
  };
  const auto checked = [&](ControlId id) { return W<QAbstractButton>(id)->isChecked(); };

  toggle(ControlId::keep_alives);
  EXPECT_EQ(panel.keep_alives.Value(), 0);
  EXPECT_EQ(seen.actions["keep-alive"], 1);
  QCheckBox* alives = W<QCheckBox>(ControlId::keep_alives);
  QTest::mouseClick(alives, Qt::LeftButton, {}, QPoint(5, alives->height() / 2));
  EXPECT_EQ(panel.keep_alives.Value(), 1);
  EXPECT_EQ(seen.actions["keep-alive"], 2);
  EXPECT_EQ(Codes(), "0 0 0 1");

  toggle(ControlId::always_visible);
  EXPECT_EQ(panel.always_visible.Value(), 1);
  EXPECT_TRUE(w.windowFlags() & Qt::WindowStaysOnTopHint);
  std::string stored;
  EXPECT_TRUE(store_.Read("Keep Visible", stored));
  EXPECT_EQ(stored, "1");
  toggle(ControlId::always_visible);
  EXPECT_EQ(panel.always_visible.Value(), 0);
  EXPECT_FALSE(w.windowFlags() & Qt::WindowStaysOnTopHint);

  toggle(ControlId::sweep);
  EXPECT_EQ(panel.sweep.Value(), 1);
  EXPECT_TRUE(panel.sweep_timer->Enabled());
  EXPECT_EQ(seen.actions["sweep on"], 1);
  EXPECT_FALSE(W<QCheckBox>(ControlId::align)->isEnabled());
  // Align's box is disabled while Sweep runs: a program that checks it
  // anyway changes nothing, and the box shows clear again.
  W<QCheckBox>(ControlId::align)->setChecked(true);
  EXPECT_FALSE(checked(ControlId::align));
  EXPECT_EQ(panel.align.Value(), 0);
  EXPECT_EQ(seen.actions["align on"], 0);
  toggle(ControlId::sweep);
  EXPECT_EQ(panel.sweep.Value(), 0);
  EXPECT_EQ(seen.actions["sweep off"], 1);
  toggle(ControlId::align);
  EXPECT_EQ(panel.align.Value(), 1);
  EXPECT_EQ(seen.actions["align on"], 1);
  toggle(ControlId::align);
  EXPECT_EQ(seen.actions["align off"], 1);

  // "FP Piezo" is disabled: selected by a program, the options show the
  // n-pulse profile again, which the panel keeps.
  W<QRadioButton>(ControlId::piezo_option)->setChecked(true);
  EXPECT_TRUE(checked(ControlId::npulse_option));
  EXPECT_FALSE(checked(ControlId::piezo_option));
  EXPECT_TRUE(panel.npulse_option.Value());
  EXPECT_EQ(panel.range_max, 2019);
  EXPECT_EQ(seen.actions["profile"], 0);

  // Texts: an accessibility client's text is the panel's text; the driver
  // field is disabled and keeps its own.
  QAccessible::queryAccessibleInterface(MainVoltage())->setText(QAccessible::Value, "1500");
  EXPECT_EQ(panel.main_voltage.Text(), "1500");
  QLineEdit* driver = W<QLineEdit>(ControlId::driver_voltage);
  QAccessible::queryAccessibleInterface(driver)->setText(QAccessible::Value, "150");
  driver->setText("150");
  EXPECT_EQ(panel.driver_voltage.Text(), "100V");
  EXPECT_EQ(driver->text().toStdString(), "100V");
  W<QPushButton>(ControlId::update_button)->click();
  EXPECT_EQ(Codes(), "3042 1579 3276 1");
  EXPECT_EQ(seen.actions["update"], 1);
  panel.RemoveObserver(&seen);
}

// The window's interval timers: ticks on the UI thread, a running timer's
// count restarts when its interval is set, a stopped timer keeps its
// interval. (Their accuracy is measured by bench/sequence_timing.sh.)
TEST(QtTimers, TickRestartAndStopAsThePanelExpects) {
  using Clock = std::chrono::steady_clock;
  ui::QtTimerFactory factory;
  std::vector<Clock::time_point> ticks;
  std::unique_ptr<IntervalTimer> timer;
  timer = factory.Create([&] {
    ticks.push_back(Clock::now());
    if (ticks.size() == 3)
      timer->SetInterval(std::chrono::milliseconds(300));  // the next comes 300 ms on
    if (ticks.size() == 4) timer->SetEnabled(false);
  });
  timer->SetInterval(std::chrono::milliseconds(20));
  EXPECT_FALSE(timer->Enabled());
  const Clock::time_point started = Clock::now();
  timer->SetEnabled(true);
  ASSERT_TRUE(QTest::qWaitFor([&] { return ticks.size() >= 4; }, 5000));
  EXPECT_GE(ticks[0] - started, std::chrono::milliseconds(19));
  EXPECT_GE(ticks[3] - ticks[2], std::chrono::milliseconds(290));
  QTest::qWait(100);
  EXPECT_EQ(ticks.size(), 4u) << "a stopped timer ticked";
  EXPECT_FALSE(timer->Enabled());
  EXPECT_EQ(timer->Interval(), std::chrono::milliseconds(300));
  // Started again, it counts a whole retained interval from the start.
  const Clock::time_point restarted = Clock::now();
  timer->SetEnabled(true);
  ASSERT_TRUE(QTest::qWaitFor([&] { return ticks.size() >= 5; }, 5000));
  EXPECT_GE(ticks[4] - restarted, std::chrono::milliseconds(290));
}

// The real program: one instance at a time, and a crashed one blocks nothing.
// It gets this process's environment with its own runtime folder and the
// offscreen platform; its standard error goes to err_file when one is named.
// file_size_limit > 0 starts it under that RLIMIT_FSIZE (bytes).
xdesk::Child StartPanel(const std::string& runtime, const std::string& err_file = "",
                        rlim_t file_size_limit = 0) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string_view v(*e);
    if (!v.starts_with("XDG_RUNTIME_DIR=") && !v.starts_with("QT_QPA_PLATFORM="))
      env.emplace_back(v);
  }
  env.push_back("XDG_RUNTIME_DIR=" + runtime);
  env.push_back("QT_QPA_PLATFORM=offscreen");
  std::vector<std::string> argv;
  if (file_size_limit > 0) argv = {"prlimit", "--fsize=" + std::to_string(file_size_limit), "--"};
  argv.push_back(HVPANEL_PATH);
  xdesk::Child::Files files{"", err_file, ""};
  files.err_inherited = err_file.empty();
  return xdesk::Child(argv, env, files);
}

TEST(SingleInstance, ASecondPanelEndsAtOnceAndACrashBlocksNothing) {
  test::SettingsEnv settings;
  test::TempDir runtime;
  xdesk::Child first = StartPanel(runtime.path());
  const std::string lock = runtime.path() + "/hvpanel.lock";
  for (int i = 0; i < 300 && ::access(lock.c_str(), F_OK) != 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ASSERT_FALSE(first.WaitExit(std::chrono::milliseconds(10))) << "first panel ended";
  // A stored module type that a start-up would write back differently: the
  // second panel must not get that far.
  for (int i = 0; i < 300 && test::ReadFile(settings.user_file()).empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const std::string stored =
      "REGEDIT4\n\n[HKEY_CURRENT_USER\\SOFTWARE\\Tarvik\\n-Pulse&Piezo]\n"
      "\"Module Type\"=\"N-PULSE\"\n";
  test::WriteFile(settings.user_file(), stored);
  xdesk::Child second = StartPanel(runtime.path());
  ASSERT_TRUE(second.WaitExit(std::chrono::seconds(10)));
  EXPECT_TRUE(WIFEXITED(second.status()) && WEXITSTATUS(second.status()) == 0);
  EXPECT_EQ(test::ReadFile(settings.user_file()), stored) << "the second panel wrote settings";
  first.Signal(SIGKILL);
  first.WaitExit(std::chrono::seconds(10));
  xdesk::Child third = StartPanel(runtime.path());
  EXPECT_FALSE(third.WaitExit(std::chrono::milliseconds(1500)))
      << "a lock left by a killed panel blocked the next start";
}

// The lines of the program's standard error that speak of the device.
std::vector<std::string> DeviceLines(const std::string& err_file) {
  std::vector<std::string> lines;
  std::istringstream in(test::ReadFile(err_file));
  for (std::string line; std::getline(in, line);)
    if (line.starts_with("hvpanel: ")) lines.push_back(line);
  return lines;
}

// Polls every 2 s without a device say why once; the device coming says so once.
TEST(TheProgram, SaysOnceWhyItFindsNoDevice) {
  test::SettingsEnv settings;
  test::TempDir runtime;
  const std::string sock = runtime.path() + "/module.sock";
  settings.WriteMachineFile(xdesk::MachineStoreText(sock));
  const std::string err = runtime.path() + "/stderr";
  xdesk::Child panel = StartPanel(runtime.path(), err);
  ASSERT_TRUE(panel.started());
  auto wait_for_lines = [&](size_t n) {
    for (int i = 0; i < 1000 && DeviceLines(err).size() < n; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  };
  wait_for_lines(1);
  // The next poll finds the same: nothing more is said.
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  const std::string from = " (from " + settings.machine_file() + "): ";
  const std::vector<std::string> missing = {"hvpanel: device " + sock + from +
                                            "no socket at this path (is hvmodule-sim running?)"};
  EXPECT_EQ(DeviceLines(err), missing);
  // The simulator comes: the next poll finds it.
  xdesk::Child sim({HVMODULE_SIM_PATH, "--socket", sock, "--serial", "5", "--quiet"},
                   xdesk::InheritedEnvironment());
  ASSERT_TRUE(sim.started());
  wait_for_lines(2);
  std::vector<std::string> want = missing;
  want.push_back("hvpanel: device " + sock + from + "connected");
  EXPECT_EQ(DeviceLines(err), want);
}

// A hostile settings store at start-up: a file-size limit that fails the
// write of the module type (the kernel would end the panel with SIGXFSZ),
// or a FIFO or /dev/zero in place of user.reg (an open that would block for
// good). The panel reaches its first poll and runs on; the store's file is
// left as it was.
TEST(HostileStore, ThePanelStartsPollsAndRunsOn) {
  struct Row {
    const char* label;
    rlim_t file_size_limit;  // 0: none
    std::function<void(const std::string& user_file)> make;
  };
  const Row rows[] = {
      {"file-size limit", 16, nullptr},
      {"fifo", 0, [](const std::string& f) { ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0); }},
      {"/dev/zero", 0,
       [](const std::string& f) { ASSERT_EQ(::symlink("/dev/zero", f.c_str()), 0); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    test::SettingsEnv settings;
    test::TempDir runtime;
    xdesk::SimProcess sim(HVMODULE_SIM_PATH, {4711, "npulse"});
    ASSERT_TRUE(sim.ok());
    settings.WriteMachineFile(xdesk::MachineStoreText(sim.socket_path()));
    std::filesystem::create_directories(settings.root() + "/config/hvpanel");
    if (row.make) row.make(settings.user_file());
    struct stat before {};
    ::lstat(settings.user_file().c_str(), &before);
    xdesk::Child panel = StartPanel(runtime.path(), "", row.file_size_limit);
    ASSERT_TRUE(panel.started());
    // The first poll comes after the settings are read and the module type
    // is written.
    xdesk::ModuleWatch watch(sim.trace_path());
    EXPECT_TRUE(watch.WaitPolled(0, std::chrono::seconds(30), [&] { return !panel.Running(); }));
    EXPECT_FALSE(panel.WaitExit(std::chrono::milliseconds(500)))
        << "the panel ended, " << xdesk::DescribeStatus(panel.status());
    struct stat after {};
    ::lstat(settings.user_file().c_str(), &after);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode, before.st_mode);
    panel.Signal(SIGKILL);  // no close to wait for
  }
}

}  // namespace
}  // namespace hv
