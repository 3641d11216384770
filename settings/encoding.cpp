/*
 * Converts settings-file text between UTF-16 and UTF-8, byte for byte where possible. TextDecoder
 * looks at the first two bytes on its first Read to choose the encoding. Bytes-as-they-are files
 * pass straight through. For UTF-16 files, Fill pulls bytes through Raw and decodes them into out_
 * in chunks, which Read then hands out. TextEncoder is used in the order Start, then any number of
 * Write calls, then Finish; it carries a partly read UTF-8 sequence from one Write to the next in
 * cp_, need_ and len_. EncodableText runs an encoder into a sink that accepts everything, to test
 * text without writing it.
 */
#include "settings/encoding.h"

#include <cstring>

namespace hv::reg {
namespace {

// The high-surrogate range; IsLow below covers the low halves.
bool IsHigh(uint32_t u) {
  return u >= 0xD800 && u <= 0xDBFF;
}
bool IsLow(uint32_t u) {
  return u >= 0xDC00 && u <= 0xDFFF;
}

// No surrogate check here, so a lone surrogate comes out as its own three-byte sequence, e.g.
// 0xD800 becomes ED A0 80. TextEncoder takes that back as one code unit.
void AppendUtf8(uint32_t cp, std::string& out) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace

TextDecoder::TextDecoder(ByteSource raw) : raw_(std::move(raw)) {}

// Refills in_ from its start once it is used up. A negative count also sets failed_, and zero or a
// negative count both report no byte.
bool TextDecoder::Raw(uint8_t& b) {
  if (in_pos_ == in_len_) {
    long n = raw_(in_, sizeof in_);
    if (n < 0) failed_ = true;
    if (n <= 0) return false;
    in_pos_ = 0;
    in_len_ = static_cast<size_t>(n);
  }
  b = static_cast<uint8_t>(in_[in_pos_++]);
  return true;
}

// Decodes until the file ends or out_ holds at least 4096 bytes. Each pass adds up to four bytes,
// so out_ may run slightly over.
bool TextDecoder::Fill() {
  out_.clear();
  out_pos_ = 0;
  const bool le = encoding_ == Encoding::kUtf16Le;
  while (!end_ && out_.size() < 4096) {
    uint8_t a, b;
    if (!Raw(a)) {
      end_ = true;
      break;
    }
    if (!Raw(b)) {
      exact_ = false;  // an odd byte at the end: not text, left out
      end_ = true;
      break;
    }
    // Little-endian example: bytes 41 00 give unit 0x0041.
    const uint32_t u = le ? (a | uint32_t{b} << 8) : (uint32_t{a} << 8 | b);
    // pending_high_ is a member, so a high half read at the end of one Fill still pairs with the
    // first unit of the next.
    if (pending_high_ >= 0) {
      const uint32_t high = static_cast<uint32_t>(pending_high_);
      pending_high_ = -1;
      if (IsLow(u)) {
        // Example: D83D then DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        AppendUtf8(0x10000 + ((high - 0xD800) << 10) + (u - 0xDC00), out_);
        continue;
      }
      // A high half not followed by a low half is written alone, and u then goes through the
      // normal path below.
      AppendUtf8(high, out_);
    }
    if (IsHigh(u))
      pending_high_ = static_cast<int>(u);
    else
      AppendUtf8(u, out_);
  }
  // A high surrogate on the file's last unit has no partner left and is written alone.
  if (end_ && pending_high_ >= 0) {
    AppendUtf8(static_cast<uint32_t>(pending_high_), out_);
    pending_high_ = -1;
  }
  // A failure makes this false even when out_ has data, so Read reports -1 instead of handing out
  // the rest.
  return !failed_ && !out_.empty();
}

long TextDecoder::Read(char* buf, size_t len) {
  if (!started_) {
    started_ = true;
    // Enough of the file to see a byte-order mark.
    while (in_len_ < 2) {
      // Appends after what is already buffered. A read error returns -1 before any encoding is
      // chosen, but started_ is already set, so detection is not retried.
      long n = raw_(in_ + in_len_, sizeof in_ - in_len_);
      if (n < 0) return -1;
      if (n == 0) break;
      in_len_ += static_cast<size_t>(n);
    }
    const auto* u = reinterpret_cast<const uint8_t*>(in_);
    if (in_len_ >= 2 && u[0] == 0xFF && u[1] == 0xFE) encoding_ = Encoding::kUtf16Le;
    if (in_len_ >= 2 && u[0] == 0xFE && u[1] == 0xFF) encoding_ = Encoding::kUtf16Be;
    // Only a UTF-16 mark is skipped. In a bytes file the first two bytes stay in the text.
    if (encoding_ != Encoding::kBytes) in_pos_ = 2;
  }
  if (len == 0) return 0;
  if (encoding_ == Encoding::kBytes) {
    // Bytes buffered during detection are served first; after that, reads go straight to the
    // source.
    if (in_pos_ < in_len_) {
      size_t n = std::min(len, in_len_ - in_pos_);
      std::memcpy(buf, in_ + in_pos_, n);
      in_pos_ += n;
      return static_cast<long>(n);
    }
    return raw_(buf, len);
  }
  // Decodes more only once out_ is used up. It returns 0 at the end and -1 after an error.
  if (out_pos_ == out_.size() && !Fill()) return failed_ ? -1 : 0;
  size_t n = std::min(len, out_.size() - out_pos_);
  std::memcpy(buf, out_.data() + out_pos_, n);
  out_pos_ += n;
  return static_cast<long>(n);
}

bool TextEncoder::Start() {
  switch (encoding_) {
    case Encoding::kBytes:
      return true;
    case Encoding::kUtf16Le:
      return sink_("\xFF\xFE", 2);
    case Encoding::kUtf16Be:
      return sink_("\xFE\xFF", 2);
  }
  // Reached only for a value outside the three enumerators.
  return false;
}

// Writes the low 16 bits in the encoder's byte order. Only the UTF-16 encodings reach here.
void TextEncoder::Unit(uint32_t u, std::string& out) const {
  const char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
  if (encoding_ == Encoding::kUtf16Le) {
    out.push_back(lo);
    out.push_back(hi);
  } else {
    out.push_back(hi);
    out.push_back(lo);
  }
}

bool TextEncoder::Write(std::string_view text) {
  if (encoding_ == Encoding::kBytes) return text.empty() || sink_(text.data(), text.size());
  std::string out;
  out.reserve(text.size() * 2);
  for (char ch : text) {
    const auto b = static_cast<uint8_t>(ch);
    // A byte that is not a continuation fails the call, and nothing decoded so far in this call
    // reaches the sink.
    if (need_ > 0) {
      if ((b & 0xC0) != 0x80) return false;
      cp_ = cp_ << 6 | (b & 0x3Fu);
      if (--need_ > 0) continue;
      // Shortest forms only, and nothing beyond the last code point.
      if ((len_ == 3 && cp_ < 0x800) || (len_ == 4 && (cp_ < 0x10000 || cp_ > 0x10FFFF)))
        return false;
      // Code points below 0x10000, surrogates included, become one unit each. This is how a lone
      // surrogate from TextDecoder comes back out as it was read.
      if (cp_ < 0x10000) {
        Unit(cp_, out);
      } else {
        // Example: 0x1F600 becomes D800 + 0x3D = D83D, then DC00 + 0x200 = DE00.
        Unit(0xD800 + ((cp_ - 0x10000) >> 10), out);
        Unit(0xDC00 + ((cp_ - 0x10000) & 0x3FF), out);
      }
      continue;
    }
    if (b < 0x80) {
      Unit(b, out);
    } else if (b >= 0xC2 && b <= 0xDF) {
      cp_ = b & 0x1Fu;
      need_ = 1;
      len_ = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
      cp_ = b & 0x0Fu;
      need_ = 2;
      len_ = 3;
    } else if (b >= 0xF0 && b <= 0xF4) {
      cp_ = b & 0x07u;
      need_ = 3;
      len_ = 4;
    } else {
      // Continuation bytes with no lead byte, and leads F5 to FF, are rejected.
      return false;
    }
  }
  // All units from one Write go to the sink in a single call.
  return out.empty() || sink_(out.data(), out.size());
}

bool TextEncoder::Finish() {
  return need_ == 0;
}

// Checks that the encoder takes the whole text and that no sequence is left open at the end.
bool EncodableText(std::string_view text) {
  TextEncoder check(Encoding::kUtf16Le, [](const char*, size_t) { return true; });
  return check.Write(text) && check.Finish();
}

}  // namespace hv::reg
