// One journal record as the program holds it before it is written, and its
// form on disk: one JSON object per line, schema version kSchemaVersion
// (journal/README.md describes every field).
#pragma once

#include <QJsonObject>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "device/session.h"
#include "panel/activity.h"

namespace hv::journal {

inline constexpr int kSchemaVersion = 1;

// Start-up or close, with what the application knows of the device.
struct Lifecycle {
  LifecycleRecord record;
  DeviceName device;  // the name the machine store gives now, and its file
  long pid = 0;
};

// A run of Sweep or Align ticks, summed up in one record: at the run's end
// (a checkpoint while it goes on is marked ongoing).
struct TickRun {
  std::string sequence;  // "sweep" or "align"
  ActionSource source;   // the timer
  int64_t first_us = 0;  // the first tick of the run
  int ticks = 0;
  // The lowest and highest main voltage the ticks wrote, as texts and codes.
  std::string low_text, high_text;
  int low_code = 0, high_code = 0;
  int failed = 0;  // ticks whose session failed
  DeviceStatus first_failure;
  WriteRecord last;  // the last tick's record
  bool ongoing = false;
};

// The presence poll found the module (serial > 0) or lost it ("No USB").
struct Presence {
  ActionSource source;
  uint32_t serial = 0;
  std::string label;
  std::string cause;  // when lost: the device's last cause line, if one is known
};

// How device sessions end changed: the cause line of the device's log.
struct DeviceChange {
  DeviceReport report;
  std::string line;
};

struct SettingsNotSaved {
  std::string file;
  std::string cause;
};

// Records that never reached the file: the queue was full, or the file could
// not be written.
struct Dropped {
  uint64_t queue_full = 0;
  uint64_t not_written = 0;
};

using Payload = std::variant<WriteRecord, TickRun, Presence, Lifecycle, DeviceChange,
                             SettingsNotSaved, Dropped>;

struct Entry {
  int64_t t_us = 0;  // UTC, microseconds since the epoch
  Payload payload;
  // To be on disk at once (fdatasync): emergency stops and close.
  bool urgent = false;
};

// "2026-12-13T02:13:04.512345Z".
std::string TimeText(int64_t t_us);
// The time of such a text (also without the fraction, or with fewer digits);
// nullopt when it is not one.
std::optional<int64_t> ParseTimeText(std::string_view text);

// The record as a JSON object, and as one line ending in a line feed.
QJsonObject ToJson(const Entry& entry);
std::string ToLine(const Entry& entry);

// "emergency stop" and the like, as written in "action"; the names of
// the actors as written in "source"."actor".
const char* ActorName(Actor actor);

}  // namespace hv::journal
