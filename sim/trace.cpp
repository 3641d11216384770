/*
 * Reads trace lines by searching for fixed key texts instead of parsing JSON. The kind is chosen
 * by the first key found, in the order packet, latch, open, close, else kOther. Missing numbers
 * keep their defaults: t_us 0, channel and code -1.
 */
#include "sim/trace.h"

#include <cstdlib>
#include <fstream>

namespace hv::sim {
namespace {

// The number after "key": in line, or def.
long long NumberAfter(const std::string& line, const char* key, long long def) {
  size_t at = line.find(key);
  if (at == std::string::npos) return def;
  // strtoll stops at the first non-digit and gives 0 when no digits follow the key.
  return std::strtoll(line.c_str() + at + std::char_traits<char>::length(key), nullptr, 10);
}

}  // namespace

TraceEvent ParseTraceLine(const std::string& line) {
  TraceEvent e;
  e.t_us = NumberAfter(line, "\"t_us\":", 0);
  if (size_t at = line.find("\"packet\":["); at != std::string::npos) {
    e.kind = TraceEvent::kPacket;
    // 10 is the length of "\"packet\":[", so p starts at the first number.
    const char* p = line.c_str() + at + 10;
    while (*p && *p != ']') {
      char* end = nullptr;
      long v = std::strtol(p, &end, 10);
      // Stops at the first text that is not a number; a trailing comma is skipped below.
      if (end == p) break;
      // Each value is truncated to a byte, e.g. "[1,2,255]" gives {1, 2, 255} and 256 would give
      // 0.
      e.packet.push_back(static_cast<uint8_t>(v));
      p = end;
      if (*p == ',') ++p;
    }
  } else if (line.find("\"latch\":") != std::string::npos) {
    e.kind = TraceEvent::kLatch;
    e.channel = static_cast<int>(NumberAfter(line, "\"channel\":", -1));
    e.code = static_cast<int>(NumberAfter(line, "\"code\":", -1));
  } else if (line.find("\"open\":true") != std::string::npos) {
    e.kind = TraceEvent::kOpen;
  } else if (line.find("\"close\":true") != std::string::npos) {
    e.kind = TraceEvent::kClose;
  }
  return e;
}

std::vector<TraceEvent> ReadTrace(const std::string& path) {
  std::vector<TraceEvent> out;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line))
    if (!line.empty()) out.push_back(ParseTraceLine(line));
  return out;
}

}  // namespace hv::sim
