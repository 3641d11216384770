/*
 * Builds channel words and sends them, and the serial-number read, through a VB_USB session;
 * LatchStrobe reuses the caller's packet for all three of its sends.
 */
#include "device/protocol.h"

#include <algorithm>

#include "device/vb_usb.h"

namespace hv {

ChannelWord EncodeChannelWord(int code, int channel) {
  code = std::clamp(code, 0, kMaxCode);
  // Code 1000 on channel 2: low byte 1000 % 256 = 232, high byte 3 + 32 = 35; after the clamp the
  // high byte stays below 64.
  return {static_cast<uint8_t>(code % 256), static_cast<uint8_t>(code / 256 + 16 * (channel & 3))};
}

void LatchStrobe(VB_USB& usb, CommandPacket& packet, ChannelWord word) {
  packet.MajorCmd = kWriteCmd;
  packet.MinorCmd = kMinorCmd;
  packet.DataLSB = word.DataLSB;
  packet.DataMSB = word.DataMSB;
  packet.Length = 0;
  usb.SendPacket(packet);
  packet.DataMSB = static_cast<uint8_t>(packet.DataMSB + kStrobeBit);
  usb.SendPacket(packet);
  packet.DataMSB = static_cast<uint8_t>(packet.DataMSB - kStrobeBit);
  usb.SendPacket(packet);
}

uint32_t SerialFromReply(const Reply& r) {
  return static_cast<uint32_t>(r[0]) | static_cast<uint32_t>(r[1]) << 8 |
         static_cast<uint32_t>(r[2]) << 16 | static_cast<uint32_t>(r[3]) << 24;
}

uint32_t ReadSerialNumber(VB_USB& usb) {
  CommandPacket packet;
  packet.MajorCmd = kReadCmd;
  packet.MinorCmd = kMinorCmd;
  return SerialFromReply(usb.SendPacket(packet));
}

}  // namespace hv
