/*
 * Draws the window icon in code: a 32-by-32 image with a 16-entry colour table is filled, painted
 * in true colour, then reduced back to that table.
 */
#include "ui/icon.h"

#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QPolygon>

namespace hv::ui {

QIcon MakeWindowIcon() {
  // A high-voltage bolt over a crystal cell, in the colours of the classic
  // 16-colour palette.
  QImage img(32, 32, QImage::Format_Indexed8);
  const QRgb palette[16] = {0xFF000000, 0xFF800000, 0xFF008000, 0xFF808000, 0xFF000080, 0xFF800080,
                            0xFF008080, 0xFFC0C0C0, 0xFF808080, 0xFFFF0000, 0xFF00FF00, 0xFFFFFF00,
                            0xFF0000FF, 0xFFFF00FF, 0xFF00FFFF, 0xFFFFFFFF};
  img.setColorCount(16);
  for (int i = 0; i < 16; ++i) img.setColor(i, palette[i]);
  img.fill(4);  // navy
  // QPainter cannot paint on an indexed image, so painting happens on an ARGB copy.
  QImage rgb = img.convertToFormat(QImage::Format_ARGB32);
  QPainter p(&rgb);
  // Without antialiasing, edges take no blended colours from outside the palette.
  p.setRenderHint(QPainter::Antialiasing, false);
  p.setPen(QColor(palette[14]));
  p.setBrush(QColor(palette[6]));
  p.drawRect(5, 19, 22, 9);  // the cell
  p.setPen(QColor(palette[0]));
  p.setBrush(QColor(palette[11]));
  const QPolygon bolt({QPoint(18, 2), QPoint(8, 17), QPoint(15, 17), QPoint(11, 30), QPoint(24, 12),
                       QPoint(17, 12), QPoint(22, 2)});
  p.drawPolygon(bolt);
  p.end();
  // Each pixel maps back to a palette entry, since every pen and brush used comes from it.
  return QIcon(QPixmap::fromImage(rgb.convertToFormat(QImage::Format_Indexed8, img.colorTable())));
}

}  // namespace hv::ui
