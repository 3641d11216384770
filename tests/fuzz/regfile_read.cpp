// Arbitrary bytes as a settings file, read as the store reads it. The
// scanner's entries lie inside the file, and every value it reads comes back
// unchanged through the writer's format. The lookup, run on the text as the
// store decodes it (a UTF-16 file included), points only inside that text.
#include <cstring>
#include <string>

#include "settings/encoding.h"
#include "settings/regfile.h"
#include "tests/fuzz/fuzz_target.h"

namespace {

hv::reg::ByteSource MemorySource(const std::string& bytes) {
  return [&bytes, pos = size_t{0}](char* buf, size_t len) mutable -> long {
    size_t n = std::min(len, bytes.size() - pos);
    std::memcpy(buf, bytes.data() + pos, n);
    pos += n;
    return static_cast<long>(n);
  };
}

}  // namespace

HV_FUZZ_TARGET(regfile_read) {
  const std::string file(reinterpret_cast<const char*>(data), size);
  hv::reg::Scanner scanner(MemorySource(file));
  hv::reg::Entry e;
  while (scanner.Next(e)) {
    HV_FUZZ_CHECK(e.begin <= e.end && e.end <= e.end_with_term && e.end_with_term <= size);
    if (e.kind != hv::reg::Entry::kValue || e.deleted || e.value.too_long) continue;
    for (bool utf8 : {false, true}) {
      // The line as a write puts it: after the file's first line, which
      // fixes the file's line ends (a '\r' alone in a value then stays part
      // of its line).
      const std::string line = "REGEDIT4\n" + hv::reg::FormatValueLine(e.name, e.value, "\n", utf8);
      hv::reg::Scanner again(MemorySource(line));
      hv::reg::Entry e2;
      while (again.Next(e2) && e2.kind != hv::reg::Entry::kValue) {
      }
      HV_FUZZ_CHECK(e2.kind == hv::reg::Entry::kValue);
      HV_FUZZ_CHECK(e2.name == e.name && e2.value.type == e.value.type &&
                    e2.value.data == e.value.data);
    }
  }
  // A fresh source for each lookup: the text as the store decodes it.
  std::string text;
  {
    hv::reg::TextDecoder decoder(MemorySource(file));
    char buf[512];
    for (long n; (n = decoder.Read(buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
  }
  for (const char* name : {"Top", "Module Type", ""}) {
    hv::reg::TextDecoder decoder(MemorySource(file));
    const hv::reg::Lookup l =
        hv::reg::Find([&decoder](char* buf, size_t len) { return decoder.Read(buf, len); },
                      "HKEY_CURRENT_USER", "SOFTWARE\\Tarvik\\n-Pulse&Piezo", name);
    HV_FUZZ_CHECK(!l.read_error && l.file_size == text.size());
    HV_FUZZ_CHECK(l.empty_file == text.empty());
    HV_FUZZ_CHECK(!l.value_found || (l.key_found && l.have_replace));
    if (l.have_replace)
      HV_FUZZ_CHECK(l.replace_begin <= l.replace_end && l.replace_end <= text.size());
    if (l.have_insert) HV_FUZZ_CHECK(l.key_found && l.insert_at <= text.size());
  }
  return 0;
}
