// The store under several processes: concurrent writers lose nothing, a
// writer killed at any instant leaves a whole file, a full disk fails cleanly.
//
// HVPANEL_STORE_WRITES sets the writes of each of the two concurrent writers
// (default 200), HVPANEL_STORE_KILLS the writers killed (default 30);
// scripts/reliability runs them at length.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>

#include "base/unique_fd.h"
#include "settings/settings.h"
#include "settings/store.h"
#include "tests/support/child_process.h"
#include "tests/support/store_print.h"
#include "tests/support/temp_env.h"

namespace hv {
namespace {

using settings::ReadSetting;
using settings::WriteSetting;

// Runs fn in a child process and returns its exit status.
template <typename Fn>
pid_t Spawn(Fn fn) {
  pid_t pid = ::fork();
  if (pid == 0) {
    int rc = fn();
    ::_exit(rc);
  }
  return pid;
}

int EnvCount(const char* name, int def) {
  const char* v = std::getenv(name);
  return v && *v ? std::atoi(v) : def;
}

int Wait(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Two processes that write without pause: neither loses a value, and
// neither is starved (writers take turns). Each write here waits as long as
// its turn takes, not the panel's 1 s: on a machine loaded enough, one write
// of the other process can itself take that long, and this test is about
// lost values, not about the machine's speed (the 1 s bound is
// HostileFiles.AHeldLockFailsTheWriteAtItsDeadline's, the turns
// AWriterThatComesStraightBackWaitsItsTurn's).
TEST(StoreProcesses, TwoWritersKeepBothValues) {
  test::SettingsEnv env;
  ASSERT_EQ(WriteSetting(settings::Root::kCurrentUser, settings::kPanelKey, "Top", "start"), true);
  const int rounds = EnvCount("HVPANEL_STORE_WRITES", 200);
  auto writer = [rounds](const char* name) {
    return [name, rounds] {
      for (int i = 0; i < rounds; ++i) {
        const settings::WriteStatus written = settings::WriteSettingStatus(
            settings::Root::kCurrentUser, settings::kPanelKey, name, std::to_string(i),
            std::chrono::steady_clock::now() + std::chrono::seconds(60));
        if (!written.ok()) {
          std::fprintf(stderr, "write %d of %s failed: %s (%s)\n", i, name,
                       settings::CauseName(written.cause), written.detail.c_str());
          return 1;
        }
        std::string seen;
        // Our own last write is always there, whatever the other process did.
        if (ReadSetting(settings::Root::kCurrentUser, settings::kPanelKey, name, seen) != true ||
            seen != std::to_string(i))
          return 2;
      }
      return 0;
    };
  };
  pid_t a = Spawn(writer("Top"));
  pid_t b = Spawn(writer("Left"));
  EXPECT_EQ(Wait(a), 0);
  EXPECT_EQ(Wait(b), 0);
  std::string top, left;
  EXPECT_EQ(ReadSetting(settings::Root::kCurrentUser, settings::kPanelKey, "Top", top), true);
  EXPECT_EQ(ReadSetting(settings::Root::kCurrentUser, settings::kPanelKey, "Left", left), true);
  EXPECT_EQ(top, std::to_string(rounds - 1));
  EXPECT_EQ(left, std::to_string(rounds - 1));
  std::printf("store: %d concurrent writes by two processes, each read back at once\n", 2 * rounds);
}

// Whether a process other than this one holds a byte-range lock on the file:
// a writer that waits for the lock holds its turn so.
bool AnotherWaitsItsTurn(const std::string& lock_file) {
  UniqueFd fd(::open(lock_file.c_str(), O_RDWR | O_CLOEXEC));
  struct flock fl = {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  return fd && ::fcntl(fd.get(), F_OFD_GETLK, &fl) == 0 && fl.l_type != F_UNLCK;
}

// A writer that ends its write and comes straight back with the next one
// finds another writer waiting, and waits behind it: a tight writer cannot
// starve another, however the two are scheduled.
TEST(StoreProcesses, AWriterThatComesStraightBackWaitsItsTurn) {
  using std::chrono::seconds;
  test::SettingsEnv env;
  ASSERT_TRUE(WriteSetting(settings::Root::kCurrentUser, settings::kPanelKey, "Top", "start"));
  // This process is a writer in the middle of a write: it holds the lock.
  UniqueFd held(::open((env.user_file() + ".lock").c_str(), O_RDWR | O_CLOEXEC));
  ASSERT_TRUE(held);
  ASSERT_EQ(::flock(held.get(), LOCK_EX), 0);
  pid_t other = Spawn([] {
    return WriteSetting(settings::Root::kCurrentUser, settings::kPanelKey, "Top", "other",
                        std::chrono::steady_clock::now() + seconds(20))
               ? 0
               : 1;
  });
  const bool waits =
      xdesk::WaitUntil([&] { return AnotherWaitsItsTurn(env.user_file() + ".lock"); }, seconds(10));
  // Ends its write and comes straight back.
  ::flock(held.get(), LOCK_UN);
  EXPECT_TRUE(waits) << "the waiting writer holds no turn";
  EXPECT_TRUE(WriteSetting(settings::Root::kCurrentUser, settings::kPanelKey, "Top", "mine",
                           std::chrono::steady_clock::now() + seconds(20)));
  EXPECT_EQ(Wait(other), 0);
  // The other writer went first.
  std::string top;
  EXPECT_TRUE(ReadSetting(settings::Root::kCurrentUser, settings::kPanelKey, "Top", top));
  EXPECT_EQ(top, "mine");
}

TEST(StoreProcesses, KilledWriterAlwaysLeavesAWholeFile) {
  test::SettingsEnv env;
  // A file with some bulk, so that a write takes long enough to be cut.
  for (int i = 0; i < 50; ++i)
    ASSERT_EQ(WriteSetting(settings::Root::kCurrentUser, settings::kPanelKey,
                           "Pad" + std::to_string(i), std::string(500, 'p')),
              true);
  std::mt19937 rng(12345);
  const int kills = EnvCount("HVPANEL_STORE_KILLS", 30);
  int inside_a_write = 0;  // kills that left a temporary file: struck mid-write
  for (int round = 0; round < kills; ++round) {
    // The child says when its first write is done; it is killed at a random
    // instant of the writes that follow, back to back.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t child = Spawn([&ready] {
      ::close(ready[0]);
      for (int i = 0;; ++i) {
        WriteSetting(settings::Root::kCurrentUser, settings::kPanelKey, "Counter",
                     std::to_string(i));
        if (i == 0 && (::write(ready[1], "1", 1) != 1 || ::close(ready[1]) != 0)) return 1;
      }
      return 0;
    });
    ::close(ready[1]);
    char byte;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1) << "the writer never wrote";
    ::close(ready[0]);
    ::usleep(static_cast<useconds_t>(rng() % 5000));
    ::kill(child, SIGKILL);
    Wait(child);
    for (const auto& e : std::filesystem::directory_iterator(env.root() + "/config/hvpanel"))
      if (e.path().filename().string().starts_with(".hvpanel-")) {
        ++inside_a_write;
        break;
      }
    // Every value is still there, and the file reads from its header to its end.
    for (int i = 0; i < 50; ++i) {
      std::string out;
      ASSERT_EQ(ReadSetting(settings::Root::kCurrentUser, settings::kPanelKey,
                            "Pad" + std::to_string(i), out),
                true)
          << "round " << round;
      ASSERT_EQ(out, std::string(500, 'p'));
    }
    std::string text = test::ReadFile(env.user_file());
    ASSERT_EQ(text.rfind("REGEDIT4\n", 0), 0u);
    ASSERT_EQ(text.back(), '\n');
  }
  // The lock a killed writer held is released with it, and the next write
  // clears the temporary file it may have left.
  EXPECT_EQ(WriteSetting(settings::Root::kCurrentUser, settings::kPanelKey, "Counter", "done"),
            true);
  for (const auto& e : std::filesystem::directory_iterator(env.root() + "/config/hvpanel")) {
    std::string name = e.path().filename().string();
    EXPECT_TRUE(name == "user.reg" || name == "user.reg.lock") << name;
  }
  std::printf("store: %d writers killed, %d of them inside a write, every file whole\n", kills,
              inside_a_write);
}

TEST(StoreProcesses, FullDiskFailsAndKeepsTheOldFile) {
  test::SettingsEnv env;
  ASSERT_EQ(WriteSetting(settings::Root::kCurrentUser, settings::kPanelKey, "Top", "1440"), true);
  const std::string before = test::ReadFile(env.user_file());
  pid_t child = Spawn([] {
    // A file size limit makes every write past it fail as a full disk would.
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit lim{16, 16};
    ::setrlimit(RLIMIT_FSIZE, &lim);
    const settings::WriteStatus want{settings::WriteCause::kSystem, EFBIG, std::strerror(EFBIG)};
    return settings::WriteSettingStatus(
               settings::Root::kCurrentUser, settings::kPanelKey, "Left", std::string(100, 'x'),
               std::chrono::steady_clock::now() + settings::kLockWait) == want
               ? 0
               : 1;
  });
  EXPECT_EQ(Wait(child), 0);
  EXPECT_EQ(test::ReadFile(env.user_file()), before);
}

TEST(StoreProcesses, ReadOnlyDirectoryFailsForAnOrdinaryUser) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes through directory permissions";
  test::SettingsEnv env;
  ASSERT_EQ(WriteSetting(settings::Root::kCurrentUser, settings::kPanelKey, "Top", "1440"), true);
  const std::string dir = env.root() + "/config/hvpanel";
  ASSERT_EQ(::chmod(dir.c_str(), 0500), 0);
  EXPECT_EQ(WriteSetting(settings::Root::kCurrentUser, settings::kPanelKey, "Top", "0"), false);
  ::chmod(dir.c_str(), 0700);
  std::string out;
  EXPECT_EQ(ReadSetting(settings::Root::kCurrentUser, settings::kPanelKey, "Top", out), true);
  EXPECT_EQ(out, "1440");
}

}  // namespace
}  // namespace hv
