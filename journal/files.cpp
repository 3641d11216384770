#include "journal/files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace hv::journal {
namespace {

WriteStatus Failure(int err, const std::string& what) {
  Problem p = Problem::kOther;
  switch (err) {
    case EROFS:
    case EACCES:
    case EPERM:
      p = Problem::kReadOnly;
      break;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      p = Problem::kFull;
      break;
    case ELOOP:
      p = Problem::kLink;
      break;
    case ENXIO:
    case ENOTDIR:
    case EISDIR:
      p = Problem::kNotAFile;
      break;
    default:
      break;
  }
  return {p, what + ": " + std::strerror(err)};
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Makes each missing folder of path (0700), as the XDG base directories
// ask for the state home.
void MakeFolders(const std::string& path) {
  for (size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1))
    ::mkdir(path.substr(0, at).c_str(), 0700);
  ::mkdir(path.c_str(), 0700);
}

std::string Numbered(int n) {
  return std::string(kFileName) + (n ? "." + std::to_string(n) : "");
}

}  // namespace

std::string StateDir() {
  const char* state = std::getenv("XDG_STATE_HOME");
  if (state && state[0] == '/') return std::string(state) + "/hvpanel";
  const char* home = std::getenv("HOME");
  if (home && home[0] == '/') return std::string(home) + "/.local/state/hvpanel";
  return {};
}

std::vector<std::string> JournalFiles(const std::string& dir) {
  std::vector<std::string> files;
  for (int n = 0; n < 1000; ++n) {
    const std::string path = dir + "/" + Numbered(n);
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
      if (n == 0) continue;  // the older ones may be there without a current one
      break;
    }
    files.insert(files.begin(), path);
  }
  return files;
}

FileSink::FileSink(std::string dir, Limits limits) : dir_(std::move(dir)), limits_(limits) {
  if (limits_.files < 1) limits_.files = 1;
}

WriteStatus FileSink::OpenFolder() {
  fd_.Reset();
  dir_fd_.Reset();
  if (dir_.empty() || dir_[0] != '/') return {Problem::kOther, "no state folder (HOME is unset)"};
  MakeFolders(dir_);
  UniqueFd dir(::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir) {
    struct stat st {};
    if (errno == ENOTDIR && ::lstat(dir_.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
      return {Problem::kLink, dir_ + " is a symbolic link"};
    return Failure(errno, dir_);
  }
  struct stat st {};
  if (::fstat(dir.get(), &st) != 0) return Failure(errno, dir_);
  if (st.st_uid != ::geteuid()) return {Problem::kNotOwned, dir_ + " belongs to another user"};
  if ((st.st_mode & 077) != 0) ::fchmod(dir.get(), 0700);
  dir_fd_ = std::move(dir);
  return {};
}

WriteStatus FileSink::OpenFile() {
  fd_.Reset();
  UniqueFd fd(::openat(dir_fd_.get(), kFileName,
                       O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
  if (!fd) {
    if (errno == ELOOP) return {Problem::kLink, Where() + " is a symbolic link"};
    // A FIFO without a reader.
    if (errno == ENXIO) return {Problem::kNotAFile, Where() + " is not a regular file"};
    return Failure(errno, Where());
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return Failure(errno, Where());
  if (!S_ISREG(st.st_mode)) return {Problem::kNotAFile, Where() + " is not a regular file"};
  if ((st.st_mode & 077) != 0) ::fchmod(fd.get(), 0600);
  fd_ = std::move(fd);
  return {};
}

WriteStatus FileSink::Rotate() {
  // flock on the folder: two panels of one user (with different runtime
  // folders) never rotate at once.
  ::flock(dir_fd_.get(), LOCK_EX);
  struct stat mine {
  }, there{};
  const bool still_mine = ::fstat(fd_.get(), &mine) == 0 &&
                          ::fstatat(dir_fd_.get(), kFileName, &there, AT_SYMLINK_NOFOLLOW) == 0 &&
                          SameFile(mine, there);
  if (still_mine) {
    ::unlinkat(dir_fd_.get(), Numbered(limits_.files - 1).c_str(), 0);
    for (int n = limits_.files - 1; n > 0; --n)
      ::renameat(dir_fd_.get(), Numbered(n - 1).c_str(), dir_fd_.get(), Numbered(n).c_str());
  }
  WriteStatus s = OpenFile();
  ::flock(dir_fd_.get(), LOCK_UN);
  return s;
}

WriteStatus FileSink::Append(std::string_view line) {
  // The folder and the file are checked on every write: another panel may
  // have rotated the file, or someone replaced either.
  struct stat st {};
  if (dir_fd_) {
    struct stat now {};
    if (::fstat(dir_fd_.get(), &st) != 0 || ::lstat(dir_.c_str(), &now) != 0 || !SameFile(st, now))
      dir_fd_.Reset();
  }
  if (!dir_fd_) {
    WriteStatus s = OpenFolder();
    if (!s.ok()) return s;
  }
  if (fd_) {
    struct stat there {};
    if (::fstat(fd_.get(), &st) != 0 ||
        ::fstatat(dir_fd_.get(), kFileName, &there, AT_SYMLINK_NOFOLLOW) != 0 ||
        !SameFile(st, there))
      fd_.Reset();
  }
  if (!fd_) {
    WriteStatus s = OpenFile();
    if (!s.ok()) return s;
  }
  if (::fstat(fd_.get(), &st) != 0) return Failure(errno, Where());
  auto size = static_cast<uint64_t>(st.st_size);
  if (size > 0 && size + line.size() > limits_.file_bytes) {
    WriteStatus s = Rotate();
    if (!s.ok()) return s;
    size = 0;
  }
  // One write of the whole line; should it be cut short, the rest is
  // tried, which either completes the line or tells why it cannot be.
  size_t done = 0;
  while (done < line.size()) {
    const ssize_t n = ::write(fd_.get(), line.data() + done, line.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    const int err = n < 0 ? errno : ENOSPC;
    // What was written of the line is cut off again, so that the file
    // holds whole lines only.
    if (done > 0) (void)::ftruncate(fd_.get(), static_cast<off_t>(size));
    return Failure(err, Where());
  }
  return {};
}

void FileSink::Sync() {
  if (fd_) ::fdatasync(fd_.get());
}

}  // namespace hv::journal
