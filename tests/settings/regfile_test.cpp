// The file format: round trips of every value type, files written by hand,
// and rewrites that keep everything else byte for byte.
#include "settings/regfile.h"

#include <gtest/gtest.h>

#include "settings/store.h"
#include "tests/support/temp_env.h"

namespace hv {
namespace {

using settings::ReadValue;
using settings::Root;

// A write that gets a second for the lock, as the panel's writes do.
bool WriteValue(const std::string& file, Root root, std::string_view key, std::string_view name,
                const reg::Value& v) {
  // Only ok() of the returned status reaches the caller, so every failure cause, a lock not taken
  // within the one-second deadline among them, shows up as false.
  return settings::WriteValue(file, root, key, name, v,
                              std::chrono::steady_clock::now() + std::chrono::seconds(1))
      .ok();
}

// The data stays in a std::string built with explicit lengths by the callers, so embedded NULs and
// high bytes reach the store unchanged.
reg::Value Make(uint32_t type, std::string data) {
  reg::Value v;
  v.type = type;
  v.data = std::move(data);
  return v;
}

TEST(RegFile, EveryValueTypeSurvivesARoundTrip) {
  test::TempDir dir;
  const std::string file = dir.path() + "/s.reg";
  std::string all_bytes;
  // all_bytes holds 0 through 255 in order, 256 bytes in all, so the binary value covers every
  // byte value and is long enough for the continuation lines checked at the end.
  for (int i = 0; i < 256; ++i) all_bytes.push_back(static_cast<char>(i));
  // The rows cover names with quotes and backslashes, empty data, a NUL inside a REG_SZ, CR and
  // LF, high bytes, an expand string ending in NUL, a two-byte dword, a REG_NONE and the unnamed
  // default value; each must read back with the same type and exactly the same bytes.
  const std::vector<std::pair<std::string, reg::Value>> values = {
      {"plain", Make(reg::kRegSz, "1355V")},
      {"quotes \"and\" \\slashes\\", Make(reg::kRegSz, "C:\\dir\\\"q\"\\")},
      {"empty", Make(reg::kRegSz, "")},
      {"with nul", Make(reg::kRegSz, std::string("a\0b", 3))},
      {"newlines", Make(reg::kRegSz, "line1\r\nline2\n")},
      {"high bytes", Make(reg::kRegSz, "\xE9t\xE9")},
      {"expand", Make(reg::kRegExpandSz, std::string("%HOME%\0", 7))},
      {"binary", Make(reg::kRegBinary, all_bytes)},
      {"dword", Make(reg::kRegDword, std::string("\x78\x56\x34\x12", 4))},
      {"odd dword", Make(reg::kRegDword, std::string("\x01\x02", 2))},
      {"multi", Make(reg::kRegMultiSz, std::string("a\0b\0\0", 5))},
      {"qword", Make(reg::kRegQword, std::string(8, '\x7f'))},
      {"none", Make(reg::kRegNone, "")},
      {"", Make(reg::kRegSz, "default value")},
      {"long", Make(reg::kRegSz, std::string(5000, 'L'))},
  };
  // Writes go to key "A\\B" and the reads below use "a\\b", so a value is found only if key names
  // match regardless of case.
  for (const auto& [name, v] : values)
    ASSERT_TRUE(WriteValue(file, Root::kCurrentUser, "A\\B", name, v)) << name;
  for (const auto& [name, v] : values) {
    auto r = ReadValue(file, Root::kCurrentUser, "a\\b", name);
    // ASSERT stops the loop at the first missing value, and the streamed name tells which row it
    // was.
    ASSERT_TRUE(r.value_found) << name;
    EXPECT_EQ(r.value.type, v.type) << name;
    EXPECT_EQ(r.value.data, v.data) << name;
  }
  // The long binary value is written across continuation lines.
  std::string text = test::ReadFile(file);
  // Binary data is written as lowercase two-digit hex bytes joined by commas.
  EXPECT_NE(text.find("\"binary\"=hex:00,01,02"), std::string::npos);
  // A continuation is a comma, a backslash, a line end and then two spaces of indent before the
  // next bytes.
  EXPECT_NE(text.find(",\\\n  "), std::string::npos);
  // The stored bytes 78 56 34 12 are little-endian, so the dword: text shows them as the number
  // 0x12345678.
  EXPECT_NE(text.find("\"dword\"=dword:12345678"), std::string::npos);
  // The value with the empty name is written as @, not as "".
  EXPECT_NE(text.find("@=\"default value\""), std::string::npos);
}

TEST(RegFile, ReadsFilesWrittenByHand) {
  test::TempDir dir;
  const std::string file = dir.path() + "/hand.reg";
  // The file starts with a UTF-8 byte order mark before REGEDIT4 and uses CRLF. It has a lowercase
  // root, spaces around '=', a trailing comment, an indented continuation, an uppercase DWORD tag
  // and a garbage line, and each of these must be tolerated.
  test::WriteFile(file,
                  "\xEF\xBB\xBFREGEDIT4\r\n"
                  "; a comment\r\n"
                  "\r\n"
                  "[hkey_current_user\\Software\\TARVIK\\n-pulse&piezo]\r\n"
                  "\"Top\" = \"1440\"   ; trailing comment\r\n"
                  "\"Bin\"=hex:01,02,\\\r\n"
                  "    03,04\r\n"
                  "\"Dw\"=DWORD:0000000A\r\n"
                  "garbage line\r\n"
                  "[Software\\Relative]\r\n"
                  "\"R\"=\"relative to the file's root\"\r\n"
                  "[HKEY_LOCAL_MACHINE\\Software\\Relative]\r\n"
                  "\"R\"=\"another root: ignored\"\r\n");
  // Both the key path and the value name differ in case from the file's text and still match.
  auto top = ReadValue(file, Root::kCurrentUser, "SOFTWARE\\Tarvik\\n-Pulse&Piezo", "TOP");
  ASSERT_TRUE(top.value_found);
  EXPECT_EQ(top.value.data, "1440");
  auto bin = ReadValue(file, Root::kCurrentUser, "SOFTWARE\\Tarvik\\n-Pulse&Piezo", "bin");
  ASSERT_TRUE(bin.value_found);
  EXPECT_EQ(bin.value.type, reg::kRegBinary);
  // The two lines of the continued hex value join into one list: 01,02 then 03,04 gives four
  // bytes.
  EXPECT_EQ(bin.value.data, "\x01\x02\x03\x04");
  auto dw = ReadValue(file, Root::kCurrentUser, "SOFTWARE\\Tarvik\\n-Pulse&Piezo", "dw");
  ASSERT_TRUE(dw.value_found);
  // DWORD:0000000A is stored as its four little-endian bytes, 0a 00 00 00.
  EXPECT_EQ(dw.value.data, std::string("\x0a\0\0\0", 4));
  // A section with no root name counts as under the root being read. The later HKEY_LOCAL_MACHINE
  // section with the same path and name belongs to another root and does not replace the value.
  auto rel = ReadValue(file, Root::kCurrentUser, "Software\\Relative", "R");
  ASSERT_TRUE(rel.value_found);
  EXPECT_EQ(rel.value.data, "relative to the file's root");
}

// Lines ended by a carriage return alone (old Mac files) read as the store
// reads CRLF files, and a write keeps to them: no second section.
TEST(RegFile, CarriageReturnsAloneEndLines) {
  test::TempDir dir;
  const std::string file = dir.path() + "/mac.reg";
  // Every line ends with a lone CR, including the blank line after the header and the line that
  // "hex:01," continues.
  const std::string before =
      "REGEDIT4\r\r[HKEY_CURRENT_USER\\SOFTWARE\\Tarvik\\n-Pulse&Piezo]\r"
      "\"Top\"=\"100\"\r\"Bin\"=hex:01,\\\r  02\r\"Left\"=\"200\"\r";
  test::WriteFile(file, before);
  const std::string key = "SOFTWARE\\Tarvik\\n-Pulse&Piezo";
  EXPECT_EQ(ReadValue(file, Root::kCurrentUser, key, "Top").value.data, "100");
  EXPECT_EQ(ReadValue(file, Root::kCurrentUser, key, "Bin").value.data, "\x01\x02");
  EXPECT_EQ(ReadValue(file, Root::kCurrentUser, key, "Left").value.data, "200");
  // Replacing Top changes only that line. Adding "Module Type" appends one line to the existing
  // section, ended with CR like the rest, and the whole file is compared byte for byte below.
  ASSERT_TRUE(WriteValue(file, Root::kCurrentUser, key, "Top", Make(reg::kRegSz, "1440")));
  ASSERT_TRUE(WriteValue(file, Root::kCurrentUser, key, "Module Type", Make(reg::kRegSz, "Piezo")));
  std::string want = before;
  // 11 is the length of "Top"="100" with its quotes.
  want.replace(want.find("\"Top\"=\"100\""), 11, "\"Top\"=\"1440\"");
  want += "\"Module Type\"=\"Piezo\"\r";
  EXPECT_EQ(test::ReadFile(file), want);
  // Without a final line end, and a CR inside a line of an LF file stays
  // part of that line.
  test::WriteFile(file, "REGEDIT4\r[HKEY_CURRENT_USER\\K]\r\"a\"=\"1\"");
  // The last line had no line end; the write gives it a CR and ends the new line with CR as well.
  ASSERT_TRUE(WriteValue(file, Root::kCurrentUser, "K", "b", Make(reg::kRegSz, "2")));
  EXPECT_EQ(test::ReadFile(file), "REGEDIT4\r[HKEY_CURRENT_USER\\K]\r\"a\"=\"1\"\r\"b\"=\"2\"\r");
  // The first line ends with LF, so the CR between the quotes is data, and the value reads as
  // three bytes.
  test::WriteFile(file, "REGEDIT4\n[HKEY_CURRENT_USER\\K]\n\"a\"=\"1\r2\"\n");
  EXPECT_EQ(ReadValue(file, Root::kCurrentUser, "K", "a").value.data, "1\r2");
}

TEST(RegFile, HeaderlessFileAndDeletedKeys) {
  test::TempDir dir;
  const std::string file = dir.path() + "/x.reg";
  // The file has no REGEDIT4 header. [-HKEY_CURRENT_USER\\K] removes key K, including the value
  // written in the section above it.
  test::WriteFile(file,
                  "[HKEY_CURRENT_USER\\K]\n\"a\"=\"1\"\n"
                  "[-HKEY_CURRENT_USER\\K]\n"
                  "[HKEY_CURRENT_USER\\K2]\n\"b\"=\"2\"");  // no final line end
  // After the deletion the key itself is not found, not only its value.
  EXPECT_FALSE(ReadValue(file, Root::kCurrentUser, "K", "a").key_found);
  EXPECT_TRUE(ReadValue(file, Root::kCurrentUser, "K2", "b").value_found);
  // A write to the deleted key goes after the deletion, so it is seen.
  ASSERT_TRUE(WriteValue(file, Root::kCurrentUser, "K", "a", Make(reg::kRegSz, "3")));
  EXPECT_EQ(ReadValue(file, Root::kCurrentUser, "K", "a").value.data, "3");
  // A write to the section that ends the file without a line end.
  ASSERT_TRUE(WriteValue(file, Root::kCurrentUser, "K2", "c", Make(reg::kRegSz, "4")));
  // The K2 line gained its missing line end when the new K section was appended. "c" goes right
  // after "b" inside K2, ahead of the blank line that sets off the appended section.
  EXPECT_EQ(test::ReadFile(file),
            "[HKEY_CURRENT_USER\\K]\n\"a\"=\"1\"\n"
            "[-HKEY_CURRENT_USER\\K]\n"
            "[HKEY_CURRENT_USER\\K2]\n\"b\"=\"2\"\n\"c\"=\"4\"\n"
            "\n[HKEY_CURRENT_USER\\K]\n\"a\"=\"3\"\n");
}

TEST(RegFile, RewriteKeepsEveryOtherLineVerbatim) {
  test::TempDir dir;
  const std::string file = dir.path() + "/keep.reg";
  // Besides the panel's section, the file holds non-UTF-8 bytes in a comment, a line that is no
  // registry entry, a malformed hex value and a second key with its own Top; none of these may
  // change.
  const std::string before =
      "REGEDIT4\r\n"
      "\r\n"
      "; operator notes \xff\xfe\r\n"
      "[HKEY_CURRENT_USER\\SOFTWARE\\Tarvik\\n-Pulse&Piezo]\r\n"
      "\"Top\"=\"100\"\r\n"
      "this line is not a registry line\r\n"
      "\"Broken\"=hex:zz\r\n"
      "\"Left\"=\"200\"\r\n"
      "\r\n"
      "[HKEY_CURRENT_USER\\Other]\r\n"
      "\"Top\"=\"other key\"\r\n";
  test::WriteFile(file, before);
  // The name is "top" in lowercase. The existing Top line is replaced in place and takes the name
  // as written in this call, while Other's Top is untouched.
  ASSERT_TRUE(WriteValue(file, Root::kCurrentUser, "SOFTWARE\\Tarvik\\n-Pulse&Piezo", "top",
                         Make(reg::kRegSz, "1440")));
  ASSERT_TRUE(WriteValue(file, Root::kCurrentUser, "SOFTWARE\\Tarvik\\n-Pulse&Piezo",
                         "Keep Visible", Make(reg::kRegSz, "1")));
  std::string want = before;
  want.replace(want.find("\"Top\"=\"100\""), 11, "\"top\"=\"1440\"");
  // 14 is the length of "Left"="200" plus CRLF. The new value lands after the section's last
  // non-blank line and uses the file's CRLF.
  want.insert(want.find("\"Left\"=\"200\"\r\n") + 14, "\"Keep Visible\"=\"1\"\r\n");
  EXPECT_EQ(test::ReadFile(file), want);
  // The malformed line reads as absent.
  EXPECT_FALSE(
      ReadValue(file, Root::kCurrentUser, "SOFTWARE\\Tarvik\\n-Pulse&Piezo", "Broken").value_found);
}

TEST(RegFile, ParseEntryTable) {
  struct Row {
    const char* text;
    reg::Entry::Kind kind;
  };
  // The header check ignores case. "=-" is a deletion and still parses as a value. A hex list may
  // be empty or end in a comma, but an empty item, a three-digit byte, nine dword digits or an
  // unknown type tag makes the line malformed.
  const Row rows[] = {
      {"", reg::Entry::kBlank},
      {"   \t", reg::Entry::kBlank},
      {"; c", reg::Entry::kComment},
      {"regedit4", reg::Entry::kHeader},
      {"Windows Registry Editor Version 5.00", reg::Entry::kHeader},
      {"[A\\B]", reg::Entry::kSection},
      {"[-A\\B]", reg::Entry::kSection},
      {"[]", reg::Entry::kMalformed},
      {"[A", reg::Entry::kMalformed},
      {"\"a\"=\"b\"", reg::Entry::kValue},
      {"@=\"b\"", reg::Entry::kValue},
      {"\"a\"=-", reg::Entry::kValue},
      {"\"a\"=\"b\" junk", reg::Entry::kMalformed},
      {"\"a\"=dword:123456789", reg::Entry::kMalformed},
      {"\"a\"=dword:", reg::Entry::kMalformed},
      {"\"a\"=hex(", reg::Entry::kMalformed},
      {"\"a\"=hex(zz):01", reg::Entry::kMalformed},
      {"\"a\"=hex:1,,2", reg::Entry::kMalformed},
      {"\"a\"=hex:100", reg::Entry::kMalformed},
      {"\"a\"=hex:", reg::Entry::kValue},
      {"\"a\"=hex:01,", reg::Entry::kValue},
      {"\"a\"=word:1", reg::Entry::kMalformed},
      {"\"a\"", reg::Entry::kMalformed},
      {"\"a", reg::Entry::kMalformed},
      {"a=b", reg::Entry::kMalformed},
  };
  for (const Row& r : rows) EXPECT_EQ(reg::ParseEntry(r.text, false).kind, r.kind) << r.text;
}

TEST(RegFile, HugeLinesAndGarbageStayBounded) {
  test::TempDir dir;
  const std::string file = dir.path() + "/huge.reg";
  // The file holds an 8 MiB string, a hex value spread over 100000 continuation lines, a line of 3
  // MiB of NUL bytes and then an ordinary value that must still be read.
  std::string big = "REGEDIT4\n[HKEY_CURRENT_USER\\K]\n\"v\"=\"";
  big.append(8 * 1024 * 1024, 'v');
  big += "\"\n\"w\"=hex:";
  for (int i = 0; i < 100000; ++i) big += "00,01,\\\n  ";
  big += "02\n";
  big.append(3 * 1024 * 1024, '\0');
  big += "\n\"after\"=\"ok\"\n";
  test::WriteFile(file, big);
  auto v = ReadValue(file, Root::kCurrentUser, "K", "v");
  EXPECT_TRUE(v.value_found);
  // The oversized value is still found, marked too_long, and its data is capped at kMaxEntryBytes.
  EXPECT_TRUE(v.value.too_long);
  EXPECT_LE(v.value.data.size(), reg::kMaxEntryBytes);
  auto w = ReadValue(file, Root::kCurrentUser, "K", "w");
  EXPECT_TRUE(w.value.too_long);
  // Reading past the huge lines and the NUL line still finds the value after them.
  EXPECT_EQ(ReadValue(file, Root::kCurrentUser, "K", "after").value.data, "ok");
  // Replacing the huge value keeps the rest of the file intact.
  ASSERT_TRUE(WriteValue(file, Root::kCurrentUser, "K", "v", Make(reg::kRegSz, "small")));
  EXPECT_EQ(ReadValue(file, Root::kCurrentUser, "K", "v").value.data, "small");
  EXPECT_EQ(ReadValue(file, Root::kCurrentUser, "K", "after").value.data, "ok");
  // The 8 MiB of 'v' become the five bytes of "small". The name, quotes and line end stay, so the
  // file shrinks by exactly that difference and every other byte survives.
  EXPECT_EQ(test::ReadFile(file).size(), big.size() - 8 * 1024 * 1024 + 5);
}

}  // namespace
}  // namespace hv
