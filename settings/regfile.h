// REGEDIT4 text files: a streaming scanner and the pieces needed to rewrite
// one value in place.
//
// A file is read as a sequence of logical entries (one physical line, or
// several joined by a trailing backslash inside hex data). Memory stays
// bounded whatever the file holds: a logical entry keeps at most
// kMaxEntryBytes of its text, and anything longer is marked truncated.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace hv::reg {

// Registry value types that the store keeps (the numbers are the ones a
// REGEDIT4 file uses in hex(N): values).
enum ValueType : uint32_t {
  kRegNone = 0,
  kRegSz = 1,
  kRegExpandSz = 2,
  kRegBinary = 3,
  kRegDword = 4,
  kRegMultiSz = 7,
  kRegQword = 11,
};

// One logical entry of a file keeps at most this many bytes.
inline constexpr size_t kMaxEntryBytes = 64 * 1024;

struct Value {
  uint32_t type = kRegNone;
  std::string data;       // raw bytes of the value
  bool too_long = false;  // the entry was longer than kMaxEntryBytes; data is incomplete
};

struct Entry {
  enum Kind { kBlank, kComment, kHeader, kSection, kValue, kMalformed };
  Kind kind = kBlank;
  // Byte offsets into the file: [begin, end) is the entry's text without the
  // line terminator of its last physical line; end_with_term includes it.
  uint64_t begin = 0;
  uint64_t end = 0;
  uint64_t end_with_term = 0;
  bool has_term = false;
  bool truncated = false;
  // kValue in hex form: the entry's last line ends with a continuation
  // backslash but the file ends there. A line written after it would be
  // read as more of its data unless a blank line comes first.
  bool open_continuation = false;
  // kSection: the key path as written between the brackets (without a leading
  // '-'); deleted is set for "[-path]".
  std::string section;
  // kValue: name ("" for the default value "@"); deleted for "name"=-.
  std::string name;
  Value value;
  bool deleted = false;
};

// Where bytes come from: returns the number of bytes read, 0 at the end,
// or a negative number on a read error.
using ByteSource = std::function<long(char* buf, size_t len)>;

class Scanner {
 public:
  explicit Scanner(ByteSource src);
  // Reads the next logical entry; false at the end of the input or on a read
  // error (see failed()).
  bool Next(Entry& out);
  bool failed() const { return failed_; }
  // The first line terminator seen ("\r\n", "\n", or "\r" alone); "\n"
  // before any. A file whose first line ends in a '\r' alone has its lines
  // ended so (as old Mac files); in others a '\r' alone is part of its line.
  const char* line_ending() const { return cr_only_ ? "\r" : crlf_ ? "\r\n" : "\n"; }

 private:
  struct Line {
    std::string text;  // without terminator, at most kMaxEntryBytes
    uint64_t begin = 0, end = 0, end_with_term = 0;
    bool has_term = false, truncated = false;
    char last_nonblank = 0;
  };
  bool ReadLine(Line& line);
  int GetByte();
  void Unget();  // the last byte GetByte returned is read again

  ByteSource src_;
  char buf_[16 * 1024];
  size_t pos_ = 0, len_ = 0;
  uint64_t offset_ = 0;
  bool eof_ = false, failed_ = false, crlf_ = false, cr_only_ = false, term_seen_ = false;
};

// Parses one logical entry's text (continuations already joined).
Entry ParseEntry(std::string_view text, bool truncated);

// Key paths and value names compare without regard to ASCII case; a key
// path's trailing backslashes are ignored.
bool SameName(std::string_view a, std::string_view b);
std::string_view TrimKeyPath(std::string_view path);

// A section path as written in a file, resolved against the root that the
// file holds ("HKEY_CURRENT_USER" or "HKEY_LOCAL_MACHINE"). A section may
// name its root in full, abbreviated (HKCU, HKLM) or not at all; a section
// that names another root matches nothing. Returns the key path below the
// root, or nullopt.
std::optional<std::string_view> KeyBelowRoot(std::string_view section, std::string_view root);

// The text of a value line for the file ("name"=..., without terminator).
// Text without control characters is written as a quoted string; other data
// as hex(N): with continuation lines. For a UTF-16 file (utf8_text) text is
// quoted only when it is UTF-8 that the file's encoding can hold.
std::string FormatValueLine(std::string_view name, const Value& v, const char* eol,
                            bool utf8_text = false);
std::string FormatSectionLine(std::string_view root, std::string_view key_path);

// What a file says about one value, and where a new value would go.
struct Lookup {
  bool key_found = false;
  bool value_found = false;
  Value value;
  // For rewriting: the byte range of the entry that holds the value now
  // (replace_begin < replace_end when set) or the place after which it goes.
  bool have_replace = false;
  uint64_t replace_begin = 0, replace_end = 0;
  bool have_insert = false;
  uint64_t insert_at = 0;
  bool insert_needs_eol = false;  // the line before insert_at has no terminator
  // The entry before insert_at waits for more hex data: a blank line must
  // end it before anything is inserted.
  bool insert_needs_break = false;
  uint64_t file_size = 0;
  bool file_ends_with_eol = true;
  bool empty_file = true;
  bool read_error = false;
  std::string eol = "\n";
};

Lookup Find(const ByteSource& src, std::string_view root, std::string_view key_path,
            std::string_view name);

}  // namespace hv::reg
