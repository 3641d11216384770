// The journal as hvpanel wires it: on unless the user turns it off, the
// device's lines beside the device log, and the entry point for settings
// that could not be saved.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

#include "app/journal.h"
#include "tests/support/temp_env.h"

namespace hv::app {
namespace {

TEST(JournalSetting, OnUnlessTurnedOff) {
  for (const char* off : {"0", "off", " OFF ", "No", "false"}) EXPECT_TRUE(JournalTurnedOff(off));
  for (const char* on : {"", "1", "on", "yes", "00x", "journal"})
    EXPECT_FALSE(JournalTurnedOff(on));
}

TEST(JournalSetting, TheUsersValueDecidesAndRecordsGoToTheStateFolder) {
  test::SettingsEnv env;
  const std::string dir = env.root() + "/state/hvpanel";
  {
    env.WriteUserFile(
        "REGEDIT4\n\n[HKEY_CURRENT_USER\\SOFTWARE\\Tarvik\\n-Pulse&Piezo]\n"
        "\"Journal\"=\"0\"\n");
    PanelJournal journal([] { return DeviceName{}; });
    EXPECT_FALSE(journal.on());
    journal.RecordSettingsNotSaved("/x/user.reg", "disk full");
  }
  EXPECT_FALSE(std::filesystem::exists(dir));
  {
    env.WriteUserFile("REGEDIT4\n");
    PanelJournal journal([] { return DeviceName{}; });
    EXPECT_TRUE(journal.on());
    // A write the store could not make: the store's line on stderr, and a
    // record; a write that succeeds records nothing.
    std::FILE* store_log = std::tmpfile();
    auto store = journal.StoreObserver(StoreLog(store_log));
    store("/x/user.reg",
          settings::WriteStatus{settings::WriteCause::kSystem, ENOSPC, "No space left on device"});
    store("/x/user.reg", settings::WriteStatus{});
    std::rewind(store_log);
    char store_line[512] = {};
    ASSERT_NE(std::fgets(store_line, sizeof store_line, store_log), nullptr);
    EXPECT_STREQ(store_line,
                 "hvpanel: cannot save settings to /x/user.reg: no space left on device\n");
    std::fclose(store_log);
    // The device log still gets its line; the journal records it too.
    std::FILE* log = std::tmpfile();
    auto observer = journal.DeviceObserver(DeviceLog(log));
    observer(DeviceReport{
        "/no/such.sock", "/etc/xdg/hvpanel/machine.reg", {DeviceCause::kNoSocket, {}}});
    std::rewind(log);
    char line[512] = {};
    ASSERT_NE(std::fgets(line, sizeof line, log), nullptr);
    EXPECT_STREQ(line,
                 "hvpanel: device /no/such.sock (from /etc/xdg/hvpanel/machine.reg): no socket at "
                 "this path (is hvmodule-sim running?)\n");
    std::fclose(log);
  }
  const std::string text = test::ReadFile(dir + "/journal.jsonl");
  EXPECT_NE(text.find("\"event\":\"settings not saved\""), std::string::npos) << text;
  EXPECT_NE(text.find("\"file\":\"/x/user.reg\""), std::string::npos) << text;
  EXPECT_NE(text.find("\"cause\":\"no space left on device\""), std::string::npos) << text;
  EXPECT_EQ(text.find("settings not saved"), text.rfind("settings not saved")) << text;
  EXPECT_NE(text.find("\"line\":\"hvpanel: device /no/such.sock"), std::string::npos) << text;
}

}  // namespace
}  // namespace hv::app
