// Why the settings are not saved, as the program writes it on standard
// error: the file, the cause, once per change.
#include "app/store_log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/stores.h"
#include "tests/support/captured_stream.h"
#include "tests/support/store_print.h"
#include "tests/support/temp_env.h"

namespace hv {
namespace {

using settings::WriteCause;
using settings::WriteStatus;

// Sets HOME for the test's lifetime.
class Home {
 public:
  // Saves the current HOME, if any, so the destructor can put it back. The expected lines show
  // StoreLine shortening paths under HOME to "~", so each test fixes HOME to keep the lines
  // independent of the machine running it.
  explicit Home(const char* home) {
    if (const char* old = std::getenv("HOME")) old_ = old;
    ::setenv("HOME", home, 1);
  }
  // Restores the saved HOME, or unsets it if the test started without one, so later tests see the
  // environment as it was.
  ~Home() {
    if (old_)
      ::setenv("HOME", old_->c_str(), 1);
    else
      ::unsetenv("HOME");
  }

 private:
  // Empty when HOME was unset at construction; the destructor uses that to choose unsetenv over
  // setenv.
  std::optional<std::string> old_;
};

// Builds a kSystem status carrying errno and strerror's text. The expected lines start that text
// in lower case, so ENOSPC's "No space left on device" appears as "no space left on device".
WriteStatus System(int error) {
  return {WriteCause::kSystem, error, std::strerror(error)};
}

TEST(StoreLines, FileAndCause) {
  Home home("/home/op");
  const std::string file = "/home/op/.config/hvpanel/user.reg";
  struct Case {
    WriteStatus status;
    std::string file, line;
  };
  // "/home/opera" stays whole although it starts with "/home/op", so only a whole path component
  // is shortened to "~". kReadOnly and kLockTimeout carry no message and get their wording from
  // the cause; the lock line names the file plus ".lock". kNotAFile and kOwner print their message
  // unchanged. A default status reads as "saved again", and a newline in a path prints as \x0a so
  // the line stays one line.
  const Case cases[] = {
      {System(EROFS), file,
       "hvpanel: cannot save settings to ~/.config/hvpanel/user.reg: read-only file system"},
      {System(ENOSPC), file,
       "hvpanel: cannot save settings to ~/.config/hvpanel/user.reg: no space left on device"},
      {System(EACCES), "/etc/op/user.reg",
       "hvpanel: cannot save settings to /etc/op/user.reg: permission denied"},
      {System(EFBIG), "/home/opera/user.reg",
       "hvpanel: cannot save settings to /home/opera/user.reg: file too large"},
      {{WriteCause::kReadOnly, 0, {}},
       file,
       "hvpanel: cannot save settings to ~/.config/hvpanel/user.reg: the file is read-only"},
      {{WriteCause::kLockTimeout, 0, {}},
       file,
       "hvpanel: cannot save settings to ~/.config/hvpanel/user.reg: another program held its "
       "lock (~/.config/hvpanel/user.reg.lock) for too long"},
      {{WriteCause::kNotAFile, 0, "not a regular file"},
       file,
       "hvpanel: cannot save settings to ~/.config/hvpanel/user.reg: not a regular file"},
      {{WriteCause::kOwner, EPERM,
        "cannot give the new file its owner 1000:1000 (Operation not "
        "permitted)"},
       file,
       "hvpanel: cannot save settings to ~/.config/hvpanel/user.reg: cannot give the new file "
       "its owner 1000:1000 (Operation not permitted)"},
      {{}, file, "hvpanel: settings saved to ~/.config/hvpanel/user.reg again"},
      {System(EROFS), "/home/op/.config/hvpanel/\nuser.reg",
       "hvpanel: cannot save settings to ~/.config/hvpanel/\\x0auser.reg: read-only file system"},
  };
  // StoreLine gives the line without its newline; StoreLog's output adds "\n", as the expected
  // texts below and the comparison at the end of the file show.
  for (const Case& c : cases) EXPECT_EQ(app::StoreLine(c.file, c.status), c.line);
}

// Over many writes, a line for each change of cause and one for the writes
// that succeed again; nothing while they succeed from the start.
TEST(StoreLog, OnceForEachChangeOfCause) {
  // With HOME at "/h", the file "/h/user.reg" prints as "~/user.reg" in every expected line.
  Home home("/h");
  const std::string f = "/h/user.reg";
  // A default WriteStatus is a successful write.
  const WriteStatus ok, rofs = System(EROFS), full = System(ENOSPC);
  const std::string rofs_line =
      "hvpanel: cannot save settings to ~/user.reg: read-only file system\n";
  const std::string full_line =
      "hvpanel: cannot save settings to ~/user.reg: no space left on device\n";
  const std::string back = "hvpanel: settings saved to ~/user.reg again\n";
  struct Case {
    std::vector<WriteStatus> writes;
    std::string text;
  };
  // Tracing {ok, rofs, rofs, full, full, ok, ok}: the first ok prints nothing because nothing
  // failed before it. The first rofs prints and its repeat is silent. full has another errno, so
  // it prints. The first ok after a failure prints "again", and the last ok is silent.
  const Case cases[] = {
      {{ok, ok, ok}, ""},
      {{rofs, rofs, rofs}, rofs_line},
      {{ok, rofs, rofs, full, full, ok, ok}, rofs_line + full_line + back},
      {{rofs, ok, rofs, ok}, rofs_line + back + rofs_line + back},
  };
  for (const Case& c : cases) {
    // A new stream and log for each case, so one case's last cause cannot silence or trigger a
    // line in the next.
    test::CapturedStream err;
    app::StoreLog log(err.file());
    for (const WriteStatus& s : c.writes) log(f, s);
    EXPECT_EQ(err.text(), c.text);
  }
}

// The panel's writes through the store: a read-only file is told once,
// whatever the panel writes, and the writes that work again once more.
TEST(StoreLog, TheUserSettingsTellEachWritesOutcome) {
  // chmod 0444 makes the user file read-only, which the store reports as kReadOnly rather than as
  // a system errno, as the expected line shows.
  test::SettingsEnv env;
  env.WriteUserFile("REGEDIT4\n");
  ASSERT_EQ(::chmod(env.user_file().c_str(), 0444), 0);
  test::CapturedStream err;
  app::UserSettings settings;
  // From here on, the outcome of every Write goes to the log.
  settings.SetObserver(app::StoreLog(err.file()));
  // Three failing writes of different keys give one line, because the log compares causes, not
  // keys.
  EXPECT_FALSE(settings.Write("Module Type", "n-Pulse"));
  EXPECT_FALSE(settings.Write("Top", "1440"));
  EXPECT_FALSE(settings.Write("Left", "2880"));
  EXPECT_EQ(err.text(), app::StoreLine(env.user_file(), {WriteCause::kReadOnly, 0, {}}) + "\n");
  // Making the file writable again lets the next two writes succeed; only the first of them adds
  // the "saved again" line.
  ASSERT_EQ(::chmod(env.user_file().c_str(), 0600), 0);
  EXPECT_TRUE(settings.Write("Top", "1440"));
  EXPECT_TRUE(settings.Write("Left", "2880"));
  EXPECT_EQ(err.text(), app::StoreLine(env.user_file(), {WriteCause::kReadOnly, 0, {}}) + "\n" +
                            app::StoreLine(env.user_file(), {}) + "\n");
}

}  // namespace
}  // namespace hv
