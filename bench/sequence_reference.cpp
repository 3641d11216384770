// The yardstick for the sequence timing run (sequence_timing.sh): the same
// Align blips, Sweep ramp and presence poll as the panel, and the same
// packets, sent to a simulator through the socket backend, but paced by
// clock_nanosleep on absolute deadlines. Whatever this program's latches
// deviate from the nominal intervals is what the machine itself costs.
//
//   sequence_reference SOCKET SWEEP_MS GAP_MS ALIGN_MS
//       Sweep from now for SWEEP_MS (from 1355V, so its first tick begins
//       a pause and every ramp steps at 200 ms), nothing for GAP_MS, then
//       Align for ALIGN_MS; polls every 2 s throughout. Prints one line per
//       phase change: "sweep_start T", "sweep_stop T", "align_start T",
//       "align_stop T" (T in µs of CLOCK_MONOTONIC, taken before the write).
//   sequence_reference now
//       Prints the current CLOCK_MONOTONIC time in µs.
#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "device/protocol/register_protocol.h"
#include "device/protocol/scales.h"
#include "device/session.h"

namespace {

constexpr int64_t kMs = 1000000;  // ns
constexpr int64_t kPollNs = 2000 * kMs;
constexpr int64_t kFirstTickNs = 100 * kMs;
constexpr int64_t kAlignRestNs = 2250 * kMs;
constexpr int64_t kAlignBlipNs = 250 * kMs;
constexpr int64_t kSweepStepNs = 200 * kMs;
constexpr int64_t kSweepPauseNs = 10000 * kMs;

// The panel's fields in the n-pulse profile: main 1355V, driver 100V,
// threshold 2.0V, keep-alive on.
constexpr double kSetpoint = 1355;
constexpr double kSweepIncrement = 50;

int64_t NowNs() {
  timespec ts;
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

void SleepUntil(int64_t ns) {
  const timespec ts{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
  while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) != 0) {
  }
}

class Module {
 public:
  explicit Module(std::string socket) : session_([socket] { return socket; }) {}

  // One update session: open, the four words (main, driver, keep-alive,
  // threshold) each latched by three writes, close: twelve packets.
  void Update(double main_volts) {
    session_.Open();
    hv::CommandPacket packet;
    namespace s = hv::scales;
    Write(packet, hv::kChannelMain, s::MainCode(main_volts, s::kMainBottom, s::kNPulseMainTop));
    Write(packet, hv::kChannelDriver, s::DriverCode(100));
    Write(packet, hv::kChannelKeepAlive, 1);
    Write(packet, hv::kChannelThreshold, s::ThresholdCode(2.0));
    session_.Close();
  }

  // One poll session: open, the serial-number read, close.
  void Poll() {
    session_.Open();
    hv::ReadSerialNumber(session_);
    session_.Close();
  }

 private:
  void Write(hv::CommandPacket& packet, int channel, int code) {
    hv::WriteChannelWord(session_, packet, hv::EncodeChannelWord(code, channel));
  }
  hv::DeviceSession session_;
};

void Mark(const char* what, int64_t ns) {
  std::printf("%s %lld\n", what, static_cast<long long>(ns / 1000));
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "now") == 0) {
    std::printf("%lld\n", static_cast<long long>(NowNs() / 1000));
    return 0;
  }
  if (argc != 5) {
    std::fprintf(stderr, "usage: sequence_reference SOCKET SWEEP_MS GAP_MS ALIGN_MS | now\n");
    return 2;
  }
  Module module(argv[1]);
  const int64_t t0 = NowNs();
  const int64_t sweep_stop = t0 + std::atoll(argv[2]) * kMs;
  const int64_t align_start = sweep_stop + std::atoll(argv[3]) * kMs;
  const int64_t align_stop = align_start + std::atoll(argv[4]) * kMs;

  // The first poll half a period in, as the panel's runs on its own phase.
  int64_t next_poll = t0 + kPollNs / 2;
  enum { kSweep, kIdle, kAlign, kDone } phase = kSweep;
  // Both timers begin at 100 ms, and keep their interval across a stop.
  int64_t sweep_interval = kFirstTickNs, align_interval = kFirstTickNs;
  int64_t next_tick = t0 + sweep_interval;
  double volts = kSetpoint;  // what the main field shows

  Mark("sweep_start", t0);
  module.Update(volts);
  while (phase != kDone) {
    const int64_t next_phase = phase == kSweep  ? sweep_stop
                               : phase == kIdle ? align_start
                                                : align_stop;
    const int64_t tick = phase == kIdle ? INT64_MAX : next_tick;
    const int64_t next = std::min({next_phase, tick, next_poll});
    SleepUntil(next);
    if (next == next_phase) {
      if (phase == kSweep) {
        Mark("sweep_stop", next);
        volts = 0;
        module.Update(volts);
        phase = kIdle;
      } else if (phase == kIdle) {
        // The field holds the 0V of the stop; the held setpoint stays.
        Mark("align_start", next);
        module.Update(volts);
        next_tick = next + align_interval;
        phase = kAlign;
      } else {
        Mark("align_stop", next);
        volts = 0;
        module.Update(volts);
        phase = kDone;
      }
    } else if (next == tick) {
      int64_t& interval = phase == kAlign ? align_interval : sweep_interval;
      if (phase == kAlign) {
        interval = interval == kAlignRestNs ? kAlignBlipNs : kAlignRestNs;
        volts = interval == kAlignBlipNs ? kSetpoint : 0;
      } else if (interval == kSweepPauseNs) {
        interval = kSweepStepNs;
      } else if (kSetpoint >= volts + kSweepIncrement) {
        volts += kSweepIncrement;  // a step keeps the interval
      } else {
        volts = 0;
        interval = kSweepPauseNs;
      }
      // The next deadline counts from this one, not from now.
      next_tick += interval;
      module.Update(volts);
    } else {
      next_poll += kPollNs;
      module.Poll();
    }
  }
  return 0;
}
