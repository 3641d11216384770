// The journal's writer: a bounded queue that the interface thread fills
// without ever waiting on the disk, and a thread that formats each record
// and appends it to the sink as one whole line. Emergency stops are synced
// to disk at once. Records that the full queue or a failing file lost are
// counted and written as a "dropped" record once writing works again. Why
// the file cannot be written goes to a message line, once per change.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "journal/entry.h"
#include "journal/files.h"

namespace hv::journal {

struct WriterOptions {
  // Records waiting at most; urgent ones (emergency stops, close) may use a
  // reserve beyond it.
  size_t capacity = 4096;
  size_t urgent_reserve = 256;
  // How long the destructor waits for the queue to drain.
  std::chrono::milliseconds exit_wait{2000};
  // Where the lines about the file go ("hvpanel: journal ...: ..."); by
  // default standard error.
  std::function<void(const std::string&)> message;
};

struct WriterCounts {
  uint64_t written = 0;      // lines appended
  uint64_t queue_full = 0;   // records dropped because the queue was full
  uint64_t not_written = 0;  // records the sink refused
  uint64_t syncs = 0;
};

class Writer {
 public:
  Writer(std::unique_ptr<Sink> sink, WriterOptions options = {});
  // Writes what is queued, waiting at most options.exit_wait; a writer
  // stuck on the disk beyond that is left to end with the process.
  ~Writer();
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  // Queues a record; never waits for the disk. False when it was dropped.
  bool Push(Entry entry);
  // Waits until every record pushed before the call was written or refused;
  // false at the timeout.
  bool Flush(std::chrono::milliseconds timeout);
  WriterCounts counts() const;

 private:
  struct Shared;
  static void Run(std::shared_ptr<Shared> shared);
  std::shared_ptr<Shared> shared_;
  std::thread thread_;
};

// The line about a status, "hvpanel: journal: <what>; ..." ("writing again"
// when it is fine after a fault).
std::string ProblemLine(const WriteStatus& status, const std::string& where);

}  // namespace hv::journal
