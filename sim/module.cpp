#include "sim/module.h"

#include <cstdio>

#include "device/protocol.h"

namespace hv::sim {

Answer Module::Handle(const PacketBytes& p) {
  Answer a;
  if (p[0] != kRecipient || p[1] != kDeviceModel || p[6] != 0 || p[7] != 0) {
    a.ok = false;
    return a;
  }
  if (p[2] == kWriteCmd && p[3] == kMinorCmd) {
    const uint8_t lsb = p[4], msb = p[5];
    const bool high = (msb & kStrobeBit) != 0;
    // Bit 14 is never set in a valid word; such a word is not taken over.
    if (high && !strobe_high_ && (msb & 0x40) == 0) {
      Latch l{(msb >> 4) & 3, (msb & 0x0F) << 8 | lsb};
      codes_[static_cast<size_t>(l.channel)] = l.code;
      latched_[static_cast<size_t>(l.channel)] = true;
      a.latch = l;
    }
    strobe_high_ = high;
  } else if (p[2] == kReadCmd && p[3] == kMinorCmd) {
    for (int i = 0; i < 4; ++i)
      a.reply[static_cast<size_t>(i)] = static_cast<uint8_t>(serial_ >> (8 * i));
  }
  return a;
}

std::string Module::ChannelName(int channel) const {
  const bool npulse = variant_ == Variant::kNPulse;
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
      std::snprintf(buf, sizeof buf, "%.3f V",
                    c * (variant_ == Variant::kNPulse ? 2019.0 : 10.053) / 4095.0);
      break;
    case 1:
      std::snprintf(buf, sizeof buf, "%.3f V", 161.19 - c * 158.66 / 4095.0);
      break;
    case 2:
      std::snprintf(buf, sizeof buf, "%.4f V", c * 2.5 / 4095.0);
      break;
    default:
      std::snprintf(buf, sizeof buf, "%s", code(3) ? "on" : "off");
  }
  return buf;
}

}  // namespace hv::sim
