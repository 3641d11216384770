/*
 * Turns journal entries into one-line JSON records and converts times to and from UTC text with
 * microseconds. ToJson writes the schema version and time, then std::visit hands the entry's
 * payload to Fields, whose overload for each payload type fills that event's fields into the
 * shared object. Small helpers build the nested source, codes and result objects, so that write
 * and tick records share their texts and cause fields. ToLine renders the object compactly and
 * ends it with a newline.
 */
#include "journal/entry.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <cstdio>
#include <ctime>

#include "panel/keys.h"

namespace hv::journal {
namespace {

// Texts of the panel's controls are Latin-1, as the window shows them.
QString Latin1(const std::string& s) {
  return QString::fromLatin1(s.data(), static_cast<qsizetype>(s.size()));
}
// Paths, bus names and lines of the device's log.
QString Utf8(const std::string& s) {
  return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

// Named keys count as keys; any other operator source name counts as a control. "Enter" is
// compared as text, the rest through KeyName.
bool IsKeyName(const std::string& name) {
  if (name == "Enter") return true;
  for (Key k : {Key::kEscape, Key::kF1, Key::kF2, Key::kF3, Key::kF5, Key::kUp, Key::kDown,
                Key::kPageUp, Key::kPageDown})
    if (name == KeyName(k)) return true;
  return false;
}

QJsonObject SourceJson(const ActionSource& s) {
  QJsonObject o{{"actor", ActorName(s.actor)}, {"name", Utf8(s.name)}};
  if (s.actor == Actor::kOperator) o["via"] = IsKeyName(s.name) ? "key" : "control";
  if (!s.detail.empty()) o["detail"] = Utf8(s.detail);
  return o;
}

// One array slot per code; an absent code becomes JSON null, so the slots keep their positions.
QJsonArray CodesJson(const std::array<std::optional<int>, 4>& codes) {
  QJsonArray a;
  for (const auto& c : codes) a.append(c ? QJsonValue(*c) : QJsonValue());
  return a;
}

void PutCause(QJsonObject& o, const DeviceStatus& s) {
  o["cause"] = CauseWord(s.cause);
  if (!s.detail.empty()) o["detail"] = Utf8(s.detail);
}

// A clean session logs only ok and the transfer count; a failed one also tells whether it opened,
// how many sends failed and the first failure's cause.
QJsonObject ResultJson(const SessionSummary& s) {
  QJsonObject o{{"ok", s.ok()}, {"transfers", s.transfers}};
  if (s.ok()) return o;
  o["opened"] = s.opened;
  o["failed"] = s.failed;
  PutCause(o, s.first_failure);
  return o;
}

// The fields of a write session shared by "write" records and the last tick
// of a "ticks" record.
void PutTexts(QJsonObject& o, const WriteRecord& r) {
  o["main"] = Latin1(r.main_voltage);
  o["driver"] = Latin1(r.driver_voltage);
  o["threshold"] = Latin1(r.threshold);
  o["keep_alive"] = r.keep_alive;
  o["codes"] = CodesJson(r.codes);
}

struct Fields {
  QJsonObject& o;
  const Entry& e;

  void operator()(const WriteRecord& r) {
    o["event"] = "write";
    o["source"] = SourceJson(r.source);
    o["action"] = Latin1(r.action);
    PutTexts(o, r);
    o["result"] = ResultJson(r.session);
  }
  void operator()(const TickRun& r) {
    o["event"] = "ticks";
    o["source"] = SourceJson(r.source);
    o["sequence"] = Latin1(r.sequence);
    o["from"] = QString::fromStdString(TimeText(r.first_us));
    o["ticks"] = r.ticks;
    o["ongoing"] = r.ongoing;
    o["low"] = QJsonObject{{"main", Latin1(r.low_text)}, {"code", r.low_code}};
    o["high"] = QJsonObject{{"main", Latin1(r.high_text)}, {"code", r.high_code}};
    PutTexts(o, r.last);
    // Unlike a write's result, a tick run's result depends only on its failure count, and names a
    // cause only when some tick failed.
    QJsonObject result{{"ok", r.failed == 0}, {"failed", r.failed}};
    if (r.failed) PutCause(result, r.first_failure);
    o["result"] = result;
  }
  void operator()(const Presence& p) {
    o["event"] = "presence";
    o["source"] = SourceJson(p.source);
    o["serial"] = static_cast<qint64>(p.serial);
    o["label"] = Latin1(p.label);
    if (!p.cause.empty()) o["cause"] = Utf8(p.cause);
  }
  void operator()(const Lifecycle& l) {
    const LifecycleRecord& r = l.record;
    o["event"] = Latin1(r.event);
    o["source"] = SourceJson(r.source);
    o["version"] = Latin1(r.version);
    o["profile"] = Latin1(r.profile);
    // The stored name is cut at its first NUL; without one, find gives npos and substr keeps the
    // whole text.
    o["device"] = QJsonObject{{"name", Utf8(l.device.text.substr(0, l.device.text.find('\0')))},
                              {"origin", Utf8(l.device.origin)}};
    o["pid"] = static_cast<qint64>(l.pid);
    if (r.event == "close") {
      o["main"] = Latin1(r.main_voltage);
      o["driver"] = Latin1(r.driver_voltage);
      o["threshold"] = Latin1(r.threshold);
      o["codes"] = CodesJson(r.codes);
    }
  }
  void operator()(const DeviceChange& d) {
    o["event"] = "device";
    o["device"] = QJsonObject{{"name", Utf8(d.report.name)}, {"origin", Utf8(d.report.origin)}};
    PutCause(o, d.report.status);
    o["line"] = Utf8(d.line);
  }
  void operator()(const SettingsNotSaved& s) {
    o["event"] = "settings not saved";
    o["file"] = Utf8(s.file);
    o["cause"] = Utf8(s.cause);
  }
  void operator()(const Dropped& d) {
    o["event"] = "dropped";
    o["queue_full"] = static_cast<qint64>(d.queue_full);
    o["not_written"] = static_cast<qint64>(d.not_written);
  }
};

}  // namespace

const char* ActorName(Actor actor) {
  switch (actor) {
    case Actor::kOperator:
      return "operator";
    case Actor::kTimer:
      return "timer";
    case Actor::kPoll:
      return "poll";
    case Actor::kStartup:
      return "start-up";
    case Actor::kProgram:
      return "program";
  }
  // Reached only for a value outside the enumerators.
  return "unknown";
}

// The remainder takes the dividend's sign, so a negative time borrows a second: -1 µs gives secs
// -1 and micros 999999, that is 1969-12-31T23:59:59.999999Z.
std::string TimeText(int64_t t_us) {
  int64_t secs = t_us / 1000000;
  int64_t micros = t_us % 1000000;
  if (micros < 0) micros += 1000000, --secs;
  const auto t = static_cast<std::time_t>(secs);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%06dZ", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                static_cast<int>(micros));
  return buf;
}

std::optional<int64_t> ParseTimeText(std::string_view text) {
  // yyyy-mm-ddThh:mm:ss[.f{1,9}]Z
  auto digits = [&](size_t at, size_t n, int& out) {
    if (at + n > text.size()) return false;
    out = 0;
    for (size_t i = at; i < at + n; ++i) {
      if (text[i] < '0' || text[i] > '9') return false;
      out = out * 10 + (text[i] - '0');
    }
    return true;
  };
  int y, mo, d, h, mi, s;
  // The size check comes before any fixed offset past the year, so text[19] below is always in
  // range.
  if (!digits(0, 4, y) || text.size() < 20 || text[4] != '-' || !digits(5, 2, mo) ||
      text[7] != '-' || !digits(8, 2, d) || text[10] != 'T' || !digits(11, 2, h) ||
      text[13] != ':' || !digits(14, 2, mi) || text[16] != ':' || !digits(17, 2, s))
    return std::nullopt;
  // Fields are checked one by one against fixed ranges; seconds may reach 60.
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 60) return std::nullopt;
  size_t at = 19;
  int64_t micros = 0;
  if (text[at] == '.') {
    ++at;
    // The first fraction digit counts 100000 µs; scale falls to 0 after six digits, so digits
    // seven to nine are accepted but add nothing: ".5Z" gives 500000.
    int64_t scale = 100000;
    const size_t start = at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
      micros += (text[at] - '0') * scale;
      scale /= 10;
      ++at;
    }
    if (at == start || at - start > 9) return std::nullopt;
  }
  if (at + 1 != text.size() || text[at] != 'Z') return std::nullopt;
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  // timegm reads the fields as UTC, matching the gmtime_r used by TimeText.
  const std::time_t secs = timegm(&tm);
  return static_cast<int64_t>(secs) * 1000000 + micros;
}

QJsonObject ToJson(const Entry& entry) {
  QJsonObject o{{"v", kSchemaVersion}, {"t", QString::fromStdString(TimeText(entry.t_us))}};
  // Fields keeps references to the object and the entry, so each overload writes straight into o.
  std::visit(Fields{o, entry}, entry.payload);
  return o;
}

std::string ToLine(const Entry& entry) {
  // Compact JSON holds no line breaks, so each entry takes exactly one line of the journal.
  std::string line = QJsonDocument(ToJson(entry)).toJson(QJsonDocument::Compact).toStdString();
  line += '\n';
  return line;
}

}  // namespace hv::journal
