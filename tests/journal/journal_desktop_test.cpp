// The journal of the real hvpanel on a real X server (Xvfb and openbox),
// driven by XTEST key presses against hvmodule-sim: the records match what
// the simulator latched, session by session; a kill -9 during Sweep leaves
// whole lines and the ESC before it; a state folder that cannot be written
// leaves the panel running, polling and answering ESC, with one line on
// standard error.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <QJsonArray>
#include <QJsonObject>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <thread>

#include "journal/files.h"
#include "journal/reader.h"
#include "xdesk/child.h"
#include "xdesk/module_watch.h"
#include "xdesk/panel_home.h"
#include "xdesk/x_desktop.h"

namespace hv::xdesk {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr int kMain = 0, kDriver = 1;
constexpr int kDriver10V = 3902;

class JournalOnDesktop : public ::testing::Test {
 protected:
  JournalOnDesktop()
      : sim_(HVMODULE_SIM_PATH), home_(sim_.socket_path()), watch_(sim_.trace_path()) {}

  void TearDown() override {
    if (HasFailure()) std::cerr << "--- panel output ---\n" << home_.Log() << "--- end ---\n";
  }

  void StartDesktop() {
    ::setenv("LSAN_OPTIONS", "suppressions=" HV_LSAN_SUPPRESSIONS, 0);
    ASSERT_TRUE(sim_.ok()) << "hvmodule-sim did not start";
    server_ = std::make_unique<XServer>(home_.dir());
    ASSERT_TRUE(server_->ok()) << "no Xvfb";
    x_ = std::make_unique<XClient>(server_->display());
    ASSERT_TRUE(x_->ok());
    wm_ = std::make_unique<WindowManager>(server_->display(), home_.dir());
    ASSERT_TRUE(wm_->ok()) << "no openbox";
  }

  // Starts the panel (through a wrapper, if given: a program and its
  // arguments that end by running the panel in the same process), waits
  // for its window, its focus and its first poll.
  void Launch(std::vector<std::string> argv = {HVPANEL_PATH}) {
    started_us_ = NowUs();
    panel_ = Child(argv, home_.Environment(server_->display()), home_.dir() + "/panel.log");
    ASSERT_TRUE(panel_.started());
    ASSERT_TRUE(WaitUntil(
        [&] {
          win_ = MainWindow(*x_, panel_.pid());
          return (win_ != 0 && x_->Framed(win_) && x_->HasFocus(win_)) || !panel_.Running();
        },
        30s))
        << "no focused window; panel " << DescribeStatus(panel_.status());
    ASSERT_TRUE(watch_.WaitPolled(started_us_, 30s)) << "the panel never polled the module";
  }

  // Waits until count writing sessions have closed since t_us.
  bool WaitWrites(int64_t t_us, size_t count) {
    return WaitUntil(
        [&] {
          watch_.Poll();
          return watch_.WritesSince(t_us).size() >= count;
        },
        15s);
  }

  // Presses a key and waits for the sessions it writes.
  void Press(const char* key, size_t sessions) {
    const int64_t t = NowUs();
    x_->Key(key);
    ASSERT_TRUE(WaitWrites(t, sessions)) << key << " wrote fewer than " << sessions << " sessions";
  }

  std::vector<journal::Record> Journal(int* skipped = nullptr) {
    journal::ReadResult r = journal::ReadJournal(home_.journal_dir());
    if (skipped) *skipped = r.skipped;
    return r.records;
  }

  ModuleSim sim_;
  PanelHome home_;
  ModuleWatch watch_;
  std::unique_ptr<XServer> server_;
  std::unique_ptr<XClient> x_;
  std::unique_ptr<WindowManager> wm_;
  Child panel_;
  Window win_ = 0;
  int64_t started_us_ = 0;
};

std::string Action(const journal::Record& r) {
  const QJsonObject& o = r.json;
  if (o["event"] == "write") return o["action"].toString().toStdString();
  return o["event"].toString().toStdString();
}

// The codes of a record on the four channels, -1 where none.
std::vector<int> Codes(const QJsonObject& o) {
  std::vector<int> out;
  for (const QJsonValue& v : o["codes"].toArray()) out.push_back(v.isDouble() ? v.toInt() : -1);
  return out;
}
std::vector<int> Codes(const Session& s) {
  return {s.Code(0), s.Code(1), s.Code(2), s.Code(3)};
}

TEST_F(JournalOnDesktop, KeyPressesGiveTheRecordsTheSimulatorSawInOrder) {
  ASSERT_NO_FATAL_FAILURE(StartDesktop());
  ASSERT_NO_FATAL_FAILURE(Launch());
  // The main voltage has the focus with its text selected: typing replaces
  // it, Enter updates.
  x_->Type("1500");
  ASSERT_NO_FATAL_FAILURE(Press("Return", 1));
  ASSERT_NO_FATAL_FAILURE(Press("Escape", 1));
  ASSERT_NO_FATAL_FAILURE(Press("F5", 1));
  ASSERT_NO_FATAL_FAILURE(Press("F2", 1));
  // Sweep's first tick (100 ms on) drops to 0 V for its pause.
  ASSERT_TRUE(WaitUntil(
      [&] {
        watch_.Poll();
        return watch_.LastCode(kMain) == 0;
      },
      10s));
  ASSERT_NO_FATAL_FAILURE(Press("F2", 1));
  x_->Key("F4", {"Alt_L"});
  ASSERT_TRUE(panel_.WaitExit(20s)) << "the panel did not close";
  watch_.Poll();

  const std::vector<journal::Record> records = Journal();
  std::vector<std::string> actions;
  for (const journal::Record& r : records)
    if (r.json["event"] != "device" && r.json["event"] != "presence") actions.push_back(Action(r));
  EXPECT_EQ(actions, (std::vector<std::string>{"start", "update", "emergency stop", "restore",
                                               "sweep on", "ticks", "sweep off", "close"}));
  // Every write session of the simulator, in order, against the records:
  // a "ticks" record stands for as many sessions as it counts.
  const std::vector<Session> sessions = watch_.WritesSince(started_us_);
  size_t at = 0;
  const char* want_source[] = {"Enter", "ESC", "F5", "F2", "Sweep", "F2"};
  size_t n = 0;
  for (const journal::Record& r : records) {
    const QJsonObject& o = r.json;
    if (o["event"] != "write" && o["event"] != "ticks") continue;
    SCOPED_TRACE(Action(r));
    const size_t count = o["event"] == "ticks" ? static_cast<size_t>(o["ticks"].toInt()) : 1;
    ASSERT_LE(at + count, sessions.size()) << "more records than sessions";
    at += count;
    EXPECT_EQ(Codes(o), Codes(sessions[at - 1]));
    EXPECT_EQ(o["result"]["ok"].toBool(), true);
    if (n < std::size(want_source)) {
      EXPECT_EQ(o["source"]["name"].toString(), want_source[n++]);
    }
  }
  EXPECT_EQ(at, sessions.size()) << "sessions the journal does not tell of";
  for (const journal::Record& r : records)
    if (Action(r) == "emergency stop") {
      EXPECT_EQ(r.json["source"].toObject(),
                (QJsonObject{{"actor", "operator"}, {"name", "ESC"}, {"via", "key"}}));
      EXPECT_EQ(r.json["main"].toString(), "0V");
      EXPECT_EQ(r.json["driver"].toString(), "10V");
      EXPECT_EQ(Codes(r.json)[kDriver], kDriver10V);
    }
  const QJsonObject& close = records.back().json;
  EXPECT_EQ(close["event"], "close");
  EXPECT_EQ(Codes(close), (std::vector<int>{watch_.LastCode(0), watch_.LastCode(1),
                                            watch_.LastCode(2), watch_.LastCode(3)}));
  EXPECT_EQ(records.front().json["device"]["name"].toString().toStdString(), sim_.socket_path());
  struct stat st {};
  ASSERT_EQ(::stat(home_.journal_dir().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((home_.journal_dir() + "/journal.jsonl").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Kills the panel with SIGKILL during Sweep, kills times over (1 by
// default; HVPANEL_JOURNAL_KILLS for scripts/reliability), each at a random
// instant 0 to 500 ms after F5 has restarted Sweep following an ESC. After
// each: every line is a whole record and the ESC is there.
TEST_F(JournalOnDesktop, KilledDuringSweepTheJournalHoldsWholeLinesAndTheEsc) {
  const char* env = std::getenv("HVPANEL_JOURNAL_KILLS");
  const int kills = env ? std::max(1, std::atoi(env)) : 1;
  ASSERT_NO_FATAL_FAILURE(StartDesktop());
  std::mt19937 rng(std::random_device{}());
  int torn = 0, escs_missing = 0;
  for (int k = 0; k < kills; ++k) {
    ASSERT_NO_FATAL_FAILURE(Launch());
    ASSERT_NO_FATAL_FAILURE(Press("F2", 1));
    ASSERT_NO_FATAL_FAILURE(Press("Escape", 2));  // Sweep's box, then the stop
    ASSERT_NO_FATAL_FAILURE(Press("F5", 2));      // Sweep's box, then the restore
    std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 500));  // a random instant
    panel_.Signal(SIGKILL);
    ASSERT_TRUE(panel_.WaitExit(10s));
    int skipped = 0;
    const std::vector<journal::Record> records = Journal(&skipped);
    torn += skipped;
    int escs = 0, starts = 0;
    for (const journal::Record& r : records) {
      escs += Action(r) == "emergency stop";
      starts += Action(r) == "start";
    }
    EXPECT_EQ(starts, k + 1);
    escs_missing += escs != k + 1;
    EXPECT_EQ(escs, k + 1) << "kill " << k;
    EXPECT_EQ(skipped, 0) << "kill " << k;
  }
  std::printf("journal: %d kills during Sweep, %d lines not whole, %d ESC records missing\n", kills,
              torn, escs_missing);
}

struct Hostile {
  const char* label;
  const char* cause;  // in the line on standard error
  // Prepares the state folder, or returns the wrapper that prepares it in
  // the panel's own mount namespace.
  std::function<std::vector<std::string>(const std::string& state)> make;
};

// A tmpfs on the state folder in a mount namespace of the panel's own, made
// ready by script ($0 is the folder), then the panel.
std::vector<std::string> InTmpfs(const std::string& state, const std::string& script) {
  return {"unshare",
          "-m",
          "--",
          "/bin/sh",
          "-c",
          "mount -t tmpfs -o size=64k,mode=0700 tmpfs \"$0\" && mkdir -m 700 \"$0/hvpanel\" && " +
              script + " && exec \"$1\"",
          state,
          HVPANEL_PATH};
}

bool CanMount() {
  Child probe({"unshare", "-m", "--", "/bin/sh", "-c", "mount -t tmpfs tmpfs /mnt"},
              InheritedEnvironment());
  return probe.WaitExit(10s) && WIFEXITED(probe.status()) && WEXITSTATUS(probe.status()) == 0;
}

TEST_F(JournalOnDesktop, AStateFolderThatCannotBeWrittenLeavesThePanelRunningWithOneLine) {
  const bool can_mount = CanMount();
  const Hostile rows[] = {
      {"fifo", "is not a regular file",
       [](const std::string& state) {
         fs::create_directories(state + "/hvpanel");
         ::mkfifo((state + "/hvpanel/journal.jsonl").c_str(), 0600);
         return std::vector<std::string>{HVPANEL_PATH};
       }},
      {"symlink", "is a symbolic link",
       [](const std::string& state) {
         fs::create_directories(state + "/hvpanel");
         ::symlink("/etc/passwd", (state + "/hvpanel/journal.jsonl").c_str());
         return std::vector<std::string>{HVPANEL_PATH};
       }},
      // A journal just under the limit (which the panel's log stays under).
      {"file-size limit", "File too large",
       [](const std::string& state) {
         fs::create_directories(state + "/hvpanel");
         std::string lines;
         while (lines.size() < 8000) lines += "{}\n";
         std::ofstream(state + "/hvpanel/journal.jsonl") << lines;
         ::chmod((state + "/hvpanel/journal.jsonl").c_str(), 0600);
         return std::vector<std::string>{"prlimit", "--fsize=8192", HVPANEL_PATH};
       }},
      {"read-only", "Read-only file system",
       [](const std::string& state) { return InTmpfs(state, "mount -o remount,ro \"$0\""); }},
      {"full", "No space left on device",
       [](const std::string& state) {
         return InTmpfs(state, "(cat /dev/zero > \"$0/fill\" 2>/dev/null; true)");
       }},
  };
  ASSERT_NO_FATAL_FAILURE(StartDesktop());
  for (const Hostile& row : rows) {
    SCOPED_TRACE(row.label);
    const bool tmpfs = std::string(row.label) == "read-only" || std::string(row.label) == "full";
    if (tmpfs && !can_mount) {
      std::printf("skipped \"%s\": no mount namespace here (unshare -m needs root)\n", row.label);
      continue;
    }
    const std::string state = home_.dir() + "/state";
    fs::remove_all(state);
    fs::create_directories(state);
    fs::remove(home_.dir() + "/panel.log");
    const std::vector<std::string> argv = row.make(state);
    ASSERT_NO_FATAL_FAILURE(Launch(argv));
    // ESC still reaches the module.
    const int64_t t = NowUs();
    x_->Key("Escape");
    EXPECT_TRUE(WaitUntil(
        [&] {
          watch_.Poll();
          for (const Session& s : watch_.WritesSince(t))
            if (s.Code(kMain) == 0 && s.Code(kDriver) == kDriver10V) return true;
          return false;
        },
        15s))
        << "ESC did not reach the module";
    EXPECT_TRUE(panel_.Running());
    // One line: after the start-up records, ESC and more fail for the same
    // cause and say nothing new.
    std::istringstream log(home_.Log());
    int lines = 0;
    std::string said;
    for (std::string line; std::getline(log, line);)
      if (line.starts_with("hvpanel: journal")) ++lines, said = line;
    EXPECT_EQ(lines, 1) << home_.Log();
    EXPECT_NE(said.find(row.cause), std::string::npos) << said;
    panel_.Stop();
    // Nothing was written where it should not be.
    if (std::string(row.label) == "symlink") {
      struct stat st {};
      ASSERT_EQ(::lstat((state + "/hvpanel/journal.jsonl").c_str(), &st), 0);
      EXPECT_TRUE(S_ISLNK(st.st_mode));
    }
  }
}

}  // namespace
}  // namespace hv::xdesk
