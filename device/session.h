// The device session: open, send packets, close. Each handler opens the
// device, sends its packets and closes it again. The callers are told of no
// error: a missing device shows only as all-zero replies. Why a session
// failed goes to an observer, once per change.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "device/driver.h"
#include "device/protocol/command_packet.h"
#include "device/protocol/register_protocol.h"

namespace hv {

// A device name and the place it was read from. The text may end in a NUL
// and padding, which are not part of the name.
struct DeviceName {
  DeviceName(std::string name_text = {}, std::string name_origin = {},
             DeviceStatus name_problem = {})
      : text(std::move(name_text)),
        origin(std::move(name_origin)),
        problem(std::move(name_problem)) {}
  std::string text;
  std::string origin;  // a file, say; empty when not known
  // What is wrong with the stored value, when something is: kNameTooLong
  // (text then is empty) or kNotAString (text is what the store gives for
  // it). A session that opens nothing by such a name reports this problem
  // rather than the open's own cause.
  DeviceStatus problem;
};

// How a session ended: the name it used (up to its NUL), where that came
// from, and its status.
struct DeviceReport {
  std::string name;
  std::string origin;
  DeviceStatus status;
  bool operator==(const DeviceReport&) const = default;
};

// What one session did: how many packets it sent, how many of them failed,
// and the first failure's cause.
struct SessionSummary {
  int transfers = 0;
  int failed = 0;
  DeviceStatus first_failure;
  bool opened = false;  // a device was opened
  bool ok() const { return opened && failed == 0; }
  bool operator==(const SessionSummary&) const = default;
};

class DeviceSession {
 public:
  // Says which device to open; asked afresh on every Open.
  using NameSource = std::function<DeviceName()>;
  using Opener = std::function<OpenResult(const std::string& name)>;
  // Told how a session ended whenever that differs from how the one before
  // ended, and of the first session. Called from Close, or from an Open
  // that finds the session before still open.
  using Observer = std::function<void(const DeviceReport&)>;

  DeviceSession(NameSource device_name, Opener open = OpenNamedDevice);
  ~DeviceSession();
  DeviceSession(const DeviceSession&) = delete;
  DeviceSession& operator=(const DeviceSession&) = delete;

  void SetObserver(Observer observer) { observer_ = std::move(observer); }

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
  // The session under way, or after Close the one that ended last.
  const SessionSummary& summary() const { return summary_; }

 private:
  // The session's end: its first failure, or ok. Told to the observer when
  // it differs from the last one told.
  void Finish();

  NameSource device_name_;
  Opener open_;
  Observer observer_;
  std::unique_ptr<DriverConnection> conn_;
  State state_ = State::kClosed;
  SessionSummary summary_;
  std::optional<DeviceReport> current_;  // the session under way, if any
  std::optional<DeviceReport> told_;     // the last report the observer got
};

// Writes one channel word to the module with the latch strobe: three sends
// on the caller's record.
void WriteChannelWord(DeviceSession& session, CommandPacket& packet, ChannelWord word);
// Reads the module's serial number: 0 when no module answered.
uint32_t ReadSerialNumber(DeviceSession& session);

}  // namespace hv
