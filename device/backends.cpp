// The one place that picks a backend from the text of "DeviceName".
#include <memory>

#include "device/backend_socket.h"
#include "device/backend_usb.h"
#include "device/driver.h"

namespace hv {

OpenResult OpenNamedDevice(const std::string& device_name) {
  if (std::optional<UsbAddress> usb = ParseUsbDeviceName(device_name)) {
    // One libusb context for the life of the program.
    static UsbBackend backend;
    return backend.Open(*usb);
  }
  if (!device_name.empty() && device_name.front() == '/') return OpenSocketDevice(device_name);
  return {nullptr, {DeviceCause::kUnknownForm, {}}};
}

}  // namespace hv
