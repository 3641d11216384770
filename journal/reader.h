// Reading the journal back: its files oldest first, each line parsed with
// Qt's JSON; a line that is not a record (the torn last line a power loss
// may leave) is skipped. Following it as it grows, across rotation.
#pragma once

#include <QByteArray>
#include <QJsonObject>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace hv::journal {

struct Record {
  QJsonObject json;
  int64_t t_us = 0;     // "t"
  int64_t from_us = 0;  // "from" for a run of ticks, else t_us
  QByteArray line;      // as written, without the line feed
};

// A span of time; either end may be open.
struct Span {
  std::optional<int64_t> since_us, until_us;
  // Whether a record's time (a run of ticks: any part of it) falls inside.
  bool Holds(const Record& r) const;
};

// A record of this schema's version, or nullopt.
std::optional<Record> ParseRecord(const QByteArray& line);

struct ReadResult {
  std::vector<Record> records;
  int skipped = 0;  // lines that were not records
};
ReadResult ReadJournal(const std::string& dir, const Span& span = {});

// Calls line() with every whole line of the journal in dir, oldest first,
// then with each line appended from then on, across rotation, until stop_fd
// (when not -1) becomes readable or the wall clock passes until_us. Waits on
// inotify, never spins. False with error set when the folder cannot be
// watched.
bool Follow(const std::string& dir, const std::function<void(const QByteArray&)>& line, int stop_fd,
            std::optional<int64_t> until_us, std::string& error);

}  // namespace hv::journal
