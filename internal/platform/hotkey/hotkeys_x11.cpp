// Global hotkeys as passive key grabs on the X11 root window.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "internal/platform/hotkey/hotkeys.h"
#include "internal/platform/x11/x11.h"

// X11's headers define short macros (None, Bool, Status), so they come last.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#undef Status  // Xlib's int; this file means velmorant::Status

namespace velmorant::platform {
namespace {

// Xlib reports a refused grab through the process-wide error handler. Errors
// on our connections are recorded for the call that waits for them; others
// go to the handler that was there before.
std::mutex gErrMu;
std::map<Display*, int> gLastError;  // error code per connection, 0 = none
XErrorHandler gPrevHandler = nullptr;

int onXError(Display* d, XErrorEvent* e) {
  {
    std::lock_guard lock(gErrMu);
    if (auto it = gLastError.find(d); it != gLastError.end()) {
      if (it->second == 0) it->second = e->error_code;
      return 0;
    }
  }
  return gPrevHandler ? gPrevHandler(d, e) : 0;
}

void watchErrors(Display* d, bool add) {
  static std::once_flag once;
  std::call_once(once, [] { gPrevHandler = XSetErrorHandler(onXError); });
  std::lock_guard lock(gErrMu);
  if (add)
    gLastError[d] = 0;
  else
    gLastError.erase(d);
}

// The first error on `d` since the last call (0 = none), cleared.
int takeError(Display* d) {
  std::lock_guard lock(gErrMu);
  return std::exchange(gLastError[d], 0);
}

class noHotkeys : public HotkeyBackend {
 public:
  Status Register(int, uint32_t, uint32_t) override { return Fail(Error("no X11 display")); }
  void Unregister(int) override {}
  int Next() override { return 0; }
  void PostQuit() override {}
};

class x11Hotkeys : public HotkeyBackend {
 public:
  x11Hotkeys(Display* d, int quitRead, int quitWrite)
      : d_(d), root_(DefaultRootWindow(d)), quitRead_(quitRead), quitWrite_(quitWrite) {
    watchErrors(d_, true);
    // Held keys then repeat as presses without releases in between, so a
    // press can be told from a repeat.
    XkbSetDetectableAutoRepeat(d_, True, nullptr);
    numLock_ = maskOf(XK_Num_Lock);
  }
  ~x11Hotkeys() override {
    for (const auto& [id, g] : grabs_) ungrab(g);
    x11::Close(d_);
    watchErrors(d_, false);
    close(quitRead_);
    close(quitWrite_);
  }

  Status Register(int id, uint32_t mods, uint32_t vk) override {
    KeySym sym = vk == kVKTab         ? XK_Tab
                 : vk == kVKBackQuote ? XK_grave
                 : vk == kVKF12       ? XK_F12
                                      : NoSymbol;
    if (sym == NoSymbol) return Fail(Errorf("virtual key {:#x} is not known", vk));
    const KeyCode code = XKeysymToKeycode(d_, sym);
    if (code == 0) return Fail(Errorf("no key for virtual key {:#x}", vk));
    grab g{code, xMods(mods), (mods & kModNoRepeat) != 0};
    takeError(d_);
    for (unsigned extra : lockVariants())
      XGrabKey(d_, code, g.mods | extra, root_, False, GrabModeAsync, GrabModeAsync);
    XSync(d_, False);
    if (int err = takeError(d_); err != 0) {
      ungrab(g);
      char text[256] = {0};
      XGetErrorText(d_, err, text, sizeof text);
      return Fail(Error(text));
    }
    grabs_[id] = g;
    return Ok();
  }

  void Unregister(int id) override {
    auto it = grabs_.find(id);
    if (it == grabs_.end()) return;
    ungrab(it->second);
    grabs_.erase(it);
  }

  int Next() override {
    for (;;) {
      while (XPending(d_) > 0) {
        XEvent ev;
        XNextEvent(d_, &ev);
        if (int id = handle(ev); id != 0) return id;
      }
      if (x11::Lost(d_)) return -1;  // the server went away
      pollfd fds[2] = {{ConnectionNumber(d_), POLLIN, 0}, {quitRead_, POLLIN, 0}};
      if (poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return -1;
      }
      if (fds[1].revents != 0) return 0;
      if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) return -1;
    }
  }

  void PostQuit() override {
    const char c = 'q';
    (void)!write(quitWrite_, &c, 1);
  }

 private:
  struct grab {
    KeyCode code = 0;
    unsigned mods = 0;
    bool noRepeat = false;
    bool down = false;
  };

  static unsigned xMods(uint32_t mods) {
    unsigned m = 0;
    if (mods & kModAlt) m |= Mod1Mask;
    if (mods & kModControl) m |= ControlMask;
    if (mods & kModShift) m |= ShiftMask;
    if (mods & kModWin) m |= Mod4Mask;
    return m;
  }

  // The modifier bit of a lock key (0 when no modifier carries it).
  unsigned maskOf(KeySym sym) const {
    const KeyCode code = XKeysymToKeycode(d_, sym);
    if (code == 0) return 0;
    unsigned mask = 0;
    if (XModifierKeymap* map = XGetModifierMapping(d_)) {
      for (int mod = 0; mod < 8; ++mod)
        for (int k = 0; k < map->max_keypermod; ++k)
          if (map->modifiermap[mod * map->max_keypermod + k] == code) mask = 1u << mod;
      XFreeModifiermap(map);
    }
    return mask;
  }

  // The lock-key states a grab is also made in: none, Caps Lock, Num Lock, both.
  std::vector<unsigned> lockVariants() const {
    std::vector<unsigned> v{0, LockMask};
    if (numLock_ != 0 && numLock_ != LockMask) {
      v.push_back(numLock_);
      v.push_back(numLock_ | LockMask);
    }
    return v;
  }

  void ungrab(const grab& g) {
    for (unsigned extra : lockVariants()) XUngrabKey(d_, g.code, g.mods | extra, root_);
    XSync(d_, False);
    takeError(d_);
  }

  // The id of the grab a key event presses, or 0.
  int handle(const XEvent& ev) {
    if (ev.type != KeyPress && ev.type != KeyRelease) return 0;
    const unsigned relevant = ShiftMask | ControlMask | Mod1Mask | Mod4Mask;
    for (auto& [id, g] : grabs_) {
      if (ev.xkey.keycode != g.code) continue;
      if (ev.type == KeyRelease) {
        g.down = false;
        continue;
      }
      if ((ev.xkey.state & relevant) != g.mods) continue;
      const bool repeat = g.down;
      g.down = true;
      if (repeat && g.noRepeat) continue;
      return id;
    }
    return 0;
  }

  Display* d_;
  Window root_;
  int quitRead_, quitWrite_;
  unsigned numLock_ = 0;
  std::map<int, grab> grabs_;
};

}  // namespace

std::unique_ptr<HotkeyBackend> NewX11Hotkeys(const std::string& display) {
  auto opened = x11::Open(display);
  if (!opened) return std::make_unique<noHotkeys>();
  Display* d = *opened;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
    x11::Close(d);
    return std::make_unique<noHotkeys>();
  }
  return std::make_unique<x11Hotkeys>(d, fds[0], fds[1]);
}

std::unique_ptr<HotkeyBackend> SystemHotkeys() {
  const char* display = std::getenv("DISPLAY");
  return NewX11Hotkeys(display ? display : "");
}

}  // namespace velmorant::platform
