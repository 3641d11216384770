// The driver session against an in-memory driver.
#include "device/vb_usb.h"

#include <gtest/gtest.h>

#include "tests/support/fake_driver.h"
#include "tests/support/temp_env.h"

namespace hv {
namespace {

using test::FakeDriver;

TEST(Session, NoDeviceNameMeansNoDeviceAndNoSends) {
  FakeDriver drv;
  VB_USB usb([] { return std::string(); }, drv.Opener());
  EXPECT_EQ(usb.OpenDevice(), kFalse);
  EXPECT_EQ(usb.DeviceHandle(), 0);
  CommandPacket p;
  p.MajorCmd = 11;
  EXPECT_EQ(usb.SendPacket(p), Reply{});
  EXPECT_EQ(p.Recipient, 0);
  EXPECT_EQ(p.DeviceModel, 0);
  EXPECT_EQ(usb.CloseDevice(), kFalse);
  EXPECT_EQ(usb.DeviceHandle(), 0);
  EXPECT_TRUE(drv.opened.empty());
  EXPECT_TRUE(drv.requests.empty());
}

TEST(Session, AnOpenDeviceGetsTheHeaderBytesAndTheReply) {
  FakeDriver drv;
  drv.default_reply = {1, 2, 3, 4, 5, 6, 7, 8};
  VB_USB usb([] { return std::string("/dev/x"); }, drv.Opener());
  EXPECT_EQ(usb.OpenDevice(), kTrue);
  EXPECT_GT(usb.DeviceHandle(), 0);
  CommandPacket p;
  p.Recipient = 99;
  p.DeviceModel = 77;
  p.MajorCmd = 10;
  p.MinorCmd = 10;
  p.DataLSB = 188;
  p.DataMSB = 138;
  EXPECT_EQ(usb.SendPacket(p), (Reply{1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(p.Recipient, 8);
  EXPECT_EQ(p.DeviceModel, 18);
  ASSERT_EQ(drv.requests.size(), 1u);
  EXPECT_EQ(drv.requests[0].code, 0x222028u);
  EXPECT_EQ(drv.requests[0].in, (std::vector<uint8_t>{8, 18, 10, 10, 188, 138, 0, 0}));
  EXPECT_EQ(usb.CloseDevice(), kTrue);
  EXPECT_EQ(usb.DeviceHandle(), 0);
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
  VB_USB usb([] { return std::string("/dev/x"); }, drv.Opener());
  usb.OpenDevice();
  CommandPacket p;
  EXPECT_EQ(usb.SendPacket(p), (Reply{9, 9, 9, 0, 0, 0, 0, 0}));
  EXPECT_EQ(usb.SendPacket(p), Reply{});
  EXPECT_EQ(usb.SendPacket(p), (Reply{9, 9, 9, 0, 0, 0, 0, 0}));
  usb.CloseDevice();
}

TEST(Session, LengthsTheRecordCannotHoldSendNothing) {
  FakeDriver drv;
  drv.default_reply = {1, 1, 1, 1, 1, 1, 1, 1};
  VB_USB usb([] { return std::string("/dev/x"); }, drv.Opener());
  usb.OpenDevice();
  for (int16_t len : {int16_t{32760}, int16_t{32767}, int16_t{1}, int16_t{-9}, int16_t{-32768}}) {
    CommandPacket p;
    p.Length = len;
    EXPECT_EQ(usb.SendPacket(p), Reply{}) << len;
  }
  EXPECT_TRUE(drv.requests.empty());
  CommandPacket p;
  p.Length = -3;  // a shorter header is passed on as it is
  usb.SendPacket(p);
  ASSERT_EQ(drv.requests.size(), 1u);
  EXPECT_EQ(drv.requests[0].in.size(), 5u);
  usb.CloseDevice();
}

TEST(Session, AFailedOpenSendsNothingUntilClosed) {
  FakeDriver drv;
  drv.refuse_open = true;
  VB_USB usb([] { return std::string("/dev/none"); }, drv.Opener());
  EXPECT_EQ(usb.OpenDevice(), kFalse);
  EXPECT_EQ(usb.DeviceHandle(), -1);
  CommandPacket p;
  EXPECT_EQ(usb.SendPacket(p), Reply{});
  EXPECT_EQ(p.Recipient, 0);
  EXPECT_EQ(usb.CloseDevice(), kFalse);
  EXPECT_EQ(usb.DeviceHandle(), 0);
  EXPECT_TRUE(drv.requests.empty());
}

TEST(Session, DeviceNameFromTheMachineStoreEndsAtItsNul) {
  test::SettingsEnv env;
  env.WriteMachineFile(
      "REGEDIT4\n[HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Services\\Delcom\\USBIODS\\"
      "Parameters]\n\"DeviceName\"=hex(1):2f,64,65,76,00,20,20,20\n");
  FakeDriver drv;
  VB_USB usb(ReadDeviceName, drv.Opener());
  EXPECT_EQ(usb.OpenDevice(), kTrue);
  ASSERT_EQ(drv.opened.size(), 1u);
  EXPECT_EQ(drv.opened[0], "/dev");
  usb.CloseDevice();

  // Read afresh on every open: once the value is gone, nothing opens.
  env.WriteMachineFile("REGEDIT4\n");
  EXPECT_EQ(usb.OpenDevice(), kFalse);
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
