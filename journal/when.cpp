/*
 * Parses a command-line time into UTC microseconds, trying in turn a count with a unit before now,
 * "now", a day word with an optional clock time, a bare clock time, and then ISO 8601. now
 * supplies both the reference instant and the zone for times that carry none.
 */
#include "journal/when.h"

#include <QRegularExpression>
#include <QTimeZone>

namespace hv::journal {
namespace {

int64_t Us(const QDateTime& t) {
  // QDateTime keeps milliseconds, so every result is a whole number of milliseconds.
  return t.toMSecsSinceEpoch() * 1000;
}

std::optional<QTime> ClockTime(const QString& text) {
  for (const char* format : {"H:mm", "H:mm:ss", "H:mm:ss.zzz"}) {
    const QTime t = QTime::fromString(text, format);
    if (t.isValid()) return t;
  }
  return std::nullopt;
}

}  // namespace

std::optional<int64_t> ParseWhen(const QString& raw, const QDateTime& now, QString& error) {
  const QString text = raw.trimmed();
  const QTimeZone zone = now.timeZone();
  static const QRegularExpression ago(R"(^(\d{1,9})\s*(s|m|h|d|w)$)");
  if (const auto m = ago.match(text.toLower()); m.hasMatch()) {
    const int64_t n = m.captured(1).toLongLong();
    const QChar unit = m.captured(2)[0];
    const int64_t s = unit == 's'   ? 1
                      : unit == 'm' ? 60
                      : unit == 'h' ? 3600
                      : unit == 'd' ? 86400
                                    : 604800;
    // Example: "2h" gives now minus 2 * 3600 * 1000000 microseconds.
    return Us(now) - n * s * 1000000;
  }
  if (text.compare("now", Qt::CaseInsensitive) == 0) return Us(now);

  // A day word, with or without a time of day.
  const QStringList words = text.split(QRegularExpression(R"(\s+)"));
  const QString day = words[0].toLower();
  if ((day == "today" || day == "yesterday") && words.size() <= 2) {
    const QDate date = now.date().addDays(day == "yesterday" ? -1 : 0);
    QTime time(0, 0);
    if (words.size() == 2) {
      const auto t = ClockTime(words[1]);
      if (!t) {
        error = "not a time of day: \"" + words[1] + "\" (write it as 22:00)";
        return std::nullopt;
      }
      time = *t;
    }
    return Us(QDateTime(date, time, zone));
  }
  // A single word that reads as a clock time means today at that time.
  if (words.size() == 1)
    if (const auto t = ClockTime(text)) return Us(QDateTime(now.date(), *t, zone));

  // ISO 8601: a date, and a time after "T" or a blank.
  QString iso = text;
  // A date and a time separated by a blank are joined with "T" for Qt's ISO parser.
  if (words.size() == 2) iso = words[0] + "T" + words[1];
  // Text shorter than a full date cannot be an ISO time.
  if (!iso.isEmpty() && iso.size() >= 10) {
    QDateTime t = QDateTime::fromString(iso, Qt::ISODateWithMs);
    // Tried again without milliseconds when the first format does not parse.
    if (!t.isValid()) t = QDateTime::fromString(iso, Qt::ISODate);
    if (t.isValid()) {
      // Without a zone of its own, a time is a local one.
      if (t.timeSpec() == Qt::LocalTime) t = QDateTime(t.date(), t.time(), zone);
      return Us(t);
    }
  }
  error = "not a time: \"" + raw +
          "\" (write 1h, 30m, today 08:00, yesterday 22:00, 2026-12-13 02:13 or an ISO time)";
  return std::nullopt;
}

}  // namespace hv::journal
