// What the journal costs the panel, and what it writes:
//  - the update cycle through hvmodule-sim, journal on and off, taken in
//    turns in one run (p50, p90, p99 and the ratios; goal: p50 and p90
//    within 1.05);
//  - ESC in the panel's handler, on and off, and how long after the
//    handler the ESC record is on disk (written and fdatasync'd);
//  - a day of Align in virtual time, against an in-process module: the
//    bytes the journal writes.
//   journal_bench [updates, default 3000]
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <vector>

#include "bench/bench_support.h"
#include "journal/recorder.h"
#include "sim/module.h"
#include "xdesk/child.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Three percentiles of one series, in the series' own unit (microseconds here).
struct Row {
  double p50, p90, p99;
};

// Nearest rank on a sorted copy: rank = ceil(p·n), clamped to 1..n, then read at rank − 1. With
// 3000 update times, p90 gives rank 2700, so v[2699]; with 300 ESC times, p50 gives v[149].
Row Stats(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  auto at = [&](double p) {
    const auto rank = static_cast<size_t>(std::ceil(p * static_cast<double>(v.size())));
    return v[std::clamp<size_t>(rank, 1, v.size()) - 1];
  };
  return {at(0.5), at(0.9), at(0.99)};
}

void Print(const char* name, const Row& r, const char* unit) {
  std::printf("%-34s %9.1f %9.1f %9.1f  %s\n", name, r.p50, r.p90, r.p99, unit);
}

// Each column is a over b, so a value under 1 means a's figure was smaller.
void Ratio(const char* name, const Row& a, const Row& b, const char* goal) {
  std::printf("%-34s %8.3fx %8.3fx %8.3fx  %s\n", name, a.p50 / b.p50, a.p90 / b.p90, a.p99 / b.p99,
              goal);
}

// A panel on hvmodule-sim with, or without, the journal in a folder of its own.
struct Side {
  // The off side has no writer or recorder, and its panel gets no observer. main tells the sides
  // apart by the null writer when it flushes.
  explicit Side(const std::string& dir, bool journal) {
    if (journal) {
      writer = std::make_unique<hv::journal::Writer>(std::make_unique<hv::journal::FileSink>(dir));
      recorder = std::make_unique<hv::journal::Recorder>(*writer, hv::journal::NowUtcUs,
                                                         [] { return hv::DeviceName{}; });
      p.panel.AddObserver(recorder.get());
    }
  }
  // Members are destroyed in reverse order, so recorder would go before p. Removing it here first
  // keeps the panel from holding a pointer to a destroyed observer.
  ~Side() {
    if (recorder) p.panel.RemoveObserver(recorder.get());
  }
  hv::bench::SimPanel p;
  std::unique_ptr<hv::journal::Writer> writer;
  std::unique_ptr<hv::journal::Recorder> recorder;
  // Microsecond figures per side; on_disk_us is filled only on the side with a writer.
  std::vector<double> update_us, esc_us, on_disk_us;
};

double Since(Clock::time_point t0) {
  return std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
}

// The module in this process, behind a connection: no socket, so that a
// day of virtual time runs in seconds.
class ModuleConnection : public hv::DriverConnection {
 public:
  explicit ModuleConnection(hv::sim::Module& m) : module_(m) {}
  // The packet is copied into a fixed-size PacketBytes, so a shorter packet is zero-padded and a
  // longer one cut off. n is always 8 and the status is default-constructed, since no I/O takes
  // place.
  hv::DeviceStatus Transfer(std::span<const uint8_t> packet, std::span<uint8_t, 8> reply,
                            size_t& n) override {
    hv::PacketBytes p{};
    std::copy_n(packet.begin(), std::min(packet.size(), p.size()), p.begin());
    const hv::sim::Answer a = module_.Handle(p);
    std::copy(a.reply.begin(), a.reply.end(), reply.begin());
    n = 8;
    return {};
  }
  bool Close() override { return true; }

 private:
  hv::sim::Module& module_;
};

uint64_t DayOfAlign(const std::string& dir) {
  hv::sim::Module module(4711, hv::sim::Variant::kNPulse);
  // The opener ignores the name and gives each open a fresh ModuleConnection on the same module,
  // so the module's state carries over from one session to the next.
  hv::DeviceSession session([] { return hv::DeviceName{"/mem"}; },
                            [&](const std::string&) {
                              return hv::OpenResult{std::make_unique<ModuleConnection>(module), {}};
                            });
  hv::VirtualClock clock;
  hv::PanelHost host;
  hv::MemorySettings settings;
  hv::Panel panel(session, clock, host, settings);
  const int64_t epoch = hv::journal::NowUtcUs();
  {
    hv::journal::Writer writer(std::make_unique<hv::journal::FileSink>(dir));
    hv::journal::Recorder recorder(
        writer, [&] { return epoch + clock.Now() * 1000; }, [] { return hv::DeviceName{}; });
    panel.AddObserver(&recorder);
    panel.OnLoad();
    panel.align.SetValue(1);
    // 1440 one-minute steps make the day; after each step the writer is flushed, with a 10 s
    // limit.
    for (int minute = 0; minute < 24 * 60; ++minute) {
      clock.Advance(60'000);
      writer.Flush(10s);
    }
    panel.align.SetValue(0);
    panel.OnUnload();
    // The observer is removed before the recorder's scope ends, so the panel never points at a
    // destroyed recorder.
    panel.RemoveObserver(&recorder);
  }
  // Sizes are read after the block, once the recorder and writer no longer exist.
  uint64_t bytes = 0;
  for (const std::string& f : hv::journal::JournalFiles(dir))
    bytes += std::filesystem::file_size(f);
  return bytes;
}

}  // namespace

int main(int argc, char** argv) {
  // A given count is raised to at least 100; a non-numeric argument makes atoi return 0, which
  // also becomes 100.
  const int updates = argc > 1 ? std::max(100, std::atoi(argv[1])) : 3000;
  const std::string dir = hv::xdesk::MakeTempDir("hvpanel-journal-bench");
  Side on(dir + "/on", true), off(dir + "/off", false);
  if (!on.p.sim.ok() || !off.p.sim.ok()) {
    std::fprintf(stderr, "journal_bench: hvmodule-sim did not start\n");
    return 1;
  }
  std::mt19937 rng(std::random_device{}());
  for (int i = 0; i < updates; ++i) {
    Side* sides[2] = {&on, &off};
    // The order is drawn at random each iteration, so going first or second does not fall always
    // on the same side.
    if (rng() & 1) std::swap(sides[0], sides[1]);
    for (Side* s : sides) {
      // The text alternates each cycle, between a plain number and one with a decimal and a unit,
      // so consecutive updates never send the same text.
      s->p.panel.main_voltage.SetText(i % 2 ? "1355" : "650.5V");
      const auto t0 = Clock::now();
      s->p.panel.OnUpdate();
      s->update_us.push_back(Since(t0));
    }
    // ESC runs at i = 0, 10, 20 and so on, so 3000 updates give 300 ESC presses per side.
    if (i % 10 == 0) {
      for (Side* s : sides) {
        const auto t0 = Clock::now();
        s->p.panel.OnKeyDown(hv::Key::kEscape);
        s->esc_us.push_back(Since(t0));
        if (s->writer) {
          s->writer->Flush(10s);  // written, and synced: an ESC record is urgent
          // This is measured from the same t0 as esc_us, so it includes the handler's own time.
          s->on_disk_us.push_back(Since(t0));
        }
        // F5 follows every ESC and is not timed.
        s->p.panel.OnKeyDown(hv::Key::kF5);
      }
    }
  }
  std::printf(
      "\nThe journal's cost, %d update cycles and %zu ESC through hvmodule-sim, in turns\n\n",
      updates, on.esc_us.size());
  std::printf("%-34s %9s %9s %9s\n", "", "p50", "p90", "p99");
  const Row u_on = Stats(on.update_us), u_off = Stats(off.update_us);
  const Row e_on = Stats(on.esc_us), e_off = Stats(off.esc_us);
  Print("update cycle, journal on", u_on, "us");
  Print("update cycle, journal off", u_off, "us");
  Ratio("update cycle, on / off", u_on, u_off, "(goal: p50, p90 <= 1.05x)");
  Print("ESC handler, journal on", e_on, "us");
  Print("ESC handler, journal off", e_off, "us");
  Ratio("ESC handler, on / off", e_on, e_off, "(goal: p50, p90 <= 1.05x)");
  Print("ESC record on disk after the key", Stats(on.on_disk_us), "us (goal: < 1 s)");
  // on always has a writer. The dropped count adds records lost to a full queue to those not
  // written.
  const auto counts = on.writer->counts();
  std::printf("journal: %llu records written, %llu dropped, %llu synced\n",
              static_cast<unsigned long long>(counts.written),
              static_cast<unsigned long long>(counts.queue_full + counts.not_written),
              static_cast<unsigned long long>(counts.syncs));

  const uint64_t bytes = DayOfAlign(dir + "/day");
  std::printf(
      "\na day of Align in virtual time: %llu bytes (%.2f MiB; documented: under 1 MiB a "
      "day, 16 MiB cap)\n",
      static_cast<unsigned long long>(bytes), static_cast<double>(bytes) / (1 << 20));
  std::error_code ec;
  // The error_code overload reports a failed removal in ec instead of throwing, and the program
  // still returns 0.
  std::filesystem::remove_all(dir, ec);
  return 0;
}
