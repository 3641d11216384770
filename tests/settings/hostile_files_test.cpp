// The store against files that are not what it expects: a file that ends
// inside hex data, things that are not files at all, a file too large to
// read, a read-only file, a symbolic link, a UTF-16 file, and a lock that
// another writer holds.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>
#include <tuple>

#include "base/unique_fd.h"
#include "settings/settings.h"
#include "settings/store.h"
#include "tests/support/store_print.h"
#include "tests/support/temp_env.h"

namespace hv {
namespace {

using settings::ReadSetting;
using settings::ReadValue;
using settings::Root;
using settings::WriteSetting;
using test::SettingsEnv;
using std::string_literals::operator""s;

const std::string kKey = "[HKEY_CURRENT_USER\\SOFTWARE\\Tarvik\\n-Pulse&Piezo]";

std::optional<std::string> Read(const std::string& name) {
  std::string text;
  if (!ReadSetting(Root::kCurrentUser, settings::kPanelKey, name, text)) return std::nullopt;
  return text;
}

bool Write(const std::string& name, const std::string& text) {
  return WriteSetting(Root::kCurrentUser, settings::kPanelKey, name, text);
}

// The raw value as the store reads it from a file: type and bytes, or
// nullopt when absent.
std::optional<std::pair<uint32_t, std::string>> Raw(const std::string& file, std::string_view key,
                                                    const std::string& name) {
  settings::ReadResult r = ReadValue(file, Root::kCurrentUser, key, name);
  if (!r.value_found || r.value.too_long) return std::nullopt;
  return std::make_pair(r.value.type, r.value.data);
}

// A file whose last value is hex data ending with a continuation backslash:
// a write must not join its line to that data. Each case writes "Top" and
// then checks every value the file held before.
struct EndingCase {
  const char* label;
  std::string file;
  std::string key;  // the key the write goes to
};

void PrintTo(const EndingCase& c, std::ostream* os) {
  *os << c.label;
}

class FileEndingTable : public ::testing::TestWithParam<EndingCase> {};

TEST_P(FileEndingTable, AWriteKeepsEveryValueAndReadsBack) {
  SettingsEnv env;
  const EndingCase& c = GetParam();
  env.WriteUserFile(c.file);
  const std::string panel_key(settings::kPanelKey);
  const std::vector<std::pair<std::string, std::string>> values = {
      {panel_key, "Mine"}, {panel_key, "Bin"}, {"Other", "Tail"}, {"Other", "Mine"}};
  std::vector<std::optional<std::pair<uint32_t, std::string>>> before;
  for (const auto& [key, name] : values) before.push_back(Raw(env.user_file(), key, name));
  ASSERT_TRUE(settings::WriteValue(env.user_file(), Root::kCurrentUser, c.key, "Top",
                                   reg::Value{reg::kRegSz, "1440", false},
                                   std::chrono::steady_clock::now() + std::chrono::seconds(1))
                  .ok());
  for (size_t i = 0; i < values.size(); ++i)
    EXPECT_EQ(Raw(env.user_file(), values[i].first, values[i].second), before[i])
        << values[i].first << " " << values[i].second;
  EXPECT_EQ(Raw(env.user_file(), c.key, "Top"), std::make_pair(uint32_t{reg::kRegSz}, "1440"s));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FileEndingTable,
    ::testing::Values(
        // The file as found: the continuation line ends the file.
        EndingCase{"repro",
                   "REGEDIT4\n\n" + kKey + "\n\"Mine\"=\"keep me\"\n\"Bin\"=hex:01,02,\\\n",
                   std::string(settings::kPanelKey)},
        EndingCase{"no_line_end",
                   "REGEDIT4\n\n" + kKey + "\n\"Mine\"=\"keep me\"\n\"Bin\"=hex:01,02,\\",
                   std::string(settings::kPanelKey)},
        EndingCase{"crlf_and_blanks",
                   "REGEDIT4\r\n\r\n" + kKey +
                       "\r\n\"Mine\"=\"keep me\"\r\n\"Bin\"=hex:01,\\\r\n"
                       "  02,\\  \r\n",
                   std::string(settings::kPanelKey)},
        EndingCase{"in_another_key",
                   "REGEDIT4\n\n" + kKey +
                       "\n\"Mine\"=\"keep me\"\n\n[HKEY_CURRENT_USER\\Other]\n"
                       "\"Tail\"=hex:0a,\\\n",
                   std::string(settings::kPanelKey)},
        EndingCase{"new_key_after_it",
                   "REGEDIT4\n\n" + kKey + "\n\"Mine\"=\"keep me\"\n\"Bin\"=hex(3):ff,\\",
                   "Other"}),
    [](const auto& param_info) { return std::string(param_info.param.label); });

// Runs fn in a child process and says whether it exited with 0 within the
// time limit; a child that hangs is killed and counts as a failure.
template <typename Fn>
bool FinishesInChild(Fn fn, std::chrono::seconds limit = std::chrono::seconds(10)) {
  pid_t pid = ::fork();
  if (pid == 0) ::_exit(fn() ? 0 : 1);
  const auto end = std::chrono::steady_clock::now() + limit;
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > end) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Something that is not a regular file where user.reg should be: it is
// neither waited on nor read nor replaced.
struct NotAFileCase {
  const char* label;
  std::function<void(const std::string& path)> make;
  mode_t type;  // what stays at the path (through a link)
};

void PrintTo(const NotAFileCase& c, std::ostream* os) {
  *os << c.label;
}

class NotAFileTable : public ::testing::TestWithParam<NotAFileCase> {};

TEST_P(NotAFileTable, ReadsAsEmptyAndIsNeverReplaced) {
  SettingsEnv env;
  std::filesystem::create_directories(env.root() + "/config/hvpanel");
  GetParam().make(env.user_file());
  EXPECT_TRUE(FinishesInChild(
      [] { return !Read("Top") && !Write("Top", "1440") && !Write("Module Type", "Piezo"); }));
  struct stat st;
  ASSERT_EQ(::stat(env.user_file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & S_IFMT, GetParam().type);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NotAFileTable,
    ::testing::Values(
        NotAFileCase{"fifo", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
                     S_IFIFO},
        NotAFileCase{"dev_null",
                     [](const std::string& p) { ASSERT_EQ(::symlink("/dev/null", p.c_str()), 0); },
                     S_IFCHR},
        NotAFileCase{"dev_zero",
                     [](const std::string& p) { ASSERT_EQ(::symlink("/dev/zero", p.c_str()), 0); },
                     S_IFCHR},
        NotAFileCase{"directory",
                     [](const std::string& p) { ASSERT_EQ(::mkdir(p.c_str(), 0700), 0); },
                     S_IFDIR}),
    [](const auto& param_info) { return std::string(param_info.param.label); });

TEST(HostileFiles, AFifoMachineStoreIsSkippedAndAFifoLockFailsTheWrite) {
  SettingsEnv env;
  std::filesystem::create_directories(env.root() + "/xdg/hvpanel");
  ASSERT_EQ(::mkfifo(env.machine_file().c_str(), 0600), 0);
  std::filesystem::create_directories(env.root() + "/config/hvpanel");
  ASSERT_EQ(::mkfifo((env.user_file() + ".lock").c_str(), 0600), 0);
  EXPECT_TRUE(FinishesInChild([] {
    return settings::ReadMachineValue(Root::kLocalMachine, settings::kDriverKey, "DeviceName",
                                      "none") == "none" &&
           !Write("Top", "1");
  }));
}

TEST(HostileFiles, AFileBeyondTheLimitIsNeitherReadNorReplaced) {
  SettingsEnv env;
  env.WriteUserFile("REGEDIT4\n\n" + kKey + "\n\"Top\"=\"1440\"\n");
  ASSERT_EQ(Read("Top"), "1440");
  ASSERT_EQ(::truncate(env.user_file().c_str(), settings::kMaxFileBytes + 1), 0);
  EXPECT_EQ(Read("Top"), std::nullopt);
  EXPECT_FALSE(Write("Left", "0"));
  EXPECT_EQ(std::filesystem::file_size(env.user_file()), settings::kMaxFileBytes + 1);
}

TEST(HostileFiles, AReadOnlyFileStaysAsItIs) {
  SettingsEnv env;
  const std::string text = "REGEDIT4\n\n" + kKey + "\n\"Top\"=\"1440\"\n";
  env.WriteUserFile(text);
  ASSERT_EQ(::chmod(env.user_file().c_str(), 0444), 0);
  EXPECT_FALSE(Write("Top", "0"));
  EXPECT_FALSE(Write("Module Type", "Piezo"));
  EXPECT_EQ(test::ReadFile(env.user_file()), text);
  struct stat st;
  ASSERT_EQ(::stat(env.user_file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0444u);
  EXPECT_EQ(Read("Top"), "1440");
}

// Each way a write fails has its cause, in the system's words where the
// system refused; the file stays as it was.
struct CauseCase {
  const char* label;
  // Puts the hostile thing in place; keep holds what must stay open.
  std::function<void(const SettingsEnv& env, UniqueFd& keep)> make;
  settings::WriteStatus want;
};

void PrintTo(const CauseCase& c, std::ostream* os) {
  *os << c.label;
}

class WriteCauses : public ::testing::TestWithParam<CauseCase> {};

TEST_P(WriteCauses, SayWhyTheWriteFailed) {
  SettingsEnv env;
  std::filesystem::create_directories(env.root() + "/config/hvpanel");
  UniqueFd keep;
  GetParam().make(env, keep);
  std::string before;
  std::error_code no_throw;
  const bool was_file = std::filesystem::is_regular_file(env.user_file(), no_throw);
  if (was_file) before = test::ReadFile(env.user_file());
  // A deadline already passed: one try, no wait.
  EXPECT_EQ(settings::WriteSettingStatus(Root::kCurrentUser, settings::kPanelKey, "Top", "0",
                                         std::chrono::steady_clock::now()),
            GetParam().want);
  if (was_file) {
    EXPECT_EQ(test::ReadFile(env.user_file()), before);
  }
}

settings::WriteStatus System(int error) {
  return {settings::WriteCause::kSystem, error, std::strerror(error)};
}

const std::string kStored = "REGEDIT4\n\n" + kKey + "\n\"Top\"=\"1440\"\n";

INSTANTIATE_TEST_SUITE_P(
    Table, WriteCauses,
    ::testing::Values(
        CauseCase{"read_only",
                  [](const SettingsEnv& env, UniqueFd&) {
                    env.WriteUserFile(kStored);
                    ASSERT_EQ(::chmod(env.user_file().c_str(), 0444), 0);
                  },
                  {settings::WriteCause::kReadOnly, 0, {}}},
        CauseCase{"fifo",
                  [](const SettingsEnv& env, UniqueFd&) {
                    ASSERT_EQ(::mkfifo(env.user_file().c_str(), 0600), 0);
                  },
                  {settings::WriteCause::kNotAFile, 0, "not a regular file"}},
        CauseCase{"too_large",
                  [](const SettingsEnv& env, UniqueFd&) {
                    env.WriteUserFile(kStored);
                    ASSERT_EQ(::truncate(env.user_file().c_str(), settings::kMaxFileBytes + 1), 0);
                  },
                  {settings::WriteCause::kNotAFile, 0, "larger than 16 MiB"}},
        CauseCase{
            "fifo_lock",
            [](const SettingsEnv& env, UniqueFd&) {
              env.WriteUserFile(kStored);
              ASSERT_EQ(::mkfifo((env.user_file() + ".lock").c_str(), 0600), 0);
            },
            {settings::WriteCause::kNotAFile, 0, "its lock user.reg.lock is not a regular file"}},
        CauseCase{"held_lock",
                  [](const SettingsEnv& env, UniqueFd& keep) {
                    env.WriteUserFile(kStored);
                    keep.Reset(::open((env.user_file() + ".lock").c_str(),
                                      O_RDWR | O_CREAT | O_CLOEXEC, 0600));
                    ASSERT_EQ(::flock(keep.get(), LOCK_EX), 0);
                  },
                  {settings::WriteCause::kLockTimeout, 0, {}}},
        CauseCase{"link_loop",
                  [](const SettingsEnv& env, UniqueFd&) {
                    ASSERT_EQ(::symlink("user.reg", env.user_file().c_str()), 0);
                  },
                  System(ELOOP)},
        CauseCase{"folder_is_a_file",
                  [](const SettingsEnv& env, UniqueFd&) {
                    std::filesystem::remove(env.root() + "/config/hvpanel");
                    test::WriteFile(env.root() + "/config/hvpanel", "not a folder");
                  },
                  System(ENOTDIR)},
        CauseCase{
            "odd_utf16",
            [](const SettingsEnv& env, UniqueFd&) { env.WriteUserFile("\xFF\xFE\x41"); },
            {settings::WriteCause::kUnreadable, 0, "its UTF-16 text has an odd number of bytes"}}),
    [](const auto& param_info) { return std::string(param_info.param.label); });

// user.reg as a symbolic link: the write goes to the file it leads to, in
// that file's directory; the link stays.
struct LinkCase {
  const char* label;
  std::string link;              // the link's text; a leading '@' stands for the test's folder
  std::vector<std::string> via;  // further links: {path below root, its text}, in pairs
  std::string target;            // below root: the file that gets written
  bool target_exists;
};

void PrintTo(const LinkCase& c, std::ostream* os) {
  *os << c.label;
}

class SymlinkTable : public ::testing::TestWithParam<LinkCase> {};

TEST_P(SymlinkTable, WritesThroughTheLink) {
  SettingsEnv env;
  const LinkCase& c = GetParam();
  std::filesystem::create_directories(env.root() + "/config/hvpanel");
  std::filesystem::create_directories(env.root() + "/dotfiles/sub");
  const std::string target = env.root() + "/" + c.target;
  const std::string before = "REGEDIT4\n\n" + kKey + "\n\"Top\"=\"1440\"\n";
  if (c.target_exists) test::WriteFile(target, before);
  for (size_t i = 0; i + 1 < c.via.size(); i += 2)
    ASSERT_EQ(::symlink(c.via[i + 1].c_str(), (env.root() + "/" + c.via[i]).c_str()), 0);
  const std::string link = c.link.front() == '@' ? env.root() + c.link.substr(1) : c.link;
  ASSERT_EQ(::symlink(link.c_str(), env.user_file().c_str()), 0);
  struct stat st_before {};
  ::stat(target.c_str(), &st_before);
  ASSERT_TRUE(Write("Left", "2880"));
  struct stat st;
  ASSERT_EQ(::lstat(env.user_file().c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  ASSERT_EQ(::lstat(target.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  if (c.target_exists) {
    EXPECT_NE(st.st_ino, st_before.st_ino);  // replaced whole, not written in place
    EXPECT_EQ(test::ReadFile(target), before + "\"Left\"=\"2880\"\n");
  }
  EXPECT_EQ(Read("Left"), "2880");
  // No temporary file is left in either directory.
  for (const std::string& dir :
       {env.root() + "/config/hvpanel", env.root() + "/dotfiles", env.root() + "/dotfiles/sub"})
    for (const auto& e : std::filesystem::directory_iterator(dir))
      EXPECT_FALSE(e.path().filename().string().starts_with(".hvpanel-")) << e.path();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SymlinkTable,
    ::testing::Values(
        LinkCase{"relative", "../../dotfiles/user.reg", {}, "dotfiles/user.reg", true},
        LinkCase{"absolute", "@/dotfiles/user.reg", {}, "dotfiles/user.reg", true},
        LinkCase{"chain",
                 "../../dotfiles/hop",
                 {"dotfiles/hop", "sub/real.reg"},
                 "dotfiles/sub/real.reg",
                 true},
        LinkCase{"dangling", "../../dotfiles/new.reg", {}, "dotfiles/new.reg", false}),
    [](const auto& param_info) { return std::string(param_info.param.label); });

TEST(HostileFiles, ALinkLoopFailsTheWrite) {
  SettingsEnv env;
  std::filesystem::create_directories(env.root() + "/config/hvpanel");
  ASSERT_EQ(::symlink("user.reg", env.user_file().c_str()), 0);
  EXPECT_FALSE(Write("Top", "1"));
  EXPECT_EQ(Read("Top"), std::nullopt);
}

// Ids of users that do not exist here, for files that belong to someone else.
constexpr uid_t kUser = 54321, kOtherUser = 54323;
constexpr gid_t kUserGroup = 54322;

// The owner, group and permission bits of a file.
std::tuple<uid_t, gid_t, mode_t> OwnerOf(const std::string& path) {
  struct stat st = {};
  ::stat(path.c_str(), &st);
  return {st.st_uid, st.st_gid, st.st_mode & 07777};
}

// Root with a user's HOME (su without -, sudo -E): the folder, the file and
// the lock that a write creates in the user's folder are the user's, and a
// rewrite keeps the owner, group and mode of the file it replaces.
TEST(HostileFiles, RootWithAUsersHomeLeavesTheUsersFilesTheirs) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  SettingsEnv env;
  const std::string config = env.root() + "/config", folder = config + "/hvpanel";
  ASSERT_EQ(::mkdir(config.c_str(), 0755), 0);
  ASSERT_EQ(::chown(config.c_str(), kUser, kUserGroup), 0);
  ASSERT_TRUE(Write("Module Type", "n-Pulse"));
  using Owner = std::tuple<uid_t, gid_t, mode_t>;
  EXPECT_EQ(OwnerOf(folder), Owner(kUser, kUserGroup, 0700));
  EXPECT_EQ(OwnerOf(env.user_file()), Owner(kUser, kUserGroup, 0600));
  EXPECT_EQ(OwnerOf(env.user_file() + ".lock"), Owner(kUser, kUserGroup, 0600));
  ASSERT_EQ(::chmod(env.user_file().c_str(), 0640), 0);
  ASSERT_TRUE(Write("Top", "1440"));
  EXPECT_EQ(OwnerOf(env.user_file()), Owner(kUser, kUserGroup, 0640));
  EXPECT_EQ(Read("Module Type"), "n-Pulse");
  EXPECT_EQ(Read("Top"), "1440");
  // A file that is root's own stays root's.
  ASSERT_EQ(::chown(env.user_file().c_str(), 0, 0), 0);
  ASSERT_TRUE(Write("Top", "0"));
  EXPECT_EQ(OwnerOf(env.user_file()), Owner(0, 0, 0640));
}

// A writer that may change the file but could not give the new one the old
// one's owner leaves the file as it is, and says why.
TEST(HostileFiles, AnOwnerThatCantBeKeptLeavesTheFileAsItIs) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to play two other users";
  SettingsEnv env;
  const std::string folder = env.root() + "/config/hvpanel";
  std::filesystem::create_directories(folder);
  for (const std::string& dir : {env.root(), env.root() + "/config"})
    ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
  ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
  const std::string text = "REGEDIT4\n\n" + kKey + "\n\"Top\"=\"1440\"\n";
  env.WriteUserFile(text);
  for (const std::string& f : {env.user_file(), env.user_file() + ".lock"}) {
    test::WriteFile(f, f == env.user_file() ? text : "");
    ASSERT_EQ(::chown(f.c_str(), kUser, kUserGroup), 0);
    ASSERT_EQ(::chmod(f.c_str(), 0666), 0);
  }
  EXPECT_TRUE(FinishesInChild([] {
    if (::setgid(kOtherUser) != 0 || ::setuid(kOtherUser) != 0) return false;
    const settings::WriteStatus s = settings::WriteSettingStatus(
        Root::kCurrentUser, settings::kPanelKey, "Top", "0", std::chrono::steady_clock::now());
    return s.cause == settings::WriteCause::kOwner && s.error == EPERM;
  }));
  EXPECT_EQ(test::ReadFile(env.user_file()), text);
  EXPECT_EQ(OwnerOf(env.user_file()), std::make_tuple(kUser, kUserGroup, mode_t{0666}));
  for (const auto& e : std::filesystem::directory_iterator(folder))
    EXPECT_FALSE(e.path().filename().string().starts_with(".hvpanel-")) << e.path();
}

// UTF-16 text with a byte-order mark, as registry editors export it.
std::string Utf16(std::u16string_view text, bool little_endian) {
  std::string out = little_endian ? "\xFF\xFE" : "\xFE\xFF";
  for (char16_t u : text) {
    const char lo = static_cast<char>(u & 0xFF), hi = static_cast<char>(u >> 8);
    out += little_endian ? std::string{lo, hi} : std::string{hi, lo};
  }
  return out;
}

TEST(HostileFiles, AUtf16FileIsReadAndWrittenInItsOwnEncoding) {
  for (bool le : {true, false}) {
    SettingsEnv env;
    // Text beyond ASCII, a character outside the basic plane (a surrogate
    // pair) and a lone surrogate in a comment must all come back as they were.
    const std::u16string head =
        u"Windows Registry Editor Version 5.00\r\n\r\n"
        u"; caf\u00e9 \U0001F600 \xD800 notes\r\n"
        u"[HKEY_CURRENT_USER\\SOFTWARE\\Tarvik\\n-Pulse&Piezo]\r\n"
        u"\"Top\"=\"1440\"\r\n"
        u"\"Name\"=\"Caf\u00e9\"\r\n";
    const std::u16string tail = u"\r\n[HKEY_CURRENT_USER\\Other]\r\n\"Top\"=\"9\"\r\n";
    env.WriteUserFile(Utf16(head + tail, le));
    EXPECT_EQ(Read("Top"), "1440");
    EXPECT_EQ(Read("Name"), "Caf\xC3\xA9");  // as UTF-8
    ASSERT_TRUE(Write("Top", "60"));
    ASSERT_TRUE(Write("Left", "2880"));
    std::u16string want = head + tail;
    want.replace(want.find(u"\"Top\"=\"1440\""), 12, u"\"Top\"=\"60\"");
    want.insert(want.find(tail), u"\"Left\"=\"2880\"\r\n");
    EXPECT_EQ(test::ReadFile(env.user_file()), Utf16(want, le)) << (le ? "LE" : "BE");
    // A new key goes at the end, still in UTF-16.
    ASSERT_TRUE(settings::WriteValue(env.user_file(), Root::kCurrentUser, "New", "V",
                                     reg::Value{reg::kRegSz, "\xFF not UTF-8", false},
                                     std::chrono::steady_clock::now() + std::chrono::seconds(1))
                    .ok());
    want += u"\r\n[HKEY_CURRENT_USER\\New]\r\n\"V\"=hex(1):ff,20,6e,6f,74,20,55,54,46,2d,38\r\n";
    EXPECT_EQ(test::ReadFile(env.user_file()), Utf16(want, le));
    EXPECT_EQ(Raw(env.user_file(), "New", "V"),
              std::make_pair(uint32_t{reg::kRegSz}, std::string("\xFF not UTF-8")));
  }
}

TEST(HostileFiles, AUtf16FileThatCantBeWrittenBackStaysAsItIs) {
  SettingsEnv env;
  // An odd number of bytes: the last one is no character.
  const std::string odd =
      Utf16(
          u"Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\SOFTWARE\\"
          u"Tarvik\\n-Pulse&Piezo]\r\n\"Top\"=\"1440\"\r\n",
          true) +
      "x";
  env.WriteUserFile(odd);
  EXPECT_EQ(Read("Top"), "1440");
  EXPECT_FALSE(Write("Top", "0"));
  EXPECT_EQ(test::ReadFile(env.user_file()), odd);
  // A byte-order mark alone: the file gets the header of its kind.
  env.WriteUserFile("\xFF\xFE");
  ASSERT_TRUE(Write("Top", "1"));
  EXPECT_EQ(test::ReadFile(env.user_file()),
            Utf16(u"Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\SOFTWARE\\"
                  u"Tarvik\\n-Pulse&Piezo]\n\"Top\"=\"1\"\n",
                  true));
}

// Another writer holds the lock: a write gives up at its deadline, and a
// deadline that has passed gets one try and no wait.
TEST(HostileFiles, AHeldLockFailsTheWriteAtItsDeadline) {
  SettingsEnv env;
  ASSERT_TRUE(Write("Top", "1440"));
  const std::string before = test::ReadFile(env.user_file());
  UniqueFd held(::open((env.user_file() + ".lock").c_str(), O_RDWR | O_CLOEXEC));
  ASSERT_TRUE(held);
  ASSERT_EQ(::flock(held.get(), LOCK_EX), 0);
  using Clock = std::chrono::steady_clock;
  const reg::Value v{reg::kRegSz, "0", false};
  EXPECT_FALSE(settings::WriteValue(env.user_file(), Root::kCurrentUser, settings::kPanelKey, "Top",
                                    v, Clock::now() - std::chrono::seconds(1))
                   .ok());
  // A generous bound: the wait ends at the deadline, not seconds later.
  const auto start = Clock::now();
  EXPECT_FALSE(settings::WriteValue(env.user_file(), Root::kCurrentUser, settings::kPanelKey, "Top",
                                    v, start + std::chrono::milliseconds(300))
                   .ok());
  const auto waited = Clock::now() - start;
  EXPECT_GE(waited, std::chrono::milliseconds(300));
  EXPECT_LT(waited, std::chrono::seconds(3));
  EXPECT_EQ(test::ReadFile(env.user_file()), before);
  ::flock(held.get(), LOCK_UN);
  EXPECT_TRUE(settings::WriteValue(env.user_file(), Root::kCurrentUser, settings::kPanelKey, "Top",
                                   v, Clock::now() - std::chrono::seconds(1))
                  .ok());
  EXPECT_EQ(Read("Top"), "0");
}

}  // namespace
}  // namespace hv
