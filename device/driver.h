// What the session needs of a driver: open a path, pass one control request
// (input bytes in, an 8-byte reply out), close. Each backend implements this
// in a file of its own; backends.cpp picks one from the device path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace hv {

// The driver's control code for one command packet.
inline constexpr uint32_t kIoctlSendPacket = 0x222028;

class DriverConnection {
 public:
  virtual ~DriverConnection() = default;
  // One synchronous control request. On success returns true and sets
  // returned to the number of reply bytes written (at most reply.size()).
  virtual bool IoControl(uint32_t code, std::span<const uint8_t> in, std::span<uint8_t, 8> reply,
                         size_t& returned) = 0;
  // Closes the connection; true when that succeeded.
  virtual bool Close() = 0;
};

// Opens the device that a "DeviceName" text names, or returns null:
//   usb:VVVV:PPPP[:SERIAL]  the USB I/O chip through libusb (hex ids)
//   /absolute/path          a Unix socket served by hvmodule-sim
// Anything else names no device.
std::unique_ptr<DriverConnection> OpenDriverPath(const std::string& path);

}  // namespace hv
