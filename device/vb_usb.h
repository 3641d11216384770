// The driver session: OpenDevice, SendPacket, CloseDevice. Each handler opens
// the device, sends its packets and closes it again; no error is ever
// reported: a missing device shows only as all-zero replies.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "device/command_packet.h"
#include "device/driver.h"
#include "settings/misc_functions.h"

namespace hv {

class VB_USB {
 public:
  using NameSource = std::function<std::string()>;
  using Opener = std::function<std::unique_ptr<DriverConnection>(const std::string& path)>;

  // Reads "DeviceName" from the machine store and opens it with OpenDriverPath.
  VB_USB();
  VB_USB(NameSource device_name, Opener open);
  ~VB_USB();
  VB_USB(const VB_USB&) = delete;
  VB_USB& operator=(const VB_USB&) = delete;

  // -1 when a device handle was obtained, 0 otherwise.
  Truth OpenDevice();
  // Sends one packet (setting Recipient and DeviceModel) and returns the
  // 8-byte reply; all zero when no device is open or the request fails.
  Reply SendPacket(CommandPacket& packet);
  // Nonzero when an open handle was closed successfully; DeviceHandle is 0 after.
  Truth CloseDevice();

  // > 0: a device is open; 0: none; -1: the last open failed.
  int32_t DeviceHandle() const { return handle_; }

 private:
  NameSource device_name_;
  Opener open_;
  std::unique_ptr<DriverConnection> conn_;
  int32_t handle_ = 0;
  int32_t next_handle_ = 1;
};

// The machine store's "DeviceName", as ReadMachineValue returns it.
std::string ReadDeviceName();

}  // namespace hv
