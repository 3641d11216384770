// The 8-byte record exchanged with the USB I/O chip, and its reply. The
// field names are those of the record on the wire; its last two bytes, the
// count of extension bytes after the header, are always 0, since no command
// of the module carries any.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace hv {

#pragma pack(push, 1)
struct CommandPacket {
  uint8_t Recipient = 0;    // set to 8 by the session before every send
  uint8_t DeviceModel = 0;  // set to 18 by the session before every send
  uint8_t MajorCmd = 0;
  uint8_t MinorCmd = 0;
  uint8_t DataLSB = 0;
  uint8_t DataMSB = 0;
};
#pragma pack(pop)

static_assert(sizeof(CommandPacket) == 6);
static_assert(offsetof(CommandPacket, Recipient) == 0);
static_assert(offsetof(CommandPacket, DeviceModel) == 1);
static_assert(offsetof(CommandPacket, MajorCmd) == 2);
static_assert(offsetof(CommandPacket, MinorCmd) == 3);
static_assert(offsetof(CommandPacket, DataLSB) == 4);
static_assert(offsetof(CommandPacket, DataMSB) == 5);

inline constexpr uint8_t kRecipient = 8;
inline constexpr uint8_t kDeviceModel = 18;

using PacketBytes = std::array<uint8_t, 8>;
using Reply = std::array<uint8_t, 8>;

// The record's bytes as the chip reads them: the header, then an extension
// length of 0.
inline PacketBytes ToBytes(const CommandPacket& p) {
  return {p.Recipient, p.DeviceModel, p.MajorCmd, p.MinorCmd, p.DataLSB, p.DataMSB, 0, 0};
}

}  // namespace hv
