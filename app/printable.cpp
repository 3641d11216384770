/*
 * Writes each control byte (below 0x20, and 0x7F) as \x and two lower-case hex digits; every other
 * byte, UTF-8 included, is copied unchanged.
 */
#include "app/printable.h"

namespace hv::app {

std::string Printable(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) {
      out += "\\x";
      out += kHex[b >> 4];
      out += kHex[b & 0xF];
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace hv::app
