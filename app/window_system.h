// The window system, checked before Qt starts on it: a typo on the command
// line (-platform, -display) or a display that isn't there ends in one line
// on standard error and exit status 2, not in Qt's abort and a core dump.
#pragma once

#include <QtGlobal>

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/command_line.h"

struct xcb_connection_t;

namespace hv::app {

// The platforms Qt will try, in its order and without their options (what
// follows a ':'): -platform's value, else QT_QPA_PLATFORM (which
// PreferredPlatform may have set), else xcb, Qt's default here.
std::vector<std::string> PlatformsToTry(const CommandLine& cl, const Environment& env);

// Whether Qt can start, where that can be told before it tries: when X
// (xcb) is the only platform asked for, its display (-display, else
// DISPLAY) is opened. The connection stays open until Close, to be called
// once Qt has its own: an X server whose last client leaves resets, and
// refuses connections while it does (Xvfb under xvfb-run, where the panel
// is the only client).
class DisplayCheck {
 public:
  DisplayCheck(const CommandLine& cl, const Environment& env);
  ~DisplayCheck();
  DisplayCheck(const DisplayCheck&) = delete;
  DisplayCheck& operator=(const DisplayCheck&) = delete;
  // Why Qt can't start: the line to print, without its line feed; nothing
  // when Qt may try.
  const std::optional<std::string>& problem() const { return problem_; }
  void Close();

 private:
  xcb_connection_t* connection_ = nullptr;
  std::optional<std::string> problem_;
};

// While it lives, around the QApplication's construction: Qt's messages are
// held back, and a fatal one (no platform could be started) prints one
// line naming the platforms and ends the program with exit status 2. At
// its end the messages held back go out as they would have. One at a time.
class QtStartWatch {
 public:
  explicit QtStartWatch(std::vector<std::string> platforms);
  ~QtStartWatch();
  QtStartWatch(const QtStartWatch&) = delete;
  QtStartWatch& operator=(const QtStartWatch&) = delete;

  // The line for Qt's fatal message, without its line feed.
  static std::string FatalLine(const std::vector<std::string>& platforms,
                               const std::string& qt_message);
};

}  // namespace hv::app
