// The encodings of a settings file: its bytes as they are (REGEDIT4 files,
// the ANSI code page), or UTF-16 with a byte-order mark, which registry
// editors write ("Windows Registry Editor Version 5.00" files). The scanner
// reads a UTF-16 file decoded to UTF-8; a rewrite encodes the text back, so
// that every code unit it copies comes out exactly as it was read, a lone
// surrogate included (decoded as its own three-byte sequence).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "settings/regfile.h"

namespace hv::reg {

enum class Encoding { kBytes, kUtf16Le, kUtf16Be };

// The text of a file, from its first byte: the byte-order mark decides the
// encoding and is not part of the text. Usable as a ByteSource.
class TextDecoder {
 public:
  explicit TextDecoder(ByteSource raw);
  long Read(char* buf, size_t len);
  // Known once the first Read has returned.
  Encoding encoding() const { return encoding_; }
  // False when the file's bytes can't be written back from its text (a
  // UTF-16 file of an odd number of bytes).
  bool exact() const { return exact_; }

 private:
  bool Fill();  // decodes more of the file into out_; false at the end or on an error
  bool Raw(uint8_t& b);

  ByteSource raw_;
  Encoding encoding_ = Encoding::kBytes;
  bool started_ = false, exact_ = true, end_ = false, failed_ = false;
  char in_[8 * 1024];
  size_t in_pos_ = 0, in_len_ = 0;
  std::string out_;
  size_t out_pos_ = 0;
  int pending_high_ = -1;  // a high surrogate waiting for its low half
};

// Writes text in an encoding through a sink. For UTF-16 the text must be
// UTF-8 (lone surrogates as TextDecoder writes them); sequences may be split
// across calls.
class TextEncoder {
 public:
  using Sink = std::function<bool(const char* data, size_t len)>;
  TextEncoder(Encoding encoding, Sink sink) : encoding_(encoding), sink_(std::move(sink)) {}
  // The byte-order mark (nothing for kBytes).
  bool Start();
  // False when the sink fails or the text can't be encoded.
  bool Write(std::string_view text);
  // False when the text ended inside a sequence.
  bool Finish();

 private:
  void Unit(uint32_t u, std::string& out) const;

  Encoding encoding_;
  Sink sink_;
  uint32_t cp_ = 0;  // the code point being assembled
  int need_ = 0;     // continuation bytes still to come
  int len_ = 0;      // the sequence's length
};

// Whether text is UTF-8 that TextEncoder takes.
bool EncodableText(std::string_view text);

}  // namespace hv::reg
