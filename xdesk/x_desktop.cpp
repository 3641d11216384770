/*
 * Runs and drives a private X desktop. XServer starts Xvfb on a display number whose socket and
 * lock file are both absent, and accepts it only once the server writes that number back through a
 * pipe. WindowManager starts openbox on that display and waits until it frames a newly mapped
 * probe window. XClient is the Xlib connection: it reads window properties through Cardinals,
 * walks the window tree with XQueryTree and sends XTEST input. Every XClient installs the same
 * process-wide error handler, so X errors from all connections add to one shared counter.
 */
#include "xdesk/x_desktop.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>

namespace hv::xdesk {
namespace {

// Shared by every connection in the process, so errors() reports the total since start, not the
// errors of one client.
std::atomic<int> g_x_errors{0};

// Returning instead of exiting lets a request on a vanished window fail quietly; callers see the
// failed status or their zeroed defaults.
int CountError(Display*, XErrorEvent*) {
  ++g_x_errors;
  return 0;
}

}  // namespace

// X geometry notation: width 640, height 480, x 10, y 20 gives "640x480+10+20".
std::string ToString(const Rect& r) {
  return std::to_string(r.width) + "x" + std::to_string(r.height) + "+" + std::to_string(r.x) +
         "+" + std::to_string(r.y);
}

XClient::XClient(const std::string& display) {
  XSetErrorHandler(CountError);
  // Stays null when the display cannot be opened; ok() reports that, and the other methods expect
  // a live connection.
  dpy_ = XOpenDisplay(display.c_str());
}

XClient::~XClient() {
  if (dpy_) XCloseDisplay(dpy_);
}

Window XClient::root() const {
  return DefaultRootWindow(dpy_);
}

int XClient::errors() const {
  return g_x_errors.load();
}

// With only_if_exists False, a missing name is created rather than returned as None.
Atom XClient::A(const char* name) {
  return XInternAtom(dpy_, name, False);
}

// Reads up to count 32-bit items of a property (CARDINAL, WINDOW or ATOM)
// into out; returns how many there were.
long XClient::Cardinals(Window w, const char* property, long* out, int count) {
  Atom type;
  int format;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  // The length is counted in 32-bit units, so this asks for count items of any property type.
  if (XGetWindowProperty(dpy_, w, A(property), 0, count, False, AnyPropertyType, &type, &format, &n,
                         &after, &data) != Success)
    return 0;
  long got = 0;
  // With format 32, Xlib hands the items back as C longs, hence the long view; a format 8 or 16
  // property yields 0 items.
  if (data && format == 32) {
    const long* items = reinterpret_cast<const long*>(data);
    for (; got < static_cast<long>(n) && got < count; ++got) out[got] = items[got];
  }
  if (data) XFree(data);
  return got;
}

bool XClient::WindowManagerRunning() {
  long check = 0, self = 0;
  // A stale property left by a window manager that exited names a destroyed window, whose read
  // fails, so this returns false.
  if (Cardinals(root(), "_NET_SUPPORTING_WM_CHECK", &check, 1) != 1) return false;
  return Cardinals(static_cast<Window>(check), "_NET_SUPPORTING_WM_CHECK", &self, 1) == 1 &&
         self == check;
}

bool XClient::Viewable(Window w) {
  XWindowAttributes a;
  return XGetWindowAttributes(dpy_, w, &a) && a.map_state == IsViewable;
}

std::vector<Window> XClient::ClientWindows(pid_t pid) {
  std::vector<Window> out;
  auto consider = [&](Window w) {
    long p = 0;
    // The pid must match, and the window must be mapped and viewable.
    if (Cardinals(w, "_NET_WM_PID", &p, 1) == 1 && p == pid && Viewable(w)) out.push_back(w);
  };
  Window r, parent, *top = nullptr, *inner = nullptr;
  unsigned n = 0, m = 0;
  // Searches two levels: children of the root (unframed clients and frames) and their direct
  // children (clients reparented into a frame).
  if (!XQueryTree(dpy_, root(), &r, &parent, &top, &n)) return out;
  for (unsigned i = 0; i < n; ++i) {
    consider(top[i]);
    if (XQueryTree(dpy_, top[i], &r, &parent, &inner, &m)) {
      for (unsigned j = 0; j < m; ++j) consider(inner[j]);
      if (inner) XFree(inner);
      // Reset so that a later failed query never leads to freeing the same list twice.
      inner = nullptr;
    }
  }
  if (top) XFree(top);
  return out;
}

std::string XClient::Title(Window w) {
  XTextProperty p{};
  std::string title;
  // WM_NAME bytes are copied unconverted, whatever their encoding.
  if (XGetWMName(dpy_, w, &p) && p.value) title = reinterpret_cast<const char*>(p.value);
  if (p.value) XFree(p.value);
  return title;
}

bool XClient::Transient(Window w) {
  Window owner = 0;
  // Any nonzero status means the hint is present, whichever window it names.
  return XGetTransientForHint(dpy_, w, &owner) != 0;
}

Rect XClient::ClientRect(Window w) {
  XWindowAttributes a;
  if (!XGetWindowAttributes(dpy_, w, &a)) return {};
  int x = 0, y = 0;
  Window child;
  // Translating the origin to root coordinates gives the absolute position even inside a frame; on
  // failure x and y stay 0.
  XTranslateCoordinates(dpy_, w, root(), 0, 0, &x, &y, &child);
  return {x, y, a.width, a.height};
}

Extents XClient::FrameExtents(Window w) {
  long e[4] = {0, 0, 0, 0};
  // EWMH order is left, right, top, bottom; fewer than four items yields all zeros.
  if (Cardinals(w, "_NET_FRAME_EXTENTS", e, 4) != 4) return {};
  return {static_cast<int>(e[0]), static_cast<int>(e[1]), static_cast<int>(e[2]),
          static_cast<int>(e[3])};
}

Rect XClient::OuterRect(Window w) {
  const Rect c = ClientRect(w);
  const Extents e = FrameExtents(w);
  // Client at (100,50) 640x480 with extents 1,1,20,1 gives (99,30) 642x501.
  return {c.x - e.left, c.y - e.top, c.width + e.left + e.right, c.height + e.top + e.bottom};
}

bool XClient::Framed(Window w) {
  Window r = 0, parent = 0, *children = nullptr;
  unsigned n = 0;
  if (!XQueryTree(dpy_, w, &r, &parent, &children, &n)) return false;
  if (children) XFree(children);
  // A parent that is the root, or no parent at all, means the window is not framed.
  return parent != 0 && parent != r;
}

bool XClient::HasState(Window w, const char* state) {
  // Only the first 32 state atoms are examined.
  long atoms[32];
  const long n = Cardinals(w, "_NET_WM_STATE", atoms, 32);
  const Atom wanted = A(state);
  for (long i = 0; i < n; ++i)
    if (static_cast<Atom>(atoms[i]) == wanted) return true;
  return false;
}

Window XClient::Focus() {
  Window focus = 0;
  int revert = 0;
  XGetInputFocus(dpy_, &focus, &revert);
  return focus;
}

bool XClient::HasFocus(Window w) {
  Window at = Focus();
  // Climbs from the focus window through its parents; None, PointerRoot and the root end the walk.
  while (at != 0 && at != PointerRoot && at != root()) {
    if (at == w) return true;
    Window r = 0, parent = 0, *children = nullptr;
    unsigned n = 0;
    if (!XQueryTree(dpy_, at, &r, &parent, &children, &n)) return false;
    if (children) XFree(children);
    at = parent;
  }
  return false;
}

unsigned XClient::KeyCode(const char* keysym) {
  // A name with no keysym, or a keysym without a keycode, gives keycode 0.
  return XKeysymToKeycode(dpy_, XStringToKeysym(keysym));
}

void XClient::KeyDown(const char* keysym) {
  XTestFakeKeyEvent(dpy_, KeyCode(keysym), True, CurrentTime);
}

void XClient::KeyUp(const char* keysym) {
  XTestFakeKeyEvent(dpy_, KeyCode(keysym), False, CurrentTime);
}

void XClient::Key(const char* keysym, const std::vector<const char*>& held) {
  // Modifiers are pressed in order and released in reverse, as a person would.
  for (const char* h : held) KeyDown(h);
  KeyDown(keysym);
  KeyUp(keysym);
  for (auto it = held.rbegin(); it != held.rend(); ++it) KeyUp(*it);
  Flush();
}

void XClient::KeyRepeat(const char* keysym, int count) {
  for (int i = 0; i < count; ++i) {
    KeyDown(keysym);
    KeyUp(keysym);
  }
  Flush();
}

void XClient::Type(const std::string& text) {
  for (char c : text) {
    // Each character serves as its own keysym name, which holds for digits and lower-case letters.
    const char name[2] = {c, 0};
    KeyDown(name);
    KeyUp(name);
  }
  Flush();
}

void XClient::Click(int x, int y) {
  // Screen -1 means the pointer's current screen.
  XTestFakeMotionEvent(dpy_, -1, x, y, CurrentTime);
  XTestFakeButtonEvent(dpy_, 1, True, CurrentTime);
  XTestFakeButtonEvent(dpy_, 1, False, CurrentTime);
  Flush();
  // A window manager that focuses on click holds the press in a grab of its
  // own and only then passes it on to the window; keys sent meanwhile would
  // reach the control that had the focus before the click. Wait until the
  // pointer is free again (our own grab succeeds) before anything else.
  WaitUntil(
      [&] {
        // An empty event mask, no confine window and no cursor: this grab only probes whether the
        // pointer is free.
        const int r = XGrabPointer(dpy_, root(), False, 0, GrabModeAsync, GrabModeAsync, None, None,
                                   CurrentTime);
        if (r == GrabSuccess) XUngrabPointer(dpy_, CurrentTime);
        // Ensures the ungrab reaches the server before the next attempt or any following input.
        XSync(dpy_, False);
        return r == GrabSuccess;
      },
      milliseconds(2000), milliseconds(1));
}

void XClient::SendDeleteWindow(Window w) {
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = w;
  ev.xclient.message_type = A("WM_PROTOCOLS");
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = static_cast<long>(A("WM_DELETE_WINDOW"));
  ev.xclient.data.l[1] = CurrentTime;
  // With propagate False and an empty mask, the event goes to the client that created w.
  XSendEvent(dpy_, w, False, NoEventMask, &ev);
  Flush();
}

void XClient::Flush() {
  XFlush(dpy_);
}

void XClient::Sync() {
  // Unlike Flush, waits until the server has processed every request sent so far.
  XSync(dpy_, False);
}

XServer::XServer(const std::string& log_dir, bool reset_when_idle) {
  const std::string log = log_dir + "/xvfb.log";
  // Start somewhere in a wide range, so that test programs running side by
  // side rarely try the same numbers.
  int n = 100 + static_cast<int>((::getpid() * 37 + NowUs() / 1000) % 800);
  // A taken number or a failed start moves on to n+1; after 20 tries display_ stays empty and ok()
  // is false.
  for (int tries = 0; tries < 20; ++tries, ++n) {
    struct stat st;
    const std::string num = std::to_string(n);
    if (::stat(("/tmp/.X11-unix/X" + num).c_str(), &st) == 0 ||
        ::stat(("/tmp/.X" + num + "-lock").c_str(), &st) == 0)
      continue;
    int fds[2];
    // Without a pipe the server cannot report readiness, so the constructor gives up.
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    std::vector<std::string> argv = {"Xvfb",      ":" + num, "-screen",    "0", "1280x1024x24",
                                     "-nolisten", "tcp",     "-displayfd", "3"};
    if (!reset_when_idle) argv.push_back("-noreset");
    Child xvfb(argv, InheritedEnvironment(), log, fds[1]);
    ::close(fds[1]);
    // Xvfb writes the display number once it accepts clients, or exits
    // (end of file) when the number was taken after all.
    std::string got;
    // Closing our write end first means read sees end of file once Xvfb exits.
    pollfd p{fds[0], POLLIN, 0};
    const int64_t deadline = NowUs() + 10'000'000;
    while (got.find('\n') == std::string::npos && NowUs() < deadline) {
      // Short polls let the ten-second deadline be checked between reads.
      if (::poll(&p, 1, 100) <= 0) continue;
      char buf[16];
      const ssize_t r = ::read(fds[0], buf, sizeof buf);
      if (r <= 0) break;
      got.append(buf, static_cast<size_t>(r));
    }
    ::close(fds[0]);
    // Requires exactly the number plus a newline and a still-running server.
    if (got == num + "\n" && xvfb.Running()) {
      // Kept only on success; otherwise the local Child goes out of scope at the end of this try.
      xvfb_ = std::move(xvfb);
      display_ = ":" + num;
      return;
    }
  }
}

WindowManager::WindowManager(const std::string& display, const std::string& log_dir) {
  std::filesystem::create_directories(log_dir + "/openbox-home");
  std::vector<std::string> env = InheritedEnvironment();
  env.push_back("DISPLAY=" + display);
  // Its own configuration and cache folders: the stock rc.xml from
  // /etc/xdg, nothing from the person running the tests.
  for (const char* v : {"XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME"})
    env.push_back(std::string(v) + "=" + log_dir + "/openbox-home");
  openbox_ = Child({"openbox", "--sm-disable"}, env, log_dir + "/openbox.log");
  XClient x(display);
  // Waits for the check window or for openbox to exit, then requires that openbox is still
  // running.
  ok_ = x.ok() &&
        WaitUntil([&] { return x.WindowManagerRunning() || !openbox_.Running(); },
                  milliseconds(10000)) &&
        openbox_.Running();
  if (!ok_) return;
  // openbox names its check window before it handles map requests, and a
  // window mapped in between is never shown. Wait until a fresh probe
  // window's first map is framed.
  ok_ = WaitUntil(
      [&] {
        const Window probe = XCreateSimpleWindow(x.dpy(), x.root(), 0, 0, 1, 1, 0, 0, 0);
        XMapWindow(x.dpy(), probe);
        x.Sync();
        // A probe mapped during the gap is never framed, so after 200 ms the outer wait retries
        // with a fresh window.
        const bool framed = WaitUntil([&] { return x.Framed(probe); }, milliseconds(200));
        XDestroyWindow(x.dpy(), probe);
        x.Sync();
        return framed;
      },
      milliseconds(10000), milliseconds(0));
}

}  // namespace hv::xdesk
