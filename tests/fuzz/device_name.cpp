// Arbitrary bytes as the machine store's "DeviceName", through the session's
// open: the name handed to the backend is exactly the text before the first
// NUL, never empty, and a name that parses as a USB address is
// "usb:VVVV:PPPP[:SERIAL]" and reads back the same from its own text.
#include <cstdio>
#include <string>

#include "device/backend_usb.h"
#include "device/session.h"
#include "tests/fuzz/fuzz_target.h"

HV_FUZZ_TARGET(device_name) {
  const std::string stored(reinterpret_cast<const char*>(data), size);
  std::string opened;
  int opens = 0;
  hv::DeviceSession session([&stored] { return stored; },
                            [&](const std::string& name) {
                              ++opens;
                              opened = name;
                              return hv::OpenResult{};  // the name is all this target is about
                            });
  HV_FUZZ_CHECK(!session.Open());
  const std::string want = stored.substr(0, stored.find('\0'));
  HV_FUZZ_CHECK(opens == (want.empty() ? 0 : 1));
  if (opens == 0) return 0;
  HV_FUZZ_CHECK(opened == want);

  const std::optional<hv::UsbAddress> usb = hv::ParseUsbDeviceName(opened);
  if (!usb) return 0;
  HV_FUZZ_CHECK(opened.starts_with("usb:"));
  char ids[16];
  std::snprintf(ids, sizeof ids, "usb:%04X:%04X", usb->vendor, usb->product);
  const std::string again = ids + (usb->serial.empty() ? "" : ":" + usb->serial);
  const std::optional<hv::UsbAddress> back = hv::ParseUsbDeviceName(again);
  HV_FUZZ_CHECK(back && back->vendor == usb->vendor && back->product == usb->product &&
                back->serial == usb->serial);
  return 0;
}
