// What the session needs of a driver: pass one command packet (its bytes in,
// an 8-byte reply out) and close. Each backend implements this in a file of
// its own; backends.cpp picks one from the device name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace hv {

class DriverConnection {
 public:
  virtual ~DriverConnection() = default;
  // One synchronous exchange: the packet's bytes go to the chip, its reply
  // comes back. On success returns true and sets returned to the number of
  // reply bytes written (at most 8).
  virtual bool Transfer(std::span<const uint8_t> packet, std::span<uint8_t, 8> reply,
                        size_t& returned) = 0;
  // Closes the connection; true when that succeeded.
  virtual bool Close() = 0;
};

// Opens the device that a device name names, or returns null:
//   usb:VVVV:PPPP[:SERIAL]  the USB I/O chip through libusb (hex ids)
//   /absolute/path          a Unix socket served by hvmodule-sim
// Anything else names no device.
std::unique_ptr<DriverConnection> OpenDriverPath(const std::string& path);

}  // namespace hv
