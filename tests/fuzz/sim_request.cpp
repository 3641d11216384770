// The simulator's request handling and control commands, interleaved as a
// controller and a session would interleave them. Input: records of a kind
// byte and its bytes: a control line, a raw request, a channel write or a
// serial-number read. Every reply is a status byte and as many reply bytes
// as "short" last set; "fail K" refuses exactly the K-th request; the serial
// read answers the serial that "serial N" last set; "count" counts requests.
#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "device/protocol/command_packet.h"
#include "device/protocol/register_protocol.h"
#include "sim/server.h"
#include "tests/fuzz/fuzz_target.h"

namespace {

bool IsNumber(const std::string& s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
}

}  // namespace

HV_FUZZ_TARGET(sim_request) {
  hv::fuzz::Input in(data, size);
  hv::sim::ServerOptions options;
  options.quiet = true;  // no socket, no trace, no output: nothing but the handling
  options.serial = 263;
  hv::sim::Server server(options);
  uint32_t serial = 263;
  size_t reply_bytes = 8;
  uint64_t fail_in = 0, requests = 0;
  for (int records = 0; !in.empty() && records < 256; ++records) {
    const uint8_t kind = in.Byte();
    if (kind % 4 == 0) {
      std::string line = in.Bytes(in.Byte() % 24);
      line.resize(std::min(line.size(), line.find('\n')));  // a line ends at its line end
      const std::string answer = server.Command(line);
      HV_FUZZ_CHECK(!answer.empty() && answer.find('\n') == std::string::npos);
      std::istringstream words(line);
      std::string cmd, arg;
      words >> cmd >> arg;
      if (answer == "ok") {
        // What an accepted command set, as far as the replies show it.
        if (cmd == "serial") serial = static_cast<uint32_t>(std::stoul(arg));
        if (cmd == "short") reply_bytes = std::stoul(arg);
        if (cmd == "fail") fail_in = std::stoull(arg);
      }
      if (cmd == "count") HV_FUZZ_CHECK(answer == std::to_string(requests));
      if (cmd == "codes") {
        size_t numbers = 0, pos = 0;
        for (size_t sp; pos <= answer.size(); pos = sp + 1, ++numbers) {
          sp = answer.find(' ', pos);
          if (sp == std::string::npos) sp = answer.size();
          const std::string n = answer.substr(pos, sp - pos);
          HV_FUZZ_CHECK(IsNumber(n) && std::stoi(n) <= 4095);
        }
        HV_FUZZ_CHECK(numbers == 4);
      }
      continue;
    }
    std::vector<uint8_t> request;
    if (kind % 4 == 1) {
      const std::string raw = in.Bytes(in.Byte() % 12);
      request.assign(raw.begin(), raw.end());
    } else {
      const uint8_t cmd = kind % 4 == 2 ? hv::kWriteCmd : hv::kReadCmd;
      request = {hv::kRecipient, hv::kDeviceModel, cmd, hv::kMinorCmd, in.Byte(), in.Byte(), 0, 0};
    }
    ++requests;
    const bool failed = fail_in > 0 && --fail_in == 0;
    const std::vector<uint8_t> reply = server.Respond(request);
    HV_FUZZ_CHECK(!reply.empty() && reply[0] <= 1);
    // A well-formed request is refused only when "fail" says so.
    if (kind % 4 != 1) HV_FUZZ_CHECK(failed == (reply[0] == 1));
    if (reply[0] == 1) {
      HV_FUZZ_CHECK(reply.size() == 1);
      continue;
    }
    HV_FUZZ_CHECK(!failed && request.size() == 8 && reply.size() == 1 + reply_bytes);
    HV_FUZZ_CHECK(request[0] == hv::kRecipient && request[1] == hv::kDeviceModel);
    if (kind % 4 == 3) {
      for (size_t i = 0; i < 4 && i < reply_bytes; ++i)
        HV_FUZZ_CHECK(reply[1 + i] == static_cast<uint8_t>(serial >> (8 * i)));
    }
  }
  return 0;
}
