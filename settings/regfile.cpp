/*
 * Reads and writes registry-editor-style text files. Scanner splits a ByteSource into lines,
 * follows the file's own line ending (LF, CRLF or a lone CR), caps each line at kMaxEntryBytes and
 * joins hex data continued with a trailing '\'. ParseEntry then sorts each entry into blank,
 * comment, header, section, value or malformed. Find walks the entries for one key and value and
 * records the byte offsets where a rewrite can replace the value or insert a new one.
 * FormatSectionLine and FormatValueLine produce the lines that such a rewrite writes.
 */
#include "settings/regfile.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <cstring>

#include "settings/encoding.h"

namespace hv::reg {
namespace {

// '\r' counts as blank, so a CR kept inside a line's text is trimmed away.
bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r';
}

// ASCII-only case folding; other bytes must match exactly.
char Lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// Hexadecimal digits and nothing else, 1 to max_digits of them.
bool ParseHex(std::string_view s, size_t max_digits, uint32_t& out) {
  // The whole text must be consumed, so a sign, a "0x" prefix or a blank fails. Eight digits at
  // most always fit in 32 bits.
  if (s.empty() || s.size() > max_digits) return false;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out, 16);
  return ec == std::errc() && end == s.data() + s.size();
}

bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && SameName(s.substr(0, prefix.size()), prefix);
}

// Reads a quoted name or string starting at s[0] == '"'. Escapes: \\ and \".
// Returns the position after the closing quote, or npos if there is none.
size_t ParseQuoted(std::string_view s, std::string& out) {
  out.clear();
  for (size_t i = 1; i < s.size(); ++i) {
    char c = s[i];
    if (c == '\\' && i + 1 < s.size() && (s[i + 1] == '\\' || s[i + 1] == '"')) {
      out.push_back(s[++i]);
    } else if (c == '"') {
      return i + 1;
    } else {
      out.push_back(c);
    }
  }
  return std::string_view::npos;
}

// After a value's data only blanks or a ';' comment may follow.
bool OnlyTrailer(std::string_view rest) {
  rest = Trim(rest);
  return rest.empty() || rest.front() == ';';
}

// Whatever follows ';' is dropped, and an empty list gives empty data. Each item must be one or
// two hex digits, e.g. "01, ff,2" gives 01 FF 02. An empty item, as in "01,,02", fails.
bool ParseHexList(std::string_view list, std::string& out) {
  out.clear();
  size_t sc = list.find(';');
  if (sc != std::string_view::npos) list = list.substr(0, sc);
  list = Trim(list);
  if (list.empty()) return true;
  // Only one trailing comma is dropped; "01,," still fails.
  if (list.back() == ',') list.remove_suffix(1);  // a trailing comma is tolerated
  while (true) {
    size_t comma = list.find(',');
    std::string_view tok = Trim(list.substr(0, comma));
    uint32_t v = 0;
    if (!ParseHex(tok, 2, v)) return false;
    out.push_back(static_cast<char>(v));
    if (comma == std::string_view::npos) return true;
    list.remove_prefix(comma + 1);
  }
}

// Reads "name"= or @= at the start of s; returns the position after '='.
size_t ParseValueName(std::string_view s, std::string& name) {
  size_t i;
  if (!s.empty() && s.front() == '@') {
    name.clear();
    i = 1;
  } else if (!s.empty() && s.front() == '"') {
    i = ParseQuoted(s, name);
    if (i == std::string_view::npos) return i;
  } else {
    return std::string_view::npos;
  }
  while (i < s.size() && IsBlank(s[i])) ++i;
  if (i >= s.size() || s[i] != '=') return std::string_view::npos;
  ++i;
  while (i < s.size() && IsBlank(s[i])) ++i;
  return i;
}

// Lets Next continue only hex data onto following lines; a trailing '\' after any other data stays
// part of the line.
bool IsHexValueStart(std::string_view text) {
  std::string name;
  std::string_view t = Trim(text);
  size_t i = ParseValueName(t, name);
  return i != std::string_view::npos && StartsWithNoCase(t.substr(i), "hex");
}

// Each short alias maps to its full root name, and each full name maps to itself.
constexpr std::array<std::pair<std::string_view, std::string_view>, 10> kRootNames = {{
    {"HKEY_CURRENT_USER", "HKEY_CURRENT_USER"},
    {"HKCU", "HKEY_CURRENT_USER"},
    {"HKEY_LOCAL_MACHINE", "HKEY_LOCAL_MACHINE"},
    {"HKLM", "HKEY_LOCAL_MACHINE"},
    {"HKEY_CLASSES_ROOT", "HKEY_CLASSES_ROOT"},
    {"HKCR", "HKEY_CLASSES_ROOT"},
    {"HKEY_USERS", "HKEY_USERS"},
    {"HKU", "HKEY_USERS"},
    {"HKEY_CURRENT_CONFIG", "HKEY_CURRENT_CONFIG"},
    {"HKCC", "HKEY_CURRENT_CONFIG"},
}};

// True when key equals base or lies below it.
bool SameOrBelow(std::string_view key, std::string_view base) {
  key = TrimKeyPath(key);
  base = TrimKeyPath(base);
  if (key.size() < base.size() || !SameName(key.substr(0, base.size()), base)) return false;
  return key.size() == base.size() || base.empty() || key[base.size()] == '\\';
}

}  // namespace

// Case-insensitive only for ASCII letters.
bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

std::string_view TrimKeyPath(std::string_view path) {
  while (!path.empty() && path.back() == '\\') path.remove_suffix(1);
  return path;
}

// Example: "HKCU\Software\X" with root HKEY_CURRENT_USER gives "Software\X". The bare root gives
// an empty view, and a different known root gives nullopt.
std::optional<std::string_view> KeyBelowRoot(std::string_view section, std::string_view root) {
  section = Trim(section);
  size_t bs = section.find('\\');
  std::string_view first = section.substr(0, bs);
  for (const auto& [alias, full] : kRootNames) {
    if (SameName(first, alias)) {
      if (!SameName(full, root)) return std::nullopt;
      return bs == std::string_view::npos ? std::string_view() : section.substr(bs + 1);
    }
  }
  // A section whose first part is no known root is taken as a key path, whole.
  return section;
}

Scanner::Scanner(ByteSource src) : src_(std::move(src)) {}

// offset_ counts bytes from the file's start. A read error sets failed_ and then ends reading as
// the end of the file does.
int Scanner::GetByte() {
  if (pos_ == len_) {
    if (eof_) return -1;
    long n = src_(buf_, sizeof buf_);
    if (n < 0) failed_ = true;
    if (n <= 0) {
      eof_ = true;
      return -1;
    }
    pos_ = 0;
    len_ = static_cast<size_t>(n);
  }
  ++offset_;
  return static_cast<unsigned char>(buf_[pos_++]);
}

// Valid only straight after a GetByte that returned a byte.
void Scanner::Unget() {
  // The byte GetByte just returned is still in the buffer.
  --pos_;
  --offset_;
}

// end excludes the line ending and end_with_term includes it. The file's first line ending decides
// whether it uses CRLF and whether a lone CR ends lines.
bool Scanner::ReadLine(Line& line) {
  line = Line();
  line.begin = offset_;
  int c = GetByte();
  if (c < 0) return false;
  bool cr_pending = false;  // a '\r' held back in case '\n' follows
  for (; c >= 0; c = GetByte()) {
    if (c == '\n') {
      line.has_term = true;
      // Example: "ab\r\n" from offset 0 gives offset_ 4 after the '\n', so end = 4 - 1 - 1 = 2.
      line.end = offset_ - 1 - (cr_pending ? 1 : 0);
      line.end_with_term = offset_;
      if (!term_seen_) {
        term_seen_ = true;
        crlf_ = cr_pending;
      }
      return true;
    }
    // A '\r' alone ends the line in a file whose first line ended so (old
    // Mac files); elsewhere it is part of the line, as it always was.
    if (cr_pending && (cr_only_ || !term_seen_)) {
      // The byte after the '\r' is put back to start the next line. Example: "ab\rc" gives end 2
      // and end_with_term 3.
      Unget();
      line.has_term = true;
      line.end = offset_ - 1;
      line.end_with_term = offset_;
      term_seen_ = cr_only_ = true;
      return true;
    }
    // In a file with LF endings, a CR not followed by '\n' is kept as text.
    if (cr_pending) {
      if (line.text.size() < kMaxEntryBytes)
        line.text.push_back('\r');
      else
        line.truncated = true;
      cr_pending = false;
    }
    if (c == '\r') {
      cr_pending = true;
      continue;
    }
    // last_nonblank keeps updating past the length cap, so a trailing '\' on an overlong line
    // still counts.
    if (!IsBlank(static_cast<char>(c))) line.last_nonblank = static_cast<char>(c);
    if (line.text.size() < kMaxEntryBytes)
      line.text.push_back(static_cast<char>(c));
    else
      line.truncated = true;
  }
  if (cr_pending && (cr_only_ || !term_seen_)) {
    // The file's last line, ended by a '\r' alone.
    line.has_term = true;
    line.end = offset_ - 1;
    line.end_with_term = offset_;
    term_seen_ = cr_only_ = true;
    return true;
  }
  if (cr_pending) {
    if (line.text.size() < kMaxEntryBytes)
      line.text.push_back('\r');
    else
      line.truncated = true;
  }
  // A last line with no line ending ends at the file's end.
  line.end = offset_;
  line.end_with_term = offset_;
  return true;
}

bool Scanner::Next(Entry& out) {
  Line first;
  if (!ReadLine(first)) return false;
  // A UTF-8 byte order mark before the first line is not part of it.
  if (first.begin == 0 && first.text.compare(0, 3, "\xEF\xBB\xBF") == 0) first.text.erase(0, 3);
  std::string text = std::move(first.text);
  bool truncated = first.truncated;
  uint64_t end = first.end, end_with_term = first.end_with_term;
  bool has_term = first.has_term;
  char last = first.last_nonblank;
  bool open_continuation = false;
  // Only a hex value whose line ends with '\' takes in the lines that follow.
  if (last == '\\' && IsHexValueStart(text)) {
    // Hex data continues on the next line for as long as a line ends with
    // '\'. A backslash on the file's last line, with or without a line end,
    // continues into nothing.
    while (last == '\\') {
      std::string_view t = Trim(text);
      text.resize(static_cast<size_t>(t.data() - text.data()) + t.size() - 1);
      Line next;
      // A line without a line ending is the file's last, so nothing can follow it.
      if (!has_term || !ReadLine(next)) {
        open_continuation = true;
        break;
      }
      std::string_view cont = next.text;
      while (!cont.empty() && IsBlank(cont.front())) cont.remove_prefix(1);
      // Continuation text beyond kMaxEntryBytes is dropped, and the entry is marked truncated.
      size_t room = kMaxEntryBytes > text.size() ? kMaxEntryBytes - text.size() : 0;
      if (cont.size() > room || next.truncated) truncated = true;
      text.append(cont.substr(0, std::min(room, cont.size())));
      // The entry's span runs to the end of its last joined line.
      end = next.end;
      end_with_term = next.end_with_term;
      has_term = next.has_term;
      last = next.last_nonblank;
    }
  }
  // The location fields are set after parsing, overwriting whatever ParseEntry left in them.
  out = ParseEntry(text, truncated);
  out.begin = first.begin;
  out.end = end;
  out.end_with_term = end_with_term;
  out.has_term = has_term;
  out.truncated = truncated;
  out.open_continuation = open_continuation;
  return true;
}

// The order of checks is blank, comment, header, section, then value; anything else is malformed.
Entry ParseEntry(std::string_view raw, bool truncated) {
  Entry e;
  std::string_view t = Trim(raw);
  if (t.empty()) {
    e.kind = Entry::kBlank;
    return e;
  }
  if (t.front() == ';') {
    e.kind = Entry::kComment;
    return e;
  }
  if (SameName(t, "REGEDIT4") || SameName(t, "Windows Registry Editor Version 5.00")) {
    e.kind = Entry::kHeader;
    return e;
  }
  e.kind = Entry::kMalformed;
  if (t.front() == '[') {
    // A cut-off section line stays malformed, so a shortened key name never matches.
    if (truncated || t.back() != ']') return e;
    std::string_view inner = t.substr(1, t.size() - 2);
    // "[-key]" marks the key as deleted.
    if (!inner.empty() && inner.front() == '-') {
      e.deleted = true;
      inner.remove_prefix(1);
    }
    inner = Trim(inner);
    if (inner.empty()) return e;
    e.kind = Entry::kSection;
    e.section = std::string(inner);
    return e;
  }
  // A line that is not name= is malformed, and its partly read name is cleared.
  size_t i = ParseValueName(t, e.name);
  if (i == std::string_view::npos) {
    e.name.clear();
    return e;
  }
  std::string_view d = t.substr(i);
  Value& v = e.value;
  if (!d.empty() && d.front() == '"') {
    v.type = kRegSz;
    size_t after = ParseQuoted(d, v.data);
    // A cut-off string is still a value, flagged too_long and holding what was read. An
    // unterminated string that was not cut off is malformed.
    if (after == std::string_view::npos || truncated) {
      if (!truncated) return e;
      v.too_long = true;
    } else if (!OnlyTrailer(d.substr(after))) {
      return e;
    }
  } else if (StartsWithNoCase(d, "dword:")) {
    v.type = kRegDword;
    std::string_view digits = d.substr(6);
    // Up to 8 digits, then nothing but blanks or a comment.
    uint32_t x = 0;
    const auto [stop, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), x, 16);
    const auto n = static_cast<size_t>(stop - digits.data());
    // from_chars stops at the first non-hex character. No digits, more than 8 digits, or an
    // overflow rejects the line. Example: dword:0000012c is stored as 2C 01 00 00.
    if (ec != std::errc() || n > 8 || !OnlyTrailer(digits.substr(n)) || truncated) return e;
    for (int b = 0; b < 4; ++b) v.data.push_back(static_cast<char>((x >> (8 * b)) & 0xFF));
  } else if (StartsWithNoCase(d, "hex")) {
    std::string_view rest = d.substr(3);
    v.type = kRegBinary;
    if (!rest.empty() && rest.front() == '(') {
      size_t close = rest.find(')');
      // close == 1 means empty parentheses, and close > 9 means more than 8 digits. Example:
      // hex(7): gives type 7.
      if (close == std::string_view::npos || close == 1 || close > 9) return e;
      uint32_t type = 0;
      if (!ParseHex(rest.substr(1, close - 1), 8, type)) return e;
      v.type = type;
      rest = rest.substr(close + 1);
    }
    if (rest.empty() || rest.front() != ':') return e;
    // Truncated hex data is not parsed; the value is only flagged too_long.
    if (truncated) {
      v.too_long = true;
    } else if (!ParseHexList(rest.substr(1), v.data)) {
      return e;
    }
  } else if (d.size() >= 1 && d.front() == '-' && OnlyTrailer(d.substr(1))) {
    e.deleted = true;
  } else {
    return e;
  }
  e.kind = Entry::kValue;
  return e;
}

std::string FormatSectionLine(std::string_view root, std::string_view key_path) {
  std::string s = "[";
  s.append(root);
  key_path = TrimKeyPath(key_path);
  while (!key_path.empty() && key_path.front() == '\\') key_path.remove_prefix(1);
  if (!key_path.empty()) {
    s.push_back('\\');
    s.append(key_path);
  }
  s.push_back(']');
  return s;
}

std::string FormatValueLine(std::string_view name, const Value& v, const char* eol,
                            bool utf8_text) {
  std::string s;
  if (name.empty()) {
    s = "@";
  } else {
    s.push_back('"');
    for (char c : name) {
      if (c == '"' || c == '\\') s.push_back('\\');
      s.push_back(c);
    }
    s.push_back('"');
  }
  s.push_back('=');
  bool plain_text = v.type == kRegSz;
  for (char c : v.data) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) plain_text = false;
  }
  // With utf8_text, text the UTF-16 encoder would reject is written in hex form instead, so its
  // bytes survive.
  if (utf8_text && !EncodableText(v.data)) plain_text = false;
  if (plain_text) {
    s.push_back('"');
    for (char c : v.data) {
      if (c == '"' || c == '\\') s.push_back('\\');
      s.push_back(c);
    }
    s.push_back('"');
    return s;
  }
  // A dword of any length other than 4 falls through to the hex form.
  if (v.type == kRegDword && v.data.size() == 4) {
    uint32_t x = 0;
    for (int b = 3; b >= 0; --b)
      x = x * 256 + static_cast<unsigned char>(v.data[static_cast<size_t>(b)]);
    char buf[16];
    std::snprintf(buf, sizeof buf, "dword:%08x", x);
    return s + buf;
  }
  char buf[24];
  if (v.type == kRegBinary) {
    s += "hex:";
  } else {
    // Every type other than binary, a string that can't be written quoted included, is written as
    // hex(type) with its type number.
    std::snprintf(buf, sizeof buf, "hex(%x):", v.type);
    s += buf;
  }
  size_t col = s.size();
  for (size_t i = 0; i < v.data.size(); ++i) {
    std::snprintf(buf, sizeof buf, "%02x", static_cast<unsigned char>(v.data[i]));
    s += buf;
    col += 2;
    if (i + 1 < v.data.size()) {
      s.push_back(',');
      ++col;
      // Wraps after a comma once the column passes 76. The continuation starts with two blanks,
      // and Next joins it back.
      if (col > 76) {
        s += "\\";
        s += eol;
        s += "  ";
        col = 2;
      }
    }
  }
  return s;
}

// Reads the whole file; later sections and values override earlier ones. insert_at ends up after
// the last value, or else after the header, of the last section naming the key. replace_begin and
// replace_end span the value's lines without the final line ending.
Lookup Find(const ByteSource& src, std::string_view root, std::string_view key_path,
            std::string_view name) {
  Lookup r;
  Scanner sc(src);
  Entry e;
  bool in_key = false;
  key_path = TrimKeyPath(key_path);
  while (sc.Next(e)) {
    r.empty_file = false;
    // After the loop, file_size is the end of the last entry, line ending included.
    r.file_size = e.end_with_term;
    r.file_ends_with_eol = e.has_term;
    if (e.kind == Entry::kSection) {
      auto below = KeyBelowRoot(e.section, root);
      if (e.deleted) {
        in_key = false;
        // Deleting the key or any key above it forgets everything found so far; later sections can
        // create it again.
        if (below && SameOrBelow(key_path, *below)) {
          // "[-key]" removes the key, its values and everything below it.
          r.key_found = r.value_found = r.have_replace = r.have_insert = false;
          r.value = Value();
        }
        continue;
      }
      // Any other section ends the key's run of values.
      in_key = below && SameName(TrimKeyPath(*below), key_path);
      if (in_key) {
        r.key_found = true;
        r.have_insert = true;
        r.insert_at = e.end_with_term;
        // A header on the file's last line with no line ending needs one before an insert.
        r.insert_needs_eol = !e.has_term;
        r.insert_needs_break = false;
      }
      continue;
    }
    if (e.kind != Entry::kValue || !in_key) continue;
    r.insert_at = e.end_with_term;
    r.insert_needs_eol = !e.has_term;
    // After an open continuation, an inserted line would be joined to it, so a break is needed
    // first.
    r.insert_needs_break = e.open_continuation;
    if (!SameName(e.name, name)) continue;
    r.have_replace = true;
    r.replace_begin = e.begin;
    r.replace_end = e.end;
    // A deleted value "=-" is not found, yet its line can still be replaced.
    r.value_found = !e.deleted;
    r.value = e.deleted ? Value() : e.value;
  }
  r.read_error = sc.failed();
  r.eol = sc.line_ending();
  return r;
}

}  // namespace hv::reg
