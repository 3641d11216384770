// A program that floods the panel's D-Bus service with calls, for the
// benchmarks: a connection and a thread of its own send calls at a fixed
// rate on absolute deadlines (a call whose deadline passed while the thread
// was held up is sent at once, so the rate holds), without waiting for the
// answers, and count what comes back. The calls go round four kinds: a
// property read (Properties.Get of MainVoltage), SetVoltage of the
// threshold (2.5 V and 3 V in turn, each followed by the update cycle),
// Properties.GetAll, and Update; so half of them run the panel's handlers.
// Other mixes single out what costs the panel what.
#pragma once

#include <QDBusPendingCall>
#include <QString>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace hv::bench {

class CallFlood {
 public:
  struct Figures {
    int64_t on_us = 0;     // time spent on
    int64_t sent = 0;      // calls sent while on
    int64_t answered = 0;  // replies that came back
    int64_t held = 0;      // of them refused for the operator's hold (after ESC)
    int64_t busy = 0;      // of them refused because too many calls waited
    int64_t failed = 0;    // of them any other error
    std::string first_error;
    int64_t late = 0;           // calls sent more than 2 ms after their deadline
    int64_t worst_late_us = 0;  // the latest of them
    int64_t most_waiting = 0;   // most calls sent and not yet answered
  };

  enum class Mix {
    kAll,      // the four kinds above
    kReads,    // Get and GetAll only: no handler runs
    kUpdates,  // Get, Update, GetAll, Update: the update cycle, nothing shown changes
  };
  // "all", "reads", "updates"; false for another name.
  static bool ParseMix(const std::string& name, Mix* mix);

  // Connects to the bus at address; sends nothing until switched on.
  CallFlood(const QString& address, int calls_per_second, Mix mix = Mix::kAll);
  ~CallFlood();
  CallFlood(const CallFlood&) = delete;
  CallFlood& operator=(const CallFlood&) = delete;

  bool connected() const { return connected_; }
  // On: the deadlines start now. Off: no more calls; answers still count.
  void SetOn(bool on);
  // Answers that came back since the last switch on.
  int64_t answered_since_on() const { return answered_since_on_; }
  // Calls sent and not answered yet.
  int64_t waiting() const { return waiting_; }
  Figures figures() const;

 private:
  void Loop();
  void Count(std::vector<QDBusPendingCall>& waiting);

  const QString address_;
  const int64_t period_us_;
  const Mix mix_;
  std::atomic<bool> on_{false}, stop_{false}, ready_{false}, connected_{false};
  std::atomic<int64_t> answered_since_on_{0}, waiting_{0};
  mutable std::mutex mutex_;
  Figures figures_;
  bool was_on_ = false;  // as the thread last saw it, since since_
  int64_t since_ = 0;
  std::thread thread_;
};

}  // namespace hv::bench
