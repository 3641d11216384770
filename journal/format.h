// The journal's records for people and spreadsheets: one line of a table,
// and CSV rows. Times in the given zone (the local one by default).
#pragma once

#include <QJsonObject>
#include <QString>
#include <QTimeZone>

#include <cstdint>

namespace hv::journal {

// "2026-12-13 02:13:04.512"
QString LocalTime(int64_t t_us, const QTimeZone& zone);
// "2026-12-13 02:13:04.512  ESC (key)  emergency stop  main 0V  driver 10V
// threshold 2V  codes 0/3902/3276/1  ok"
QString TableLine(const QJsonObject& record, const QTimeZone& zone);

// The CSV header line and one record's row (RFC 4180 quoting, no line end).
QString CsvHeader();
QString CsvLine(const QJsonObject& record, const QTimeZone& zone);

}  // namespace hv::journal
