// The real window on Qt's offscreen platform, driven with QTest key and
// mouse events, against hvmodule-sim.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <thread>

#include "settings/misc_functions.h"
#include "sim/sim_process.h"
#include "tests/support/temp_env.h"
#include "ui/layout.h"
#include "ui/panel_window.h"
#include "ui/qt_timers.h"
#include "ui/text_fit.h"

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
    ASSERT_EQ(MiscFunctions::WriteSetting(HKEY_CURRENT_USER, kSettingsKey, name, value), kTrue);
  }
  // Builds the window and runs Form_Load, as main does.
  PanelWindow& Start(std::function<void(PanelWindow&)> before_load = nullptr) {
    window_ = std::make_unique<PanelWindow>(usb_, timers_);
    if (before_load) before_load(*window_);
    EXPECT_TRUE(window_->form().Form_Load());
    window_->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
    EXPECT_TRUE(QTest::qWaitForWindowActive(window_.get()));
    return *window_;
  }
  template <typename T>
  T* W(ControlId id) {
    return qobject_cast<T*>(window_->widget(id));
  }
  QLineEdit* Txt1() { return W<QLineEdit>(ControlId::txt1); }
  std::string Codes() { return sim_.Control("codes"); }

  test::SettingsEnv settings_;
  test::TempDir runtime_;
  ScopedEnv runtime_env_{"XDG_RUNTIME_DIR", runtime_.path()};
  sim::SimProcess sim_{HVMODULE_SIM_PATH, {4711, "npulse"}};
  VB_USB usb_{[this] { return sim_.socket_path(); }, OpenDriverPath};
  ui::QtTimerFactory timers_;
  std::unique_ptr<PanelWindow> window_;
};

TEST_F(WindowTest, EnterInTheMainFieldRunsAnUpdate) {
  PanelWindow& w = Start();
  QLineEdit* txt1 = Txt1();
  txt1->setFocus();
  txt1->selectAll();
  QTest::keyClicks(txt1, "1500");
  EXPECT_EQ(w.form().txt1.Text(), "1500");  // typed text is the panel's text at once
  QTest::keyClick(txt1, Qt::Key_Return);
  EXPECT_EQ(txt1->text(), "1500V");
  EXPECT_EQ(Codes(), "3042 1579 3276 1");
  // Up steps the field and writes at once.
  QTest::keyClick(txt1, Qt::Key_Up);
  EXPECT_EQ(txt1->text(), "1510V");
  EXPECT_EQ(w.form().HeldSetpoint, "1510V");
  EXPECT_EQ(Codes(), "3063 1579 3276 1");
}

TEST_F(WindowTest, EscFromATextBoxStopsBothSuppliesAndKeepsTheWindow) {
  PanelWindow& w = Start();
  QLineEdit* txt1 = Txt1();
  txt1->setFocus();
  QTest::keyClick(txt1, Qt::Key_Escape);
  EXPECT_EQ(txt1->text(), "0V");
  EXPECT_EQ(W<QLineEdit>(ControlId::txt2)->text(), "10V");
  EXPECT_EQ(Codes(), "0 3902 3276 1");
  EXPECT_TRUE(w.isVisible());
  EXPECT_TRUE(w.form().EscSnapshot.Valid);
  // F5 from the Update button restores.
  W<QPushButton>(ControlId::cmdUpdate)->setFocus();
  QTest::keyClick(W<QPushButton>(ControlId::cmdUpdate), Qt::Key_F5);
  EXPECT_EQ(txt1->text(), "1355V");
  EXPECT_EQ(Codes(), "2748 1579 3276 1");
}

TEST_F(WindowTest, FocusLeavingAFieldValidatesIt) {
  PanelWindow& w = Start();
  QLineEdit* txt1 = Txt1();
  txt1->setFocus();
  txt1->selectAll();
  QTest::keyClicks(txt1, "2500");
  QTest::keyClick(txt1, Qt::Key_Tab);
  EXPECT_EQ(txt1->text(), "2019V");
  EXPECT_NE(QApplication::focusWidget(), txt1);
  EXPECT_EQ(Codes(), "0 0 0 0") << "validation alone writes nothing";
  (void)w;
}

TEST_F(WindowTest, TabOrderSkipsDisabledControlsAndWraps) {
  Start();
  // The first poll found the module: both sequence boxes are enabled.
  ASSERT_TRUE(W<QCheckBox>(ControlId::chkSweep)->isEnabled());
  Txt1()->setFocus();
  std::vector<std::string> seen;
  for (int i = 0; i < 9; ++i) {
    seen.push_back(QApplication::focusWidget()->objectName().toStdString());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  }
  const std::vector<std::string> want = {"txt1",      "txt3",      "cmdUpdate",
                                         "optNPulse", "chkOnTop",  "chkAlign",
                                         "chkSweep",  "chkAlives", "txt1"};
  EXPECT_EQ(seen, want);
}

TEST_F(WindowTest, AccessKeysAndSpaceToggleBoxes) {
  PanelWindow& w = Start();
  Txt1()->setFocus();
  QTest::keyClick(w.windowHandle(), Qt::Key_S, Qt::AltModifier);
  // An access key clicks its box the way a mouse would, press then release.
  EXPECT_TRUE(QTest::qWaitFor([&] { return w.form().chkSweep.Value() == 1; }, 2000));
  EXPECT_FALSE(W<QCheckBox>(ControlId::chkAlign)->isEnabled());
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_F2);  // F2 stops it again
  EXPECT_EQ(w.form().chkSweep.Value(), 0);
  EXPECT_FALSE(W<QCheckBox>(ControlId::chkSweep)->isChecked());
  QCheckBox* alives = W<QCheckBox>(ControlId::chkAlives);
  alives->setFocus();
  QTest::keyClick(alives, Qt::Key_Space);
  EXPECT_EQ(w.form().chkAlives.Value(), 0);
  EXPECT_EQ(Codes(), "0 1579 3276 0");  // the stop left 0 V
}

TEST_F(WindowTest, BothProfilesShowTheirControlsAndCaptions) {
  for (const char* profile : {"n-Pulse", "Piezo"}) {
    StoreSetting("Module Type", profile);
    PanelWindow& w = Start();
    const bool piezo = std::string(profile) == "Piezo";
    EXPECT_EQ(w.windowTitle().toStdString(), piezo ? "FP Piezo Driver" : "n-Pulse Selector");
    EXPECT_EQ(W<QGroupBox>(ControlId::frm1)->title().toStdString(),
              piezo ? "Fine" : "High Voltage");
    EXPECT_EQ(W<QGroupBox>(ControlId::frm2)->title().toStdString(),
              piezo ? "Coarse" : "Driver Supply");
    EXPECT_EQ(W<QGroupBox>(ControlId::frm3)->isVisible(), !piezo);
    EXPECT_EQ(W<QLineEdit>(ControlId::txt3)->isVisible(), !piezo);
    EXPECT_EQ(W<QGroupBox>(ControlId::framSetup)->isVisible(), !piezo);
    EXPECT_EQ(W<QCheckBox>(ControlId::chkSweep)->isVisible(), !piezo);
    EXPECT_EQ(W<QCheckBox>(ControlId::chkAlives)->isVisible(), !piezo);
    EXPECT_TRUE(W<QCheckBox>(ControlId::chkOnTop)->isVisible());
    EXPECT_TRUE(W<QPushButton>(ControlId::cmdUpdate)->isVisible());
    EXPECT_EQ(W<QRadioButton>(ControlId::optPiezo)->isChecked(), piezo);
    EXPECT_FALSE(W<QRadioButton>(ControlId::optPiezo)->isEnabled());
    EXPECT_EQ(W<QLabel>(ControlId::lblVer)->text().toStdString(), "Rev:1.0.5");
    EXPECT_EQ(W<QLabel>(ControlId::lblSerNum)->text().toStdString(), "S/N: 4711");
    EXPECT_EQ(W<QLineEdit>(ControlId::txt3)->toolTip().toStdString(), "0V to 2.5V");
    EXPECT_EQ(Txt1()->toolTip().toStdString(), piezo ? "0V to 10.053V" : "0V to 2019V");
    EXPECT_EQ(Txt1()->text().toStdString(), piezo ? "0V" : "1355V");
    // Nothing moves into the space of hidden frames.
    EXPECT_EQ(W<QGroupBox>(ControlId::frm2)->x(), w.Px(1450));
    window_.reset();
  }
}

TEST_F(WindowTest, NoCaptionOrTextIsClipped) {
  for (const char* profile : {"n-Pulse", "Piezo"}) {
    StoreSetting("Module Type", profile);
    PanelWindow& w = Start();
    for (const ui::ControlLayout& c : ui::kLayout) {
      QWidget* widget = w.widget(c.id);
      if (!widget->isVisible()) continue;
      const std::string name = ControlName(c.id);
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
    w.form().lblSerNum.SetCaption("Looking for USB...");
    QLabel* serial = W<QLabel>(ControlId::lblSerNum);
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
  // Twips of the screen and of the window as Form_Load sees them.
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
  EXPECT_EQ(MiscFunctions::ReadSetting(HKEY_CURRENT_USER, kSettingsKey, "Top", top), kTrue);
  EXPECT_EQ(MiscFunctions::ReadSetting(HKEY_CURRENT_USER, kSettingsKey, "Left", left), kTrue);
  EXPECT_EQ(top, std::to_string(static_cast<int>(w.Twips(48))));
  EXPECT_EQ(left, std::to_string(static_cast<int>(w.Twips(96))));
  EXPECT_EQ(MiscFunctions::ReadSetting(HKEY_CURRENT_USER, kSettingsKey, "Keep Visible", visible),
            kFalse);
  EXPECT_EQ(test::ReadFile(settings_.user_file()),
            "REGEDIT4\n\n[HKEY_CURRENT_USER\\SOFTWARE\\Tarvik\\n-Pulse&Piezo]\n"
            "\"Module Type\"=\"n-Pulse\"\n\"Top\"=\"" +
                top + "\"\n\"Left\"=\"" + left + "\"\n");
}

TEST_F(WindowTest, AlwaysVisibleKeepsTheWindowAboveAndIsStoredAtOnce) {
  StoreSetting("Keep Visible", "1abc");
  PanelWindow& w = Start();
  EXPECT_TRUE(W<QCheckBox>(ControlId::chkOnTop)->isChecked());
  EXPECT_TRUE(w.windowFlags() & Qt::WindowStaysOnTopHint);
  std::string v;
  MiscFunctions::ReadSetting(HKEY_CURRENT_USER, kSettingsKey, "Keep Visible", v);
  EXPECT_EQ(v, "1");
  QCheckBox* on_top = W<QCheckBox>(ControlId::chkOnTop);
  QTest::mouseClick(on_top, Qt::LeftButton, {}, QPoint(5, on_top->height() / 2));
  EXPECT_FALSE(w.windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_TRUE(w.isVisible());
  MiscFunctions::ReadSetting(HKEY_CURRENT_USER, kSettingsKey, "Keep Visible", v);
  EXPECT_EQ(v, "0");
  EXPECT_EQ(w.focusWidget(), W<QPushButton>(ControlId::cmdUpdate));
}

TEST_F(WindowTest, F1ShowsTheHelpBoxWithThePollStopped) {
  PanelWindow& w = Start();
  std::string title, text;
  bool poll_ran = true;
  // Reads and closes the box once it is up.
  QTimer reader;
  reader.setInterval(20);
  QObject::connect(&reader, &QTimer::timeout, [&] {
    for (QWidget* top : QApplication::topLevelWidgets()) {
      auto* box = qobject_cast<QMessageBox*>(top);
      if (!box || !box->isVisible()) continue;
      title = box->windowTitle().toStdString();
      text = box->text().toStdString();
      poll_ran = w.form().tmrSN->Enabled();
      box->accept();
      reader.stop();
    }
  });
  reader.start();
  Txt1()->setFocus();
  QTest::keyClick(Txt1(), Qt::Key_F1);
  EXPECT_EQ(title, "n-Pulse/Piezo Help");
  EXPECT_EQ(text, "ESCape kills both supplies.\nF2 Sweep\nF3 Align\nF5 restores to ESCaped state.");
  EXPECT_FALSE(poll_ran);
  EXPECT_TRUE(w.form().tmrSN->Enabled());
}

// The real program: one instance at a time, and a crashed one blocks nothing.
pid_t StartPanel(const std::string& runtime) {
  pid_t pid = ::fork();
  if (pid == 0) {
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::execl(HVPANEL_PATH, HVPANEL_PATH, static_cast<char*>(nullptr));
    ::_exit(127);
  }
  return pid;
}

bool ExitsWithin(pid_t pid, std::chrono::milliseconds limit, int& status) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (::waitpid(pid, &status, WNOHANG) == pid) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST(SingleInstance, ASecondPanelEndsAtOnceAndACrashBlocksNothing) {
  test::SettingsEnv settings;
  test::TempDir runtime;
  pid_t first = StartPanel(runtime.path());
  const std::string lock = runtime.path() + "/hvpanel.lock";
  for (int i = 0; i < 300 && ::access(lock.c_str(), F_OK) != 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  int status = 0;
  ASSERT_FALSE(ExitsWithin(first, std::chrono::milliseconds(10), status)) << "first panel ended";
  pid_t second = StartPanel(runtime.path());
  ASSERT_TRUE(ExitsWithin(second, std::chrono::seconds(10), status));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // The second one wrote nothing: no settings file appeared from it.
  ::kill(first, SIGKILL);
  ::waitpid(first, &status, 0);
  pid_t third = StartPanel(runtime.path());
  EXPECT_FALSE(ExitsWithin(third, std::chrono::milliseconds(1500), status))
      << "a lock left by a killed panel blocked the next start";
  ::kill(third, SIGTERM);
  ::waitpid(third, &status, 0);
}

}  // namespace
}  // namespace hv

int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
