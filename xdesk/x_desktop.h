// A private X desktop: an Xvfb server on a free display number, optionally
// openbox as its window manager, and an Xlib connection that reads window
// geometry and state and sends input through XTEST, as a person's keyboard
// and mouse would (events without the send_event flag).
#pragma once

#include <X11/Xlib.h>

#include <memory>
#include <string>
#include <vector>

#include "xdesk/child.h"

namespace hv::xdesk {

struct Rect {
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const Rect&) const = default;
};
std::string ToString(const Rect& r);

// Left, right, top and bottom widths of the frame that the window manager
// drew around a window (_NET_FRAME_EXTENTS), all 0 without one.
struct Extents {
  int left = 0, right = 0, top = 0, bottom = 0;
};

// An Xlib connection. X errors (a window gone while it is looked at) are
// counted, never fatal.
class XClient {
 public:
  explicit XClient(const std::string& display);
  ~XClient();
  XClient(const XClient&) = delete;
  XClient& operator=(const XClient&) = delete;
  bool ok() const { return dpy_ != nullptr; }
  Display* dpy() const { return dpy_; }
  Window root() const;

  // A window manager runs: the root window names a check window that names
  // itself (_NET_SUPPORTING_WM_CHECK).
  bool WindowManagerRunning();
  // The viewable top-level client windows whose _NET_WM_PID is pid: children
  // of the root, or of the window manager's frames.
  std::vector<Window> ClientWindows(pid_t pid);
  bool Viewable(Window w);
  std::string Title(Window w);
  // Whether the window carries WM_TRANSIENT_FOR (a dialog of another window).
  bool Transient(Window w);
  // The client area in root coordinates.
  Rect ClientRect(Window w);
  Extents FrameExtents(Window w);
  // The client area grown by the frame extents: the outer window.
  Rect OuterRect(Window w);
  // Reparented into a window manager's frame.
  bool Framed(Window w);
  // _NET_WM_STATE holds the atom of that name (such as _NET_WM_STATE_ABOVE).
  bool HasState(Window w, const char* state);
  // The X input focus, as XGetInputFocus reports it.
  Window Focus();
  // Whether the focus is w or a window inside it.
  bool HasFocus(Window w);

  // XTEST input. Key names are keysym names ("Escape", "F1", "Down", "v").
  void KeyDown(const char* keysym);
  void KeyUp(const char* keysym);
  // Press and release; with modifiers held ("Alt_L") around it.
  void Key(const char* keysym, const std::vector<const char*>& held = {});
  // Press and release, count times in a row, sent in one go.
  void KeyRepeat(const char* keysym, int count);
  // Digits and lower-case letters, one key each.
  void Type(const std::string& text);
  // The pointer to (x, y) in root coordinates, then a click of button 1;
  // returns once the window manager has passed the click on.
  void Click(int x, int y);
  // What a window manager sends when the operator closes the window.
  void SendDeleteWindow(Window w);
  void Flush();
  void Sync();
  int errors() const;

 private:
  Atom A(const char* name);
  long Cardinals(Window w, const char* property, long* out, int count);
  unsigned KeyCode(const char* keysym);
  Display* dpy_ = nullptr;
};

// Xvfb on a display number that no other server uses: the number is
// checked against /tmp/.X11-unix and the lock files and, should another
// server take it first, the next one is tried. The server reports that it
// is ready through -displayfd.
class XServer {
 public:
  // Server output goes to log_dir/xvfb.log. The server keeps its state when
  // its last client leaves (-noreset), unless reset_when_idle: then it resets
  // as Xvfb under xvfb-run does, refusing connections for that moment.
  explicit XServer(const std::string& log_dir, bool reset_when_idle = false);
  bool ok() const { return !display_.empty(); }
  const std::string& display() const { return display_; }
  Child& process() { return xvfb_; }

 private:
  Child xvfb_;
  std::string display_;
};

// openbox with its stock configuration, no session manager and no
// autostart; ok() once it manages newly mapped windows.
class WindowManager {
 public:
  WindowManager(const std::string& display, const std::string& log_dir);
  bool ok() const { return ok_; }
  void Stop() { openbox_.Stop(); }

 private:
  Child openbox_;
  bool ok_ = false;
};

}  // namespace hv::xdesk
