#include "app/window_closer.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>
#include <QWidget>

#include <cerrno>

namespace hv::app {
namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};
int g_write_fd = -1;
struct sigaction g_old[3];

// Async-signal-safe: one byte into a non-blocking pipe; a full pipe already
// holds a request to close.
void OnSignalHandler(int sig) {
  const int saved = errno;
  const unsigned char b = static_cast<unsigned char>(sig);
  [[maybe_unused]] ssize_t n = ::write(g_write_fd, &b, 1);
  errno = saved;
}

}  // namespace

CloseSignals::CloseSignals() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
    return;  // the default actions stay: the process ends without saving
  read_.Reset(fds[0]);
  write_.Reset(fds[1]);
  g_write_fd = write_.get();
  struct sigaction sa = {};
  sa.sa_handler = OnSignalHandler;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  for (size_t i = 0; i < std::size(kSignals); ++i) ::sigaction(kSignals[i], &sa, &g_old[i]);
}

CloseSignals::~CloseSignals() {
  if (!write_) return;
  for (size_t i = 0; i < std::size(kSignals); ++i) ::sigaction(kSignals[i], &g_old[i], nullptr);
  g_write_fd = -1;
}

WindowCloser::WindowCloser(QWidget& window, const CloseSignals& source)
    : window_(window), fd_(source.read_fd()) {
  if (fd_ >= 0) {
    notifier_ = new QSocketNotifier(fd_, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &WindowCloser::OnSignal);
  }
  // Qt closes the windows itself when the session manager ends the session;
  // a quit that did not (QCoreApplication::exit) still saves here.
  connect(qApp, &QCoreApplication::aboutToQuit, this, &WindowCloser::Close);
}

WindowCloser::~WindowCloser() = default;

void WindowCloser::OnSignal() {
  unsigned char buf[64];
  while (::read(fd_, buf, sizeof buf) > 0) {
  }
  Close();
}

void WindowCloser::Close() {
  if (!window_.isVisible()) return;  // closed already, or never shown
  // A modal box (the key help) would keep the application running behind a
  // closed window: take it down without answering it, so that its own
  // handling (OK, ESC) does not run.
  for (QWidget* top : QApplication::topLevelWidgets())
    if (top != &window_ && top->isVisible() && top->isModal()) top->hide();
  window_.close();
}

}  // namespace hv::app
