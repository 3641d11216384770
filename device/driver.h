// What the session needs of a driver: pass one command packet (its bytes in,
// an 8-byte reply out) and close. Each backend implements this in a file of
// its own; backends.cpp picks one from the device name. Every failure comes
// with its cause, so that the program can say why a device does not answer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace hv {

// Why a device could not be opened or did not answer.
enum class DeviceCause {
  kOk,            // opened, and every request was answered
  kNoName,        // no device name was given
  kEmptyName,     // the device name is empty
  kUnknownForm,   // a name of no form the program knows
  kNameTooLong,   // the stored name is too long to be read; detail: its size ("300 bytes")
  kNotAString,    // the stored name is not a string, and opens nothing; detail: its type
  kNoUsbDevice,   // no USB device with the name's ids; detail: the ids as vvvv:pppp
  kNoSuchSerial,  // USB devices with the ids, none with the serial; detail: the serials found
  kAccessDenied,  // the device is there but may not be opened; detail: its file, if not the name
  kNoSocket,      // nothing at the socket's path
  kNotASocket,    // something other than a socket at the path; detail: what ("a folder")
  kRefused,       // a file at the path, but nobody accepts a connection on it
  kTimeout,       // a request got no answer in time
  kStall,         // the device refused a request
  kGone,          // the device went away during the session
  kFailed,        // anything else; detail: what failed
};

// A stable word for a cause ("timeout", "gone"): the journal writes it in its
// "cause" fields, so a word, once written, stays as it is.
constexpr const char* CauseWord(DeviceCause cause) {
  switch (cause) {
    case DeviceCause::kOk:
      return "ok";
    case DeviceCause::kNoName:
      return "no name";
    case DeviceCause::kEmptyName:
      return "empty name";
    case DeviceCause::kNameTooLong:
      return "name too long";
    case DeviceCause::kNotAString:
      return "name not a string";
    case DeviceCause::kUnknownForm:
      return "unknown form";
    case DeviceCause::kNoUsbDevice:
      return "no usb device";
    case DeviceCause::kNoSuchSerial:
      return "no such serial";
    case DeviceCause::kAccessDenied:
      return "access denied";
    case DeviceCause::kNoSocket:
      return "no socket";
    case DeviceCause::kNotASocket:
      return "not a socket";
    case DeviceCause::kRefused:
      return "refused";
    case DeviceCause::kTimeout:
      return "timeout";
    case DeviceCause::kStall:
      return "stall";
    case DeviceCause::kGone:
      return "gone";
    case DeviceCause::kFailed:
      return "failed";
  }
  return "unknown";
}

// A cause and what the backend saw. The detail is stable from one attempt to
// the next (no times, no counts), so that equal statuses mean the same fault.
struct DeviceStatus {
  DeviceCause cause = DeviceCause::kOk;
  std::string detail;
  bool ok() const { return cause == DeviceCause::kOk; }
  bool operator==(const DeviceStatus&) const = default;
};

class DriverConnection {
 public:
  virtual ~DriverConnection() = default;
  // One synchronous exchange: the packet's bytes go to the chip, its reply
  // comes back. On success returns an ok status and sets returned to the
  // number of reply bytes written (at most 8); otherwise says why not.
  virtual DeviceStatus Transfer(std::span<const uint8_t> packet, std::span<uint8_t, 8> reply,
                                size_t& returned) = 0;
  // Closes the connection; true when that succeeded.
  virtual bool Close() = 0;
};

// An open connection, or null and the reason.
struct OpenResult {
  std::unique_ptr<DriverConnection> connection;
  DeviceStatus status;
};

// Opens the device that a device name names:
//   usb:VVVV:PPPP[:SERIAL]  the USB I/O chip through libusb (hex ids)
//   /absolute/path          a Unix socket served by hvmodule-sim
// Anything else names no device (kUnknownForm).
OpenResult OpenNamedDevice(const std::string& device_name);

}  // namespace hv
