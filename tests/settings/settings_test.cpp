// ReadSetting, WriteSetting and ReadMachineValue against real files.
#include "settings/settings.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>

#include "settings/store.h"
#include "tests/support/temp_env.h"

namespace hv {
namespace {

using settings::ReadMachineValue;
using settings::ReadSetting;
using settings::WriteSetting;
using test::SettingsEnv;

// The panel key's section header as it appears in the user file, ending in LF.
const std::string kSection = "[HKEY_CURRENT_USER\\SOFTWARE\\Tarvik\\n-Pulse&Piezo]\n";

struct ReadCase {
  const char* label;
  // Each case's file is REGEDIT4, a blank line, this section and then value_line.
  std::string value_line;  // the line under the panel's key, or "" for none
  // The value ReadSetting must return; want_text is what its output string must hold afterwards.
  bool want_result;
  std::string want_text;
};

class ReadSettingTable : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadSettingTable, ReadsAsTheRegistryWould) {
  SettingsEnv env;
  const ReadCase& c = GetParam();
  env.WriteUserFile("REGEDIT4\n\n" + kSection + c.value_line + "\n");
  // out starts as "previous", so the cases show whether ReadSetting clears it or leaves it alone.
  std::string out = "previous";
  EXPECT_EQ(ReadSetting(settings::Root::kCurrentUser, settings::kPanelKey, "V", out),
            c.want_result);
  EXPECT_EQ(out, c.want_text);
}

// A REG_SZ line for the value "V" with n 'x' characters of data.
std::string StringOf(size_t n) {
  return "\"V\"=\"" + std::string(n, 'x') + "\"";
}

// hex(1) gives REG_SZ bytes. A final NUL is dropped (31,34,34,30,00 reads "1440") but an inner one
// stays. Empty data reads as not found. Dwords print as signed decimals: 05,01,00,00 little-endian
// is 0x105 = 261, ffffffff is -1, and a lone byte 07 is 7. Binary and expand strings return true
// but leave out unchanged. 1024 characters fit and 1025 do not. The last line wins whatever the
// case of its name, and "=-" hides the value.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadSettingTable,
    ::testing::Values(ReadCase{"plain", "\"V\"=\"1440\"", true, "1440"},
                      ReadCase{"with_nul", "\"V\"=hex(1):31,34,34,30,00", true, "1440"},
                      ReadCase{"single_nul", "\"V\"=hex(1):00", true, ""},
                      ReadCase{"no_data", "\"V\"=\"\"", false, ""},
                      ReadCase{"no_data_hex", "\"V\"=hex(1):", false, ""},
                      ReadCase{"dword_100", "\"V\"=dword:00000064", true, "100"},
                      ReadCase{"dword_bytes", "\"V\"=hex(4):05,01,00,00", true, "261"},
                      ReadCase{"dword_8000", "\"V\"=dword:00008000", true, "32768"},
                      ReadCase{"dword_all_ff", "\"V\"=dword:ffffffff", true, "-1"},
                      ReadCase{"dword_short", "\"V\"=hex(4):07", true, "7"},
                      ReadCase{"binary", "\"V\"=hex:01,02", true, "previous"},
                      ReadCase{"expand_sz", "\"V\"=hex(2):41,00", true, "previous"},
                      ReadCase{"len_1024", StringOf(1024), true, std::string(1024, 'x')},
                      ReadCase{"len_1025", StringOf(1025), false, ""},
                      ReadCase{"huge", StringOf(200000), false, ""},
                      ReadCase{"missing_value", "\"Other\"=\"1\"", false, ""},
                      ReadCase{"deleted_value", "\"V\"=\"1\"\n\"V\"=-", false, ""},
                      ReadCase{"last_wins", "\"V\"=\"1\"\n\"v\"=\"2\"", true, "2"},
                      ReadCase{"embedded_nul", "\"V\"=hex(1):61,00,62,00", true,
                               std::string("a\0b", 3)},
                      ReadCase{"malformed_reads_absent", "\"V\"=\"unterminated", false, ""}),
    [](const auto& param_info) { return std::string(param_info.param.label); });

// Both a missing file and a file without the panel's key return false and clear out to "".
TEST(ReadSetting, MissingFileOrKeyIsNotFound) {
  SettingsEnv env;
  std::string out = "x";
  EXPECT_EQ(ReadSetting(settings::Root::kCurrentUser, settings::kPanelKey, "Top", out), false);
  EXPECT_EQ(out, "");
  env.WriteUserFile("REGEDIT4\n\n[HKEY_CURRENT_USER\\SOFTWARE\\Other]\n\"Top\"=\"1\"\n");
  out = "x";
  EXPECT_EQ(ReadSetting(settings::Root::kCurrentUser, settings::kPanelKey, "Top", out), false);
  EXPECT_EQ(out, "");
}

TEST(WriteSetting, FirstWriteCreatesPrivateFileAndKey) {
  SettingsEnv env;
  ASSERT_EQ(
      WriteSetting(settings::Root::kCurrentUser, settings::kPanelKey, "Module Type", "n-Pulse"),
      true);
  struct stat st;
  // Only the permission bits are checked: 0700 for the new directory and 0600 for the new file.
  ASSERT_EQ(::stat((env.root() + "/config/hvpanel").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(env.user_file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // A new file gets the header, a blank line, the section and the value, all ended with LF.
  EXPECT_EQ(test::ReadFile(env.user_file()),
            "REGEDIT4\n\n[HKEY_CURRENT_USER\\SOFTWARE\\Tarvik\\n-Pulse&Piezo]\n"
            "\"Module Type\"=\"n-Pulse\"\n");
  // Exactly seven bytes of REG_SZ, and the same text after a reload.
  auto r = settings::ReadValue(env.user_file(), settings::Root::kCurrentUser, settings::kPanelKey,
                               "module type");
  ASSERT_TRUE(r.value_found);
  EXPECT_EQ(r.value.type, reg::kRegSz);
  EXPECT_EQ(r.value.data, "n-Pulse");
  std::string out;
  // The key differs in case and ends in a backslash, yet it resolves to the same key.
  EXPECT_EQ(ReadSetting(settings::Root::kCurrentUser, "software\\tarvik\\N-PULSE&PIEZO\\",
                        "MODULE TYPE", out),
            true);
  EXPECT_EQ(out, "n-Pulse");
}

TEST(WriteSetting, RewritesInPlaceAndEmptyTextReadsAsNotFound) {
  SettingsEnv env;
  ASSERT_EQ(WriteSetting(settings::Root::kCurrentUser, settings::kPanelKey, "Top", "1440"), true);
  ASSERT_EQ(WriteSetting(settings::Root::kCurrentUser, settings::kPanelKey, "Left", "-60"), true);
  // Writing "" keeps a Top line with empty data in its old place ahead of Left, and ReadSetting
  // reports it as not found.
  ASSERT_EQ(WriteSetting(settings::Root::kCurrentUser, settings::kPanelKey, "Top", ""), true);
  EXPECT_EQ(test::ReadFile(env.user_file()),
            "REGEDIT4\n\n[HKEY_CURRENT_USER\\SOFTWARE\\Tarvik\\n-Pulse&Piezo]\n"
            "\"Top\"=\"\"\n\"Left\"=\"-60\"\n");
  std::string out = "x";
  EXPECT_EQ(ReadSetting(settings::Root::kCurrentUser, settings::kPanelKey, "Top", out), false);
  EXPECT_EQ(ReadSetting(settings::Root::kCurrentUser, settings::kPanelKey, "Left", out), true);
  EXPECT_EQ(out, "-60");
}

TEST(WriteSetting, AnUnchangedValueLeavesTheFileAlone) {
  SettingsEnv env;
  ASSERT_EQ(
      WriteSetting(settings::Root::kCurrentUser, settings::kPanelKey, "Module Type", "n-Pulse"),
      true);
  struct stat before, after;
  ASSERT_EQ(::stat(env.user_file().c_str(), &before), 0);
  ASSERT_EQ(
      WriteSetting(settings::Root::kCurrentUser, settings::kPanelKey, "Module Type", "n-Pulse"),
      true);
  ASSERT_EQ(::stat(env.user_file().c_str(), &after), 0);
  // The same inode shows that the file was not replaced. A write that changes something produces a
  // new inode, as the check below shows.
  EXPECT_EQ(before.st_ino, after.st_ino);  // not replaced
  // A different value, or the same text under another case of its name,
  // is written.
  ASSERT_EQ(
      WriteSetting(settings::Root::kCurrentUser, settings::kPanelKey, "module type", "n-Pulse"),
      true);
  ASSERT_EQ(::stat(env.user_file().c_str(), &after), 0);
  EXPECT_NE(before.st_ino, after.st_ino);
  std::string out;
  EXPECT_EQ(ReadSetting(settings::Root::kCurrentUser, settings::kPanelKey, "Module Type", out),
            true);
  EXPECT_EQ(out, "n-Pulse");
}

TEST(WriteSetting, MachineRootAndUnwritableNamesFail) {
  SettingsEnv env;
  // The machine root cannot be written. A name containing a newline is refused, and the
  // out-of-range root 99 fails for both writing and reading.
  EXPECT_EQ(WriteSetting(settings::Root::kLocalMachine, settings::kDriverKey, "DeviceName", "/x"),
            false);
  EXPECT_EQ(WriteSetting(settings::Root::kCurrentUser, settings::kPanelKey, "a\nb", "1"), false);
  EXPECT_EQ(WriteSetting(static_cast<settings::Root>(99), settings::kPanelKey, "Top", "1"), false);
  std::string out = "x";
  EXPECT_EQ(ReadSetting(static_cast<settings::Root>(99), settings::kPanelKey, "Top", out), false);
}

TEST(WriteSetting, FailsWithoutTouchingTheOldFileWhenTheDirectoryIsBlocked) {
  SettingsEnv env;
  // A plain file where the config directory should be.
  test::WriteFile(env.root() + "/config", "not a directory");
  EXPECT_EQ(WriteSetting(settings::Root::kCurrentUser, settings::kPanelKey, "Top", "1"), false);
  EXPECT_EQ(test::ReadFile(env.root() + "/config"), "not a directory");
}

TEST(WriteSetting, FailsWhenTheStoreIsADirectory) {
  SettingsEnv env;
  ASSERT_EQ(::mkdir((env.root() + "/config").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir((env.root() + "/config/hvpanel").c_str(), 0700), 0);
  // The store's own path is a directory, so nothing can be written there.
  ASSERT_EQ(::mkdir(env.user_file().c_str(), 0700), 0);
  EXPECT_EQ(WriteSetting(settings::Root::kCurrentUser, settings::kPanelKey, "Top", "1"), false);
}

// Sets (or, without a value, unsets) a variable for its lifetime.
class ScopedVar {
 public:
  // The previous value, if any, is saved before the variable is set or unset. name_ keeps only the
  // pointer, so name must outlive the object; string literals do.
  ScopedVar(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      ::setenv(name, value->c_str(), 1);
    else
      ::unsetenv(name);
  }
  // Restores the saved value, or unsets the variable if it was unset before.
  ~ScopedVar() {
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }
  // Copying is deleted so that only one destructor restores the variable.
  ScopedVar(const ScopedVar&) = delete;
  ScopedVar& operator=(const ScopedVar&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// Where the user's store is: a HOME or XDG_CONFIG_HOME that is not an
// absolute path counts as unset, so that the settings never land under the
// folder the panel was started in.
TEST(UserStorePath, OnlyAbsoluteFoldersCount) {
  // The fallback home comes from the password database for the real uid, not from HOME.
  const passwd* pw = ::getpwuid(::getuid());
  ASSERT_NE(pw, nullptr);
  const std::string own = std::string(pw->pw_dir) + "/.config/hvpanel/user.reg";
  struct Case {
    std::optional<std::string> home, config;
    std::string want;
  };
  // An absolute XDG_CONFIG_HOME is used directly with hvpanel/user.reg and no .config. A relative
  // or empty one falls back to HOME/.config. A relative, empty or unset HOME falls back to the
  // password database's home.
  const Case cases[] = {
      {"/home/op", std::nullopt, "/home/op/.config/hvpanel/user.reg"},
      {"/home/op", "/etc/op", "/etc/op/hvpanel/user.reg"},
      {"/home/op", "rel", "/home/op/.config/hvpanel/user.reg"},
      {"relative/home", std::nullopt, own},
      {"./x", "", own},
      {"", std::nullopt, own},
      {std::nullopt, std::nullopt, own},
  };
  for (const Case& c : cases) {
    // Both variables are set for each case and restored when the loop body ends, so no case leaks
    // into the next.
    ScopedVar home("HOME", c.home), config("XDG_CONFIG_HOME", c.config);
    EXPECT_EQ(settings::UserStorePath(), c.want)
        << "HOME=" << c.home.value_or("(unset)")
        << " XDG_CONFIG_HOME=" << c.config.value_or("(unset)");
  }
}

// The driver key's section in the machine file.
const std::string kMachineSection =
    "[HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Services\\Delcom\\USBIODS\\Parameters]\n";

struct MachineCase {
  const char* label;
  std::string file;  // "" for no machine store at all
  std::string want;  // before padding; "<default>" for the default text
};

class ReadMachineValueTable : public ::testing::TestWithParam<MachineCase> {};

// A found value is compared after padding with spaces to 255 bytes, and the default comes back
// exactly as given.
TEST_P(ReadMachineValueTable, PadsOrDefaults) {
  SettingsEnv env;
  const MachineCase& c = GetParam();
  if (!c.file.empty()) env.WriteMachineFile(c.file);
  std::string got = ReadMachineValue(settings::Root::kLocalMachine, settings::kDriverKey,
                                     "DeviceName", "<default>");
  if (c.want == "<default>") {
    EXPECT_EQ(got, "<default>");
  } else {
    std::string want = c.want;
    want.resize(255, ' ');
    EXPECT_EQ(got, want);
  }
}

// A string comes back with a NUL appended (13 characters give 14 bytes) unless its data already
// ends in NUL. "/a\0  " gains a final NUL, while a dword's four bytes get none. The data plus its
// NUL must fit in 255 bytes: 254 fits, and 255 gives the default. The HKLM abbreviation, lowercase
// names and a trailing backslash still match.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadMachineValueTable,
    ::testing::Values(
        MachineCase{"no_store", "", "<default>"},
        MachineCase{"no_key", "REGEDIT4\n[HKEY_LOCAL_MACHINE\\System]\n\"DeviceName\"=\"/d\"\n",
                    "<default>"},
        MachineCase{"no_value", "REGEDIT4\n" + kMachineSection + "\"Other\"=\"/d\"\n", "<default>"},
        MachineCase{"path", "REGEDIT4\n" + kMachineSection + "\"DeviceName\"=\"usb:0fc5:1222\"\n",
                    std::string("usb:0fc5:1222\0", 14)},
        MachineCase{"stored_nul",
                    "REGEDIT4\n" + kMachineSection + "\"DeviceName\"=hex(1):2f,61,00\n",
                    std::string("/a\0", 3)},
        MachineCase{"nul_then_blanks",
                    "REGEDIT4\n" + kMachineSection + "\"DeviceName\"=hex(1):2f,61,00,20,20\n",
                    std::string("/a\0  \0", 6)},
        MachineCase{"dword", "REGEDIT4\n" + kMachineSection + "\"DeviceName\"=dword:00000041\n",
                    std::string("A\0\0\0", 4)},
        MachineCase{
            "fits_254",
            "REGEDIT4\n" + kMachineSection + "\"DeviceName\"=\"/" + std::string(253, 'p') + "\"\n",
            "/" + std::string(253, 'p') + std::string(1, '\0')},
        MachineCase{
            "too_long_255",
            "REGEDIT4\n" + kMachineSection + "\"DeviceName\"=\"/" + std::string(254, 'p') + "\"\n",
            "<default>"},
        MachineCase{"abbreviated_root",
                    "REGEDIT4\n[HKLM\\system\\currentcontrolset\\services\\delcom\\usbiods\\"
                    "parameters\\]\n\"devicename\"=\"/s\"\n",
                    std::string("/s\0", 3)}),
    [](const auto& param_info) { return std::string(param_info.param.label); });

TEST(ReadMachineValue, TheFirstConfigDirHoldingAStoreWins) {
  SettingsEnv env;
  test::TempDir first, second;
  ::mkdir((second.path() + "/hvpanel").c_str(), 0700);
  test::WriteFile(second.path() + "/hvpanel/machine.reg",
                  "REGEDIT4\n" + kMachineSection + "\"DeviceName\"=\"/second\"\n");
  ::setenv("XDG_CONFIG_DIRS", (first.path() + "::relative:" + second.path()).c_str(), 1);
  std::string got =
      ReadMachineValue(settings::Root::kLocalMachine, settings::kDriverKey, "DeviceName", "");
  // Only the first 8 bytes are compared, "/second" and its NUL; the rest is padding.
  EXPECT_EQ(got.substr(0, 8), std::string("/second\0", 8));
}

}  // namespace
}  // namespace hv
