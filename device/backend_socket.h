// Backend for a Unix-domain socket served by hvmodule-sim.
//
// Wire format (SOCK_SEQPACKET, so each message keeps its bounds): a request
// is one message of the 8 packet bytes that the USB chip would get; the reply
// is one message of a status byte (0 success, anything else a failed request)
// followed by 0 to 8 reply bytes. A request that gets no answer in time (or
// that fails on the connection in another way) fails alone: its connection
// is dropped, so that a late reply is never taken for the answer to another
// request, and the next request goes over a new connection to the same
// socket. A connection that the far end closed (the module unplugged), or a
// socket that is no longer there, fails every later request of the session
// at once, with the same cause.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "device/driver.h"

namespace hv {

inline constexpr std::chrono::milliseconds kSocketTimeout{100};

// What one reply message means: the status byte 0 and 0 to 8 reply bytes
// answer the request (returned says how many were copied to reply);
// anything else, an empty or longer message included, refuses it.
bool ReadSocketReply(std::span<const uint8_t> message, std::span<uint8_t, 8> reply,
                     size_t& returned);

// Connects to the socket at path; when that fails, says why: kNoSocket (no
// such file), kNotASocket (a file, a folder, ... stands there), kRefused
// (nobody accepts, or the one session is taken), kAccessDenied, or kFailed.
OpenResult OpenSocketDevice(const std::string& path,
                            std::chrono::milliseconds timeout = kSocketTimeout);

}  // namespace hv
