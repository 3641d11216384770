// The device's diagnostic lines as the program writes them: the name from
// the machine store, the file it came from, and the cause.
#include "app/device_log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>

#include "app/stores.h"
#include "tests/support/captured_stream.h"
#include "tests/support/fake_driver.h"
#include "tests/support/file_access.h"
#include "tests/support/temp_env.h"

namespace hv {
namespace {

// The store's header and section key; each row's store lines are appended after it, so a row's
// "DeviceName" line lands under this key and the NoDeviceName row's expected line names the same
// key.
const char* const kStoreHead =
    "REGEDIT4\n\n"
    "[HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Services\\Delcom\\USBIODS\\Parameters]\n";

// The USB form of the name, which the USB fault rows expect to see again as usb:0FC5:1222 in the
// line.
const char* const kUsbStore = "\"DeviceName\"=\"usb:0FC5:1222\"\n";
// The socket form: an absolute path, shown unchanged in the socket fault rows.
const char* const kSocketStore = "\"DeviceName\"=\"/run/m.sock\"\n";

// One failing session of the program's own making: the name from the
// machine store, a device that fails as the row says, the program's log.
struct LineCase {
  // The row's name, used by PrintTo and by the name generator of the suite, so each row's name
  // must be unique and usable as a test name.
  const char* what;
  std::optional<std::string> store;  // the machine store's lines after its key; none: no store
  // The status the opener returns for every attempt; rows whose store gives no usable name pass
  // {}, and the Dword and Binary rows show that a store fault is reported in place of whatever
  // cause the opener gives.
  DeviceStatus fails;
  // Only the first occurrence of each mark is replaced, so a line holds each mark at most once.
  const char* line;         // with <file> for the store's path, <dir> for its folder
  bool unreadable = false;  // the store's mode denies this user its reading
};
// Shows only the row's name when a row fails, in place of the struct's fields.
void PrintTo(const LineCase& c, std::ostream* os) {
  *os << c.what;
}

class DeviceLines : public ::testing::TestWithParam<LineCase> {};

TEST_P(DeviceLines, NameFileAndCause) {
  const LineCase& c = GetParam();
  test::SettingsEnv env;
  // Without a store no machine file is written at all; with one, the row's lines follow
  // kStoreHead, for example kStoreHead + kUsbStore.
  if (c.store) env.WriteMachineFile(kStoreHead + *c.store);
  if (c.unreadable) {
    // Mode 0 takes every permission off the written file; ASSERT because a failed chmod would
    // leave the store readable and the row would test nothing.
    ASSERT_EQ(::chmod(env.machine_file().c_str(), 0), 0);
  }
  test::NoPermissionOverride held_to_modes;
  test::CapturedStream err;
  // The opener ignores the name it is given and returns no handle with the row's status, so the
  // log's line depends only on the store and on c.fails.
  DeviceSession session(app::MachineDeviceName, [&c](const std::string&) {
    return OpenResult{nullptr, c.fails};
  });
  // The observer must be set before Open, or the failed open would go unlogged.
  session.SetObserver(app::DeviceLog(err.file()));
  // One open and one close: the expected text is exactly one line.
  session.Open();
  session.Close();
  // Example: for NoMachineStore, "<dir>" becomes env.root() + "/xdg", giving
  // "...(hvpanel/machine.reg in ROOT/xdg)".
  std::string want = c.line;
  for (auto [mark, with] : {std::pair<std::string, std::string>{"<file>", env.machine_file()},
                            std::pair<std::string, std::string>{"<dir>", env.root() + "/xdg"}})
    if (size_t at = want.find(mark); at != std::string::npos) want.replace(at, mark.size(), with);
  // The whole capture must equal the one line and its newline, so a second or a missing line fails
  // the row.
  EXPECT_EQ(err.text(), want + "\n");
}

// NameTooLong is "/" plus 254 bytes, 255 in all, one over the limit, and its line gives the count;
// NameFarTooLong at 70001 bytes gets a line without the count. UnknownForm's tab appears as \x09
// in the quoted name.
INSTANTIATE_TEST_SUITE_P(
    Table, DeviceLines,
    ::testing::Values(
        LineCase{"NoMachineStore",
                 std::nullopt,
                 {},
                 "hvpanel: no device configured: no machine store (hvpanel/machine.reg in <dir>)"},
        LineCase{"NoDeviceName",
                 "\"Other\"=\"usb:0FC5:1222\"\n",
                 {},
                 "hvpanel: no device configured: no \"DeviceName\" under "
                 "[HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Services\\Delcom\\USBIODS\\"
                 "Parameters] in <file>"},
        LineCase{"UnreadableStore",
                 kUsbStore,
                 {},
                 "hvpanel: no device configured: cannot read <file> (Permission denied)",
                 true},
        LineCase{"EmptyDeviceName",
                 "\"DeviceName\"=\"\"\n",
                 {},
                 "hvpanel: no device configured: \"DeviceName\" is empty in <file>"},
        LineCase{"NameTooLong",
                 "\"DeviceName\"=\"/" + std::string(254, 'p') + "\"\n",
                 {},
                 "hvpanel: no device configured: \"DeviceName\" in <file> is too long (255 "
                 "bytes; a device name has at most 254 bytes)"},
        LineCase{"NameFarTooLong",
                 "\"DeviceName\"=\"/" + std::string(70000, 'p') + "\"\n",
                 {},
                 "hvpanel: no device configured: \"DeviceName\" in <file> is too long (a device "
                 "name has at most 254 bytes)"},
        LineCase{"Dword",
                 "\"DeviceName\"=dword:41414141\n",
                 {DeviceCause::kUnknownForm, {}},
                 "hvpanel: no device configured: \"DeviceName\" in <file> is a dword value, not a "
                 "string (write it as \"DeviceName\"=\"usb:0FC5:1222\")"},
        LineCase{"Binary",
                 "\"DeviceName\"=hex:2f,72,75,6e\n",
                 {DeviceCause::kFailed, "a socket path has at most 107 bytes"},
                 "hvpanel: no device configured: \"DeviceName\" in <file> is a hex value, not a "
                 "string (write it as \"DeviceName\"=\"usb:0FC5:1222\")"},
        LineCase{"UnknownForm",
                 "\"DeviceName\"=\"COM1\t \"\n",
                 {DeviceCause::kUnknownForm, {}},
                 "hvpanel: device \"COM1\\x09 \" (from <file>): not a device name hvpanel knows "
                 "(usb:VVVV:PPPP[:SERIAL], or the absolute path of a simulator socket)"},
        LineCase{"NoUsbDevice",
                 kUsbStore,
                 {DeviceCause::kNoUsbDevice, "0fc5:1222"},
                 "hvpanel: device usb:0FC5:1222 (from <file>): no USB device with ID 0fc5:1222 "
                 "(check lsusb)"},
        LineCase{"NoSuchSerial",
                 "\"DeviceName\"=\"usb:0FC5:1222:B9\"\n",
                 {DeviceCause::kNoSuchSerial, "A0263, unreadable"},
                 "hvpanel: device usb:0FC5:1222:B9 (from <file>): no USB device with this serial "
                 "number (found: A0263, unreadable)"},
        LineCase{"UsbAccessDenied",
                 kUsbStore,
                 {DeviceCause::kAccessDenied, "/dev/bus/usb/001/002"},
                 "hvpanel: device usb:0FC5:1222 (from <file>): permission denied on "
                 "/dev/bus/usb/001/002; see the udev rule in the README"},
        LineCase{"SocketAccessDenied",
                 kSocketStore,
                 {DeviceCause::kAccessDenied, {}},
                 "hvpanel: device /run/m.sock (from <file>): permission denied"},
        LineCase{"NoSocket",
                 kSocketStore,
                 {DeviceCause::kNoSocket, {}},
                 "hvpanel: device /run/m.sock (from <file>): no socket at this path (is "
                 "hvmodule-sim running?)"},
        LineCase{"NotASocket",
                 kSocketStore,
                 {DeviceCause::kNotASocket, "a folder"},
                 "hvpanel: device /run/m.sock (from <file>): not a socket but a folder (DeviceName "
                 "names a simulator's socket: check the path)"},
        LineCase{"Refused",
                 kSocketStore,
                 {DeviceCause::kRefused, {}},
                 "hvpanel: device /run/m.sock (from <file>): the socket refused the connection "
                 "(is hvmodule-sim running?)"},
        LineCase{"Busy",
                 kSocketStore,
                 {DeviceCause::kRefused, "connect: Resource temporarily unavailable"},
                 "hvpanel: device /run/m.sock (from <file>): the socket refused the connection "
                 "(connect: Resource temporarily unavailable)"},
        LineCase{"Timeout",
                 kUsbStore,
                 {DeviceCause::kTimeout, {}},
                 "hvpanel: device usb:0FC5:1222 (from <file>): a request timed out"},
        LineCase{"Stall",
                 kUsbStore,
                 {DeviceCause::kStall, {}},
                 "hvpanel: device usb:0FC5:1222 (from <file>): the device refused a request "
                 "(stall)"},
        LineCase{"Gone",
                 kUsbStore,
                 {DeviceCause::kGone, {}},
                 "hvpanel: device usb:0FC5:1222 (from <file>): the device went away during a "
                 "session (unplugged?)"},
        LineCase{"Failed",
                 kUsbStore,
                 {DeviceCause::kFailed, "libusb_open: LIBUSB_ERROR_IO"},
                 "hvpanel: device usb:0FC5:1222 (from <file>): failed: libusb_open: "
                 "LIBUSB_ERROR_IO"}),
    [](const ::testing::TestParamInfo<LineCase>& row) { return std::string(row.param.what); });

// Over many polls, the log has a line for each fault that began and one for
// the device coming back, and nothing for a device that works from the start.
TEST(DeviceLog, QuietWhileAllIsWellAndOnceAFaultBegins) {
  // Expected when an open fails; the name and file come from the fixed name provider below.
  const std::string fault =
      "hvpanel: device /run/m.sock (from /etc/xdg/hvpanel/machine.reg): no socket at this path "
      "(is hvmodule-sim running?)\n";
  // Expected at the first successful open after a fault.
  const std::string back =
      "hvpanel: device /run/m.sock (from /etc/xdg/hvpanel/machine.reg): connected\n";
  struct Case {
    // One entry per poll; the vector's length is the number of polls.
    std::vector<bool> polls;  // true: the device answers
    std::string text;
  };
  // Traced: three good polls log nothing; three refused polls log one fault line, not three; good,
  // three refused, two good logs fault then back once; refused, good, good, refused, good logs
  // fault and back twice.
  for (const Case& c : {Case{{true, true, true}, ""}, Case{{false, false, false}, fault},
                        Case{{true, false, false, false, true, true}, fault + back},
                        Case{{false, true, true, false, true}, fault + back + fault + back}}) {
    // Each case gets a fresh capture, driver and session, so no state carries between cases.
    test::CapturedStream err;
    test::FakeDriver drv;
    // The name provider always gives the same socket path and store file, so no store is read from
    // disk.
    DeviceSession session([] { return DeviceName("/run/m.sock", "/etc/xdg/hvpanel/machine.reg"); },
                          drv.Opener());
    session.SetObserver(app::DeviceLog(err.file()));
    for (bool answers : c.polls) {
      // Set before each Open, so the driver's open fails exactly on the polls marked false.
      drv.refuse_open = !answers;
      session.Open();
      // Each poll is Open, one ReadSerialNumber, Close.
      ReadSerialNumber(session);
      session.Close();
    }
    // Checked once, after all polls of the case.
    EXPECT_EQ(err.text(), c.text);
  }
}

}  // namespace
}  // namespace hv
