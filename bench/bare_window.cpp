// The yardstick for the panel's start-up: a bare Qt Widgets window, started
// the same way. Prints "ready" once its window is shown and placed.
// With --label it shows one line of text as well: the cost that any window
// drawing text pays (font configuration, shaping, rasterising).
#include <QApplication>
#include <QLabel>
#include <QWidget>
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QWidget window;
  window.setFixedSize(279, 187);
  window.setWindowTitle("bare");
  if (argc > 1 && std::strcmp(argv[1], "--label") == 0) new QLabel("Rev:1.0.5", &window);
  window.show();
  QCoreApplication::processEvents();
  std::printf("ready\n");
  std::fflush(stdout);
  return QApplication::exec();
}
