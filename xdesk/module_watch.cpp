/*
 * Runs the simulator in a temporary folder and follows its trace file. Poll reads the bytes added
 * since its last offset and parses only complete lines. It folds the events into sessions: an open
 * event starts one, and packets, latches and the close attach to the latest. Since, WritesSince
 * and LastCode only read what Poll gathered, while WaitPolled calls Poll itself on each round.
 */
#include "xdesk/module_watch.h"

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <utility>

#include "device/protocol/register_protocol.h"

namespace hv::xdesk {

ModuleSim::ModuleSim(const std::string& binary) {
  dir_ = MakeTempDir("hvsim-desk");
  if (dir_.empty()) return;
  socket_ = dir_ + "/module.sock";
  trace_ = dir_ + "/trace.jsonl";
  sim_ = Child({binary, "--socket", socket_, "--serial", "4711", "--trace", trace_, "--quiet"},
               InheritedEnvironment(), dir_ + "/sim.log");
  // A simulator that exits early ends the wait at once, but ok_ still needs it running when the
  // wait ends.
  ok_ = WaitUntil(
            [&] {
              struct stat st;
              return ::stat(socket_.c_str(), &st) == 0 || !sim_.Running();
            },
            milliseconds(10000)) &&
        sim_.Running();
}

ModuleSim::~ModuleSim() {
  sim_.Stop();
  std::error_code ec;
  // The error_code form keeps a failed removal from throwing out of the destructor.
  if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
}

bool Session::writes() const {
  for (const auto& p : packets)
    if (p.size() > 2 && p[2] == kWriteCmd) return true;
  return false;
}

int Session::Code(int channel) const {
  int code = -1;
  for (const Latch& l : latches)
    if (l.channel == channel) code = l.code;
  return code;
}

ModuleWatch::ModuleWatch(std::string trace_path) : path_(std::move(trace_path)) {}

void ModuleWatch::Poll() {
  FILE* f = std::fopen(path_.c_str(), "r");
  if (!f) return;
  // The trace only grows; a file that shrank was emptied on purpose.
  std::fseek(f, 0, SEEK_END);
  // The comma operator resets both the offset and any half-read line.
  if (std::ftell(f) < offset_) offset_ = 0, partial_.clear();
  std::fseek(f, offset_, SEEK_SET);
  char buf[8192];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
    partial_.append(buf, n);
    // offset_ counts the bytes taken, so the next Poll starts where this one stopped.
    offset_ += static_cast<long long>(n);
  }
  std::fclose(f);
  size_t start = 0, end;
  while ((end = partial_.find('\n', start)) != std::string::npos) {
    const sim::TraceEvent e = sim::ParseTraceLine(partial_.substr(start, end - start));
    start = end + 1;
    switch (e.kind) {
      case sim::TraceEvent::kOpen:
        sessions_.emplace_back();
        sessions_.back().open_us = e.t_us;
        break;
      case sim::TraceEvent::kClose:
        // Close, packet and latch events before any open have no session to attach to and are
        // dropped.
        if (!sessions_.empty()) sessions_.back().close_us = e.t_us;
        break;
      case sim::TraceEvent::kPacket:
        if (!sessions_.empty()) {
          sessions_.back().packets.push_back(e.packet);
          sessions_.back().packet_us.push_back(e.t_us);
        }
        break;
      case sim::TraceEvent::kLatch:
        if (!sessions_.empty()) sessions_.back().latches.push_back({e.t_us, e.channel, e.code});
        // last_code_ follows latches even outside a session, for channels 0 to 3 only.
        if (e.channel >= 0 && e.channel < 4) last_code_[e.channel] = e.code;
        break;
      default:
        break;
    }
  }
  // The text after the last newline is kept until the rest of its line arrives.
  partial_.erase(0, start);
}

std::vector<Session> ModuleWatch::Since(int64_t t_us) const {
  std::vector<Session> out;
  for (const Session& s : sessions_)
    if (s.open_us >= t_us) out.push_back(s);
  return out;
}

std::vector<Session> ModuleWatch::WritesSince(int64_t t_us) const {
  std::vector<Session> out;
  for (const Session& s : sessions_)
    if (s.open_us >= t_us && s.closed() && s.writes()) out.push_back(s);
  return out;
}

int ModuleWatch::LastCode(int channel) const {
  return channel >= 0 && channel < 4 ? last_code_[channel] : -1;
}

bool ModuleWatch::WaitPolled(int64_t t_us, milliseconds timeout,
                             const std::function<bool()>& gave_up) {
  bool polled = false;
  WaitUntil(
      [&] {
        Poll();
        // A presence poll is a closed session whose first packet carries kReadCmd at byte 2; once
        // seen, polled stays true.
        for (const Session& s : Since(t_us))
          if (s.closed() && !s.packets.empty() && s.packets[0].size() > 2 &&
              s.packets[0][2] == kReadCmd)
            polled = true;
        // With no gave_up, only a poll or the timeout ends the wait.
        return polled || (gave_up && gave_up());
      },
      timeout);
  return polled;
}

}  // namespace hv::xdesk
