// Times as an operator writes them on the command line (--since, --until).
#pragma once

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <optional>

namespace hv::journal {

// UTC microseconds of a time given as:
//   "30s", "15m", "1h", "2d", "1w"     so long before now
//   "now", "today", "yesterday"        (today and yesterday at 00:00)
//   "today 08:00", "yesterday 22:00"   (also with seconds)
//   "22:00"                            today at that time
//   "2026-12-13", "2026-12-13 02:13", "2026-12-13T02:13:04.512"
//                                      ISO 8601, local time unless it ends
//                                      in "Z" or an offset ("+01:00")
// in now's time zone. nullopt, with error set, for anything else.
std::optional<int64_t> ParseWhen(const QString& text, const QDateTime& now, QString& error);

}  // namespace hv::journal
