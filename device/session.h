// The device session: open, send packets, close. Each handler opens the
// device, sends its packets and closes it again; no error is ever reported:
// a missing device shows only as all-zero replies.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "device/driver.h"
#include "device/protocol/command_packet.h"
#include "device/protocol/register_protocol.h"

namespace hv {

class DeviceSession {
 public:
  // Says which device to open; asked afresh on every Open. A name may end
  // in a NUL and padding, which are not part of it.
  using NameSource = std::function<std::string()>;
  using Opener = std::function<std::unique_ptr<DriverConnection>(const std::string& name)>;

  DeviceSession(NameSource device_name, Opener open = OpenDriverPath);
  ~DeviceSession();
  DeviceSession(const DeviceSession&) = delete;
  DeviceSession& operator=(const DeviceSession&) = delete;

  enum class State {
    kClosed,      // no session
    kOpen,        // a device is open
    kOpenFailed,  // the last open found no device; sends do nothing until Close
  };

  // True when a device was opened.
  bool Open();
  // Sends one packet (setting Recipient and DeviceModel) and returns the
  // 8-byte reply; all zero when no device is open or the exchange fails.
  Reply Send(CommandPacket& packet);
  // True when an open device was closed successfully; the state is kClosed
  // afterwards in every case.
  bool Close();

  State state() const { return state_; }

 private:
  NameSource device_name_;
  Opener open_;
  std::unique_ptr<DriverConnection> conn_;
  State state_ = State::kClosed;
};

// Writes one channel word to the module with the latch strobe: three sends
// on the caller's record.
void WriteChannelWord(DeviceSession& session, CommandPacket& packet, ChannelWord word);
// Reads the module's serial number: 0 when no module answered.
uint32_t ReadSerialNumber(DeviceSession& session);

}  // namespace hv
