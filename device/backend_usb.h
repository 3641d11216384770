// Backend for the USB I/O chip through libusb-1.0. Each 8-byte packet is one
// vendor control request on endpoint 0 with an 8-byte IN data stage.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "device/driver.h"

struct libusb_context;

namespace hv {

inline constexpr uint16_t kChipVendorId = 0x0FC5;
inline constexpr uint16_t kChipProductId = 0x1222;
inline constexpr std::chrono::milliseconds kUsbTimeout{100};

struct UsbSetup {
  uint8_t bmRequestType;
  uint8_t bRequest;
  uint16_t wValue;
  uint16_t wIndex;
  uint16_t wLength;
  bool operator==(const UsbSetup&) const = default;
};

// The control request that carries a packet: bmRequestType 0xC0 | Recipient,
// bRequest DeviceModel, wValue MajorCmd + 256 * MinorCmd, wIndex DataLSB +
// 256 * DataMSB, wLength 8. Only a whole 8-byte packet maps to a request.
std::optional<UsbSetup> SetupForPacket(std::span<const uint8_t> packet);

struct UsbAddress {
  uint16_t vendor = kChipVendorId;
  uint16_t product = kChipProductId;
  std::string serial;  // empty: any
};

// Parses "usb:VVVV:PPPP" or "usb:VVVV:PPPP:SERIAL" (hex ids, 1 to 4 digits).
std::optional<UsbAddress> ParseUsbDeviceName(const std::string& device_name);

// One libusb context; opens chips through it.
class UsbBackend {
 public:
  explicit UsbBackend(std::chrono::milliseconds timeout = kUsbTimeout);
  ~UsbBackend();
  UsbBackend(const UsbBackend&) = delete;
  UsbBackend& operator=(const UsbBackend&) = delete;

  // Opens the first chip with the address's ids (and serial, when it names
  // one); otherwise says why none: kNoUsbDevice, kNoSuchSerial,
  // kAccessDenied (detail: the device file), or kFailed.
  OpenResult Open(const UsbAddress& address);

 private:
  libusb_context* ctx_ = nullptr;
  int init_error_ = 0;
  std::chrono::milliseconds timeout_;
};

}  // namespace hv
