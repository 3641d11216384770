// How a packet becomes a USB control request, and how "usb:" names parse.
#include <gtest/gtest.h>

#include "device/backend_usb.h"

namespace hv {
namespace {

// The packet's first byte is the recipient and its second is the request, then the value and the
// index, each two bytes little-endian, with a fixed length of 8.
TEST(UsbMapping, PacketToSetup) {
  const uint8_t write[] = {8, 18, 10, 10, 188, 138, 0, 0};
  // 10 | 10 << 8 gives 0x0A0A, and 188 (0xBC) | 138 (0x8A) << 8 gives 0x8ABC, while 8 becomes
  // 0xC8.
  EXPECT_EQ(SetupForPacket(write), (UsbSetup{0xC8, 0x12, 0x0A0A, 0x8ABC, 8}));
  const uint8_t read[] = {8, 18, 11, 10, 0, 0, 0, 0};
  EXPECT_EQ(SetupForPacket(read), (UsbSetup{0xC8, 0x12, 0x0A0B, 0x0000, 8}));
  // Recipient bits never touch the direction or type bits.
  const uint8_t odd[] = {0xFF, 1, 2, 3, 4, 5, 0, 0};
  // 0xDF is 0xC0 with the byte's low five bits, 0x1F.
  EXPECT_EQ(SetupForPacket(odd)->bmRequestType, 0xDF);
  const uint8_t shorter[] = {8, 18, 10, 10, 0};
  // With fewer than eight bytes there is no setup.
  EXPECT_FALSE(SetupForPacket(shorter));
}

TEST(UsbMapping, DeviceNames) {
  struct Row {
    const char* text;
    bool ok;
    uint16_t vid, pid;
    const char* serial;
  };
  // Hex ids of one to four digits match in either case; an empty field, five digits, a 0x prefix,
  // a trailing colon or an uppercase scheme is refused.
  const Row rows[] = {
      {"usb:0FC5:1222", true, 0x0FC5, 0x1222, ""},
      {"usb:fc5:1222:A123", true, 0x0FC5, 0x1222, "A123"},
      {"usb:1:2", true, 1, 2, ""},
      {"usb:0FC5:1222:", false, 0, 0, ""},
      {"usb:0FC5", false, 0, 0, ""},
      {"usb:12345:1", false, 0, 0, ""},
      {"usb::1", false, 0, 0, ""},
      {"usb:0x12:1", false, 0, 0, ""},
      {"USB:0FC5:1222", false, 0, 0, ""},
      {"/tmp/sock", false, 0, 0, ""},
  };
  for (const Row& r : rows) {
    auto a = ParseUsbDeviceName(r.text);
    // ASSERT ends the test at the first wrong verdict.
    ASSERT_EQ(a.has_value(), r.ok) << r.text;
    if (!a) continue;
    EXPECT_EQ(a->vendor, r.vid) << r.text;
    EXPECT_EQ(a->product, r.pid) << r.text;
    EXPECT_EQ(a->serial, r.serial) << r.text;
  }
}

}  // namespace
}  // namespace hv
