#include "settings/store.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "base/unique_fd.h"

namespace hv::settings {
namespace {

constexpr std::string_view kTempPrefix = ".hvpanel-";

std::string EnvOr(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return (v && *v) ? std::string(v) : std::string(fallback ? fallback : "");
}

std::string HomeDir() {
  std::string home = EnvOr("HOME", "");
  if (!home.empty()) return home;
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return "/";
}

reg::ByteSource FdSource(int fd) {
  return [fd](char* buf, size_t len) -> long {
    while (true) {
      ssize_t n = ::read(fd, buf, len);
      if (n < 0 && errno == EINTR) continue;
      return static_cast<long>(n);
    }
  };
}

bool WriteAll(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

bool WriteText(int fd, std::string_view s) {
  return WriteAll(fd, s.data(), s.size());
}

// Copies bytes [from, to) of src to dst; to == UINT64_MAX copies to the end.
bool CopyRange(int src, int dst, uint64_t from, uint64_t to) {
  char buf[64 * 1024];
  uint64_t pos = from;
  while (pos < to) {
    size_t want = static_cast<size_t>(std::min<uint64_t>(sizeof buf, to - pos));
    ssize_t n = ::pread(src, buf, want, static_cast<off_t>(pos));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return to == UINT64_MAX;
    if (!WriteAll(dst, buf, static_cast<size_t>(n))) return false;
    pos += static_cast<uint64_t>(n);
  }
  return true;
}

std::string DirName(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Creates dir and any missing parents with mode 0700.
bool EnsureDir(const std::string& dir) {
  struct stat st;
  if (::stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  if (dir != "/" && dir != ".") {
    if (!EnsureDir(DirName(dir))) return false;
  }
  return ::mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST;
}

// Takes an exclusive lock on a lock file beside the settings file. Waits at
// most a few seconds for another writer, so a stuck process cannot hang us.
bool Lock(const std::string& file, UniqueFd& lock) {
  std::string path = file + ".lock";
  lock.Reset(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (lock.get() < 0) return false;
  using Clock = std::chrono::steady_clock;
  auto deadline = Clock::now() + std::chrono::seconds(5);
  while (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK && errno != EINTR) return false;
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Temporary files of writers that were killed before their rename. Only a
// lock holder creates them, so under the lock none of them is in use.
void RemoveStaleTemporaries(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return;
  while (const dirent* e = ::readdir(d)) {
    if (std::string_view(e->d_name).starts_with(kTempPrefix)) ::unlinkat(::dirfd(d), e->d_name, 0);
  }
  ::closedir(d);
}

bool NameIsWritable(std::string_view s) {
  for (char c : s)
    if (c == '\0' || c == '\n' || c == '\r') return false;
  return true;
}

}  // namespace

std::string_view RootName(Root root) {
  return root == Root::kCurrentUser ? "HKEY_CURRENT_USER" : "HKEY_LOCAL_MACHINE";
}

std::string UserStorePath() {
  std::string base = EnvOr("XDG_CONFIG_HOME", "");
  if (base.empty() || base.front() != '/') base = HomeDir() + "/.config";
  return base + "/hvpanel/user.reg";
}

std::vector<std::string> MachineStoreDirs() {
  std::vector<std::string> out;
  std::string dirs = EnvOr("XDG_CONFIG_DIRS", "/etc/xdg");
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t colon = dirs.find(':', start);
    std::string dir =
        dirs.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    if (!dir.empty() && dir.front() == '/') out.push_back(std::move(dir));
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  return out;
}

std::optional<std::string> MachineStorePath() {
  for (const std::string& dir : MachineStoreDirs()) {
    std::string path = dir + "/hvpanel/machine.reg";
    struct stat st;
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return path;
  }
  return std::nullopt;
}

ReadResult ReadValue(const std::string& file, Root root, std::string_view key_path,
                     std::string_view name) {
  ReadResult r;
  UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return r;
  reg::Lookup l = reg::Find(FdSource(fd.get()), RootName(root), key_path, name);
  if (l.read_error) return r;
  r.key_found = l.key_found;
  r.value_found = l.value_found;
  r.value = std::move(l.value);
  return r;
}

bool WriteValue(const std::string& file, Root root, std::string_view key_path,
                std::string_view name, const reg::Value& value) {
  if (!NameIsWritable(key_path) || !NameIsWritable(name)) return false;
  const std::string dir = DirName(file);
  if (!EnsureDir(dir)) return false;
  UniqueFd lock;
  if (!Lock(file, lock)) return false;
  RemoveStaleTemporaries(dir);

  UniqueFd old(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (old.get() < 0 && errno != ENOENT) return false;  // never replace what we cannot read
  reg::Lookup l;
  if (old.get() >= 0) {
    l = reg::Find(FdSource(old.get()), RootName(root), key_path, name);
    if (l.read_error) return false;
  }

  const std::string& eol = l.eol;
  const std::string line = reg::FormatValueLine(name, value, eol.c_str());
  if (l.have_replace && l.replace_end - l.replace_begin == line.size()) {
    // The value already stands in the file exactly so: nothing to rewrite.
    std::string now(line.size(), '\0');
    if (::pread(old.get(), now.data(), now.size(), static_cast<off_t>(l.replace_begin)) ==
            static_cast<ssize_t>(now.size()) &&
        now == line)
      return true;
  }

  std::string tmp = dir + "/" + std::string(kTempPrefix) + "XXXXXX";
  UniqueFd out(::mkstemp(tmp.data()));
  if (out.get() < 0) return false;
  bool ok = ::fchmod(out.get(), 0600) == 0;
  const int src = old.get();
  if (ok && l.have_replace) {
    ok = CopyRange(src, out.get(), 0, l.replace_begin) && WriteText(out.get(), line) &&
         CopyRange(src, out.get(), l.replace_end, UINT64_MAX);
  } else if (ok && l.have_insert) {
    ok = CopyRange(src, out.get(), 0, l.insert_at) &&
         (!l.insert_needs_eol || WriteText(out.get(), eol)) && WriteText(out.get(), line) &&
         WriteText(out.get(), eol) && CopyRange(src, out.get(), l.insert_at, UINT64_MAX);
  } else if (ok) {
    std::string tail;
    if (l.empty_file) {
      tail = "REGEDIT4" + eol;
    } else if (!l.file_ends_with_eol) {
      tail = eol;
    }
    tail += eol + reg::FormatSectionLine(RootName(root), key_path) + eol + line + eol;
    ok = (src < 0 || CopyRange(src, out.get(), 0, UINT64_MAX)) && WriteText(out.get(), tail);
  }
  ok = ok && ::fsync(out.get()) == 0;
  ok = ::close(out.Release()) == 0 && ok;
  ok = ok && ::rename(tmp.c_str(), file.c_str()) == 0;
  if (!ok) {
    ::unlink(tmp.c_str());
    return false;
  }
  UniqueFd d(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (d.get() >= 0) ::fsync(d.get());
  return true;
}

}  // namespace hv::settings
