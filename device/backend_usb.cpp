#include "device/backend_usb.h"

#include <libusb.h>

#include <charconv>
#include <cstdio>
#include <string_view>

namespace hv {
namespace {

std::string ErrorText(const char* call, int error) {
  return std::string(call) + ": " + libusb_error_name(error);
}

DeviceStatus TransferError(int error) {
  switch (error) {
    case LIBUSB_ERROR_NO_DEVICE:
      return {DeviceCause::kGone, {}};
    case LIBUSB_ERROR_TIMEOUT:
      return {DeviceCause::kTimeout, {}};
    case LIBUSB_ERROR_PIPE:
      return {DeviceCause::kStall, {}};
    default:
      return {DeviceCause::kFailed, ErrorText("libusb_control_transfer", error)};
  }
}

class UsbConnection : public DriverConnection {
 public:
  UsbConnection(libusb_device_handle* h, std::chrono::milliseconds timeout)
      : h_(h), timeout_(timeout) {}
  ~UsbConnection() override { Close(); }

  DeviceStatus Transfer(std::span<const uint8_t> in, std::span<uint8_t, 8> reply,
                        size_t& returned) override {
    returned = 0;
    if (!gone_.ok()) return gone_;
    if (!h_) return {DeviceCause::kFailed, "the device is closed"};
    std::optional<UsbSetup> s = SetupForPacket(in);
    if (!s) return {DeviceCause::kFailed, "a packet of other than 8 bytes"};
    int n =
        libusb_control_transfer(h_, s->bmRequestType, s->bRequest, s->wValue, s->wIndex,
                                reply.data(), s->wLength, static_cast<unsigned>(timeout_.count()));
    if (n < 0) {
      DeviceStatus why = TransferError(n);
      // Only a chip that is gone fails the rest of the session at once. A
      // timeout, an I/O error or a stall fails this packet alone: the next
      // one is still tried, with a timeout of its own, so that a chip that
      // was late once still gets the rest of an emergency stop.
      if (n == LIBUSB_ERROR_NO_DEVICE) gone_ = why;
      return why;
    }
    returned = static_cast<size_t>(n);
    return {};
  }

  bool Close() override {
    if (!h_) return false;
    libusb_close(h_);
    h_ = nullptr;
    return true;
  }

 private:
  libusb_device_handle* h_;
  std::chrono::milliseconds timeout_;
  DeviceStatus gone_;  // not ok once the chip vanished
};

// A USB id: 1 to 4 hexadecimal digits and nothing else.
bool ParseHexId(std::string_view s, uint16_t& out) {
  if (s.empty() || s.size() > 4) return false;
  uint16_t v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, 16);
  if (ec != std::errc() || end != s.data() + s.size()) return false;
  out = v;
  return true;
}

// The ids as lsusb shows them: "0fc5:1222".
std::string IdText(const UsbAddress& a) {
  char text[10];
  std::snprintf(text, sizeof text, "%04x:%04x", a.vendor, a.product);
  return text;
}

// The device's file under /dev/bus/usb, whose permissions decide who may
// open it.
std::string NodePath(libusb_device* d) {
  char text[32];
  std::snprintf(text, sizeof text, "/dev/bus/usb/%03u/%03u", libusb_get_bus_number(d),
                libusb_get_device_address(d));
  return text;
}

}  // namespace

std::optional<UsbSetup> SetupForPacket(std::span<const uint8_t> p) {
  if (p.size() != 8) return std::nullopt;
  return UsbSetup{static_cast<uint8_t>(0xC0 | (p[0] & 0x1F)), p[1],
                  static_cast<uint16_t>(p[2] | p[3] << 8), static_cast<uint16_t>(p[4] | p[5] << 8),
                  8};
}

std::optional<UsbAddress> ParseUsbDeviceName(const std::string& device_name) {
  if (device_name.size() < 4 || device_name.compare(0, 4, "usb:") != 0) return std::nullopt;
  UsbAddress a;
  std::string rest = device_name.substr(4);
  size_t c1 = rest.find(':');
  if (c1 == std::string::npos) return std::nullopt;
  size_t c2 = rest.find(':', c1 + 1);
  if (!ParseHexId(rest.substr(0, c1), a.vendor)) return std::nullopt;
  if (!ParseHexId(rest.substr(c1 + 1, c2 == std::string::npos ? std::string::npos : c2 - c1 - 1),
                  a.product))
    return std::nullopt;
  if (c2 != std::string::npos) {
    a.serial = rest.substr(c2 + 1);
    if (a.serial.empty()) return std::nullopt;
  }
  return a;
}

UsbBackend::UsbBackend(std::chrono::milliseconds timeout) : timeout_(timeout) {
  init_error_ = libusb_init(&ctx_);
  if (init_error_ != 0) ctx_ = nullptr;
}

UsbBackend::~UsbBackend() {
  if (ctx_) libusb_exit(ctx_);
}

OpenResult UsbBackend::Open(const UsbAddress& address) {
  if (!ctx_) return {nullptr, {DeviceCause::kFailed, ErrorText("libusb_init", init_error_)}};
  libusb_device** list = nullptr;
  ssize_t count = libusb_get_device_list(ctx_, &list);
  if (count < 0)
    return {nullptr,
            {DeviceCause::kFailed, ErrorText("libusb_get_device_list", static_cast<int>(count))}};
  libusb_device_handle* found = nullptr;
  // Why no device opened: a denied one says most about what to do, then
  // any other failure, then the serials that did not match.
  DeviceStatus why{DeviceCause::kNoUsbDevice, IdText(address)};
  std::string serials;
  for (ssize_t i = 0; i < count && !found; ++i) {
    libusb_device_descriptor d;
    if (libusb_get_device_descriptor(list[i], &d) != 0) continue;
    if (d.idVendor != address.vendor || d.idProduct != address.product) continue;
    libusb_device_handle* h = nullptr;
    if (int rc = libusb_open(list[i], &h); rc != 0) {
      if (rc == LIBUSB_ERROR_ACCESS)
        why = {DeviceCause::kAccessDenied, NodePath(list[i])};
      else if (rc != LIBUSB_ERROR_NO_DEVICE && why.cause != DeviceCause::kAccessDenied)
        why = {DeviceCause::kFailed, ErrorText("libusb_open", rc)};
      continue;
    }
    if (!address.serial.empty()) {
      unsigned char buf[256] = {};
      int n = d.iSerialNumber
                  ? libusb_get_string_descriptor_ascii(h, d.iSerialNumber, buf, sizeof buf - 1)
                  : -1;
      if (n < 0 || address.serial != reinterpret_cast<const char*>(buf)) {
        if (!serials.empty()) serials += ", ";
        serials += n < 0 ? std::string("unreadable") : reinterpret_cast<const char*>(buf);
        libusb_close(h);
        continue;
      }
    }
    found = h;
  }
  libusb_free_device_list(list, 1);
  if (found) return {std::make_unique<UsbConnection>(found, timeout_), {}};
  if (why.cause == DeviceCause::kNoUsbDevice && !serials.empty())
    why = {DeviceCause::kNoSuchSerial, serials};
  return {nullptr, why};
}

}  // namespace hv
