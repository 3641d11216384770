// The store under several processes: concurrent writers lose nothing, a
// writer killed at any instant leaves a whole file, a full disk fails cleanly.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <random>

#include "settings/misc_functions.h"
#include "settings/store.h"
#include "tests/support/temp_env.h"

namespace hv {
namespace {

using MiscFunctions::ReadSetting;
using MiscFunctions::WriteSetting;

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

int Wait(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(StoreProcesses, TwoWritersKeepBothValues) {
  test::SettingsEnv env;
  ASSERT_EQ(WriteSetting(HKEY_CURRENT_USER, kSettingsKey, "Top", "start"), kTrue);
  constexpr int kRounds = 200;
  auto writer = [](const char* name) {
    return [name] {
      for (int i = 0; i < kRounds; ++i) {
        if (WriteSetting(HKEY_CURRENT_USER, kSettingsKey, name, std::to_string(i)) != kTrue)
          return 1;
        std::string seen;
        // Our own last write is always there, whatever the other process did.
        if (ReadSetting(HKEY_CURRENT_USER, kSettingsKey, name, seen) != kTrue ||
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
  EXPECT_EQ(ReadSetting(HKEY_CURRENT_USER, kSettingsKey, "Top", top), kTrue);
  EXPECT_EQ(ReadSetting(HKEY_CURRENT_USER, kSettingsKey, "Left", left), kTrue);
  EXPECT_EQ(top, std::to_string(kRounds - 1));
  EXPECT_EQ(left, std::to_string(kRounds - 1));
}

TEST(StoreProcesses, KilledWriterAlwaysLeavesAWholeFile) {
  test::SettingsEnv env;
  // A file with some bulk, so that a write takes long enough to be cut.
  for (int i = 0; i < 50; ++i)
    ASSERT_EQ(WriteSetting(HKEY_CURRENT_USER, kSettingsKey, "Pad" + std::to_string(i),
                           std::string(500, 'p')),
              kTrue);
  std::mt19937 rng(12345);
  for (int round = 0; round < 30; ++round) {
    pid_t child = Spawn([] {
      for (int i = 0;; ++i)
        WriteSetting(HKEY_CURRENT_USER, kSettingsKey, "Counter", std::to_string(i));
      return 0;
    });
    ::usleep(200 + rng() % 3000);
    ::kill(child, SIGKILL);
    Wait(child);
    // Every value is still there, and the file reads from its header to its end.
    for (int i = 0; i < 50; ++i) {
      std::string out;
      ASSERT_EQ(ReadSetting(HKEY_CURRENT_USER, kSettingsKey, "Pad" + std::to_string(i), out), kTrue)
          << "round " << round;
      ASSERT_EQ(out, std::string(500, 'p'));
    }
    std::string text = test::ReadFile(env.user_file());
    ASSERT_EQ(text.rfind("REGEDIT4\n", 0), 0u);
    ASSERT_EQ(text.back(), '\n');
  }
  // The lock a killed writer held is released with it, and the next write
  // clears the temporary file it may have left.
  EXPECT_EQ(WriteSetting(HKEY_CURRENT_USER, kSettingsKey, "Counter", "done"), kTrue);
  for (const auto& e : std::filesystem::directory_iterator(env.root() + "/config/hvpanel")) {
    std::string name = e.path().filename().string();
    EXPECT_TRUE(name == "user.reg" || name == "user.reg.lock") << name;
  }
}

TEST(StoreProcesses, FullDiskFailsAndKeepsTheOldFile) {
  test::SettingsEnv env;
  ASSERT_EQ(WriteSetting(HKEY_CURRENT_USER, kSettingsKey, "Top", "1440"), kTrue);
  const std::string before = test::ReadFile(env.user_file());
  pid_t child = Spawn([] {
    // A file size limit makes every write past it fail as a full disk would.
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit lim{16, 16};
    ::setrlimit(RLIMIT_FSIZE, &lim);
    return WriteSetting(HKEY_CURRENT_USER, kSettingsKey, "Left", std::string(100, 'x')) == kFalse
               ? 0
               : 1;
  });
  EXPECT_EQ(Wait(child), 0);
  EXPECT_EQ(test::ReadFile(env.user_file()), before);
}

TEST(StoreProcesses, ReadOnlyDirectoryFailsForAnOrdinaryUser) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes through directory permissions";
  test::SettingsEnv env;
  ASSERT_EQ(WriteSetting(HKEY_CURRENT_USER, kSettingsKey, "Top", "1440"), kTrue);
  const std::string dir = env.root() + "/config/hvpanel";
  ASSERT_EQ(::chmod(dir.c_str(), 0500), 0);
  EXPECT_EQ(WriteSetting(HKEY_CURRENT_USER, kSettingsKey, "Top", "0"), kFalse);
  ::chmod(dir.c_str(), 0700);
  std::string out;
  EXPECT_EQ(ReadSetting(HKEY_CURRENT_USER, kSettingsKey, "Top", out), kTrue);
  EXPECT_EQ(out, "1440");
}

}  // namespace
}  // namespace hv
