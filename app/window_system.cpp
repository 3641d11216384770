/*
 * Decides before Qt starts whether it can. PlatformsToTry reduces the -platform value or
 * QT_QPA_PLATFORM to bare plugin names, and DisplayCheck opens the X display only when xcb is
 * every name asked for. QtStartWatch swaps in a message handler that stores Qt's messages and
 * turns a fatal one into a single line and exit status 2. The held messages, the platform list and
 * the previous handler live in file-scope globals under one mutex, which is why only one watch may
 * exist at a time. Its destructor restores the previous handler and replays to it what was held.
 */
#include "app/window_system.h"

#include <unistd.h>
#include <xcb/xcb.h>

#include <QMessageLogContext>
#include <QString>

#include <cstring>

namespace hv::app {
namespace {

// Empty pieces are kept, and at least one piece always comes back: "a;;b" split on ';' gives "a",
// "", "b", and "" gives a single empty string.
std::vector<std::string> Split(const std::string& text, char at) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    const size_t end = text.find(at, start);
    parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) return parts;
    start = end + 1;
  }
}

// The separator goes only where out already has text: {"wayland", "xcb"} with ";" gives
// "wayland;xcb".
std::string Joined(const std::vector<std::string>& parts, const char* with) {
  std::string out;
  for (const std::string& p : parts) out += (out.empty() ? "" : with) + p;
  return out;
}

// What the watch holds back while Qt starts.
struct Held {
  QtMsgType type;
  std::string category;
  QString text;
};
std::mutex g_mutex;
std::vector<Held> g_held;
std::vector<std::string> g_platforms;
QtMessageHandler g_previous = nullptr;

// Installed as Qt's message handler, so it may be called from any thread; the lock guards the
// shared list.
void Hold(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  if (type == QtFatalMsg) {
    // Qt started none of the platforms, and would abort now.
    const std::string line =
        QtStartWatch::FatalLine(g_platforms, text.toLocal8Bit().toStdString()) + "\n";
    // write(2) sends the line straight to the descriptor with nothing buffered, and _exit then
    // ends the process before Qt can abort, skipping exit handlers and static destructors.
    [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, line.data(), line.size());
    ::_exit(2);
  }
  std::lock_guard<std::mutex> lock(g_mutex);
  // A null category is stored as an empty string so that the std::string can be built.
  g_held.push_back({type, context.category ? context.category : "", text});
}

}  // namespace

// Example: -platform "wayland:scale=2;xcb" gives wayland, then xcb. An unset or empty
// QT_QPA_PLATFORM gives xcb. A chosen but empty -platform gives no names at all.
std::vector<std::string> PlatformsToTry(const CommandLine& cl, const Environment& env) {
  std::string list = cl.platform;
  if (!cl.platform_chosen) {
    const char* v = env("QT_QPA_PLATFORM");
    list = v && *v ? v : "xcb";
  }
  std::vector<std::string> names;
  // Only the text before the first ':' is the name, and entries with an empty name are dropped, so
  // ";" yields nothing.
  for (const std::string& entry : Split(list, ';'))
    if (std::string name = Split(entry, ':')[0]; !name.empty()) names.push_back(name);
  return names;
}

DisplayCheck::DisplayCheck(const CommandLine& cl, const Environment& env) {
  const std::vector<std::string> platforms = PlatformsToTry(cl, env);
  if (platforms.empty()) return;
  // A platform list with any name other than xcb leaves problem_ empty and opens nothing.
  for (const std::string& p : platforms)
    if (p != "xcb") return;  // another platform may work where X does not
  const char* from_env = env("DISPLAY");
  // A -display that was given wins over DISPLAY, even when it is empty; an empty result is then
  // reported as a missing display.
  const std::string display = cl.display ? *cl.display : from_env ? from_env : "";
  if (display.empty()) {
    problem_ =
        "hvpanel: no X display to open: DISPLAY is not set (run hvpanel in a desktop session, or "
        "give -display)";
    return;
  }
  connection_ = ::xcb_connect(display.c_str(), nullptr);
  // On success the connection is kept open here rather than closed.
  if (::xcb_connection_has_error(connection_) == 0) return;
  Close();
  problem_ = "hvpanel: cannot open the X display \"" + display + "\" (from " +
             (cl.display ? "-display" : "DISPLAY") +
             "): is an X server running there, and may this user use it?";
}

DisplayCheck::~DisplayCheck() {
  Close();
}

void DisplayCheck::Close() {
  // A connection that failed is disconnected too: that frees it.
  if (connection_) ::xcb_disconnect(connection_);
  connection_ = nullptr;
}

// Clears anything left by an earlier watch before Hold is installed, and keeps the handler it
// replaces for the replay.
QtStartWatch::QtStartWatch(std::vector<std::string> platforms) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_platforms = std::move(platforms);
  g_held.clear();
  g_previous = qInstallMessageHandler(Hold);
}

QtStartWatch::~QtStartWatch() {
  std::vector<Held> held;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    // The handler is restored and the list taken under the same lock, so Hold cannot add a message
    // after the swap. The replay then runs with the mutex released.
    qInstallMessageHandler(g_previous);
    held.swap(g_held);
  }
  for (const Held& h : held) {
    const QMessageLogContext context(nullptr, 0, nullptr, h.category.c_str());
    if (g_previous) g_previous(h.type, context, h.text);
  }
}

// Example: {"wayland", "xcb"} with a message ending "Available platform plugins are: minimal,
// xcb." gives the base line plus " (available: minimal, xcb)".
std::string QtStartWatch::FatalLine(const std::vector<std::string>& platforms,
                                    const std::string& qt_message) {
  std::string line = "hvpanel: cannot start the window system: no platform of \"" +
                     Joined(platforms, ";") + "\" could be started";
  // Qt's own message ends with the platforms it has.
  const std::string lead = "Available platform plugins are: ";
  if (size_t at = qt_message.find(lead); at != std::string::npos) {
    std::string available = qt_message.substr(at + lead.size());
    while (!available.empty() && (available.back() == '.' || available.back() == '\n'))
      available.pop_back();
    // Trailing dots and line feeds are trimmed first. If a line feed still remains inside the
    // list, the list is left out.
    if (available.find('\n') == std::string::npos) line += " (available: " + available + ")";
  }
  return line;
}

}  // namespace hv::app
