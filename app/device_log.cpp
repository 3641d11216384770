/*
 * Turns a device session's report into one line for standard error and writes those lines as
 * sessions end. DeviceLine sends the four configuration causes (no name, empty, too long, not a
 * string) to NotConfigured, which words the problem from the machine store's side. Every other
 * cause becomes "device NAME (from FILE): " followed by CauseText. Every piece of text that comes
 * from the store or the system goes through Printable first. DeviceLog writes and flushes a line
 * for every failing report, but for a success only when the report just before it was a written
 * fault.
 */
#include "app/device_log.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>

#include "app/printable.h"
#include "base/unique_fd.h"
#include "settings/settings.h"

namespace hv::app {
namespace {

// The three explicit causes are handled first. Whatever reaches the rest is kNoName, and it is
// worded by how far the store got: no file at all, a file the panel cannot open, or a file without
// the value.
std::string NotConfigured(const DeviceReport& r) {
  std::string line = "hvpanel: no device configured: ";
  const std::string file = Printable(r.origin);
  const std::string in_file = file.empty() ? "" : " in " + file;
  const std::string detail = Printable(r.status.detail);
  if (r.status.cause == DeviceCause::kEmptyName) return line + "\"DeviceName\" is empty" + in_file;
  if (r.status.cause == DeviceCause::kNameTooLong)
    return line + "\"DeviceName\"" + in_file + " is too long (" +
           (detail.empty() ? "" : detail + "; ") + "a device name has at most 254 bytes)";
  if (r.status.cause == DeviceCause::kNotAString)
    return line + "\"DeviceName\"" + in_file + " is " +
           (detail.empty() ? "not a string" : "a " + detail + " value, not a string") +
           " (write it as \"DeviceName\"=\"usb:0FC5:1222\")";
  // An empty origin means there is no machine store. The line lists each folder MachineStoreDirs
  // gives, joined by " or ", or "none" when it gives no folder.
  if (file.empty()) {
    std::string dirs;
    for (const std::string& dir : settings::MachineStoreDirs())
      dirs += (dirs.empty() ? "" : " or ") + Printable(dir);
    return line + "no machine store (hvpanel/machine.reg in " + (dirs.empty() ? "none" : dirs) +
           ")";
  }
  // A store the panel may not read holds nothing for it.
  UniqueFd readable(::open(r.origin.c_str(), O_RDONLY | O_CLOEXEC));
  if (!readable) return line + "cannot read " + file + " (" + std::strerror(errno) + ")";
  // A trailing backslash is dropped so the section reads as a REGEDIT header: a key "Software\X\"
  // is shown as "[HKEY_LOCAL_MACHINE\Software\X]".
  std::string key(settings::kDriverKey);
  if (key.ends_with('\\')) key.pop_back();
  return line + "no \"DeviceName\" under [HKEY_LOCAL_MACHINE\\" + key + "] in " + file;
}

// What went wrong, after the device's name.
std::string CauseText(const DeviceReport& r) {
  const std::string detail = Printable(r.status.detail);
  // DeviceLine never passes the configuration causes here. They only break out of the switch, as
  // would a cause value outside the enum, and get "unknown cause".
  switch (r.status.cause) {
    case DeviceCause::kOk:
      return "connected";
    case DeviceCause::kNoName:
    case DeviceCause::kEmptyName:
    case DeviceCause::kNameTooLong:
    case DeviceCause::kNotAString:
      break;  // NotConfigured
    case DeviceCause::kUnknownForm:
      return "not a device name hvpanel knows (usb:VVVV:PPPP[:SERIAL], or the absolute path of a "
             "simulator socket)";
    case DeviceCause::kNoUsbDevice:
      return "no USB device with ID " + (detail.empty() ? "these ids" : detail) + " (check lsusb)";
    case DeviceCause::kNoSuchSerial:
      return "no USB device with this serial number" +
             (detail.empty() ? "" : " (found: " + detail + ")");
    case DeviceCause::kAccessDenied: {
      std::string text = "permission denied" + (detail.empty() ? "" : " on " + detail);
      // The udev hint fits only names of the usb: form; a simulator socket's path gets the bare
      // denial.
      if (r.name.starts_with("usb:")) text += "; see the udev rule in the README";
      return text;
    }
    case DeviceCause::kNoSocket:
      return "no socket at this path (is hvmodule-sim running?)";
    case DeviceCause::kNotASocket:
      return "not a socket but " + (detail.empty() ? "something else" : detail) +
             " (DeviceName names a simulator's socket: check the path)";
    case DeviceCause::kRefused:
      return "the socket refused the connection (" +
             (detail.empty() ? "is hvmodule-sim running?" : detail) + ")";
    case DeviceCause::kTimeout:
      return "a request timed out";
    case DeviceCause::kStall:
      return "the device refused a request (stall)";
    case DeviceCause::kGone:
      return "the device went away during a session (unplugged?)";
    case DeviceCause::kFailed:
      return "failed" + (detail.empty() ? std::string() : ": " + detail);
  }
  return "unknown cause";
}

}  // namespace

std::string DeviceLine(const DeviceReport& r) {
  switch (r.status.cause) {
    case DeviceCause::kNoName:
    case DeviceCause::kEmptyName:
    case DeviceCause::kNameTooLong:
    case DeviceCause::kNotAString:
      return NotConfigured(r);
    default:
      break;
  }
  std::string name = Printable(r.name);
  // A name of no known form is quoted, so that stray blanks show.
  if (r.status.cause == DeviceCause::kUnknownForm) name = "\"" + name + "\"";
  std::string line = "hvpanel: device " + name;
  // The "(from ...)" part is left out when the name came with no file.
  if (!r.origin.empty()) line += " (from " + Printable(r.origin) + ")";
  return line + ": " + CauseText(r);
}

void DeviceLog::operator()(const DeviceReport& report) {
  // For reports fail, fail, ok, ok, three lines are written: both faults and the first success.
  // The second success finds fault_told_ false and says nothing.
  if (report.status.ok() && !fault_told_) return;
  fault_told_ = !report.status.ok();
  const std::string line = DeviceLine(report) + "\n";
  std::fwrite(line.data(), 1, line.size(), out_);
  std::fflush(out_);
}

}  // namespace hv::app
