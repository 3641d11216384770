// One write into an arbitrary settings file, through the store as the panel
// writes. Input: three bytes choose the key, the name and the text; the rest
// is the file. Every value that read before the write reads the same after
// it, and the written one reads back; a write that fails leaves the file as
// it was.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "settings/encoding.h"
#include "settings/regfile.h"
#include "settings/store.h"
#include "tests/fuzz/fuzz_target.h"

namespace {

using hv::settings::ReadResult;
using hv::settings::Root;

const char* const kKeys[] = {"SOFTWARE\\Tarvik\\n-Pulse&Piezo", "SOFTWARE\\Tarvik", "Other"};
const char* const kNames[] = {"Top", "Left", "Module Type", "Keep Visible", "", "Bin", "a\"b\\c"};
const std::string kTexts[] = {"1440",        "",         "n-Pulse",      "q\"uo\\te",
                              "caf\xC3\xA9", "\xFF\xFE", "two\r\nlines", "x;y"};

// A directory of this process's own for the file, made once and removed at
// the end.
struct TempDir {
  TempDir() {
    const char* tmp = std::getenv("TMPDIR");
    std::string t = std::string(tmp && *tmp ? tmp : "/tmp") + "/hvpanel-fuzz-XXXXXX";
    if (::mkdtemp(t.data())) path = t;
  }
  ~TempDir() {
    std::error_code ec;
    if (!path.empty()) std::filesystem::remove_all(path, ec);
  }
  std::string path;
};

const std::string& Dir() {
  static const TempDir dir;
  return dir.path;
}

std::string ReadAll(const std::string& path) {
  std::string s;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return s;
  char buf[4096];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) s.append(buf, static_cast<size_t>(n));
  ::close(fd);
  return s;
}

bool WriteAll(const std::string& path, const std::string& bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool ok = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  return ::close(fd) == 0 && ok;
}

// The (key, name) of every value line in the file, as the store decodes it,
// under sections of the current user's root.
std::vector<std::pair<std::string, std::string>> ValuesIn(const std::string& file) {
  std::vector<std::pair<std::string, std::string>> out;
  size_t pos = 0;
  hv::reg::TextDecoder text([&file, &pos](char* buf, size_t len) -> long {
    size_t n = std::min(len, file.size() - pos);
    std::memcpy(buf, file.data() + pos, n);
    pos += n;
    return static_cast<long>(n);
  });
  hv::reg::Scanner scanner([&text](char* buf, size_t len) { return text.Read(buf, len); });
  hv::reg::Entry e;
  std::optional<std::string> key;
  while (scanner.Next(e) && out.size() < 64) {
    if (e.kind == hv::reg::Entry::kSection) {
      auto below = hv::reg::KeyBelowRoot(e.section, "HKEY_CURRENT_USER");
      key.reset();
      if (below && !e.deleted) key = std::string(*below);
    } else if (e.kind == hv::reg::Entry::kValue && key) {
      out.emplace_back(*key, e.name);
    }
  }
  return out;
}

// The same value; the key's presence too unless it is the key written to,
// which the write may create.
bool Same(const ReadResult& a, const ReadResult& b, bool written_key) {
  return (written_key || a.key_found == b.key_found) && a.value_found == b.value_found &&
         a.value.type == b.value.type && a.value.data == b.value.data &&
         a.value.too_long == b.value.too_long;
}

}  // namespace

HV_FUZZ_TARGET(regfile_write) {
  hv::fuzz::Input in(data, size);
  const std::string key = kKeys[in.Byte() % std::size(kKeys)];
  const std::string name = kNames[in.Byte() % std::size(kNames)];
  const std::string& value = kTexts[in.Byte() % std::size(kTexts)];
  const std::string before = in.Rest();
  HV_FUZZ_CHECK(!Dir().empty());
  const std::string path = Dir() + "/user.reg";
  HV_FUZZ_CHECK(WriteAll(path, before));

  auto values = ValuesIn(before);
  values.emplace_back("Other", "Mine");  // one that is usually absent
  std::vector<ReadResult> read_before;
  for (const auto& [k, n] : values)
    read_before.push_back(hv::settings::ReadValue(path, Root::kCurrentUser, k, n));

  const hv::reg::Value v{hv::reg::kRegSz, value, false};
  const bool ok =
      hv::settings::WriteValue(path, Root::kCurrentUser, key, name, v,
                               std::chrono::steady_clock::now() + std::chrono::seconds(1))
          .ok();
  if (!ok) {
    HV_FUZZ_CHECK(ReadAll(path) == before);
    return 0;
  }
  const ReadResult mine = hv::settings::ReadValue(path, Root::kCurrentUser, key, name);
  HV_FUZZ_CHECK(mine.value_found && !mine.value.too_long);
  HV_FUZZ_CHECK(mine.value.type == hv::reg::kRegSz && mine.value.data == value);
  for (size_t i = 0; i < values.size(); ++i) {
    const auto& [k, n] = values[i];
    const bool written_key = hv::reg::SameName(hv::reg::TrimKeyPath(k), key);
    if (written_key && hv::reg::SameName(n, name)) continue;
    HV_FUZZ_CHECK(
        Same(hv::settings::ReadValue(path, Root::kCurrentUser, k, n), read_before[i], written_key));
  }
  return 0;
}
