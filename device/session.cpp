#include "device/session.h"

#include <exception>
#include <new>

namespace hv {

DeviceSession::DeviceSession(NameSource device_name, Opener open)
    : device_name_(std::move(device_name)), open_(std::move(open)) {}

DeviceSession::~DeviceSession() {
  if (conn_) conn_->Close();
}

bool DeviceSession::Open() {
  Finish();
  summary_ = {};
  try {
    DeviceName source = device_name_ ? device_name_() : DeviceName();
    std::string name = std::move(source.text);
    const bool given = !name.empty();
    // The name ends at its first NUL (the store returns it NUL-terminated
    // and blank-padded).
    if (size_t nul = name.find('\0'); nul != std::string::npos) name.resize(nul);
    current_ = DeviceReport{name, std::move(source.origin), {}};
    if (name.empty()) {
      if (!source.problem.ok())
        current_->status = source.problem;
      else
        current_->status.cause = given ? DeviceCause::kEmptyName : DeviceCause::kNoName;
      return false;
    }
    // A connection left open is closed rather than leaked.
    if (conn_) conn_->Close();
    OpenResult opened = open_(name);
    conn_ = std::move(opened.connection);
    state_ = conn_ ? State::kOpen : State::kOpenFailed;
    summary_.opened = state_ == State::kOpen;
    if (!conn_) {
      current_->status =
          opened.status.ok() ? DeviceStatus{DeviceCause::kFailed, "no connection"} : opened.status;
      // The stored value's own fault explains why its name opens nothing.
      if (!source.problem.ok()) current_->status = source.problem;
      summary_.first_failure = current_->status;
    }
    return state_ == State::kOpen;
  } catch (const std::bad_alloc&) {
    // The backends report their faults as causes; what can still arise here
    // is memory running out, which fails this open only. Anything else is a
    // programming error and is left to fail loudly.
    if (!current_) current_.emplace();
    current_->status = {DeviceCause::kFailed, "an error while opening"};
    return false;
  }
}

Reply DeviceSession::Send(CommandPacket& packet) {
  Reply zeros{};
  ++summary_.transfers;
  if (state_ != State::kOpen || !conn_) {
    ++summary_.failed;
    return zeros;
  }
  packet.Recipient = kRecipient;
  packet.DeviceModel = kDeviceModel;
  const PacketBytes bytes = ToBytes(packet);
  Reply reply{};
  size_t returned = 0;
  DeviceStatus status;
  try {
    status =
        conn_->Transfer(std::span<const uint8_t>(bytes), std::span<uint8_t, 8>(reply), returned);
  } catch (const std::bad_alloc&) {
    status = {DeviceCause::kFailed, "an error during a request"};
  }
  if (!status.ok()) {
    ++summary_.failed;
    if (summary_.first_failure.ok()) summary_.first_failure = status;
    // The session is remembered by its first failure.
    if (current_ && current_->status.ok()) current_->status = std::move(status);
    return zeros;
  }
  for (size_t i = returned; i < reply.size(); ++i) reply[i] = 0;
  return reply;
}

bool DeviceSession::Close() {
  bool closed = false;
  if (state_ == State::kOpen && conn_) {
    try {
      closed = conn_->Close();
    } catch (const std::bad_alloc&) {
      closed = false;
    }
  }
  conn_.reset();
  state_ = State::kClosed;
  Finish();
  return closed;
}

void DeviceSession::Finish() {
  if (!current_) return;
  try {
    DeviceReport report = std::move(*current_);
    current_.reset();
    if (told_ == report) return;
    told_ = std::move(report);
    if (observer_) observer_(*told_);
  } catch (const std::exception&) {
    // An observer's failure (its log line could not be written) is no
    // concern of the session's callers.
  }
}

void WriteChannelWord(DeviceSession& session, CommandPacket& packet, ChannelWord word) {
  LatchStrobe(packet, word, [&session](CommandPacket& p) { session.Send(p); });
}

uint32_t ReadSerialNumber(DeviceSession& session) {
  CommandPacket packet = SerialReadPacket();
  return SerialFromReply(session.Send(packet));
}

}  // namespace hv
