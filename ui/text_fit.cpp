/*
 * Measures and wraps captions to fit fixed control widths. CaptionWidth measures the widest line
 * as drawn, with access-key ampersands left out. WrapToWidth fills lines greedily by that measure.
 * CheckBoxTextWidth gives a check box's room for its caption, the width that wrapping targets.
 */
#include "ui/text_fit.h"

#include <QCheckBox>
#include <QFontMetrics>
#include <QStringList>
#include <QStyle>
#include <QStyleOptionButton>

#include <algorithm>

namespace hv::ui {

int CaptionWidth(const QString& text, const QFont& font) {
  QFontMetrics fm(font);
  int widest = 0;
  for (QString line : text.split('\n')) {
    // "&&" stands for a literal ampersand, so it is parked as \x01 while the single access-key
    // markers are removed, then put back: "A&&B" measures as "A&B" and "&Save" as "Save".
    line.replace("&&", "\x01").remove('&').replace("\x01", "&");
    widest = std::max(widest, fm.horizontalAdvance(line));
  }
  return widest;
}

QString WrapToWidth(const QString& text, const QFont& font, int width) {
  const QStringList words = text.split(' ', Qt::SkipEmptyParts);
  QStringList lines;
  QString line;
  for (const QString& w : words) {
    const QString tried = line.isEmpty() ? w : line + ' ' + w;
    // The first word of a line is always taken, so a word wider than width sits alone on its line.
    if (!line.isEmpty() && CaptionWidth(tried, font) > width) {
      lines << line;
      line = w;
    } else {
      line = tried;
    }
  }
  if (!line.isEmpty()) lines << line;
  return lines.join('\n');
}

int CheckBoxTextWidth(const QCheckBox* box) {
  QStyleOptionButton opt;
  opt.initFrom(box);
  const QStyle* s = box->style();
  const int indicator = s->pixelMetric(QStyle::PM_IndicatorWidth, &opt, box);
  const int spacing = s->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, &opt, box);
  return box->width() - indicator - spacing;
}

}  // namespace hv::ui
