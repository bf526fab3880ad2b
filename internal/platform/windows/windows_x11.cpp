// The window facility over X11, used when a display is reachable ($DISPLAY):
// top-level windows from the window manager's client list (front first), or
// the root window's children when no window manager publishes one; owner
// process from _NET_WM_PID; minimised from WM_STATE / _NET_WM_STATE_HIDDEN;
// tool windows from _NET_WM_WINDOW_TYPE. A window that takes part in the
// window manager's ping (_NET_WM_PING) and has left a ping unanswered for 5 s
// counts as hung, as Windows reports a window that stopped reading its
// messages. Without a display the facility of windows_none.cpp applies.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>

#include "internal/logging/log.h"
#include "internal/platform/windows/windows.h"
#include "internal/platform/x11/x11.h"
#include "internal/util/clock.h"

// X11's headers define short macros (None, Bool, Status), so they come last.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>

namespace velmorant::platform {

std::shared_ptr<WindowSystem> newNoWindows();

namespace {

constexpr auto kHungAfter = std::chrono::seconds(5);

// Xlib's default error handler ends the process, and any window can vanish
// between listing it and asking about it (a game closing). Errors on our own
// connections are ignored (the call reports failure); others go to the
// handler that was there before.
std::mutex gDisplaysMu;
std::vector<Display*> gDisplays;
XErrorHandler gPrevHandler = nullptr;

int onXError(Display* d, XErrorEvent* e) {
  {
    std::lock_guard lock(gDisplaysMu);
    if (std::find(gDisplays.begin(), gDisplays.end(), d) != gDisplays.end()) return 0;
  }
  return gPrevHandler ? gPrevHandler(d, e) : 0;
}

void ownDisplay(Display* d, bool add) {
  static std::once_flag once;
  std::call_once(once, [] { gPrevHandler = XSetErrorHandler(onXError); });
  std::lock_guard lock(gDisplaysMu);
  if (add) {
    gDisplays.push_back(d);
  } else {
    gDisplays.erase(std::remove(gDisplays.begin(), gDisplays.end(), d), gDisplays.end());
  }
}

class X11Windows : public WindowSystem {
 public:
  X11Windows(Display* d, std::string name, const Clock* clock)
      : name_(std::move(name)), clock_(clock ? clock : &SystemClock()) {
    attach(d);
  }
  ~X11Windows() override { detach(); }

  std::vector<WindowInfo> TopLevel() override {
    std::lock_guard lock(mu_);
    reconnectIfLost();
    std::vector<WindowInfo> out;
    for (Window w : clientsFrontFirst()) {
      if (auto info = infoLocked(w)) out.push_back(*info);
    }
    return out;
  }

  WindowHandle FindByTitle(const std::string& title) override {
    std::lock_guard lock(mu_);
    reconnectIfLost();
    for (Window w : clientsFrontFirst())
      if (titleOf(w) == title) return w;
    return 0;
  }

  WindowHandle Foreground() override {
    std::lock_guard lock(mu_);
    reconnectIfLost();
    auto v = windowProp(root_, atom("_NET_ACTIVE_WINDOW"));
    if (!v.empty()) return v.front();
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(d_, &focus, &revert);
    return focus > 1 ? focus : 0;
  }

  // Also asks whether the window is hung (TopLevel does not: pinging every
  // window on every poll would be wasteful).
  std::optional<WindowInfo> Info(WindowHandle h) override {
    std::lock_guard lock(mu_);
    reconnectIfLost();
    auto info = infoLocked(static_cast<Window>(h));
    if (info) info->hung = hungLocked(static_cast<Window>(h));
    return info;
  }

  void Minimize(WindowHandle h) override {
    std::lock_guard lock(mu_);
    reconnectIfLost();
    XIconifyWindow(d_, static_cast<Window>(h), DefaultScreen(d_));
    XFlush(d_);
  }

  void Close(WindowHandle h) override {
    std::lock_guard lock(mu_);
    reconnectIfLost();
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = static_cast<Window>(h);
    ev.xclient.message_type = atom("WM_PROTOCOLS");
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = static_cast<long>(atom("WM_DELETE_WINDOW"));
    ev.xclient.data.l[1] = CurrentTime;
    XSendEvent(d_, static_cast<Window>(h), False, NoEventMask, &ev);
    XFlush(d_);
  }

  void Restore(WindowHandle h) override {
    std::lock_guard lock(mu_);
    reconnectIfLost();
    XMapRaised(d_, static_cast<Window>(h));
    XFlush(d_);
  }

  void SetForeground(WindowHandle h) override {
    std::lock_guard lock(mu_);
    reconnectIfLost();
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = static_cast<Window>(h);
    ev.xclient.message_type = atom("_NET_ACTIVE_WINDOW");
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = 2;  // a request from a pager-like tool
    XSendEvent(d_, root_, False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
    XRaiseWindow(d_, static_cast<Window>(h));
    XFlush(d_);
  }

  bool SetRect(WindowHandle h, Rect r, bool) override {
    std::lock_guard lock(mu_);
    reconnectIfLost();
    int w = r.Right - r.Left, hgt = r.Bottom - r.Top;
    if (w <= 0 || hgt <= 0) return false;
    XMoveResizeWindow(d_, static_cast<Window>(h), r.Left, r.Top, static_cast<unsigned>(w),
                      static_cast<unsigned>(hgt));
    XSync(d_, False);
    return true;
  }

  // The monitor that holds most of the window, else the one nearest to it;
  // the whole screen when the server lists no monitors.
  std::optional<Rect> MonitorRectNearest(WindowHandle h) override {
    std::lock_guard lock(mu_);
    reconnectIfLost();
    std::vector<Rect> monitors = monitorRects();
    XWindowAttributes a{};
    if (monitors.empty() || !XGetWindowAttributes(d_, static_cast<Window>(h), &a))
      return rootRect();
    int x = 0, y = 0;
    Window child = 0;
    XTranslateCoordinates(d_, static_cast<Window>(h), root_, 0, 0, &x, &y, &child);
    return NearestMonitor({x, y, x + a.width, y + a.height}, monitors);
  }

  Rect VirtualScreen() override {
    std::lock_guard lock(mu_);
    reconnectIfLost();
    return rootRect();
  }

 private:
  Atom atom(const char* name) { return XInternAtom(d_, name, False); }

  bool answersPing(Window w) {
    Atom* protos = nullptr;
    int n = 0;
    bool yes = false;
    if (XGetWMProtocols(d_, w, &protos, &n) && protos) {
      yes = std::find(protos, protos + n, atom("_NET_WM_PING")) != protos + n;
      XFree(protos);
    }
    return yes;
  }

  // Reads the answers that arrived. The round trip first makes sure every
  // answer the server already has is in our queue.
  void drainPongs() {
    XSync(d_, False);
    const Atom protocols = atom("WM_PROTOCOLS"), ping = atom("_NET_WM_PING");
    while (XPending(d_) > 0) {
      XEvent ev;
      XNextEvent(d_, &ev);
      if (ev.type == ClientMessage && ev.xclient.message_type == protocols &&
          static_cast<Atom>(ev.xclient.data.l[0]) == ping) {
        pingSent_.erase(static_cast<Window>(ev.xclient.data.l[2]));
      }
    }
  }

  // Hung: a ping to the window has been unanswered for kHungAfter. A window
  // without an outstanding ping gets one now.
  bool hungLocked(Window w) {
    if (!answersPing(w)) return false;
    drainPongs();
    auto now = clock_->Steady();
    auto it = pingSent_.find(w);
    if (it != pingSent_.end()) return now - it->second >= kHungAfter;
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = w;
    ev.xclient.message_type = atom("WM_PROTOCOLS");
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = static_cast<long>(atom("_NET_WM_PING"));
    ev.xclient.data.l[1] = CurrentTime;
    ev.xclient.data.l[2] = static_cast<long>(w);
    XSendEvent(d_, w, False, NoEventMask, &ev);
    XFlush(d_);
    pingSent_[w] = now;
    // Forget windows that are gone, so the table stays small.
    for (auto p = pingSent_.begin(); p != pingSent_.end();) {
      XWindowAttributes a{};
      p = XGetWindowAttributes(d_, p->first, &a) ? std::next(p) : pingSent_.erase(p);
    }
    return false;
  }

  // The active monitors as the server's RandR extension lists them.
  std::vector<Rect> monitorRects() {
    int event = 0, error = 0, n = 0;
    std::vector<Rect> out;
    if (!XRRQueryExtension(d_, &event, &error)) return out;
    XRRMonitorInfo* m = XRRGetMonitors(d_, root_, True, &n);
    for (int i = 0; m && i < n; ++i)
      out.push_back({m[i].x, m[i].y, m[i].x + m[i].width, m[i].y + m[i].height});
    if (m) XRRFreeMonitors(m);
    return out;
  }

  Rect rootRect() {
    XWindowAttributes a{};
    if (!XGetWindowAttributes(d_, root_, &a)) return {};
    return {0, 0, a.width, a.height};
  }

  std::vector<unsigned long> cardinalProp(Window w, Atom prop, Atom type) {
    Atom actual = 0;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    std::vector<unsigned long> out;
    if (XGetWindowProperty(d_, w, prop, 0, 4096, False, type, &actual, &format, &n, &after,
                           &data) == Success &&
        data && format == 32) {
      auto* v = reinterpret_cast<unsigned long*>(data);
      out.assign(v, v + n);
    }
    if (data) XFree(data);
    return out;
  }
  std::vector<unsigned long> windowProp(Window w, Atom prop) {
    return cardinalProp(w, prop, XA_WINDOW);
  }

  // Top-level windows, front first.
  std::vector<Window> clientsFrontFirst() {
    auto stacking = windowProp(root_, atom("_NET_CLIENT_LIST_STACKING"));
    std::vector<Window> out;
    if (!stacking.empty()) {
      out.assign(stacking.rbegin(), stacking.rend());
      return out;
    }
    Window rootRet = 0, parent = 0;
    Window* kids = nullptr;
    unsigned int n = 0;
    if (XQueryTree(d_, root_, &rootRet, &parent, &kids, &n) && kids) {
      out.assign(kids, kids + n);  // bottom to top
      XFree(kids);
      std::reverse(out.begin(), out.end());
    }
    return out;
  }

  std::string titleOf(Window w) {
    Atom actual = 0;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    std::string title;
    if (XGetWindowProperty(d_, w, atom("_NET_WM_NAME"), 0, 1024, False, atom("UTF8_STRING"),
                           &actual, &format, &n, &after, &data) == Success &&
        data && format == 8) {
      title.assign(reinterpret_cast<char*>(data), n);
    }
    if (data) XFree(data);
    if (title.empty()) {
      char* name = nullptr;
      if (XFetchName(d_, w, &name) && name) {
        title = name;
        XFree(name);
      }
    }
    return title;
  }

  std::optional<WindowInfo> infoLocked(Window w) {
    XWindowAttributes a{};
    if (!w || !XGetWindowAttributes(d_, w, &a) || a.c_class == InputOnly) return std::nullopt;
    WindowInfo i;
    i.hwnd = w;
    auto pid = cardinalProp(w, atom("_NET_WM_PID"), XA_CARDINAL);
    i.pid = pid.empty() ? 0 : static_cast<uint32_t>(pid.front());
    auto wmState = cardinalProp(w, atom("WM_STATE"), atom("WM_STATE"));
    bool iconic = !wmState.empty() && wmState.front() == IconicState;
    for (unsigned long s : cardinalProp(w, atom("_NET_WM_STATE"), XA_ATOM))
      if (s == atom("_NET_WM_STATE_HIDDEN")) iconic = true;
    i.minimized = iconic;
    i.visible = a.map_state == IsViewable || iconic;
    Window owner = 0;
    i.hasOwner = XGetTransientForHint(d_, w, &owner) && owner != 0;
    for (unsigned long t : cardinalProp(w, atom("_NET_WM_WINDOW_TYPE"), XA_ATOM)) {
      if (t == atom("_NET_WM_WINDOW_TYPE_UTILITY") || t == atom("_NET_WM_WINDOW_TYPE_TOOLBAR") ||
          t == atom("_NET_WM_WINDOW_TYPE_DOCK"))
        i.exStyle |= 0x80;
    }
    int x = 0, y = 0;
    Window child = 0;
    XTranslateCoordinates(d_, w, root_, 0, 0, &x, &y, &child);
    i.rect = {x, y, x + a.width, y + a.height};
    i.title = titleOf(w);
    return i;
  }

  void attach(Display* d) {
    d_ = d;
    root_ = DefaultRootWindow(d);
    ownDisplay(d_, true);
    // Answers to our pings arrive as client messages on the root window.
    XSelectInput(d_, root_, SubstructureNotifyMask);
  }
  void detach() {
    ownDisplay(d_, false);
    x11::Close(d_);
  }

  // A server that went away leaves the connection dead (every request on it
  // fails at once, so the calls answer nothing): a new connection replaces
  // it as soon as one opens.
  void reconnectIfLost() {
    if (!x11::Lost(d_)) return;
    auto d = x11::Open(name_);
    if (!d) return;
    logging::Info("X11 display connected again", {{"display", name_}});
    detach();
    pingSent_.clear();
    attach(*d);
  }

  std::mutex mu_;
  const std::string name_;
  Display* d_ = nullptr;
  Window root_ = 0;
  const Clock* clock_;
  std::map<Window, Clock::SteadyTime> pingSent_;  // outstanding pings
};

}  // namespace

Result<std::shared_ptr<WindowSystem>> OpenX11Windows(const std::string& display,
                                                     const Clock* clock) {
  auto d = x11::Open(display);
  if (!d) return Fail(d.error());
  return std::shared_ptr<WindowSystem>(std::make_shared<X11Windows>(*d, display, clock));
}

std::shared_ptr<WindowSystem> newSystemWindows() {
  const char* display = std::getenv("DISPLAY");
  // Without a reachable display there are no windows to manage: the
  // facility that finds none stands in.
  if (auto w = OpenX11Windows(display ? display : "", nullptr)) return std::move(*w);
  return newNoWindows();
}

}  // namespace velmorant::platform
