// The window facility over X11, used when a display is reachable ($DISPLAY):
// top-level windows from the window manager's client list (front first), or
// the root window's children when no window manager publishes one; owner
// process from _NET_WM_PID; minimised from WM_STATE / _NET_WM_STATE_HIDDEN;
// tool windows from _NET_WM_WINDOW_TYPE. Without a display the facility of
// windows_none.cpp applies.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>

#include "internal/platform/windows/windows.h"

namespace velmorant::platform {

std::shared_ptr<WindowSystem> newNoWindows();

namespace {

class X11Windows : public WindowSystem {
 public:
  explicit X11Windows(Display* d) : d_(d), root_(DefaultRootWindow(d)) {}
  ~X11Windows() override { XCloseDisplay(d_); }

  std::vector<WindowInfo> TopLevel() override {
    std::lock_guard lock(mu_);
    std::vector<WindowInfo> out;
    for (Window w : clientsFrontFirst()) {
      if (auto info = infoLocked(w)) out.push_back(*info);
    }
    return out;
  }

  WindowHandle FindByTitle(const std::string& title) override {
    std::lock_guard lock(mu_);
    for (Window w : clientsFrontFirst())
      if (titleOf(w) == title) return w;
    return 0;
  }

  WindowHandle Foreground() override {
    std::lock_guard lock(mu_);
    auto v = windowProp(root_, atom("_NET_ACTIVE_WINDOW"));
    if (!v.empty()) return v.front();
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(d_, &focus, &revert);
    return focus > 1 ? focus : 0;
  }

  std::optional<WindowInfo> Info(WindowHandle h) override {
    std::lock_guard lock(mu_);
    return infoLocked(static_cast<Window>(h));
  }

  void Minimize(WindowHandle h) override {
    std::lock_guard lock(mu_);
    XIconifyWindow(d_, static_cast<Window>(h), DefaultScreen(d_));
    XFlush(d_);
  }

  void Close(WindowHandle h) override {
    std::lock_guard lock(mu_);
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
    XMapRaised(d_, static_cast<Window>(h));
    XFlush(d_);
  }

  void SetForeground(WindowHandle h) override {
    std::lock_guard lock(mu_);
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
    int w = r.Right - r.Left, hgt = r.Bottom - r.Top;
    if (w <= 0 || hgt <= 0) return false;
    XMoveResizeWindow(d_, static_cast<Window>(h), r.Left, r.Top, static_cast<unsigned>(w),
                      static_cast<unsigned>(hgt));
    XSync(d_, False);
    return true;
  }

  std::optional<Rect> MonitorRectNearest(WindowHandle) override {
    std::lock_guard lock(mu_);
    return rootRect();
  }

  Rect VirtualScreen() override {
    std::lock_guard lock(mu_);
    return rootRect();
  }

 private:
  Atom atom(const char* name) { return XInternAtom(d_, name, False); }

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

  std::mutex mu_;
  Display* d_;
  Window root_;
};

}  // namespace

std::shared_ptr<WindowSystem> newSystemWindows() {
  const char* display = std::getenv("DISPLAY");
  if (display && *display) {
    if (Display* d = XOpenDisplay(display)) return std::make_shared<X11Windows>(d);
  }
  return newNoWindows();
}

}  // namespace velmorant::platform
