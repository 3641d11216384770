// The module's register protocol: channel words latched by a strobe, and the
// serial-number read.
#pragma once

#include <cstdint>

#include "device/command_packet.h"

namespace hv {

class VB_USB;

inline constexpr uint8_t kWriteCmd = 10;
inline constexpr uint8_t kReadCmd = 11;
inline constexpr uint8_t kMinorCmd = 10;
inline constexpr uint8_t kStrobeBit = 128;
inline constexpr int kMaxCode = 4095;

// The channels of the module.
enum Channel : int {
  kChannelMain = 0,
  kChannelDriver = 1,
  kChannelThreshold = 2,
  kChannelKeepAlive = 3
};

struct ChannelWord {
  uint8_t DataLSB;
  uint8_t DataMSB;
};

// The word for a code on a channel. A code outside 0..4095 is clamped into
// that range, so it can never spill into the channel bits.
ChannelWord EncodeChannelWord(int code, int channel);

// Sends one word as three write commands on the caller's record: strobe bit
// clear, set, clear again.
void LatchStrobe(VB_USB& usb, CommandPacket& packet, ChannelWord word);

// The serial-number read: one packet; the reply's bytes 0..3 little-endian.
// 0 means that no module answered.
uint32_t SerialFromReply(const Reply& reply);
uint32_t ReadSerialNumber(VB_USB& usb);

}  // namespace hv
