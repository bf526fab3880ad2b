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
#include <stop_token>
#include <utility>
#include <vector>

#include "internal/logging/log.h"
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

// The connection to one display, made again when its server goes away: the
// grabs are remembered by virtual key and made again on the new server.
class x11Hotkeys : public HotkeyBackend {
 public:
  x11Hotkeys(std::string name, Display* d, int quitRead, int quitWrite, const Clock& clock)
      : name_(std::move(name)), quitRead_(quitRead), quitWrite_(quitWrite), clock_(clock) {
    attach(d);
  }
  ~x11Hotkeys() override {
    if (d_ != nullptr && !x11::Lost(d_))
      for (const auto& [id, g] : grabs_) ungrab(g);
    detach();
    close(quitRead_);
    close(quitWrite_);
  }

  Status Register(int id, uint32_t mods, uint32_t vk) override {
    if (keySymOf(vk) == NoSymbol) return Fail(Errorf("virtual key {:#x} is not known", vk));
    if (d_ == nullptr || x11::Lost(d_)) return Fail(Error("no X11 display"));
    grab g{vk, 0, xMods(mods), (mods & kModNoRepeat) != 0};
    if (!resolve(g)) return Fail(Errorf("no key for virtual key {:#x}", vk));
    if (int err = take(g); err != 0) {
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
    if (d_ != nullptr && !x11::Lost(d_)) ungrab(it->second);
    grabs_.erase(it);
  }

  int Next() override {
    for (;;) {
      if (d_ == nullptr) {
        if (!reconnect()) return 0;  // PostQuit
        continue;
      }
      while (XPending(d_) > 0) {
        XEvent ev;
        XNextEvent(d_, &ev);
        if (int id = handle(ev); id != 0) return id;
      }
      if (x11::Lost(d_)) {  // the server went away
        drop();
        continue;
      }
      pollfd fds[2] = {{ConnectionNumber(d_), POLLIN, 0}, {quitRead_, POLLIN, 0}};
      if (poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return -1;
      }
      if (fds[1].revents != 0) return 0;
      // A hang-up is read as a loss by the next XPending (the connection is
      // closed only once Xlib knows it is dead); an unusable descriptor is
      // dropped here.
      if (fds[0].revents & POLLNVAL) drop();
    }
  }

  void PostQuit() override {
    quit_.request_stop();
    const char c = 'q';
    (void)!write(quitWrite_, &c, 1);
  }

 private:
  struct grab {
    uint32_t vk = 0;
    KeyCode code = 0;  // on the current connection
    unsigned mods = 0;
    bool noRepeat = false;
    bool down = false;
  };

  static KeySym keySymOf(uint32_t vk) {
    return vk == kVKTab ? XK_Tab : vk == kVKBackQuote ? XK_grave : vk == kVKF12 ? XK_F12 : NoSymbol;
  }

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

  void attach(Display* d) {
    d_ = d;
    root_ = DefaultRootWindow(d);
    watchErrors(d_, true);
    // Held keys then repeat as presses without releases in between, so a
    // press can be told from a repeat.
    XkbSetDetectableAutoRepeat(d_, True, nullptr);
    numLock_ = maskOf(XK_Num_Lock);
  }

  void detach() {
    if (d_ == nullptr) return;
    x11::Close(d_);
    watchErrors(d_, false);
    d_ = nullptr;
  }

  // The connection's server went away: it is closed, and Next connects again.
  void drop() {
    logging::Warn("X11 display lost", {{"display", name_}});
    detach();
  }

  // Waits kReconnectInterval and connects again, until a connection is made
  // (then every remembered combination is grabbed anew) or PostQuit is
  // called (false).
  bool reconnect() {
    for (;;) {
      if (!clock_.SleepFor(quit_.get_token(), kReconnectInterval)) return false;
      auto opened = x11::Open(name_);
      if (!opened) continue;  // not back yet
      attach(*opened);
      // A combination that another client took meanwhile stays without its
      // grab; the others work as before.
      for (auto& [id, g] : grabs_)
        if (resolve(g)) (void)take(g);
      logging::Info("X11 display connected again", {{"display", name_}});
      return true;
    }
  }

  // Looks up the key code of `g` on the current connection (false: none).
  bool resolve(grab& g) {
    g.code = XKeysymToKeycode(d_, keySymOf(g.vk));
    g.down = false;
    return g.code != 0;
  }

  // Grabs `g` in every lock-key state; the X error code when it was refused
  // (then nothing of it stays grabbed), else 0.
  int take(const grab& g) {
    takeError(d_);
    for (unsigned extra : lockVariants())
      XGrabKey(d_, g.code, g.mods | extra, root_, False, GrabModeAsync, GrabModeAsync);
    XSync(d_, False);
    const int err = takeError(d_);
    if (err != 0) ungrab(g);
    return err;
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

  std::string name_;
  Display* d_ = nullptr;  // none while the server is gone
  Window root_ = 0;
  int quitRead_, quitWrite_;
  std::stop_source quit_;
  const Clock& clock_;
  unsigned numLock_ = 0;
  std::map<int, grab> grabs_;
};

}  // namespace

std::unique_ptr<HotkeyBackend> NewX11Hotkeys(const std::string& display, const Clock& clock) {
  auto opened = x11::Open(display);
  if (!opened) return std::make_unique<noHotkeys>();
  Display* d = *opened;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
    x11::Close(d);
    return std::make_unique<noHotkeys>();
  }
  return std::make_unique<x11Hotkeys>(display, d, fds[0], fds[1], clock);
}

std::unique_ptr<HotkeyBackend> SystemHotkeys() {
  const char* display = std::getenv("DISPLAY");
  return NewX11Hotkeys(display ? display : "");
}

}  // namespace velmorant::platform
