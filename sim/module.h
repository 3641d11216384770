// The simulated high-voltage module behind the USB I/O chip: takes over a
// channel word when its strobe bit rises, keeps the code of each channel,
// and answers the serial-number read.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "device/protocol/command_packet.h"

namespace hv::sim {

enum class Variant { kNPulse, kPiezo };

struct Latch {
  int channel;
  int code;
};

struct Answer {
  bool ok = true;  // false: the chip refuses the request
  Reply reply{};
  std::optional<Latch> latch;
};

class Module {
 public:
  Module(uint32_t serial, Variant variant) : serial_(serial), variant_(variant) {}

  Answer Handle(const PacketBytes& packet);

  int code(int channel) const { return codes_[static_cast<size_t>(channel & 3)]; }
  bool latched(int channel) const { return latched_[static_cast<size_t>(channel & 3)]; }
  uint32_t serial() const { return serial_; }
  void set_serial(uint32_t s) { serial_ = s; }
  Variant variant() const { return variant_; }

  // What a channel's code stands for in this variant, e.g. "main HV" and volts.
  std::string ChannelName(int channel) const;
  std::string ChannelValue(int channel) const;

 private:
  uint32_t serial_;
  Variant variant_;
  std::array<int, 4> codes_{};
  std::array<bool, 4> latched_{};
  bool strobe_high_ = false;
};

}  // namespace hv::sim
