// The one place that picks a backend from the text of "DeviceName".
#include <memory>

#include "device/backend_socket.h"
#include "device/backend_usb.h"
#include "device/driver.h"

namespace hv {

OpenResult OpenDriverPath(const std::string& path) {
  if (std::optional<UsbAddress> usb = ParseUsbPath(path)) {
    // One libusb context for the life of the program.
    static UsbBackend backend;
    return backend.Open(*usb);
  }
  if (!path.empty() && path.front() == '/') return OpenSocketDevice(path);
  return {nullptr, {DeviceCause::kUnknownForm, {}}};
}

}  // namespace hv
