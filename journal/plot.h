// The journal as a picture: the main and driver voltages over time as
// steps, with emergency stops, restores, Sweep and Align runs and "No USB"
// spans marked; axes in V and local time. Drawn with QPainter onto an SVG
// (QSvgGenerator) or a PNG (QImage). Needs a QGuiApplication (for fonts).
#pragma once

#include <QString>
#include <QTimeZone>

#include <cstdint>
#include <optional>
#include <vector>

#include "journal/reader.h"

namespace hv::journal {

struct PlotSpan {
  std::optional<int64_t> since_us, until_us;  // open ends: the records' own
};

// Writes the plot of records to path, SVG or PNG by its ending; false with
// error set when there is nothing to draw or the file cannot be written.
bool WritePlot(const std::vector<Record>& records, const PlotSpan& span, const QString& path,
               const QTimeZone& zone, QString& error);

}  // namespace hv::journal
