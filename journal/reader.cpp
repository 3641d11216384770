/*
 * Reads journal files back as parsed records, and follows the current file as it grows. ReadLines
 * splits raw bytes into lines and keeps any unterminated tail. ParseRecord turns one line into a
 * Record. ReadJournal gathers the records a Span holds and counts the lines that do not parse.
 * Follow hands its caller raw lines, not records: the other files whole, then the current one,
 * which it reopens whenever a different file takes its name. Between reads it waits on inotify and
 * an optional stop descriptor.
 */
#include "journal/reader.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QJsonDocument>

#include <cerrno>
#include <cstring>

#include "base/unique_fd.h"
#include "journal/entry.h"
#include "journal/files.h"
#include "journal/recorder.h"

namespace hv::journal {
namespace {

// Reads what fd holds from where it stands, and hands on each whole line;
// a last line without its line feed stays in partial.
void ReadLines(int fd, QByteArray& partial, const std::function<void(const QByteArray&)>& line) {
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    // The loop stops at end of file, on an error, or when a non-blocking descriptor has nothing
    // yet; whatever is in partial waits for the next call.
    if (n <= 0) break;
    partial.append(buf, n);
    qsizetype start = 0;
    // Example: partial "ab\ncd" hands on "ab" and leaves start at 3, so the remove keeps "cd" for
    // the next read.
    for (qsizetype end; (end = partial.indexOf('\n', start)) >= 0; start = end + 1)
      line(partial.mid(start, end - start));
    partial.remove(0, start);
  }
}

}  // namespace

// A run from_us..t_us is held when it overlaps the span. With since 100 and until 200, a run
// 50..150 is kept, while one ending at 90 or starting at 210 is not.
bool Span::Holds(const Record& r) const {
  if (since_us && r.t_us < *since_us) return false;
  if (until_us && r.from_us > *until_us) return false;
  return true;
}

std::optional<Record> ParseRecord(const QByteArray& line) {
  QJsonParseError error{};
  const QJsonDocument doc = QJsonDocument::fromJson(line, &error);
  if (error.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
  Record r{doc.object(), 0, 0, line};
  if (r.json["v"].toInt() != kSchemaVersion) return std::nullopt;
  const auto t = ParseTimeText(r.json["t"].toString().toStdString());
  if (!t) return std::nullopt;
  r.t_us = r.from_us = *t;
  // from is clamped to t, so from_us never exceeds t_us; a missing or unparsable "from" leaves
  // both equal.
  if (const auto from = ParseTimeText(r.json["from"].toString().toStdString()))
    r.from_us = std::min(*from, *t);
  return r;
}

ReadResult ReadJournal(const std::string& dir, const Span& span) {
  ReadResult result;
  for (const std::string& path : JournalFiles(dir)) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    // A path that cannot be opened or is not a regular file is passed over and adds nothing to
    // skipped.
    if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    QByteArray partial;
    auto take = [&](const QByteArray& line) {
      // Blank lines are neither records nor counted as skipped.
      if (line.isEmpty()) return;
      std::optional<Record> r = ParseRecord(line);
      if (!r)
        ++result.skipped;
      else if (span.Holds(*r))
        result.records.push_back(std::move(*r));
    };
    ReadLines(fd.get(), partial, take);
    if (!partial.isEmpty()) take(partial);  // a torn last line, most likely
  }
  return result;
}

bool Follow(const std::string& dir, const std::function<void(const QByteArray&)>& line, int stop_fd,
            std::optional<int64_t> until_us, std::string& error) {
  UniqueFd watch(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
  if (!watch || ::inotify_add_watch(watch.get(), dir.c_str(),
                                    IN_MODIFY | IN_CREATE | IN_MOVED_TO | IN_MOVED_FROM |
                                        IN_DELETE | IN_ONLYDIR) < 0) {
    error = dir + ": " + std::strerror(errno);
    return false;
  }
  const std::string current = dir + "/" + kFileName;
  // The older files whole; then the current one, followed.
  for (const std::string& path : JournalFiles(dir)) {
    // The current file is left to the loop below so its lines are not handed on twice.
    if (path == current) continue;
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    QByteArray partial;
    if (fd) ReadLines(fd.get(), partial, line);
  }
  UniqueFd fd;
  QByteArray partial;
  for (;;) {
    if (fd) ReadLines(fd.get(), partial, line);
    // A new file in its place (rotation, or a first one): what is left of
    // the old one was just read; the new one is read from its start.
    struct stat now {
    }, mine{};
    const bool there = ::lstat(current.c_str(), &now) == 0 && S_ISREG(now.st_mode);
    const bool had = fd && ::fstat(fd.get(), &mine) == 0;
    // A different inode or device than the open descriptor's means the name now points at a new
    // file.
    if (there && (!had || mine.st_ino != now.st_ino || mine.st_dev != now.st_dev)) {
      // Files rotated past since the one just read (a burst of writes) are
      // read whole before the new current one.
      if (had) {
        ReadLines(fd.get(), partial, line);  // what came before the rotation
        bool after = false;
        // Files listed after the one just finished (matched by inode) came in between and are read
        // whole, in list order.
        for (const std::string& path : JournalFiles(dir)) {
          struct stat st {};
          if (path == current || ::lstat(path.c_str(), &st) != 0) continue;
          if (st.st_ino == mine.st_ino && st.st_dev == mine.st_dev) {
            after = true;
          } else if (after) {
            UniqueFd older(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
            QByteArray rest;
            if (older) ReadLines(older.get(), rest, line);
          }
        }
      }
      fd.Reset(::open(current.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
      // A torn tail of the old file is dropped so it cannot be glued to the new file's first line.
      partial.clear();
      // Loops back so the new file is read from its start before any wait.
      continue;
    }
    int timeout_ms = -1;
    if (until_us) {
      const int64_t left = *until_us - NowUtcUs();
      // Checked after the read at the top, so lines written up to now have been handed on.
      if (left <= 0) return true;
      // Example: 2.5 s left gives 2501 ms. The +1 rounds up so the wait does not end just short of
      // until_us, and the 60 s cap rechecks the clock at least once a minute.
      timeout_ms = static_cast<int>(std::min<int64_t>(left / 1000 + 1, 60'000));
    }
    pollfd fds[2] = {{watch.get(), POLLIN, 0}, {stop_fd, POLLIN, 0}};
    const int n = ::poll(fds, stop_fd >= 0 ? 2 : 1, timeout_ms);
    if (n < 0 && errno != EINTR) {
      error = std::string("poll: ") + std::strerror(errno);
      return false;
    }
    // A stop request wins over pending file events.
    if (stop_fd >= 0 && (fds[1].revents & (POLLIN | POLLHUP))) return true;
    if (fds[0].revents & POLLIN) {
      char events[4096];
      // The events themselves are ignored; they only wake the loop so its top reads and checks for
      // rotation again.
      while (::read(watch.get(), events, sizeof events) > 0) {
      }
    }
  }
}

}  // namespace hv::journal
