#include "ui/instance_lock.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace hv::ui {
namespace {

constexpr const char* kLockName = "hvpanel.lock";

InstanceLock::Place g_found;

// A folder, opened, or why it can't hold the lock.
struct Folder {
  UniqueFd fd;
  std::string problem;
};

std::string SystemText(const std::string& what, const std::string& path) {
  return what + " " + path + ": " + std::strerror(errno);
}

// An absolute path from the environment, or nothing.
std::optional<std::string> AbsoluteEnv(const char* name) {
  const char* v = std::getenv(name);
  if (v && v[0] == '/') return std::string(v);
  return std::nullopt;
}

// A folder that belongs to this user and that nobody else may write.
Folder Private(UniqueFd fd, const std::string& path) {
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return {UniqueFd(), SystemText("cannot read", path)};
  if (st.st_uid != ::geteuid()) return {UniqueFd(), path + " belongs to another user"};
  if ((st.st_mode & 022) != 0) return {UniqueFd(), "others may write in " + path};
  return {std::move(fd), {}};
}

Folder RuntimeFolder() {
  const std::optional<std::string> dir = AbsoluteEnv("XDG_RUNTIME_DIR");
  if (!dir) return {UniqueFd(), "XDG_RUNTIME_DIR is not set"};
  UniqueFd fd(::open(dir->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return {UniqueFd(), SystemText("cannot open", *dir)};
  return Private(std::move(fd), *dir);
}

// The home folder: $HOME when it is an absolute path of this user's folder
// (not another user's, as with su or sudo -E), otherwise the one the
// password database gives.
std::string HomeFolder() {
  struct stat st;
  if (const std::optional<std::string> home = AbsoluteEnv("HOME");
      home && ::stat(home->c_str(), &st) == 0 && st.st_uid == ::geteuid())
    return *home;
  const passwd* pw = ::getpwuid(::geteuid());
  return pw && pw->pw_dir && pw->pw_dir[0] == '/' ? pw->pw_dir : "";
}

// hvpanel/ in the user's cache folder, made (mode 0700) when missing.
Folder CacheFolder(std::string& shown) {
  std::string cache;
  if (const std::optional<std::string> c = AbsoluteEnv("XDG_CACHE_HOME")) {
    cache = *c;
  } else {
    const std::string home = HomeFolder();
    if (home.empty()) return {UniqueFd(), "no home folder"};
    cache = home + "/.cache";
  }
  shown = cache + "/hvpanel";
  if (::mkdir(cache.c_str(), 0700) != 0 && errno != EEXIST)
    return {UniqueFd(), SystemText("cannot make", cache)};
  UniqueFd base(::open(cache.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!base) return {UniqueFd(), SystemText("cannot open", cache)};
  if (::mkdirat(base.get(), "hvpanel", 0700) != 0 && errno != EEXIST)
    return {UniqueFd(), SystemText("cannot make", shown)};
  // The folder itself, not one a link leads to.
  UniqueFd fd(::openat(base.get(), "hvpanel", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return {UniqueFd(), SystemText("cannot open", shown)};
  return Private(std::move(fd), shown);
}

}  // namespace

const InstanceLock::Place& InstanceLock::Found() {
  return g_found;
}

bool InstanceLock::Acquire() {
  if (fd_) return true;
  std::string folder = AbsoluteEnv("XDG_RUNTIME_DIR").value_or("");
  Folder f = RuntimeFolder();
  if (!f.fd) f = CacheFolder(folder);
  if (!f.fd) {
    g_found = {{}, f.problem};
    return true;  // no safe place: run rather than refuse
  }
  const std::string path = folder + "/" + kLockName;
  // Not through a link, never waiting on a FIFO, and only a file of this
  // user's.
  UniqueFd fd(::openat(f.fd.get(), kLockName,
                       O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600));
  if (!fd) {
    g_found = {{}, SystemText("cannot open", path)};
    return true;
  }
  struct stat st;
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
    g_found = {{}, path + " is not a file of this user's"};
    return true;
  }
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) {
      g_found = {path, {}};
      return false;
    }
    g_found = {{}, SystemText("cannot lock", path)};
    return true;
  }
  g_found = {path, {}};
  fd_ = std::move(fd);
  return true;
}

}  // namespace hv::ui
