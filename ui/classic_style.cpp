#include "ui/classic_style.h"

#include <QStyleFactory>
#include <cmath>

namespace hv::ui {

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

}  // namespace hv::ui
