/*
 * A Fusion-based proxy style that sizes check box and radio indicators and their caption gap from
 * the screen dpi, and paints group box frames as an etched rectangle.
 */
#include "ui/classic_style.h"

#include <QPainter>
#include <QStyleFactory>
#include <QStyleOption>
#include <cmath>

namespace hv::ui {

// Sizes are 96-dpi pixels scaled by dpi/96 and rounded; at 144 dpi the indicator is lround(19.5) =
// 20 and the gap lround(4.5) = 5.
ClassicStyle::ClassicStyle(double dpi)
    : QProxyStyle(QStyleFactory::create("Fusion")),
      indicator_(static_cast<int>(std::lround(13 * dpi / 96))),
      spacing_(static_cast<int>(std::lround(3 * dpi / 96))) {}

int ClassicStyle::pixelMetric(PixelMetric metric, const QStyleOption* option,
                              const QWidget* widget) const {
  switch (metric) {
    case PM_IndicatorWidth:
    case PM_IndicatorHeight:
    case PM_ExclusiveIndicatorWidth:
    case PM_ExclusiveIndicatorHeight:
      return indicator_;
    case PM_CheckBoxLabelSpacing:
    case PM_RadioButtonLabelSpacing:
      return spacing_;
    default:
      return QProxyStyle::pixelMetric(metric, option, widget);
  }
}

void ClassicStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option,
                                 QPainter* painter, const QWidget* widget) const {
  if (element != PE_FrameGroupBox) {
    QProxyStyle::drawPrimitive(element, option, painter, widget);
    return;
  }
  // Shrinking by 2 leaves room for the light copy drawn one pixel down and right, so both lines
  // stay inside the rect.
  const QRect r = option->rect.adjusted(0, 0, -2, -2);
  painter->save();
  painter->setBrush(Qt::NoBrush);
  painter->setPen(option->palette.color(QPalette::Mid));
  painter->drawRect(r);
  painter->setPen(option->palette.color(QPalette::Light));
  painter->drawRect(r.translated(1, 1));
  painter->restore();
}

}  // namespace hv::ui
