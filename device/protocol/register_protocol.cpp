/*
 * Pure byte encoding of the register protocol: channel words built and taken apart, and the
 * serial-read packet and its reply's value.
 */
#include "device/protocol/register_protocol.h"

#include <algorithm>

#include "device/protocol/scales.h"

namespace hv {

ChannelWord EncodeChannelWord(int code, int channel) {
  code = std::clamp(code, 0, scales::kMaxCode);
  return {static_cast<uint8_t>(code % 256), static_cast<uint8_t>(code / 256 + 16 * (channel & 3))};
}

DecodedWord DecodeChannelWord(uint8_t data_lsb, uint8_t data_msb) {
  // Undoes EncodeChannelWord: bytes 232 and 35 give channel 2, code 1000, strobe clear, and valid,
  // since bit 6 of 35 is clear.
  return {(data_msb >> 4) & 3, (data_msb & 0x0F) << 8 | data_lsb, (data_msb & kStrobeBit) != 0,
          (data_msb & kReservedBit) == 0};
}

CommandPacket SerialReadPacket() {
  CommandPacket packet;
  packet.MajorCmd = kReadCmd;
  packet.MinorCmd = kMinorCmd;
  return packet;
}

uint32_t SerialFromReply(const Reply& r) {
  return static_cast<uint32_t>(r[0]) | static_cast<uint32_t>(r[1]) << 8 |
         static_cast<uint32_t>(r[2]) << 16 | static_cast<uint32_t>(r[3]) << 24;
}

}  // namespace hv
