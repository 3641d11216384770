// The driver session against an in-memory driver.
#include "device/session.h"

#include <gtest/gtest.h>

#include "tests/support/fake_driver.h"

namespace hv {
namespace {

using test::FakeDriver;

TEST(Session, NoDeviceNameMeansNoDeviceAndNoSends) {
  FakeDriver drv;
  DeviceSession session([] { return std::string(); }, drv.Opener());
  EXPECT_FALSE(session.Open());
  EXPECT_EQ(session.state(), DeviceSession::State::kClosed);
  CommandPacket p;
  p.MajorCmd = 11;
  EXPECT_EQ(session.Send(p), Reply{});
  EXPECT_EQ(p.Recipient, 0);
  EXPECT_EQ(p.DeviceModel, 0);
  EXPECT_FALSE(session.Close());
  EXPECT_EQ(session.state(), DeviceSession::State::kClosed);
  EXPECT_TRUE(drv.opened.empty());
  EXPECT_TRUE(drv.requests.empty());
}

TEST(Session, AnOpenDeviceGetsTheHeaderBytesAndTheReply) {
  FakeDriver drv;
  drv.default_reply = {1, 2, 3, 4, 5, 6, 7, 8};
  DeviceSession session([] { return std::string("/dev/x"); }, drv.Opener());
  EXPECT_TRUE(session.Open());
  EXPECT_EQ(session.state(), DeviceSession::State::kOpen);
  CommandPacket p;
  p.Recipient = 99;
  p.DeviceModel = 77;
  p.MajorCmd = 10;
  p.MinorCmd = 10;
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

TEST(Session, LengthsTheRecordCannotHoldSendNothing) {
  FakeDriver drv;
  drv.default_reply = {1, 1, 1, 1, 1, 1, 1, 1};
  DeviceSession session([] { return std::string("/dev/x"); }, drv.Opener());
  session.Open();
  for (int16_t len : {int16_t{32760}, int16_t{32767}, int16_t{1}, int16_t{-9}, int16_t{-32768}}) {
    CommandPacket p;
    p.Length = len;
    EXPECT_EQ(session.Send(p), Reply{}) << len;
  }
  EXPECT_TRUE(drv.requests.empty());
  CommandPacket p;
  p.Length = -3;  // a shorter header is passed on as it is
  session.Send(p);
  ASSERT_EQ(drv.requests.size(), 1u);
  EXPECT_EQ(drv.requests[0].in.size(), 5u);
  session.Close();
}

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
  name = std::string("\0  ", 3);
  EXPECT_FALSE(session.Open());
  EXPECT_EQ(drv.opened.size(), 1u);
}

TEST(Session, UnknownDeviceNamesOpenNothing) {
  for (const char* name : {"", "relative/path", "usb:", "usb:zz:1222", "usb:0fc5", "usb:10000:1",
                           "COM1", "/nonexistent/socket"}) {
    EXPECT_EQ(OpenDriverPath(name), nullptr) << name;
  }
}

}  // namespace
}  // namespace hv
