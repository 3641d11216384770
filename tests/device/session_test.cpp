// The driver session against an in-memory driver.
#include "device/session.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "tests/support/device_print.h"
#include "tests/support/fake_driver.h"

namespace hv {
namespace {

using test::FakeDriver;

// An empty name leaves the state kClosed, not kOpenFailed, and the opener is never called. Send
// then returns an all-zero Reply and leaves the packet's header bytes untouched.
TEST(Session, NoDeviceNameMeansNoDeviceAndNoSends) {
  FakeDriver drv;
  DeviceSession session([] { return std::string(); }, drv.Opener());
  EXPECT_FALSE(session.Open());
  EXPECT_EQ(session.state(), DeviceSession::State::kClosed);
  CommandPacket p;
  p.MajorCmd = kReadCmd;
  EXPECT_EQ(session.Send(p), Reply{});
  EXPECT_EQ(p.Recipient, 0);
  EXPECT_EQ(p.DeviceModel, 0);
  EXPECT_FALSE(session.Close());
  EXPECT_EQ(session.state(), DeviceSession::State::kClosed);
  EXPECT_TRUE(drv.opened.empty());
  EXPECT_TRUE(drv.requests.empty());
}

// Send overwrites Recipient and DeviceModel with 8 and 18 whatever the caller put there (99, 77).
// The eight bytes go out as header, major, minor, LSB, MSB and two zeros.
TEST(Session, AnOpenDeviceGetsTheHeaderBytesAndTheReply) {
  FakeDriver drv;
  drv.default_reply = {1, 2, 3, 4, 5, 6, 7, 8};
  DeviceSession session([] { return std::string("/dev/x"); }, drv.Opener());
  EXPECT_TRUE(session.Open());
  EXPECT_EQ(session.state(), DeviceSession::State::kOpen);
  CommandPacket p;
  p.Recipient = 99;
  p.DeviceModel = 77;
  p.MajorCmd = kWriteCmd;
  p.MinorCmd = kMinorCmd;
  p.DataLSB = 188;
  p.DataMSB = 138;
  EXPECT_EQ(session.Send(p), (Reply{1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(p.Recipient, 8);
  EXPECT_EQ(p.DeviceModel, 18);
  ASSERT_EQ(drv.requests.size(), 1u);
  EXPECT_EQ(drv.requests[0].in, (std::vector<uint8_t>{8, 18, 10, 10, 188, 138, 0, 0}));
  EXPECT_TRUE(session.Close());
  EXPECT_EQ(session.state(), DeviceSession::State::kClosed);
  EXPECT_EQ(drv.closes, 1);
}

// The hook says only three bytes came back. The reply keeps those three and zero-fills the rest. A
// failed request gives all zeros, and the session keeps working for the third send.
TEST(Session, ShortAndFailedRepliesReadAsZeros) {
  FakeDriver drv;
  drv.default_reply = {9, 9, 9, 9, 9, 9, 9, 9};
  int call = 0;
  drv.answer = [&](const FakeDriver::Request&, Reply&, size_t& n) {
    ++call;
    n = 3;
    return call != 2;  // the second request fails
  };
  DeviceSession session([] { return std::string("/dev/x"); }, drv.Opener());
  session.Open();
  CommandPacket p;
  EXPECT_EQ(session.Send(p), (Reply{9, 9, 9, 0, 0, 0, 0, 0}));
  EXPECT_EQ(session.Send(p), Reply{});
  EXPECT_EQ(session.Send(p), (Reply{9, 9, 9, 0, 0, 0, 0, 0}));
  session.Close();
}

// A refused open still counts as a session until Close: Close returns false but resets the state
// to kClosed.
TEST(Session, AFailedOpenSendsNothingUntilClosed) {
  FakeDriver drv;
  drv.refuse_open = true;
  DeviceSession session([] { return std::string("/dev/none"); }, drv.Opener());
  EXPECT_FALSE(session.Open());
  EXPECT_EQ(session.state(), DeviceSession::State::kOpenFailed);
  CommandPacket p;
  EXPECT_EQ(session.Send(p), Reply{});
  EXPECT_EQ(p.Recipient, 0);
  EXPECT_FALSE(session.Close());
  EXPECT_EQ(session.state(), DeviceSession::State::kClosed);
  EXPECT_TRUE(drv.requests.empty());
}

// The name callback runs at each Open, and the name is cut at its first NUL, so "/dev\0   " opens
// "/dev".
TEST(Session, TheDeviceNameIsAskedAtEveryOpenAndEndsAtItsNul) {
  FakeDriver drv;
  // As the machine store returns it: the name, its NUL, blank padding.
  std::string name = std::string("/dev\0   ", 8);
  DeviceSession session([&] { return name; }, drv.Opener());
  EXPECT_TRUE(session.Open());
  ASSERT_EQ(drv.opened.size(), 1u);
  EXPECT_EQ(drv.opened[0], "/dev");
  session.Close();

  // Once the name is gone, nothing opens.
  name.clear();
  EXPECT_FALSE(session.Open());
  // After the NUL cut this name is empty, so it opens nothing and the opener stays at one call.
  name = std::string("\0  ", 3);
  EXPECT_FALSE(session.Open());
  EXPECT_EQ(drv.opened.size(), 1u);
}

// A stored value that is no usable name (too long to read, or not a
// string) is told as such when nothing opens by it; a value that is not a
// string but still names a device opens it, as the store gives it.
TEST(Session, AStoredValueThatIsNoNameIsToldAsSuch) {
  // DeviceName carries the raw value, its origin and the store's own verdict. When nothing opens,
  // that verdict is what the observer gets. When the device opens, the report is ok even though
  // the value was not a string.
  const DeviceStatus too_long{DeviceCause::kNameTooLong, "300 bytes"};
  const DeviceStatus dword{DeviceCause::kNotAString, "dword"};
  struct Case {
    DeviceName name;
    bool opens;
    DeviceStatus told;
  };
  const Case cases[] = {
      {DeviceName("", "/m.reg", too_long), false, too_long},
      {DeviceName(std::string("AAAA") + std::string(251, ' '), "/m.reg", dword), false, dword},
      {DeviceName(std::string("/s\0", 3) + std::string(252, ' '), "/m.reg",
                  {DeviceCause::kNotAString, "hex"}),
       true,
       {}},
  };
  // A fresh fake per case. refuse_open makes the open outcome the case's, independent of the
  // name's form.
  for (const Case& c : cases) {
    FakeDriver drv;
    drv.refuse_open = !c.opens;
    std::vector<DeviceReport> told;
    DeviceSession session([&] { return c.name; }, drv.Opener());
    session.SetObserver([&](const DeviceReport& r) { told.push_back(r); });
    EXPECT_EQ(session.Open(), c.opens);
    session.Close();
    // Exactly one report per session, made at Close. Its origin is DeviceName's second argument.
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].status, c.told);
    EXPECT_EQ(told[0].origin, "/m.reg");
  }
}

// OpenNamedDevice is called directly. A trailing space, a missing or non-hex field, a five-digit
// field, a relative path or a bare port name are all kUnknownForm. An absolute path that doesn't
// exist gets kNoSocket.
TEST(Session, UnknownDeviceNamesOpenNothing) {
  struct Case {
    const char* name;
    DeviceCause cause;
  };
  for (const Case& c :
       {Case{"", DeviceCause::kUnknownForm}, Case{"relative/path", DeviceCause::kUnknownForm},
        Case{"usb:", DeviceCause::kUnknownForm}, Case{"usb:zz:1222", DeviceCause::kUnknownForm},
        Case{"usb:0fc5", DeviceCause::kUnknownForm}, Case{"usb:10000:1", DeviceCause::kUnknownForm},
        Case{"usb:0fc5:1222 ", DeviceCause::kUnknownForm}, Case{"COM1", DeviceCause::kUnknownForm},
        Case{"/nonexistent/socket", DeviceCause::kNoSocket}}) {
    OpenResult r = OpenNamedDevice(c.name);
    EXPECT_EQ(r.connection, nullptr) << c.name;
    EXPECT_EQ(r.status.cause, c.cause) << c.name;
  }
}

// What the observer hears over a run of sessions (polls: open, one request,
// close), each with its own name and its own fault.
struct Poll {
  // Each poll's fields set what that open and its one request do. An ok status means it succeeds.
  std::string name;
  DeviceStatus open;     // not ok: the open fails so
  DeviceStatus request;  // not ok: the request fails so
};
// A table row: polls to run and the exact reports they must produce, in order.
struct ReportCase {
  const char* what;
  std::vector<Poll> polls;
  std::vector<DeviceReport> want;
};
// Lets gtest print a row by its label in failure messages.
void PrintTo(const ReportCase& c, std::ostream* os) {
  *os << c.what;
}

class SessionReports : public ::testing::TestWithParam<ReportCase> {};

// A report is made only when the name or status differs from the previous one. Three kNoSocket
// polls give one report, two stalls give one, and kRefused then kBusy give two because their
// detail differs.
TEST_P(SessionReports, TellEachChangeOnce) {
  const ReportCase& c = GetParam();
  FakeDriver drv;
  // Points at the poll being run, so the request hook fails with that poll's status. drv.failure
  // carries the cause into the session.
  const Poll* now = nullptr;
  drv.answer = [&](const FakeDriver::Request&, Reply&, size_t&) {
    drv.failure = now->request;
    return now->request.ok();
  };
  std::vector<DeviceReport> told;
  DeviceSession session([&] { return DeviceName(now->name, "/etc/m.reg"); }, drv.Opener());
  session.SetObserver([&](const DeviceReport& r) { told.push_back(r); });
  // Each poll is open, one serial read, close.
  for (const Poll& poll : c.polls) {
    now = &poll;
    drv.refuse_open = !poll.open.ok();
    drv.refusal = poll.open;
    session.Open();
    ReadSerialNumber(session);
    session.Close();
  }
  EXPECT_EQ(told, c.want);
}

const DeviceStatus kOk{};
const DeviceStatus kNoSocket{DeviceCause::kNoSocket, {}};
const DeviceStatus kStall{DeviceCause::kStall, {}};
const DeviceStatus kRefused{DeviceCause::kRefused, {}};
// Same cause as kRefused, with a detail text, so it counts as a change of status.
const DeviceStatus kBusy{DeviceCause::kRefused, "connect: busy"};

// Expected reports all carry the origin the name callback in this suite gives.
DeviceReport Told(std::string name, DeviceStatus status) {
  return {std::move(name), "/etc/m.reg", std::move(status)};
}

// In the third row, "" twice is kNoName once, and "\0   " is then kEmptyName under the name "".
// "/a\0  " reports as "/a", so names are told after the NUL cut.
INSTANTIATE_TEST_SUITE_P(
    Table, SessionReports,
    ::testing::Values(ReportCase{"TheFirstSessionAndNoRepeat",
                                 {{"/d", kOk, kOk}, {"/d", kOk, kOk}, {"/d", kOk, kOk}},
                                 {Told("/d", kOk)}},
                      ReportCase{"OpenAndRequestFaultsComeAndGo",
                                 {{"/d", kNoSocket, kOk},
                                  {"/d", kNoSocket, kOk},
                                  {"/d", kNoSocket, kOk},
                                  {"/d", kOk, kOk},
                                  {"/d", kOk, kStall},
                                  {"/d", kOk, kStall},
                                  {"/d", kRefused, kOk},
                                  {"/d", kBusy, kOk},
                                  {"/d", kBusy, kOk},
                                  {"/d", kOk, kOk}},
                                 {Told("/d", kNoSocket), Told("/d", kOk), Told("/d", kStall),
                                  Told("/d", kRefused), Told("/d", kBusy), Told("/d", kOk)}},
                      ReportCase{"NoNameAnEmptyOneAndAnother",
                                 {{"", kOk, kOk},
                                  {"", kOk, kOk},
                                  {std::string("\0   ", 4), kOk, kOk},
                                  {std::string("/a\0  ", 5), kOk, kOk},
                                  {"/b", kOk, kOk},
                                  {"/b", kNoSocket, kOk}},
                                 {Told("", {DeviceCause::kNoName, {}}),
                                  Told("", {DeviceCause::kEmptyName, {}}), Told("/a", kOk),
                                  Told("/b", kOk), Told("/b", kNoSocket)}}),
    [](const ::testing::TestParamInfo<ReportCase>& row) { return std::string(row.param.what); });

// Only a session's first failing request is reported. Answers ok, stall, gone, ok give a single
// stall, and gone is dropped.
TEST(SessionReports, ASessionIsToldByItsFirstFailure) {
  FakeDriver drv;
  // Cycled by index, so the four sends get these answers in order.
  const std::vector<DeviceStatus> answers = {kOk, kStall, {DeviceCause::kGone, {}}, kOk};
  size_t next = 0;
  drv.answer = [&](const FakeDriver::Request&, Reply&, size_t&) {
    drv.failure = answers[next++ % answers.size()];
    return drv.failure.ok();
  };
  std::vector<DeviceReport> told;
  DeviceSession session([] { return std::string("/d"); }, drv.Opener());
  session.SetObserver([&](const DeviceReport& r) { told.push_back(r); });
  session.Open();
  CommandPacket p;
  for (int i = 0; i < 4; ++i) session.Send(p);
  EXPECT_TRUE(told.empty());  // nothing before the session ends
  session.Close();
  // The origin is empty because the name callback returns a plain string, not a DeviceName.
  const std::vector<DeviceReport> want = {{"/d", "", kStall}};
  EXPECT_EQ(told, want);
}

// A throwing observer doesn't stop the session: open, read and close still behave as with no
// observer.
TEST(SessionReports, AnObserverThatThrowsChangesNothing) {
  FakeDriver drv;
  drv.default_reply = {7, 0, 0, 0, 0, 0, 0, 0};
  int calls = 0;
  DeviceSession session([] { return std::string("/d"); }, drv.Opener());
  session.SetObserver([&](const DeviceReport&) {
    ++calls;
    throw std::runtime_error("observer");
  });
  for (bool plugged : {true, false, true}) {
    drv.refuse_open = !plugged;
    EXPECT_EQ(session.Open(), plugged);
    // The fake's reply starts with 7, so the serial read as four little-endian bytes is 7.
    EXPECT_EQ(ReadSerialNumber(session), plugged ? 7u : 0u);
    EXPECT_EQ(session.Close(), plugged);
    EXPECT_EQ(session.state(), DeviceSession::State::kClosed);
  }
  // Three calls, one per round, because each round's outcome differs from the round before.
  EXPECT_EQ(calls, 3);
}

// A second Open without Close ends the first session. Its report, under "/a", comes then, and the
// driver sees its close. The second session is reported at Close, giving two reports and two
// closes.
TEST(SessionReports, ASessionLeftOpenIsToldAtTheNextOpen) {
  FakeDriver drv;
  std::string name = "/a";
  std::vector<DeviceReport> told;
  DeviceSession session([&] { return name; }, drv.Opener());
  session.SetObserver([&](const DeviceReport& r) { told.push_back(r); });
  session.Open();
  name = "/b";
  session.Open();
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0].name, "/a");
  session.Close();
  EXPECT_EQ(told.size(), 2u);
  EXPECT_EQ(drv.closes, 2);
}

// The words are stored in journals: each one stays as it was written.
TEST(DeviceCause, EachCauseHasItsStoredWord) {
  using C = DeviceCause;
  // Each cause paired with the exact text CauseWord must return.
  const std::pair<DeviceCause, std::string> words[] = {
      {C::kOk, "ok"},
      {C::kNoName, "no name"},
      {C::kEmptyName, "empty name"},
      {C::kNameTooLong, "name too long"},
      {C::kNotAString, "name not a string"},
      {C::kUnknownForm, "unknown form"},
      {C::kNoUsbDevice, "no usb device"},
      {C::kNoSuchSerial, "no such serial"},
      {C::kAccessDenied, "access denied"},
      {C::kNoSocket, "no socket"},
      {C::kNotASocket, "not a socket"},
      {C::kRefused, "refused"},
      {C::kTimeout, "timeout"},
      {C::kStall, "stall"},
      {C::kGone, "gone"},
      {C::kFailed, "failed"},
  };
  for (const auto& [cause, word] : words) EXPECT_EQ(CauseWord(cause), word);
  // A value outside the enum gives "unknown" rather than failing.
  EXPECT_STREQ(CauseWord(static_cast<DeviceCause>(99)), "unknown");
}

}  // namespace
}  // namespace hv
