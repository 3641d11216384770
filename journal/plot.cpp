/*
 * Draws the journal's voltages over time as a fixed 1200 by 640 picture, written as SVG or PNG by
 * the output's suffix. WritePlot chooses the time span; Collect walks the records once, in their
 * order, turning them into step series, bands for Sweep, Align, missing USB and tick runs, and
 * marks for ESC, F5 and start. Plotter then draws the main and driver panels over the same span,
 * the time axis under the driver panel and the legend along the top. Plotter keeps a reference to
 * the Series, which must outlive it.
 */
#include "journal/plot.h"

#include <QDateTime>
#include <QFileInfo>
#include <QFontMetrics>
#include <QImage>
#include <QJsonArray>
#include <QPainter>
#include <QSvgGenerator>

#include <algorithm>
#include <cmath>

namespace hv::journal {
namespace {

constexpr int kWidth = 1200, kHeight = 640;

// A voltage text's value: "1355V" is 1355.
std::optional<double> Volts(const QJsonValue& v) {
  // Trims, drops one trailing V in either case and parses the rest: "1355V" gives 1355, while ""
  // or any other text gives nullopt, and that point is skipped.
  QString t = v.toString().trimmed();
  if (t.endsWith('V', Qt::CaseInsensitive)) t.chop(1);
  bool ok = false;
  const double d = t.toDouble(&ok);
  return ok ? std::optional<double>(d) : std::nullopt;
}

struct Step {
  int64_t t;
  double v;
};
struct Band {  // a span of time, and for ticks the voltages they swept
  int64_t from, to;
  double low = 0, high = 0;
};
struct Mark {
  int64_t t;
  QString label;
  QColor color;
};

// What the records say, in the shapes that are drawn.
struct Series {
  std::vector<Step> main, driver;
  std::vector<Band> sweep, align, no_usb, sweep_ticks, align_ticks;
  std::vector<Mark> marks;
  double main_top = 0, driver_top = 0;
};

Series Collect(const std::vector<Record>& records, int64_t end) {
  Series s;
  std::optional<int64_t> sweep_on, align_on, no_usb;
  // Skips missing values and raises the panel's top to the highest value seen; tops start at 0, so
  // the scale never falls below zero.
  auto add = [](std::vector<Step>& steps, int64_t t, std::optional<double> v, double& top) {
    if (!v) return;
    steps.push_back({t, *v});
    top = std::max(top, *v);
  };
  for (const Record& r : records) {
    const QJsonObject& o = r.json;
    const QString event = o["event"].toString();
    if (event == "write" || event == "close") {
      add(s.main, r.t_us, Volts(o["main"]), s.main_top);
      add(s.driver, r.t_us, Volts(o["driver"]), s.driver_top);
    }
    if (event == "write") {
      const QString action = o["action"].toString();
      if (action == "emergency stop") s.marks.push_back({r.t_us, "ESC", QColor(200, 0, 0)});
      if (action == "restore") s.marks.push_back({r.t_us, "F5", QColor(0, 130, 0)});
      // value_or keeps the first start when "sweep on" repeats; an "off" without an open start is
      // ignored.
      if (action == "sweep on") sweep_on = sweep_on.value_or(r.t_us);
      if (action == "align on") align_on = align_on.value_or(r.t_us);
      if (action == "sweep off" && sweep_on)
        s.sweep.push_back({*std::exchange(sweep_on, {}), r.t_us});
      if (action == "align off" && align_on)
        s.align.push_back({*std::exchange(align_on, {}), r.t_us});
    } else if (event == "ticks") {
      // A run spans from_us to its record's time; missing low or high voltages count as 0.
      const double low = Volts(o["low"]["main"]).value_or(0);
      const double high = Volts(o["high"]["main"]).value_or(0);
      // The run's high raises the scale even though only its final "main" becomes a step, so the
      // swept band fits inside the panel.
      s.main_top = std::max(s.main_top, high);
      (o["sequence"].toString() == "sweep" ? s.sweep_ticks : s.align_ticks)
          .push_back({r.from_us, r.t_us, low, high});
      add(s.main, r.t_us, Volts(o["main"]), s.main_top);
    } else if (event == "presence") {
      // Serial 0 opens a No USB band, and the next record with a nonzero serial closes it.
      if (o["serial"].toInteger() == 0)
        no_usb = no_usb.value_or(r.t_us);
      else if (no_usb)
        s.no_usb.push_back({*std::exchange(no_usb, {}), r.t_us});
    } else if (event == "start") {
      s.marks.push_back({r.t_us, "start", QColor(90, 90, 90)});
      // A panel that ended without closing left its sequences behind.
      if (sweep_on) s.sweep.push_back({*std::exchange(sweep_on, {}), r.t_us});
      if (align_on) s.align.push_back({*std::exchange(align_on, {}), r.t_us});
    }
  }
  // Bands still open after the last record end at the span's end.
  if (sweep_on) s.sweep.push_back({*sweep_on, end});
  if (align_on) s.align.push_back({*align_on, end});
  if (no_usb) s.no_usb.push_back({*no_usb, end});
  return s;
}

// A round step for about n divisions of span.
double NiceStep(double span, int n) {
  // p is the power of ten at or below raw, and the step is the smallest of 1, 2, 5 or 10 times p
  // that covers raw: top 1355 in 5 divisions gives raw 271, p 100, step 500.
  const double raw = span / n;
  const double p = std::pow(10.0, std::floor(std::log10(raw)));
  for (double m : {1.0, 2.0, 5.0, 10.0})
    if (raw <= m * p) return m * p;
  return 10 * p;
}

int64_t TimeStepUs(int64_t span_us) {
  static const int64_t kSteps[] = {1,     2,     5,     10,    15,     30,    60,
                                   120,   300,   600,   900,   1800,   3600,  7200,
                                   10800, 21600, 43200, 86400, 172800, 604800};
  // Steps in seconds; the first that fits the span about ten times or fewer wins: 1500 s gives
  // 1500/120 = 12, then 1500/300 = 5, so 5 minutes.
  for (int64_t s : kSteps)
    if (span_us / (s * 1000000) <= 10) return s * 1000000;
  return 604800LL * 1000000;
}

class Plotter {
 public:
  Plotter(const Series& s, int64_t from, int64_t to, const QTimeZone& zone)
      : s_(s), from_(from), to_(to), zone_(zone) {}

  void Draw(QPainter& p) {
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(QRect(0, 0, kWidth, kHeight), Qt::white);
    QFont font("Liberation Sans");
    font.setPixelSize(13);
    p.setFont(font);
    const QRect main(80, 50, kWidth - 110, 330), driver(80, 420, kWidth - 110, 150);
    Panel(p, main, "Main HV (V)", s_.main, std::max(100.0, s_.main_top), true);
    Panel(p, driver, "Driver (V)", s_.driver, std::max(20.0, s_.driver_top), false);
    TimeAxis(p, driver);
    Legend(p);
  }

 private:
  double X(const QRect& r, int64_t t) const {
    // Maps a time linearly onto the rectangle's width; WritePlot makes sure that to_ is greater
    // than from_, so the division is never by zero.
    return r.left() +
           (static_cast<double>(t - from_) / static_cast<double>(to_ - from_)) * r.width();
  }

  void Spans(QPainter& p, const QRect& r, const std::vector<Band>& bands, const QColor& c) {
    for (const Band& b : bands) {
      const double x0 = std::max<double>(r.left(), X(r, b.from));
      const double x1 = std::min<double>(r.right(), X(r, b.to));
      // Bands are clipped to the panel; one narrower than a pixel is still drawn 1 pixel wide, and
      // one wholly outside is skipped because x1 is not greater than x0.
      if (x1 > x0) p.fillRect(QRectF(x0, r.top(), std::max(x1 - x0, 1.0), r.height()), c);
    }
  }

  void Panel(QPainter& p, const QRect& r, const QString& title, const std::vector<Step>& steps,
             double top, bool with_ticks) {
    const double step = NiceStep(top, 5);
    // 1355 with step 500: 1355 × 1.08 = 1463.4, which rounds up to 3 steps, so the axis ends at
    // 1500 V.
    const double y_top = std::ceil(top * 1.08 / step) * step;  // room above the top step
    auto Y = [&](double v) { return r.bottom() - v / y_top * r.height(); };
    Spans(p, r, s_.sweep, QColor(255, 200, 120, 90));
    Spans(p, r, s_.align, QColor(120, 170, 255, 90));
    Spans(p, r, s_.no_usb, QColor(150, 150, 150, 110));
    // Grid and the voltage axis.
    p.setPen(QPen(QColor(225, 225, 225), 1));
    // The extra half step absorbs floating-point drift in the repeated additions, so the top grid
    // line is still drawn.
    for (double v = 0; v <= y_top + step / 2; v += step)
      p.drawLine(QPointF(r.left(), Y(v)), QPointF(r.right(), Y(v)));
    p.setPen(Qt::black);
    for (double v = 0; v <= y_top + step / 2; v += step)
      p.drawText(QRectF(r.left() - 70, Y(v) - 8, 62, 16), Qt::AlignRight | Qt::AlignVCenter,
                 QString::number(v) + " V");
    p.save();
    p.translate(16, r.center().y());
    p.rotate(-90);
    p.drawText(QRectF(-r.height() / 2.0, -10, r.height(), 20), Qt::AlignCenter, title);
    p.restore();
    // Ticks of a sequence: the band between the voltages they wrote.
    if (with_ticks) {
      for (const auto* bands : {&s_.sweep_ticks, &s_.align_ticks}) {
        const QColor c =
            bands == &s_.sweep_ticks ? QColor(230, 120, 0, 120) : QColor(40, 90, 220, 120);
        for (const Band& b : *bands) {
          const double x0 = std::max<double>(r.left(), X(r, b.from));
          const double x1 = std::min<double>(r.right(), X(r, b.to));
          // >= rather than >, and the 1.5 pixel minimum, keep a run whose start equals its end
          // visible as a thin bar.
          if (x1 >= x0)
            p.fillRect(QRectF(x0, Y(b.high), std::max(x1 - x0, 1.5), Y(b.low) - Y(b.high)), c);
        }
      }
    }
    // The steps.
    p.setPen(QPen(QColor(20, 20, 20), 1.6));
    std::optional<QPointF> last;
    // Each value holds until the next record: a horizontal line first, then a vertical one; times
    // outside the span are clamped to the panel's edges.
    for (const Step& st : steps) {
      const double x = std::clamp(X(r, st.t), double(r.left()), double(r.right()));
      const QPointF at(x, Y(st.v));
      if (last) {
        p.drawLine(*last, QPointF(x, last->y()));
        p.drawLine(QPointF(x, last->y()), at);
      }
      last = at;
    }
    // The last value is carried on to the right edge.
    if (last && last->x() < r.right()) p.drawLine(*last, QPointF(r.right(), last->y()));
    // Marks.
    for (const Mark& m : s_.marks) {
      if (m.t < from_ || m.t > to_) continue;
      const double x = X(r, m.t);
      p.setPen(QPen(m.color, 1.2, Qt::DashLine));
      p.drawLine(QPointF(x, r.top()), QPointF(x, r.bottom()));
      // Dashed lines go on both panels; labels only on the main one.
      if (with_ticks) {
        p.setPen(m.color);
        p.drawText(QPointF(x + 3, r.top() + 14), m.label);
      }
    }
    p.setPen(Qt::black);
    p.setBrush(Qt::NoBrush);
    p.drawRect(r);
  }

  void TimeAxis(QPainter& p, const QRect& r) {
    const int64_t step = TimeStepUs(to_ - from_);
    // Spans over two days label ticks with the date; steps under a minute show seconds.
    const bool days = to_ - from_ > 86400LL * 1000000 * 2;
    const QDateTime start = QDateTime::fromMSecsSinceEpoch(from_ / 1000, zone_);
    // Ticks at round local times: from local midnight in steps.
    const QDateTime midnight(start.date(), QTime(0, 0), zone_);
    // Ticks count from local midnight of the first day, so they fall on round local times: with a
    // 5-minute step and a start at 10:07, the first tick is at 10:10.
    int64_t t = midnight.toMSecsSinceEpoch() * 1000;
    while (t < from_) t += step;
    p.setPen(Qt::black);
    for (; t <= to_; t += step) {
      const double x = X(r, t);
      p.drawLine(QPointF(x, r.bottom()), QPointF(x, r.bottom() + 5));
      const QDateTime at = QDateTime::fromMSecsSinceEpoch(t / 1000, zone_);
      const QString label = at.toString(days                ? "MM-dd HH:mm"
                                        : step < 60'000'000 ? "HH:mm:ss"
                                                            : "HH:mm");
      p.drawText(QRectF(x - 50, r.bottom() + 7, 100, 16), Qt::AlignCenter, label);
    }
    const QString zone = start.timeZoneAbbreviation();
    p.drawText(QRectF(r.left(), r.bottom() + 28, r.width(), 18), Qt::AlignCenter,
               "local time (" + zone + "), " + start.toString("yyyy-MM-dd HH:mm") + " to " +
                   QDateTime::fromMSecsSinceEpoch(to_ / 1000, zone_).toString("yyyy-MM-dd HH:mm"));
  }

  void Legend(QPainter& p) {
    struct Item {
      QString text;
      QColor color;
      bool line;
    };
    const Item items[] = {{"main / driver voltage", QColor(20, 20, 20), true},
                          {"ESC (emergency stop)", QColor(200, 0, 0), true},
                          {"F5 (restore)", QColor(0, 130, 0), true},
                          {"Sweep", QColor(255, 200, 120), false},
                          {"Align", QColor(120, 170, 255), false},
                          {"No USB", QColor(150, 150, 150), false}};
    int x = 80;
    for (const Item& i : items) {
      if (i.line) {
        p.setPen(QPen(i.color, 2));
        p.drawLine(x, 22, x + 18, 22);
      } else {
        p.fillRect(QRect(x, 16, 18, 12), i.color);
      }
      p.setPen(Qt::black);
      p.drawText(QPointF(x + 24, 27), i.text);
      // Each item moves the next one along by the swatch, the gap and the text's width; these
      // colors are the opaque forms of the fills used in Collect and Panel.
      x += 34 + p.fontMetrics().horizontalAdvance(i.text);
    }
  }

  const Series& s_;
  int64_t from_, to_;
  QTimeZone zone_;
};

}  // namespace

bool WritePlot(const std::vector<Record>& records, const PlotSpan& span, const QString& path,
               const QTimeZone& zone, QString& error) {
  if (records.empty()) {
    error = "nothing to plot: the journal holds no records in this span";
    return false;
  }
  // Unless given, the span runs from the earliest run start (a tick run starts before its record's
  // time) to the last record's time.
  int64_t from = span.since_us.value_or(records.front().from_us);
  int64_t to = span.until_us.value_or(records.back().t_us);
  if (!span.since_us)
    for (const Record& r : records) from = std::min(from, r.from_us);
  // A single record, or a span of no length, is widened by 30 s on each side so X has a width to
  // divide by.
  if (to <= from) {
    from -= 30'000'000;
    to += 30'000'000;
  }
  // The span's end closes the bands still open.
  const Series series = Collect(records, to);
  Plotter plotter(series, from, to, zone);
  // Lowercased, so ".SVG" and ".PNG" are accepted too.
  const QString suffix = QFileInfo(path).suffix().toLower();
  if (suffix == "svg") {
    QSvgGenerator svg;
    svg.setFileName(path);
    svg.setSize(QSize(kWidth, kHeight));
    svg.setViewBox(QRect(0, 0, kWidth, kHeight));
    svg.setTitle("hvpanel journal");
    svg.setDescription("Main and driver voltages from the panel's journal");
    QPainter p;
    if (!p.begin(&svg)) {
      error = "cannot write " + path;
      return false;
    }
    plotter.Draw(p);
    p.end();
    // A successful begin alone does not show that the file was written, so the file must exist and
    // hold bytes.
    if (!QFileInfo(path).isFile() || QFileInfo(path).size() == 0) {
      error = "cannot write " + path;
      return false;
    }
    return true;
  }
  if (suffix == "png") {
    // Draw fills the whole image with white first, so the uninitialised pixels of the new image
    // never show.
    QImage image(kWidth, kHeight, QImage::Format_RGB32);
    QPainter p(&image);
    plotter.Draw(p);
    p.end();
    if (!image.save(path, "PNG")) {
      error = "cannot write " + path;
      return false;
    }
    return true;
  }
  error = "the output must end in .svg or .png: " + path;
  return false;
}

}  // namespace hv::journal
