#include "device/vb_usb.h"

#include <limits>

namespace hv {

std::string ReadDeviceName() {
  return MiscFunctions::ReadMachineValue(HKEY_LOCAL_MACHINE, kDriverKey, "DeviceName", "");
}

VB_USB::VB_USB() : VB_USB(ReadDeviceName, OpenDriverPath) {}

VB_USB::VB_USB(NameSource device_name, Opener open)
    : device_name_(std::move(device_name)), open_(std::move(open)) {}

VB_USB::~VB_USB() {
  if (conn_) conn_->Close();
}

Truth VB_USB::OpenDevice() {
  try {
    std::string path = device_name_();
    if (path.empty()) return kFalse;
    // The path ends at its first NUL (the store returns it NUL-terminated
    // and blank-padded).
    if (size_t nul = path.find('\0'); nul != std::string::npos) path.resize(nul);
    // A handle left open is closed rather than leaked.
    if (conn_) conn_->Close();
    conn_ = open_(path);
    if (conn_) {
      handle_ = next_handle_;
      next_handle_ = next_handle_ == std::numeric_limits<int32_t>::max() ? 1 : next_handle_ + 1;
    } else {
      handle_ = -1;
    }
    return handle_ > 0 ? kTrue : kFalse;
  } catch (...) {
    return kFalse;
  }
}

Reply VB_USB::SendPacket(CommandPacket& packet) {
  Reply zeros{};
  if (handle_ <= 0 || !conn_) return zeros;
  packet.Recipient = kRecipient;
  packet.DeviceModel = kDeviceModel;
  // The input length is Length + 8 as a signed 16-bit sum. The record holds
  // just its 8 header bytes, so a sum that overflows, or that asks for more
  // bytes than the record has (or fewer than none), sends nothing.
  const int32_t sum = static_cast<int32_t>(packet.Length) + 8;
  if (sum > std::numeric_limits<int16_t>::max() || sum < 0 || sum > 8) return zeros;
  const PacketBytes bytes = ToBytes(packet);
  Reply reply{};
  size_t returned = 0;
  try {
    if (!conn_->IoControl(kIoctlSendPacket,
                          std::span<const uint8_t>(bytes.data(), static_cast<size_t>(sum)),
                          std::span<uint8_t, 8>(reply), returned))
      return zeros;
  } catch (...) {
    return zeros;
  }
  for (size_t i = returned; i < reply.size(); ++i) reply[i] = 0;
  return reply;
}

Truth VB_USB::CloseDevice() {
  Truth result = kFalse;
  if (handle_ > 0 && conn_) {
    try {
      result = conn_->Close() ? kTrue : kFalse;
    } catch (...) {
      result = kFalse;
    }
  }
  conn_.reset();
  handle_ = 0;
  return result;
}

}  // namespace hv
