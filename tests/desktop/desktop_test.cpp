// The real hvpanel on a real X server, with and without a window manager
// (openbox), driven by XTEST key presses and mouse clicks as a person's
// keyboard and mouse would drive it; what reaches the module is read from
// hvmodule-sim's trace. Each test starts its own Xvfb, so no display is
// needed, and ends every process it started, also when a check fails.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cmath>
#include <memory>
#include <sstream>

#include "automation/names.h"
#include "device/protocol/register_protocol.h"
#include "panel/controls.h"
#include "tests/desktop/accessibility_bus.h"
#include "tests/support/private_bus.h"
#include "xdesk/child.h"
#include "xdesk/module_watch.h"
#include "xdesk/panel_home.h"
#include "xdesk/x_desktop.h"

namespace hv::xdesk {
namespace {

using namespace std::chrono_literals;

constexpr int kMain = 0, kDriver = 1, kKeepAlive = 3, kThreshold = 2;

// The main voltage's code in the n-pulse profile (0 to 2019 V in 4095
// steps, ties to even).
int MainCode(double volts) {
  return static_cast<int>(std::nearbyint(volts / (2019.0 / 4095)));
}
constexpr int kDriver100V = 1579, kDriver10V = 3902;

// The three write packets that latch a 12-bit code on a channel.
void AppendWord(std::vector<std::vector<uint8_t>>& out, int code, int channel) {
  const auto lsb = static_cast<uint8_t>(code % 256);
  const auto msb = static_cast<uint8_t>(code / 256 + 16 * channel);
  for (uint8_t strobe : {uint8_t{0}, uint8_t{128}, uint8_t{0}})
    out.push_back({kRecipient, kDeviceModel, kWriteCmd, kMinorCmd, lsb,
                   static_cast<uint8_t>(msb + strobe), 0, 0});
}

// "8,18,10,10,226,11,0,0 / ..." for messages that show what differs.
std::string PacketsText(const std::vector<std::vector<uint8_t>>& packets) {
  std::ostringstream s;
  for (size_t i = 0; i < packets.size(); ++i) {
    if (i) s << " / ";
    for (size_t j = 0; j < packets[i].size(); ++j) s << (j ? "," : "") << int(packets[i][j]);
  }
  return s.str();
}

std::string Codes(const std::vector<Session>& sessions, int channel) {
  std::ostringstream s;
  for (const Session& x : sessions) s << x.Code(channel) << ' ';
  return s.str();
}

const char* const kUserKey = "[HKEY_CURRENT_USER\\SOFTWARE\\Tarvik\\n-Pulse&Piezo]\n";

class PanelOnDesktop : public ::testing::Test {
 protected:
  void TearDown() override {
    if (HasFailure()) {
      std::cerr << "--- panel output ---\n" << home_.Log() << "--- end ---\n";
    }
  }

  // Xvfb, and openbox on it when window_manager is set.
  void StartDesktop(bool window_manager) {
    // The sanitizers' leak report of the panel leaves out the libraries'
    // own leaks, also when this program runs outside ctest.
    ::setenv("LSAN_OPTIONS", "suppressions=" HV_LSAN_SUPPRESSIONS, 0);
    ASSERT_TRUE(sim_.ok()) << "hvmodule-sim did not start";
    server_ = std::make_unique<XServer>(home_.dir());
    ASSERT_TRUE(server_->ok()) << "no Xvfb: " << ReadText(home_.dir() + "/xvfb.log");
    x_ = std::make_unique<XClient>(server_->display());
    ASSERT_TRUE(x_->ok());
    if (window_manager) {
      wm_ = std::make_unique<WindowManager>(server_->display(), home_.dir());
      ASSERT_TRUE(wm_->ok()) << "openbox: " << ReadText(home_.dir() + "/openbox.log");
    }
  }

  // Starts the panel, with extra_env in its environment, and waits for its
  // window (framed, under a window manager).
  void Launch(const std::vector<std::string>& extra_env = {}) {
    started_us_ = NowUs();
    std::vector<std::string> env = panel_env_;
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    panel_ = home_.Start(HVPANEL_PATH, server_->display(), panel_args_, env);
    ASSERT_TRUE(panel_.started());
    const bool framed = wm_ != nullptr;
    const bool shown = WaitUntil(
        [&] {
          win_ = MainWindow(*x_, panel_.pid());
          return (win_ != 0 && (!framed || x_->Framed(win_))) || !panel_.Running();
        },
        20s);
    ASSERT_TRUE(shown && win_ != 0) << "no window; panel " << DescribeStatus(panel_.status());
  }

  // Waits until start-up has ended: its last step is the first presence
  // poll, a session that reads the serial number.
  void WaitStartedUp() {
    ASSERT_TRUE(watch_.WaitPolled(started_us_, 20s)) << "the panel never polled the module";
  }

  void StartPanel() {
    ASSERT_NO_FATAL_FAILURE(Launch());
    ASSERT_NO_FATAL_FAILURE(WaitStartedUp());
  }

  // Under a window manager the new window takes the focus; on a bare server
  // the pointer decides (PointerRoot), so the panel gets it explicitly.
  void WaitFocused() {
    if (!wm_) {
      XSetInputFocus(x_->dpy(), win_, RevertToParent, CurrentTime);
      x_->Sync();
    }
    ASSERT_TRUE(WaitUntil([&] { return x_->HasFocus(win_); }, 10s))
        << "the panel's window never got the keyboard focus";
  }

  // Closes the window as the operator does: Alt+F4 under openbox, the window
  // manager's close request on a bare server. Waits for the panel to end.
  void CloseNormally() {
    if (wm_) {
      ASSERT_NO_FATAL_FAILURE(WaitFocused());
      x_->Key("F4", {"Alt_L"});
    } else {
      x_->SendDeleteWindow(win_);
    }
    ASSERT_TRUE(panel_.WaitExit(15s)) << "the panel did not end after the close";
  }

  // Writing sessions since t_us, once at least count have closed (or the
  // timeout ran out) and no other one followed within a short quiet spell.
  std::vector<Session> WritesAfter(int64_t t_us, size_t count, std::chrono::milliseconds timeout) {
    WaitUntil(
        [&] {
          watch_.Poll();
          return watch_.WritesSince(t_us).size() >= count;
        },
        timeout);
    size_t seen = 0;
    WaitUntil(
        [&] {
          watch_.Poll();
          const size_t now = watch_.WritesSince(t_us).size();
          const bool quiet = now == seen;
          seen = now;
          return quiet;
        },
        2s, 150ms);
    return watch_.WritesSince(t_us);
  }

  // Waits until the window's outer rectangle stays put for a moment.
  Rect SettledOuter() {
    Rect last = x_->OuterRect(win_);
    WaitUntil(
        [&] {
          const Rect now = x_->OuterRect(win_);
          const bool same = now == last;
          last = now;
          return same;
        },
        2s, 100ms);
    return last;
  }

  // Pixels per twip of the window, from its client width.
  double PxPerTwip() { return x_->ClientRect(win_).width / double(kClientWidthTwips); }

  // A point of a control in root coordinates: fx, fy are fractions of its
  // width and height.
  void ClickControl(ControlId id, double fx = 0.5, double fy = 0.5) {
    double left = 0, top = 0, width = 0, height = 0;
    // Up through the containers: positions are relative to the container.
    struct Place {
      ControlId id, container;
      int left, top, width, height;
    };
#define HV_PLACE(member, Type, container, left, top, width, height, ...) \
  {ControlId::member, ControlId::container, left, top, width, height},
    static constexpr Place kPlaces[] = {HV_PANEL_CONTROLS(HV_PLACE)};
#undef HV_PLACE
    for (ControlId at = id; at != ControlId::window;) {
      const Place* c = nullptr;
      for (const Place& l : kPlaces)
        if (l.id == at) c = &l;
      ASSERT_NE(c, nullptr);
      if (at == id) width = c->width, height = c->height;
      left += c->left;
      top += c->top;
      at = c->container;
    }
    const Rect client = x_->ClientRect(win_);
    const double k = PxPerTwip();
    x_->Click(client.x + static_cast<int>((left + fx * width) * k),
              client.y + static_cast<int>((top + fy * height) * k));
  }

  ModuleSim sim_{HVMODULE_SIM_PATH};
  PanelHome home_{sim_.socket_path()};
  std::unique_ptr<XServer> server_;
  std::unique_ptr<WindowManager> wm_;
  std::unique_ptr<XClient> x_;
  Child panel_;
  ModuleWatch watch_{sim_.trace_path()};
  Window win_ = 0;
  int64_t started_us_ = 0;
  std::vector<std::string> panel_args_, panel_env_;  // the panel's, beside its home's
};

// Digits typed and Enter pressed as soon as the window is there go into the
// main voltage field and reach the module as one update of twelve packets.
TEST_F(PanelOnDesktop, VoltageTypedRightAfterTheWindowAppearsReachesTheModule) {
  ASSERT_NO_FATAL_FAILURE(StartDesktop(true));
  ASSERT_NO_FATAL_FAILURE(Launch());
  ASSERT_NO_FATAL_FAILURE(WaitFocused());
  x_->Type("1500");
  x_->Key("Return");
  ASSERT_NO_FATAL_FAILURE(WaitStartedUp());
  const std::vector<Session> writes = WritesAfter(started_us_, 1, 10s);
  ASSERT_EQ(writes.size(), 1u) << "main codes written: " << Codes(writes, kMain);
  std::vector<std::vector<uint8_t>> expected;
  AppendWord(expected, MainCode(1500), kMain);  // 3042: DataLSB 226, DataMSB 11
  AppendWord(expected, kDriver100V, kDriver);
  AppendWord(expected, 1, kKeepAlive);
  AppendWord(expected, 3276, kThreshold);  // 2.0 V
  EXPECT_EQ(writes[0].Code(kMain), MainCode(1500))
      << "the module got " << writes[0].Code(kMain) << " (1355 V is " << MainCode(1355) << ")";
  EXPECT_EQ(PacketsText(writes[0].packets), PacketsText(expected));
}

// The stored position is the outer window's top left corner: it is where
// the window appears, and it is what a close writes back, so closing and
// starting again leaves it where it was.
class PositionRoundTrip : public PanelOnDesktop, public ::testing::WithParamInterface<bool> {};

TEST_P(PositionRoundTrip, FiveClosesAndStartsKeepTheStoredPosition) {
  ASSERT_NO_FATAL_FAILURE(StartDesktop(GetParam()));
  home_.WriteUserFile(std::string("REGEDIT4\n\n") + kUserKey +
                      "\"Top\"=\"3000\"\n\"Left\"=\"4500\"\n");
  for (int round = 1; round <= 5; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ASSERT_NO_FATAL_FAILURE(StartPanel());
    const double k = PxPerTwip();
    const Rect want{static_cast<int>(std::lround(4500 * k)),
                    static_cast<int>(std::lround(3000 * k))};
    Rect outer;
    const bool placed = WaitUntil(
        [&] {
          outer = x_->OuterRect(win_);
          return outer.x == want.x && outer.y == want.y;
        },
        2s);
    EXPECT_TRUE(placed) << "outer window at " << ToString(outer) << ", client at "
                        << ToString(x_->ClientRect(win_)) << ", expected its corner at " << want.x
                        << "," << want.y;
    ASSERT_NO_FATAL_FAILURE(CloseNormally());
    EXPECT_EQ(DescribeStatus(panel_.status()), "exit 0");
    ASSERT_EQ(home_.UserValue("Top"), "3000");
    ASSERT_EQ(home_.UserValue("Left"), "4500");
  }
}

INSTANTIATE_TEST_SUITE_P(Desktop, PositionRoundTrip, ::testing::Values(false, true),
                         [](const auto& param_info) {
                           return param_info.param ? "Openbox" : "BareServer";
                         });

// A stored Top is applied only while the whole outer window, title bar
// included, stays above the screen's bottom edge: at the screen height minus
// the outer height it is ignored, one pixel less is applied.
TEST_F(PanelOnDesktop, StoredTopKeepsTheWholeFramedWindowOnTheScreen) {
  ASSERT_NO_FATAL_FAILURE(StartDesktop(true));
  ASSERT_NO_FATAL_FAILURE(StartPanel());
  const Rect placed = SettledOuter();  // where the window manager puts it
  const double k = PxPerTwip();
  const int screen = x_->ClientRect(x_->root()).height;
  ASSERT_NO_FATAL_FAILURE(CloseNormally());
  for (const int room : {0, 1}) {
    SCOPED_TRACE(room ? "one pixel of room" : "no room");
    const int top_px = screen - placed.height - room;
    home_.WriteUserFile(std::string("REGEDIT4\n\n") + kUserKey + "\"Top\"=\"" +
                        std::to_string(std::lround(top_px / k)) + "\"\n");
    ASSERT_NO_FATAL_FAILURE(StartPanel());
    const Rect outer = SettledOuter();
    if (room)
      EXPECT_EQ(outer.y, top_px) << "the outer window's top is not at the stored Top";
    else
      EXPECT_EQ(outer.y, placed.y) << "a Top that puts the frame's bottom edge on the screen's "
                                      "edge was applied";
    ASSERT_NO_FATAL_FAILURE(CloseNormally());
  }
}

// SIGTERM (as at shutdown or logout) closes the window the normal way: the
// panel ends normally and stores where its window was.
TEST_F(PanelOnDesktop, TerminationSignalStoresThePosition) {
  ASSERT_NO_FATAL_FAILURE(StartDesktop(true));
  ASSERT_NO_FATAL_FAILURE(StartPanel());
  const Rect outer = SettledOuter();
  const double k = PxPerTwip();
  panel_.Signal(SIGTERM);
  ASSERT_TRUE(panel_.WaitExit(15s));
  EXPECT_EQ(DescribeStatus(panel_.status()), "exit 0");
  EXPECT_EQ(home_.UserValue("Top"), std::to_string(std::lround(outer.y / k)));
  EXPECT_EQ(home_.UserValue("Left"), std::to_string(std::lround(outer.x / k)));
}

// "Always visible" changes only the window's stacking: the same window
// stays where it is with the keyboard focus, the focus moves to Update, and
// the voltage keys still step afterwards. On with a click, off with Alt+V.
TEST_F(PanelOnDesktop, AlwaysVisibleKeepsPlaceAndFocus) {
  ASSERT_NO_FATAL_FAILURE(StartDesktop(true));
  ASSERT_NO_FATAL_FAILURE(StartPanel());
  ASSERT_NO_FATAL_FAILURE(WaitFocused());
  const Window original = win_;
  const Rect before = SettledOuter();
  double volts = 1355;
  for (const bool on : {true, false}) {
    SCOPED_TRACE(on ? "switched on with a click" : "switched off with Alt+V");
    if (on)
      ClickControl(ControlId::always_visible, 0.1, 0.5);  // on its box
    else
      x_->Key("v", {"Alt_L"});
    EXPECT_TRUE(WaitUntil(
        [&] {
          const Window w = MainWindow(*x_, panel_.pid());
          return w != 0 && x_->HasState(w, "_NET_WM_STATE_ABOVE") == on;
        },
        5s))
        << "_NET_WM_STATE_ABOVE not " << (on ? "set" : "cleared");
    win_ = MainWindow(*x_, panel_.pid());
    ASSERT_NE(win_, 0u);
    EXPECT_EQ(win_, original) << "the native window was re-created";
    EXPECT_EQ(ToString(SettledOuter()), ToString(before)) << "the window moved";
    EXPECT_TRUE(WaitUntil([&] { return x_->HasFocus(win_); }, 2s)) << "the window lost the focus";

    // Space presses the button that has the focus: Update writes at once.
    int64_t t = NowUs();
    x_->Key("space");
    EXPECT_EQ(WritesAfter(t, 1, 2s).size(), 1u) << "Space did not press Update";

    // Into the main field with a click; Up steps by 10 V.
    ClickControl(ControlId::main_voltage);
    t = NowUs();
    x_->Key("Up");
    volts += 10;
    const std::vector<Session> step = WritesAfter(t, 1, 3s);
    EXPECT_EQ(Codes(step, kMain), std::to_string(MainCode(volts)) + ' ')
        << "Up in the main field did not step to " << volts << " V";
    if (step.empty()) volts -= 10;
  }
}

// Every press counts, however fast they come: ten Down presses sent without
// a pause step the main voltage ten times, 1355 V to 1255 V.
TEST_F(PanelOnDesktop, TenFastDownPressesStepTenTimes) {
  ASSERT_NO_FATAL_FAILURE(StartDesktop(true));
  ASSERT_NO_FATAL_FAILURE(StartPanel());
  ASSERT_NO_FATAL_FAILURE(WaitFocused());
  ClickControl(ControlId::main_voltage);
  const int64_t t = NowUs();
  x_->KeyRepeat("Down", 10);
  const std::vector<Session> writes = WritesAfter(t, 10, 5s);
  std::string expected;
  for (int i = 1; i <= 10; ++i) expected += std::to_string(MainCode(1355 - 10 * i)) + ' ';
  EXPECT_EQ(Codes(writes, kMain), expected) << writes.size() << " of 10 presses were handled";
  watch_.Poll();
  EXPECT_EQ(watch_.LastCode(kMain), MainCode(1255));
}

// ESC while the F1 help box is open and Sweep runs: the box closes and both
// supplies drop (main 0 V, driver 10 V), as ESC does in the window; F5 then
// restores the state before it.
TEST_F(PanelOnDesktop, EscapeInTheHelpBoxStopsBothSupplies) {
  ASSERT_NO_FATAL_FAILURE(StartDesktop(true));
  ASSERT_NO_FATAL_FAILURE(StartPanel());
  ASSERT_NO_FATAL_FAILURE(WaitFocused());
  int64_t t = NowUs();
  x_->Key("F2");
  const std::vector<Session> started = WritesAfter(t, 1, 5s);
  ASSERT_FALSE(started.empty()) << "F2 did not start Sweep";
  ASSERT_EQ(started[0].Code(kMain), MainCode(1355));

  x_->Key("F1");
  Window box = 0;
  ASSERT_TRUE(WaitUntil(
      [&] {
        box = DialogWindow(*x_, panel_.pid());
        return box != 0 && x_->HasFocus(box);
      },
      5s))
      << "no focused help box after F1";
  EXPECT_EQ(x_->Title(box), "n-Pulse/Piezo Help");

  t = NowUs();
  x_->Key("Escape");
  EXPECT_TRUE(WaitUntil([&] { return DialogWindow(*x_, panel_.pid()) == 0; }, 5s))
      << "the help box stayed open";
  const std::vector<Session> stop = WritesAfter(t, 1, 3s);
  watch_.Poll();
  EXPECT_EQ(watch_.LastCode(kMain), 0);
  EXPECT_EQ(watch_.LastCode(kDriver), kDriver10V) << "the driver supply was not dropped to 10 V";
  EXPECT_FALSE(stop.empty()) << "ESC wrote nothing to the module";

  ASSERT_NO_FATAL_FAILURE(WaitFocused());
  t = NowUs();
  x_->Key("F5");
  const std::vector<Session> restore = WritesAfter(t, 1, 3s);
  EXPECT_FALSE(restore.empty()) << "F5 wrote nothing to the module";
  watch_.Poll();
  EXPECT_EQ(watch_.LastCode(kDriver), kDriver100V) << "F5 did not restore the driver supply";
}

// A screen reader's "Toggle" (through AT-SPI, as any accessibility client
// sends it) changes a box's value without a click, and reaches the panel as
// a click does: "Sweep" starts the ramp, "Always visible" keeps the window
// above and is stored at once.
TEST_F(PanelOnDesktop, AScreenReadersToggleReachesThePanel) {
  ASSERT_NO_FATAL_FAILURE(StartDesktop(true));
  AccessibilityBus a11y(home_.dir(), server_->display());
  ASSERT_TRUE(a11y.ok()) << "no accessibility bus: "
                         << ReadText(home_.dir() + "/a11y-launcher.log");
  ASSERT_NO_FATAL_FAILURE(Launch(a11y.Environment()));
  ASSERT_NO_FATAL_FAILURE(WaitStartedUp());
  ASSERT_TRUE(WaitUntil([&] { return a11y.Shows("hvpanel", kRoleCheckBox, "Sweep"); }, 20s))
      << "the panel's controls never showed on the accessibility bus";

  int64_t t = NowUs();
  ASSERT_TRUE(a11y.DoAction("hvpanel", kRoleCheckBox, "Sweep", "Toggle"));
  // Sweep writes the main voltage at once; 100 ms later its first tick
  // drops it for the pause before the ramp.
  const std::vector<Session> sweep = WritesAfter(t, 2, 5s);
  ASSERT_EQ(sweep.size(), 2u) << "main codes written: " << Codes(sweep, kMain);
  EXPECT_EQ(sweep[0].Code(kMain), MainCode(1355));
  EXPECT_EQ(sweep[1].Code(kMain), 0);

  ASSERT_TRUE(a11y.DoAction("hvpanel", kRoleCheckBox, "Always visible", "Toggle"));
  EXPECT_TRUE(WaitUntil(
      [&] {
        const Window w = MainWindow(*x_, panel_.pid());
        return w != 0 && x_->HasState(w, "_NET_WM_STATE_ABOVE");
      },
      5s))
      << "the window is not kept above";
  EXPECT_TRUE(WaitUntil([&] { return home_.UserValue("Keep Visible") == "1"; }, 5s))
      << "\"Keep Visible\" was not stored";
  panel_.Stop();
}

}  // namespace
}  // namespace hv::xdesk

namespace hv::xdesk {
namespace {

// The panel driven by a program through its D-Bus service, on a session bus
// of the test's own, while the operator acts at the real window.
class RemoteOnDesktop : public PanelOnDesktop {
 protected:
  void SetUp() override {
    ASSERT_TRUE(bus_.ok()) << "no dbus-daemon";
    panel_env_.push_back("DBUS_SESSION_BUS_ADDRESS=" + bus_.address());
  }
  struct Result {
    int status = -1;
    std::string out, err;
  };
  // hvpanelctl with the panel's environment, to its end.
  Result Ctl(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {HVPANELCTL_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> env = home_.Environment(server_ ? server_->display() : "");
    env.insert(env.end(), panel_env_.begin(), panel_env_.end());
    const std::string out = home_.dir() + "/ctl.out", err = home_.dir() + "/ctl.err";
    std::remove(out.c_str());
    std::remove(err.c_str());
    Child ctl(argv, env, Child::Files{out, err, ""});
    Result r;
    if (ctl.WaitExit(30s)) r.status = WIFEXITED(ctl.status()) ? WEXITSTATUS(ctl.status()) : -1;
    r.out = ReadText(out);
    r.err = ReadText(err);
    return r;
  }
  bool NameOwned() { return Ctl({"status"}).status == 0; }

  test::PrivateBus bus_;
};

// ESC through the real X stack holds the panel: a program's set is refused
// and writes nothing, until the operator's Update at the window.
TEST_F(RemoteOnDesktop, TheOperatorsEscHoldsOffProgramsUntilTheOperatorsNextAction) {
  panel_args_ = {"--remote"};
  ASSERT_NO_FATAL_FAILURE(StartDesktop(false));
  ASSERT_NO_FATAL_FAILURE(StartPanel());
  ASSERT_TRUE(WaitUntil([&] { return NameOwned(); }, 20s)) << "the service never came";
  ASSERT_NO_FATAL_FAILURE(WaitFocused());
  const int64_t esc = NowUs();
  x_->Key("Escape");
  ASSERT_FALSE(WritesAfter(esc, 1, 10s).empty()) << "ESC wrote nothing";
  EXPECT_NE(Ctl({"status", "--json"}).out.find("\"OperatorHold\":true"), std::string::npos);

  const int64_t refused = NowUs();
  const Result held = Ctl({"set", "main", "1500"});
  EXPECT_EQ(held.status, 5) << held.err;
  EXPECT_EQ(held.err.rfind("hvpanelctl: held by the operator: ", 0), 0u) << held.err;
  watch_.Poll();
  EXPECT_TRUE(watch_.WritesSince(refused).empty()) << "a refused set wrote to the module";

  const int64_t update = NowUs();
  x_->Key("Return");  // the operator's Update
  ASSERT_EQ(WritesAfter(update, 1, 10s).size(), 1u);
  const int64_t set = NowUs();
  const Result taken = Ctl({"set", "main", "1500"});
  EXPECT_EQ(taken.status, 0) << taken.err;
  EXPECT_EQ(taken.out, "1500\n");
  watch_.Poll();
  const std::vector<Session> writes = watch_.WritesSince(set);
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].Code(kMain), MainCode(1500));
  EXPECT_EQ(writes[0].Code(kDriver), kDriver10V) << "the driver stays where ESC put it";
}

// Without --remote and without the stored setting nothing of the panel's is
// on the bus, and hvpanelctl says that remote control is off; the setting
// "Remote Control"="1" turns it on for good.
TEST_F(RemoteOnDesktop, RemoteControlIsOffUnlessTheOperatorTurnsItOn) {
  ASSERT_NO_FATAL_FAILURE(StartDesktop(false));
  const Result none = Ctl({"status"});
  EXPECT_EQ(none.status, 3) << none.err;
  EXPECT_EQ(none.err, "hvpanelctl: no panel is running\n");
  ASSERT_NO_FATAL_FAILURE(StartPanel());
  const Result off = Ctl({"status"});
  EXPECT_EQ(off.status, 4) << off.err;
  EXPECT_NE(off.err.find("runs with remote control off"), std::string::npos) << off.err;
  panel_.Stop();
  home_.WriteUserFile(std::string("REGEDIT4\n\n") + kUserKey + "\"" + automation::kRemoteSetting +
                      "\"=\"1\"\n");
  ASSERT_NO_FATAL_FAILURE(StartPanel());
  EXPECT_TRUE(WaitUntil([&] { return NameOwned(); }, 20s));
}

}  // namespace
}  // namespace hv::xdesk
