// Check boxes and option buttons with the compact proportions the window's
// design was drawn for: a 13-pixel indicator and a narrow gap before the
// caption (at 96 dpi; scaled with the screen's resolution), and frames as
// an etched line.
#pragma once

#include <QProxyStyle>

namespace hv::ui {

class ClassicStyle : public QProxyStyle {
 public:
  explicit ClassicStyle(double dpi);
  int pixelMetric(PixelMetric metric, const QStyleOption* option = nullptr,
                  const QWidget* widget = nullptr) const override;
  // Frames are drawn as an etched line, as on a classic panel (and without
  // loading any image).
  void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget = nullptr) const override;

 private:
  int indicator_, spacing_;
};

}  // namespace hv::ui
