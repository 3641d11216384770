/*
 * Runs the flood on its own thread: the constructor starts Loop and waits up to 10 s for it to
 * open its named connection. Each pass of Loop, under mutex_, sends every call whose deadline has
 * come, lets Count take the answered ones out, then sleeps until the next deadline. figures()
 * copies the figures under the same lock, while the other public readers use atomics.
 */
#include "bench/call_flood.h"

#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCall>

#include <time.h>

#include <algorithm>
#include <vector>

#include "automation/names.h"
#include "xdesk/child.h"

namespace hv::bench {
namespace {

using automation::kBusName;
using automation::kInterface;
using automation::kObjectPath;

// The nth call of a mix.
QDBusMessage Call(CallFlood::Mix mix, int64_t n) {
  const char* properties = "org.freedesktop.DBus.Properties";
  // Odd n becomes 0, so only cases 0 and 2 come up: Get and GetAll alternate.
  if (mix == CallFlood::Mix::kReads && n % 2 == 1) n = 0;
  // n of 1, 5, 9 becomes 3, so the kinds run Get, Update, GetAll, Update.
  if (mix == CallFlood::Mix::kUpdates && n % 4 == 1) n = 3;
  switch (n % 4) {
    case 0:
      return QDBusMessage::createMethodCall(kBusName, kObjectPath, properties, "Get")
             << QString(kInterface) << QString("MainVoltage");
    case 1:
      // Case 1 comes at n = 1, 5, 9, 13…, which is 1 or 5 modulo 8, so successive SetVoltage calls
      // alternate 2.5 and 3.0.
      return QDBusMessage::createMethodCall(kBusName, kObjectPath, kInterface, "SetVoltage")
             << QString("threshold") << (n % 8 == 1 ? 2.5 : 3.0);
    case 2:
      return QDBusMessage::createMethodCall(kBusName, kObjectPath, properties, "GetAll")
             << QString(kInterface);
    default:
      return QDBusMessage::createMethodCall(kBusName, kObjectPath, kInterface, "Update");
  }
}

timespec Timespec(int64_t us) {
  // Microseconds to a timespec, e.g. 2500000 gives {2 s, 500000000 ns}.
  return {static_cast<time_t>(us / 1000000), static_cast<long>(us % 1000000 * 1000)};
}

}  // namespace

bool CallFlood::ParseMix(const std::string& name, Mix* mix) {
  const std::pair<const char*, Mix> names[] = {
      {"all", Mix::kAll}, {"reads", Mix::kReads}, {"updates", Mix::kUpdates}};
  for (const auto& [text, value] : names) {
    if (name != text) continue;
    *mix = value;
    return true;
  }
  return false;
}

CallFlood::CallFlood(const QString& address, int calls_per_second, Mix mix)
    : address_(address), period_us_(1000000 / std::max(calls_per_second, 1)), mix_(mix) {
  thread_ = std::thread([this] { Loop(); });
  xdesk::WaitUntil([this] { return ready_.load(); }, std::chrono::seconds(10),
                   std::chrono::milliseconds(1));
}

CallFlood::~CallFlood() {
  // Loop checks stop_ once per pass, so the join waits at most one sleep.
  stop_ = true;
  thread_.join();
}

void CallFlood::SetOn(bool on) {
  if (on) answered_since_on_ = 0;
  on_ = on;
}

// Takes the answered calls out of waiting and counts them (under the lock).
void CallFlood::Count(std::vector<QDBusPendingCall>& waiting) {
  // Unfinished calls move to the front; the tail from answered on holds the finished ones, counted
  // and then erased.
  const auto answered = std::partition(waiting.begin(), waiting.end(),
                                       [](const QDBusPendingCall& c) { return !c.isFinished(); });
  for (auto it = answered; it != waiting.end(); ++it) {
    ++figures_.answered;
    ++answered_since_on_;
    if (!it->isError()) continue;
    if (it->error().name() == automation::error::kOperatorHold) {
      ++figures_.held;
    } else if (it->error().name() == automation::error::kBusy) {
      ++figures_.busy;
    } else if (figures_.failed++ == 0) {
      figures_.first_error = (it->error().name() + ": " + it->error().message()).toStdString();
    }
  }
  waiting.erase(answered, waiting.end());
  waiting_ = static_cast<int64_t>(waiting.size());
  figures_.most_waiting = std::max(figures_.most_waiting, waiting_.load());
}

CallFlood::Figures CallFlood::figures() const {
  std::lock_guard lock(mutex_);
  Figures f = figures_;
  // on_us grows only when the thread sees a switch off, so a running stretch is added here.
  if (was_on_) f.on_us += xdesk::NowUs() - since_;
  return f;
}

void CallFlood::Loop() {
  const QString name = "call_flood";
  {
    QDBusConnection bus = QDBusConnection::connectToBus(address_, name);
    connected_ = bus.isConnected();
    ready_ = true;
    std::vector<QDBusPendingCall> waiting;
    int64_t next = xdesk::NowUs(), n = 0;
    while (!stop_) {
      const bool on = on_;
      const int64_t now = xdesk::NowUs();
      {
        std::lock_guard lock(mutex_);
        // Switching on restarts the deadlines at now, so no backlog from the off time is sent.
        if (on && !was_on_) next = since_ = now;
        if (!on && was_on_) figures_.on_us += now - since_;
        was_on_ = on;
        // Every call whose deadline has come, late ones at once.
        while (on && next <= now) {
          waiting.push_back(bus.asyncCall(Call(mix_, n++)));
          ++figures_.sent;
          if (now - next > 2000) {
            ++figures_.late;
            figures_.worst_late_us = std::max(figures_.worst_late_us, now - next);
          }
          next += period_us_;
        }
        Count(waiting);
      }
      // While off, the thread wakes once a period to look at on_ again.
      if (!on) next = now + period_us_;
      const timespec at = Timespec(next);
      clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr);
    }
  }
  // Only after the connection object has left scope can the named connection be dropped.
  QDBusConnection::disconnectFromBus(name);
}

}  // namespace hv::bench
