// Feeds arbitrary bytes to the settings file scanner. Besides not crashing,
// every value it reads must come back unchanged through the writer's format.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "settings/regfile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  size_t pos = 0;
  // Hands out the input in chunks of at most len bytes and returns 0 once every byte is read.
  hv::reg::ByteSource src = [&](char* buf, size_t len) -> long {
    size_t n = std::min(len, size - pos);
    std::memcpy(buf, data + pos, n);
    pos += n;
    return static_cast<long>(n);
  };
  hv::reg::Scanner scanner(src);
  hv::reg::Entry e;
  while (scanner.Next(e)) {
    // Every entry's offsets must be ordered and in bounds: begin <= end <= end_with_term <= size.
    if (e.end < e.begin || e.end_with_term < e.end || e.end_with_term > size) std::abort();
    // Only live values that fit take part in the round trip.
    if (e.kind != hv::reg::Entry::kValue || e.deleted || e.value.too_long) continue;
    // The line is written as the writer writes it and then scanned on its own.
    std::string line = hv::reg::FormatValueLine(e.name, e.value, "\n");
    size_t at = 0;
    hv::reg::ByteSource again = [&](char* buf, size_t len) -> long {
      size_t n = std::min(len, line.size() - at);
      std::memcpy(buf, line.data() + at, n);
      at += n;
      return static_cast<long>(n);
    };
    hv::reg::Scanner s2(again);
    hv::reg::Entry e2;
    // The first entry read back must be a value with the same name, type and data.
    if (!s2.Next(e2) || e2.kind != hv::reg::Entry::kValue || e2.name != e.name ||
        e2.value.type != e.value.type || e2.value.data != e.value.data)
      std::abort();
  }
  // Find runs only to prove it does not crash; its result is unused.
  hv::reg::Find(src, "HKEY_CURRENT_USER", "SOFTWARE\\Tarvik\\n-Pulse&Piezo", "Top");
  return 0;
}
