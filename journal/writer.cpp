#include "journal/writer.h"

#include <cstdio>

namespace hv::journal {

struct Writer::Shared {
  Shared(std::unique_ptr<Sink> s, WriterOptions o) : sink(std::move(s)), options(std::move(o)) {}
  std::unique_ptr<Sink> sink;
  WriterOptions options;

  mutable std::mutex mutex;
  std::condition_variable wake;  // the writer: records, or stop
  std::condition_variable done;  // Flush and the destructor: progress
  std::deque<Entry> queue;
  uint64_t pushed = 0;    // records queued so far
  uint64_t finished = 0;  // of those, written or refused
  bool stop = false;
  bool ended = false;
  WriterCounts counts;
  uint64_t dropped_queue_full = 0;  // not yet told in a "dropped" record
};

std::string ProblemLine(const WriteStatus& status, const std::string& where) {
  if (status.ok()) return "hvpanel: journal " + where + ": writing again";
  return "hvpanel: journal: cannot write (" + status.text +
         "); the panel runs on without a record until it can";
}

Writer::Writer(std::unique_ptr<Sink> sink, WriterOptions options)
    : shared_(std::make_shared<Shared>(std::move(sink), std::move(options))) {
  if (!shared_->options.message)
    shared_->options.message = [](const std::string& line) {
      std::fprintf(stderr, "%s\n", line.c_str());
      std::fflush(stderr);
    };
  thread_ = std::thread(Run, shared_);
}

Writer::~Writer() {
  std::unique_lock lock(shared_->mutex);
  shared_->stop = true;
  shared_->wake.notify_one();
  const bool ended =
      shared_->done.wait_for(lock, shared_->options.exit_wait, [this] { return shared_->ended; });
  lock.unlock();
  // The thread holds its own reference to what it uses.
  if (ended)
    thread_.join();
  else
    thread_.detach();
}

bool Writer::Push(Entry entry) {
  std::lock_guard lock(shared_->mutex);
  const size_t limit =
      shared_->options.capacity + (entry.urgent ? shared_->options.urgent_reserve : 0);
  if (shared_->stop || shared_->queue.size() >= limit) {
    ++shared_->counts.queue_full;
    ++shared_->dropped_queue_full;
    return false;
  }
  shared_->queue.push_back(std::move(entry));
  ++shared_->pushed;
  shared_->wake.notify_one();
  return true;
}

bool Writer::Flush(std::chrono::milliseconds timeout) {
  std::unique_lock lock(shared_->mutex);
  const uint64_t target = shared_->pushed;
  return shared_->done.wait_for(lock, timeout,
                                [&] { return shared_->finished >= target || shared_->ended; });
}

WriterCounts Writer::counts() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->counts;
}

void Writer::Run(std::shared_ptr<Shared> s) {
  Problem told = Problem::kNone;  // the cause the last message gave
  uint64_t not_written = 0;       // refused records, not yet told in a record
  std::unique_lock lock(s->mutex);
  for (;;) {
    s->wake.wait(lock, [&] { return s->stop || !s->queue.empty(); });
    if (s->queue.empty()) break;  // stop, with everything written
    Entry entry = std::move(s->queue.front());
    s->queue.pop_front();
    const uint64_t queue_full = std::exchange(s->dropped_queue_full, 0);
    lock.unlock();

    // What was lost before this record, told before it.
    WriteStatus status;
    bool lost_told = !queue_full && !not_written;
    if (!lost_told) {
      Entry dropped{entry.t_us, Dropped{queue_full, not_written}, false};
      status = s->sink->Append(ToLine(dropped));
      lost_told = status.ok();
      if (lost_told) not_written = 0;
    }
    if (status.ok()) status = s->sink->Append(ToLine(entry));
    if (status.ok() && entry.urgent) s->sink->Sync();
    if (status.problem != told) {
      s->options.message(ProblemLine(status, s->sink->Where()));
      told = status.problem;
    }

    lock.lock();
    if (status.ok()) {
      ++s->counts.written;
      if (entry.urgent) ++s->counts.syncs;
    } else {
      // The record and the count of those dropped before it are lost; the
      // next record that is written tells of them.
      not_written += 1;
      if (!lost_told) s->dropped_queue_full += queue_full;
      ++s->counts.not_written;
    }
    ++s->finished;
    s->done.notify_all();
  }
  s->ended = true;
  s->done.notify_all();
}

}  // namespace hv::journal
