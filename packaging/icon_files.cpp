// Writes the window's icon (ui/icon.cpp draws it) as the files a desktop's
// menu uses: PNG files in the hicolor theme's sizes and a scalable SVG.
//   hvpanel-icon-files OUTDIR  →  OUTDIR/NxN/apps/hvpanel.png, OUTDIR/scalable/apps/hvpanel.svg
#include <QColor>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QTemporaryDir>

#include <cstdio>

#include "ui/icon.h"

namespace {

constexpr int kDrawn = 32;  // the drawing's own size
constexpr int kSizes[] = {16, 22, 24, 32, 48, 64, 128, 256};

// Whole multiples of the drawing keep its pixels square and sharp; other
// sizes are taken down from the largest sharp one.
QImage AtSize(const QImage& drawn, int size) {
  if (size % kDrawn == 0)
    return drawn.scaled(size, size, Qt::IgnoreAspectRatio, Qt::FastTransformation);
  const QImage big =
      drawn.scaled(kDrawn * 8, kDrawn * 8, Qt::IgnoreAspectRatio, Qt::FastTransformation);
  return big.scaled(size, size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

// The same pixels as squares: one rectangle per run of a colour in a row.
QByteArray Svg(const QImage& drawn) {
  QByteArray svg;
  svg += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  svg += QByteArray("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"") +
         QByteArray::number(kDrawn) + "\" height=\"" + QByteArray::number(kDrawn) +
         "\" viewBox=\"0 0 " + QByteArray::number(kDrawn) + " " + QByteArray::number(kDrawn) +
         "\" shape-rendering=\"crispEdges\">\n";
  for (int y = 0; y < drawn.height(); ++y) {
    for (int x = 0; x < drawn.width();) {
      const QRgb c = drawn.pixel(x, y);
      int end = x + 1;
      while (end < drawn.width() && drawn.pixel(end, y) == c) ++end;
      if (qAlpha(c) != 0) {
        svg += QByteArray("<rect x=\"") + QByteArray::number(x) + "\" y=\"" +
               QByteArray::number(y) + "\" width=\"" + QByteArray::number(end - x) +
               "\" height=\"1\" fill=\"" + QColor(c).name().toLatin1() + "\"";
        if (qAlpha(c) != 255)
          svg += " fill-opacity=\"" + QByteArray::number(qAlpha(c) / 255.0) + "\"";
        svg += "/>\n";
      }
      x = end;
    }
  }
  svg += "</svg>\n";
  return svg;
}

bool Write(const QString& path, const QByteArray& data) {
  QDir().mkpath(QFileInfo(path).path());
  QFile f(path);
  return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(data) == data.size();
}

}  // namespace

int main(int argc, char** argv) {
  // Pixmaps need a platform, not a display, nor the user's runtime folder.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QTemporaryDir runtime;
  if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR") && runtime.isValid())
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
  QGuiApplication app(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: hvpanel-icon-files OUTDIR\n");
    return 2;
  }
  const QString out = QString::fromLocal8Bit(argv[1]);
  const QImage drawn = hv::ui::MakeWindowIcon()
                           .pixmap(kDrawn, kDrawn)
                           .toImage()
                           .convertToFormat(QImage::Format_ARGB32);
  if (drawn.size() != QSize(kDrawn, kDrawn)) {
    std::fprintf(stderr, "hvpanel-icon-files: the icon is not %d pixels square\n", kDrawn);
    return 1;
  }
  for (int size : kSizes) {
    const QString path = QString("%1/%2x%2/apps/hvpanel.png").arg(out).arg(size);
    QDir().mkpath(QFileInfo(path).path());
    if (!AtSize(drawn, size).save(path, "PNG")) {
      std::fprintf(stderr, "hvpanel-icon-files: cannot write %s\n", qPrintable(path));
      return 1;
    }
  }
  const QString svg = out + "/scalable/apps/hvpanel.svg";
  if (!Write(svg, Svg(drawn))) {
    std::fprintf(stderr, "hvpanel-icon-files: cannot write %s\n", qPrintable(svg));
    return 1;
  }
  return 0;
}
