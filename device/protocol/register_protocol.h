// The module's register protocol as bytes: channel words, the latch strobe
// that hands a word over, and the serial-number read. Pure encoding: what a
// session sends these packets through is the device layer's business.
#pragma once

#include <cstdint>

#include "device/protocol/command_packet.h"

namespace hv {

inline constexpr uint8_t kWriteCmd = 10;
inline constexpr uint8_t kReadCmd = 11;
inline constexpr uint8_t kMinorCmd = 10;
inline constexpr uint8_t kStrobeBit = 128;   // bit 15 of a word: bit 7 of DataMSB
inline constexpr uint8_t kReservedBit = 64;  // bit 14 of a word: never set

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

// What a word written to the module says: its channel, its code and its
// strobe bit; valid is false when the reserved bit 14 is set.
struct DecodedWord {
  int channel;
  int code;
  bool strobe;
  bool valid;
};
DecodedWord DecodeChannelWord(uint8_t data_lsb, uint8_t data_msb);

// One word as three write commands on the caller's record: strobe bit clear,
// set, clear again. send(packet) is called for each.
template <typename Send>
void LatchStrobe(CommandPacket& packet, ChannelWord word, Send&& send) {
  packet.MajorCmd = kWriteCmd;
  packet.MinorCmd = kMinorCmd;
  packet.DataLSB = word.DataLSB;
  packet.DataMSB = word.DataMSB;
  send(packet);
  packet.DataMSB = static_cast<uint8_t>(packet.DataMSB + kStrobeBit);
  send(packet);
  packet.DataMSB = static_cast<uint8_t>(packet.DataMSB - kStrobeBit);
  send(packet);
}

// The serial-number read: one packet, sent once.
CommandPacket SerialReadPacket();
// The reply's bytes 0..3, little-endian. 0 means that no module answered.
uint32_t SerialFromReply(const Reply& reply);

}  // namespace hv
