/*
 * Handles one command packet and turns codes into text. Handle refuses a packet whose fixed header
 * and trailing bytes don't match. On the write command it decodes a channel word and keeps its
 * code only when the strobe bit rises from low to high. On the read command it puts the serial in
 * the reply. ChannelName and ChannelValue describe a channel's code for the module's variant.
 */
#include "sim/module.h"

#include <cstdio>

#include "device/protocol/register_protocol.h"
#include "device/protocol/scales.h"

namespace hv::sim {

Answer Module::Handle(const PacketBytes& p) {
  Answer a;
  if (p[0] != kRecipient || p[1] != kDeviceModel || p[6] != 0 || p[7] != 0) {
    a.ok = false;
    return a;
  }
  if (p[2] == kWriteCmd && p[3] == kMinorCmd) {
    const DecodedWord w = DecodeChannelWord(p[4], p[5]);
    // Bit 14 is never set in a valid word; such a word is not taken over.
    if (w.strobe && !strobe_high_ && w.valid) {
      Latch l{w.channel, w.code};
      codes_[static_cast<size_t>(l.channel)] = l.code;
      latched_[static_cast<size_t>(l.channel)] = true;
      a.latch = l;
    }
    // Updated for every write word, valid or not.
    strobe_high_ = w.strobe;
  } else if (p[2] == kReadCmd && p[3] == kMinorCmd) {
    // Least significant byte first: serial 0x12345678 gives 0x78, 0x56, 0x34, 0x12.
    for (size_t i = 0; i < 4; ++i) a.reply[i] = static_cast<uint8_t>(serial_ >> (8 * i));
  }
  return a;
}

std::string Module::ChannelName(int channel) const {
  const bool npulse = variant_ == Variant::kNPulse;
  // channel & 3 maps any int onto 0 to 3, as code() does.
  switch (channel & 3) {
    case 0:
      return npulse ? "main HV" : "fine piezo";
    case 1:
      return npulse ? "driver supply" : "coarse piezo";
    case 2:
      return npulse ? "PD threshold" : "(unused)";
    default:
      return "keep-alive";
  }
}

std::string Module::ChannelValue(int channel) const {
  const double c = code(channel);
  char buf[48];
  switch (channel & 3) {
    case 0:
      std::snprintf(
          buf, sizeof buf, "%.3f V",
          c * (variant_ == Variant::kNPulse ? scales::kNPulseMainTop : scales::kPiezoMainTop) /
              scales::kMaxCode);
      break;
    case 1:
      std::snprintf(buf, sizeof buf, "%.3f V",
                    scales::kDriverTop - c * scales::kDriverSpan / scales::kMaxCode);
      break;
    case 2:
      std::snprintf(buf, sizeof buf, "%.4f V", c * scales::kThresholdTop / scales::kMaxCode);
      break;
    default:
      // Any nonzero code on channel 3 shows as "on".
      std::snprintf(buf, sizeof buf, "%s", code(3) ? "on" : "off");
  }
  return buf;
}

}  // namespace hv::sim
