// Ends the panel the way its window's close button does, so that the unload
// handler runs once and saves the position: on SIGTERM, SIGINT and SIGHUP,
// and when the application quits with the window still open (the session
// manager ends the desktop session).
#pragma once

#include <QObject>

#include "base/unique_fd.h"

class QSocketNotifier;
class QWidget;

namespace hv::app {

// The signal handlers and the pipe they write to. Install before the
// QApplication exists, so that a signal that comes during start-up waits in
// the pipe instead of killing the process. One at a time; the destructor
// puts the previous handlers back.
class CloseSignals {
 public:
  CloseSignals();
  ~CloseSignals();
  CloseSignals(const CloseSignals&) = delete;
  CloseSignals& operator=(const CloseSignals&) = delete;
  int read_fd() const { return read_.get(); }

 private:
  UniqueFd read_, write_;
};

// Watches the pipe and the application's quit; closes `window` when either
// asks, once: a window that is closed already is left alone.
class WindowCloser : public QObject {
 public:
  WindowCloser(QWidget& window, const CloseSignals& source);
  ~WindowCloser() override;

 private:
  void OnSignal();
  void Close();

  QWidget& window_;
  int fd_;
  QSocketNotifier* notifier_ = nullptr;
};

}  // namespace hv::app
