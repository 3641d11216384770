// Channel words, the latch strobe and the serial number.
#include "device/protocol/register_protocol.h"

#include <gtest/gtest.h>

#include "device/session.h"
#include "tests/support/fake_driver.h"

namespace hv {
namespace {

// Each row follows lsb = code mod 256 and msb = code / 256 + 16 × channel. For example, 2748 = 10
// × 256 + 188 on channel 0 gives 188 and 10, and 3902 on channel 1 gives 62 and 15 + 16 = 31.
TEST(Protocol, ChannelWordTable) {
  struct Row {
    int code, channel;
    uint8_t lsb, msb;
  };
  const Row rows[] = {
      {4095, 0, 255, 15},
      {0, 1, 0, 16},
      {2748, 0, 188, 10},
      {1, 3, 1, 48},
      {0, 3, 0, 48},
      {3902, 1, 62, 31},
      {204 + 12 * 256, 2, 204, 44},
      // Out of range: clamped, never spilled into the channel bits.
      {-1, 1, 0, 16},
      {4096, 0, 255, 15},
      {70000, 2, 255, 47},
      {5, 7, 5, 48},
  };
  // The last four rows show clamping: the code is held to 0..4095 and the channel to at most 3. So
  // 70000 on channel 2 gives 255 and 15 + 32 = 47, and channel 7 comes out as channel 3's 48.
  for (const Row& r : rows) {
    ChannelWord w = EncodeChannelWord(r.code, r.channel);
    EXPECT_EQ(w.DataLSB, r.lsb) << r.code << " on " << r.channel;
    EXPECT_EQ(w.DataMSB, r.msb) << r.code << " on " << r.channel;
  }
}

// Every code on all four channels decodes back to itself, with or without the strobe bit OR'd in,
// so the strobe never disturbs the channel or the code bits.
TEST(Protocol, EveryWordDecodesToItsChannelAndCode) {
  for (int channel = 0; channel < 4; ++channel) {
    for (int code = 0; code <= 4095; ++code) {
      const ChannelWord w = EncodeChannelWord(code, channel);
      for (bool strobe : {false, true}) {
        const uint8_t msb = static_cast<uint8_t>(w.DataMSB | (strobe ? kStrobeBit : 0));
        const DecodedWord d = DecodeChannelWord(w.DataLSB, msb);
        ASSERT_EQ(d.channel, channel);
        ASSERT_EQ(d.code, code);
        ASSERT_EQ(d.strobe, strobe);
        ASSERT_TRUE(d.valid);
      }
    }
  }
  EXPECT_FALSE(DecodeChannelWord(0, kReservedBit).valid);
}

// One WriteChannelWord is three sends: msb, msb plus 128, then msb again. 15 becomes 143 and 48
// becomes 176. The same packet is reused because Send rewrites its header bytes.
TEST(Protocol, LatchStrobeSendsThreeWritesOnOneRecord) {
  test::FakeDriver drv;
  DeviceSession session([] { return std::string("/d"); }, drv.Opener());
  session.Open();
  CommandPacket p;
  WriteChannelWord(session, p, EncodeChannelWord(4095, 0));
  WriteChannelWord(session, p, EncodeChannelWord(1, 3));
  session.Close();
  const std::vector<std::vector<uint8_t>> want = {
      {8, 18, 10, 10, 255, 15, 0, 0}, {8, 18, 10, 10, 255, 143, 0, 0},
      {8, 18, 10, 10, 255, 15, 0, 0}, {8, 18, 10, 10, 1, 48, 0, 0},
      {8, 18, 10, 10, 1, 176, 0, 0},  {8, 18, 10, 10, 1, 48, 0, 0},
  };
  ASSERT_EQ(drv.requests.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(drv.requests[i].in, want[i]) << i;
}

// The serial is the first four reply bytes read little-endian as unsigned: 0x07 + 0x01 × 256 =
// 263. Bytes four to seven are ignored, and an empty reply reads as 0.
TEST(Protocol, SerialNumbers) {
  EXPECT_EQ(SerialFromReply({0x07, 0x01, 0, 0, 0xAA, 0xBB, 0xCC, 0xDD}), 263u);
  EXPECT_EQ(SerialFromReply({}), 0u);
  // A serial of 2^31 or more stays a positive number.
  EXPECT_EQ(SerialFromReply({0, 0, 0, 0x80, 0, 0, 0, 0}), 2147483648u);
  EXPECT_EQ(SerialFromReply({0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}), 4294967295u);

  test::FakeDriver drv;
  drv.default_reply = {0x07, 0x01, 0, 0, 9, 9, 9, 9};
  DeviceSession session([] { return std::string("/d"); }, drv.Opener());
  session.Open();
  EXPECT_EQ(ReadSerialNumber(session), 263u);
  session.Close();
  ASSERT_EQ(drv.requests.size(), 1u);
  // The read differs from a write only in its third byte, 11 where writes carry 10, with zero
  // data.
  EXPECT_EQ(drv.requests[0].in, (std::vector<uint8_t>{8, 18, 11, 10, 0, 0, 0, 0}));
  // Without a device the read gives 0.
  EXPECT_EQ(ReadSerialNumber(session), 0u);
}

}  // namespace
}  // namespace hv
