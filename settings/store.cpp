#include "settings/store.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "base/unique_fd.h"
#include "settings/encoding.h"

namespace hv::settings {
namespace {

constexpr std::string_view kTempPrefix = ".hvpanel-";
// Symbolic links followed to the file a write replaces, as the kernel would.
constexpr int kMaxLinks = 40;
// The byte of the lock file whose lock is the writers' turn (see Lock).
constexpr off_t kTurnByte = 1;

std::string EnvOr(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return (v && *v) ? std::string(v) : std::string(fallback ? fallback : "");
}

// $HOME when it is an absolute path; otherwise (unset, empty or relative,
// which would put the settings under whatever folder the panel was started
// in) the home folder of the user the process runs as.
std::string HomeDir() {
  std::string home = EnvOr("HOME", "");
  if (!home.empty() && home.front() == '/') return home;
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && pw->pw_dir[0] == '/')
    return pw->pw_dir;
  return "/";
}

WriteStatus Fails(WriteCause cause, std::string detail = {}) {
  return {cause, 0, std::move(detail)};
}

// The system refused a step, with this errno.
WriteStatus SystemFails(int error) {
  return {WriteCause::kSystem, error, std::strerror(error)};
}

// Reads a file from its current offset, at most kMaxFileBytes in all: more
// is a read error.
reg::ByteSource FdSource(int fd) {
  return [fd, total = uint64_t{0}](char* buf, size_t len) mutable -> long {
    while (true) {
      const size_t want = static_cast<size_t>(std::min<uint64_t>(len, kMaxFileBytes + 1 - total));
      ssize_t n = ::read(fd, buf, want);
      if (n < 0 && errno == EINTR) continue;
      if (n > 0) total += static_cast<uint64_t>(n);
      if (total > kMaxFileBytes) return -1;
      return static_cast<long>(n);
    }
  };
}

// False with errno set when the system refused.
bool WriteAll(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w == 0) errno = EIO;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

std::string DirName(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string BaseName(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Root that creates something in a folder of another user's (root with that
// user's HOME) gives it the folder's owner and group, so that the user keeps
// the use of their own settings. Through the descriptor only: a name in a
// folder that the user can change could lead anywhere. False when that was
// needed and failed.
bool TakeFolderOwner(int fd, const struct stat& folder) {
  if (::geteuid() != 0 || folder.st_uid == 0) return true;
  return ::fchown(fd, folder.st_uid, folder.st_gid) == 0;
}

// Creates dir and any missing parents with mode 0700; false with errno set
// when it can't.
bool EnsureDir(const std::string& dir) {
  struct stat st;
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return true;
    errno = ENOTDIR;
    return false;
  }
  if (dir != "/" && dir != ".") {
    if (!EnsureDir(DirName(dir))) return false;
  }
  if (::mkdir(dir.c_str(), 0700) != 0) return errno == EEXIST;
  struct stat parent;
  UniqueFd made(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  // Only the folder this process made, not one put in its place.
  if (made && ::stat(DirName(dir).c_str(), &parent) == 0 && ::fstat(made.get(), &st) == 0 &&
      st.st_uid == ::geteuid())
    TakeFolderOwner(made.get(), parent);
  return true;
}

// Opens a regular file, or fails with errno ENOENT when there is none,
// EINVAL when something else stands there and EFBIG when it is larger than
// kMaxFileBytes. A FIFO or a device is not opened at all when it can be told
// beforehand, and never waited on: the open doesn't block, and what it
// opened is checked.
UniqueFd OpenRegular(const std::string& path, int flags, mode_t mode = 0) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    errno = EINVAL;
    return UniqueFd();
  }
  UniqueFd fd(::open(path.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode));
  if (!fd) return fd;
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    errno = EINVAL;
    return UniqueFd();
  }
  if (static_cast<uint64_t>(st.st_size) > kMaxFileBytes) {
    errno = EFBIG;
    return UniqueFd();
  }
  const int fl = ::fcntl(fd.get(), F_GETFL);
  if (fl >= 0) ::fcntl(fd.get(), F_SETFL, fl & ~O_NONBLOCK);
  return fd;
}

// Why OpenRegular failed, as a write's status.
WriteStatus OpenFailure(int error) {
  if (error == EINVAL) return Fails(WriteCause::kNotAFile, "not a regular file");
  if (error == EFBIG) return Fails(WriteCause::kNotAFile, "larger than 16 MiB");
  return SystemFails(error);
}

// The file that a write replaces: the settings file, or the file that its
// symbolic link leads to (through further links), so that the link stays.
// nullopt with errno set for a loop or an unreadable link.
std::optional<std::string> WriteTarget(const std::string& file) {
  std::string path = file;
  for (int hops = 0; hops <= kMaxLinks; ++hops) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) {
      if (errno == ENOENT) return path;
      return std::nullopt;
    }
    if (!S_ISLNK(st.st_mode)) return path;
    char buf[PATH_MAX];
    ssize_t n = ::readlink(path.c_str(), buf, sizeof buf);
    if (n <= 0 || static_cast<size_t>(n) >= sizeof buf) {
      if (n >= 0) errno = ENAMETOOLONG;
      return std::nullopt;
    }
    const std::string to(buf, static_cast<size_t>(n));
    path = to.front() == '/' ? to : DirName(path) + "/" + to;
  }
  errno = ELOOP;
  return std::nullopt;
}

// The lock file beside the settings file, created when missing (by root in
// another user's folder: with that folder's owner, as the settings file).
UniqueFd OpenLockFile(const std::string& path) {
  UniqueFd fd = OpenRegular(path, O_RDWR);
  if (fd || errno != ENOENT) return fd;
  fd.Reset(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return errno == EEXIST ? OpenRegular(path, O_RDWR) : UniqueFd();
  struct stat folder;
  if (::stat(DirName(path).c_str(), &folder) == 0) TakeFolderOwner(fd.get(), folder);
  return fd;
}

// One try at an exclusive lock: 1 had, 0 held by another, -1 an error
// (errno set).
int TryFlock(int fd) {
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return 1;
  return errno == EWOULDBLOCK || errno == EINTR ? 0 : -1;
}

int TryTurn(int fd, short type) {
  struct flock fl = {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = kTurnByte;
  fl.l_len = 1;
  if (::fcntl(fd, F_OFD_SETLK, &fl) == 0) return 1;
  return errno == EAGAIN || errno == EACCES || errno == EINTR ? 0 : -1;
}

// Tries until had or the deadline, every millisecond: 1, 0 or -1 as try().
template <typename Try>
int TryUntil(Deadline deadline, Try attempt) {
  for (;;) {
    const int got = attempt();
    if (got != 0 || std::chrono::steady_clock::now() >= deadline) return got;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// Takes an exclusive lock on a lock file beside the settings file, waiting
// for another writer until the deadline, so a stuck process cannot hold us
// up for longer.
//
// A writer that waits does so holding the turn (a lock on one byte of the
// lock file), and every writer takes the turn before it tries the lock and
// gives it back once it has the lock. So while one writer waits, another
// that lets go of the lock and comes straight back finds the turn taken and
// waits behind it: a writer that writes without pause cannot starve another
// one, however the two are scheduled. Where the file system has no such
// locks, the lock alone is used. The turn and the lock are taken on the one
// descriptor, so that on a file system that builds flock from byte-range
// locks (NFS) they have one owner and a writer never waits for itself.
WriteStatus Lock(const std::string& file, Deadline deadline, UniqueFd& lock) {
  lock = OpenLockFile(file + ".lock");
  if (!lock && errno == EINVAL)
    return Fails(WriteCause::kNotAFile,
                 "its lock " + BaseName(file) + ".lock is not a regular file");
  if (!lock) return OpenFailure(errno);
  const int fd = lock.get();
  const int turn = TryUntil(deadline, [fd] { return TryTurn(fd, F_WRLCK); });
  if (turn == 0) return Fails(WriteCause::kLockTimeout);
  // turn -1: no byte-range locks on this file system; the lock alone.
  const int got = TryUntil(deadline, [fd] { return TryFlock(fd); });
  const int error = errno;
  if (turn == 1) TryTurn(fd, F_UNLCK);
  if (got == 1) return {};
  if (got == 0) return Fails(WriteCause::kLockTimeout);
  return SystemFails(error);
}

// Temporary files of this file's writers that were killed before their
// rename. Only a holder of its lock creates them, so under the lock none of
// them is in use.
void RemoveStaleTemporaries(const std::string& dir, std::string_view prefix) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return;
  while (const dirent* e = ::readdir(d)) {
    if (std::string_view(e->d_name).starts_with(prefix)) ::unlinkat(::dirfd(d), e->d_name, 0);
  }
  ::closedir(d);
}

bool NameIsWritable(std::string_view s) {
  for (char c : s)
    if (c == '\0' || c == '\n' || c == '\r') return false;
  return true;
}

// Whether the user may change a file: some write permission bit set (a
// file made read-only has none, and stays so even for root), and write
// access for this process.
WriteStatus MayChange(const struct stat& st, const std::string& path) {
  if ((st.st_mode & 0222) == 0) return Fails(WriteCause::kReadOnly);
  if (::access(path.c_str(), W_OK) != 0) return SystemFails(errno);
  return {};
}

// Gives the new file the owner, group and mode it must have: those of the
// file it replaces, or for a new file mode 0600 (and, for root in another
// user's folder, that folder's owner and group).
WriteStatus SetOwnerAndMode(int fd, const struct stat* old, const std::string& dir) {
  struct stat now;
  if (::fstat(fd, &now) != 0) return SystemFails(errno);
  mode_t mode = 0600;
  if (old) {
    if ((now.st_uid != old->st_uid || now.st_gid != old->st_gid) &&
        ::fchown(fd, old->st_uid, old->st_gid) != 0) {
      const int error = errno;
      return {WriteCause::kOwner, error,
              "cannot give the new file its owner " + std::to_string(old->st_uid) + ":" +
                  std::to_string(old->st_gid) + " (" + std::strerror(error) + ")"};
    }
    mode = old->st_mode & 07777;
  } else {
    struct stat folder;
    if (::stat(dir.c_str(), &folder) == 0 && !TakeFolderOwner(fd, folder)) {
      const int error = errno;
      return {WriteCause::kOwner, error,
              "cannot give the new file the folder's owner " + std::to_string(folder.st_uid) + ":" +
                  std::to_string(folder.st_gid) + " (" + std::strerror(error) + ")"};
    }
  }
  if (::fchmod(fd, mode) != 0) return SystemFails(errno);
  return {};
}

// The old file's text, read once from its start and copied to the new file
// in pieces, in its own encoding.
class Copier {
 public:
  Copier(int src, reg::TextEncoder& out) : in_(FdSource(src)), out_(out) {}
  // Copies n bytes of text (all that is left for UINT64_MAX).
  bool Copy(uint64_t n) { return Move(n, true); }
  bool Skip(uint64_t n) { return Move(n, false); }

 private:
  bool Move(uint64_t n, bool copy) {
    char buf[16 * 1024];
    while (n > 0) {
      long got = in_.Read(buf, static_cast<size_t>(std::min<uint64_t>(sizeof buf, n)));
      if (got < 0) return false;
      if (got == 0) return n == UINT64_MAX;
      if (copy && !out_.Write(std::string_view(buf, static_cast<size_t>(got)))) return false;
      if (n != UINT64_MAX) n -= static_cast<uint64_t>(got);
    }
    return true;
  }
  reg::TextDecoder in_;
  reg::TextEncoder& out_;
};

// Whether the text of the file at [begin, begin + line.size()) is line.
bool TextAt(int fd, uint64_t begin, std::string_view line) {
  if (::lseek(fd, 0, SEEK_SET) != 0) return false;
  std::string now;
  reg::TextEncoder keep(reg::Encoding::kBytes, [&now](const char* p, size_t n) {
    now.append(p, n);
    return true;
  });
  Copier c(fd, keep);
  return c.Skip(begin) && c.Copy(line.size()) && now == line;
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
  UniqueFd fd = OpenRegular(file, O_RDONLY);
  if (!fd) return r;
  reg::TextDecoder text(FdSource(fd.get()));
  reg::Lookup l = reg::Find([&text](char* buf, size_t len) { return text.Read(buf, len); },
                            RootName(root), key_path, name);
  if (l.read_error) return r;
  r.key_found = l.key_found;
  r.value_found = l.value_found;
  r.value = std::move(l.value);
  return r;
}

WriteStatus WriteValue(const std::string& file, Root root, std::string_view key_path,
                       std::string_view name, const reg::Value& value, Deadline lock_deadline) {
  if (!NameIsWritable(key_path) || !NameIsWritable(name)) return Fails(WriteCause::kInvalidName);
  if (!EnsureDir(DirName(file))) return SystemFails(errno);
  const std::optional<std::string> target = WriteTarget(file);
  if (!target) return SystemFails(errno);
  const std::string dir = DirName(*target);
  UniqueFd lock;
  if (WriteStatus locked = Lock(*target, lock_deadline, lock); !locked.ok()) return locked;
  const std::string temp_prefix = std::string(kTempPrefix) + BaseName(*target) + "-";
  RemoveStaleTemporaries(dir, temp_prefix);

  // Never replace what we can't read whole, or what the user made read-only.
  UniqueFd old = OpenRegular(*target, O_RDONLY);
  if (!old && errno != ENOENT) return OpenFailure(errno);
  struct stat old_stat;
  if (old && ::fstat(old.get(), &old_stat) != 0) return SystemFails(errno);
  if (old) {
    if (WriteStatus may = MayChange(old_stat, *target); !may.ok()) return may;
  }
  reg::Lookup l;
  reg::Encoding encoding = reg::Encoding::kBytes;
  if (old) {
    reg::TextDecoder text(FdSource(old.get()));
    l = reg::Find([&text](char* buf, size_t len) { return text.Read(buf, len); }, RootName(root),
                  key_path, name);
    if (l.read_error) return Fails(WriteCause::kUnreadable, "it can't be read whole");
    if (!text.exact())
      return Fails(WriteCause::kUnreadable, "its UTF-16 text has an odd number of bytes");
    encoding = text.encoding();
  }
  const bool utf16 = encoding != reg::Encoding::kBytes;
  if (utf16 && !(reg::EncodableText(key_path) && reg::EncodableText(name)))
    return Fails(WriteCause::kInvalidName);

  const std::string& eol = l.eol;
  const std::string line = reg::FormatValueLine(name, value, eol.c_str(), utf16);
  if (l.have_replace && l.replace_end - l.replace_begin == line.size() &&
      TextAt(old.get(), l.replace_begin, line))
    return {};  // the value already stands in the file exactly so

  std::string tmp = dir + "/" + temp_prefix + "XXXXXX";
  UniqueFd out(::mkstemp(tmp.data()));
  if (!out) return SystemFails(errno);
  const int out_fd = out.get();
  // Until the rename, a failure removes the new file and leaves the old.
  auto abandon = [&tmp](WriteStatus why) {
    ::unlink(tmp.c_str());
    return why;
  };
  if (WriteStatus owned = SetOwnerAndMode(out_fd, old ? &old_stat : nullptr, dir); !owned.ok())
    return abandon(owned);
  int write_error = 0;  // errno of the first write the system refused
  reg::TextEncoder text(encoding, [out_fd, &write_error](const char* p, size_t n) {
    if (WriteAll(out_fd, p, n)) return true;
    if (write_error == 0) write_error = errno;
    return false;
  });
  bool ok = text.Start();
  if (old) ok = ok && ::lseek(old.get(), 0, SEEK_SET) == 0;
  Copier copy(old.get(), text);
  if (ok && l.have_replace) {
    ok = copy.Copy(l.replace_begin) && copy.Skip(l.replace_end - l.replace_begin) &&
         text.Write(line) && copy.Copy(UINT64_MAX);
  } else if (ok && l.have_insert) {
    ok = copy.Copy(l.insert_at) && (!l.insert_needs_eol || text.Write(eol)) &&
         (!l.insert_needs_break || text.Write(eol)) && text.Write(line) && text.Write(eol) &&
         copy.Copy(UINT64_MAX);
  } else if (ok) {
    std::string tail;
    if (l.empty_file) {
      tail = (utf16 ? "Windows Registry Editor Version 5.00" : "REGEDIT4") + eol;
    } else if (!l.file_ends_with_eol) {
      tail = eol;
    }
    tail += eol + reg::FormatSectionLine(RootName(root), key_path) + eol + line + eol;
    ok = (!old || copy.Copy(UINT64_MAX)) && text.Write(tail);
  }
  ok = ok && text.Finish();
  if (!ok) {
    if (write_error != 0) return abandon(SystemFails(write_error));
    return abandon(Fails(WriteCause::kUnreadable, "it can't be read whole"));
  }
  if (::fsync(out_fd) != 0) return abandon(SystemFails(errno));
  if (::close(out.Release()) != 0) return abandon(SystemFails(errno));
  if (::rename(tmp.c_str(), target->c_str()) != 0) return abandon(SystemFails(errno));
  UniqueFd d(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (d) ::fsync(d.get());
  return {};
}

}  // namespace hv::settings
