// The monitor layout over XRandR. Listing reads the current configuration
// only (XRRGetScreenResourcesCurrent: the plain call probes every output and
// is far too slow for a 5 s poll). Changes run under a server grab, in an
// order that keeps every CRTC inside the screen at each step, and a failed
// step puts back the configuration read at the start.
#include <algorithm>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <optional>

#include "internal/logging/log.h"
#include "internal/platform/display/display_settings.h"
#include "internal/platform/x11/x11.h"

// X11's headers define short macros (None, Bool, Status), so they come last.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
// Xlib's `Status` is a macro for int; ours is the result type.
#undef Status

namespace velmorant::platform::display {
namespace {

// Xlib's default error handler ends the process. Errors on our connections
// are recorded (the step reports failure, 3); others go to the handler that
// was there before.
std::mutex gErrMu;
std::map<Display*, int> gErrors;  // our displays -> X errors seen since the last check
XErrorHandler gPrevHandler = nullptr;

int onXError(Display* d, XErrorEvent* e) {
  {
    std::lock_guard lock(gErrMu);
    auto it = gErrors.find(d);
    if (it != gErrors.end()) {
      ++it->second;
      return 0;
    }
  }
  return gPrevHandler ? gPrevHandler(d, e) : 0;
}

void ownDisplay(Display* d, bool add) {
  static std::once_flag once;
  std::call_once(once, [] { gPrevHandler = XSetErrorHandler(onXError); });
  std::lock_guard lock(gErrMu);
  if (add) {
    gErrors[d] = 0;
  } else {
    gErrors.erase(d);
  }
}

// Waits for the server to handle everything sent and returns whether an X
// error arrived meanwhile (and forgets it).
bool xErrorSince(Display* d) {
  XSync(d, False);
  std::lock_guard lock(gErrMu);
  int& n = gErrors[d];
  bool had = n > 0;
  n = 0;
  return had;
}

constexpr int kFailed = 3;  // RRSetConfigFailed; an X error counts as this

// One CRTC's configuration as read.
struct CrtcState {
  RRCrtc crtc = 0;
  RRMode mode = 0;
  int x = 0, y = 0;
  unsigned width = 0, height = 0;
  Rotation rotation = RR_Rotate_0;
  std::vector<RROutput> outputs;
};

// The whole configuration: screen size, CRTCs, primary.
struct Layout {
  int width = 0, height = 0, mmWidth = 0, mmHeight = 0;
  std::vector<CrtcState> crtcs;
  RROutput primary = 0;
};

struct ResourcesFree {
  void operator()(XRRScreenResources* r) const { XRRFreeScreenResources(r); }
};
using Resources = std::unique_ptr<XRRScreenResources, ResourcesFree>;
struct OutputFree {
  void operator()(XRROutputInfo* o) const { XRRFreeOutputInfo(o); }
};
using OutputInfo = std::unique_ptr<XRROutputInfo, OutputFree>;
struct CrtcFree {
  void operator()(XRRCrtcInfo* c) const { XRRFreeCrtcInfo(c); }
};
using CrtcInfo = std::unique_ptr<XRRCrtcInfo, CrtcFree>;

bool inWayland() {
  const char* w = std::getenv("WAYLAND_DISPLAY");
  return w != nullptr && *w != '\0';
}

const Error& waylandError() {
  static const Error e("monitor layout cannot be changed in a Wayland session");
  return e;
}

class XRandRSettings : public DisplaySettings {
 public:
  explicit XRandRSettings(std::string display) : display_(std::move(display)) {}
  ~XRandRSettings() override { disconnect(); }

  Result<std::vector<Output>> List() override {
    std::lock_guard lock(mu_);
    auto r = listLocked();
    if (dropIfLost()) return Fail(Error("no X11 display"));
    return r;
  }

  Status MakeSole(const std::string& id) override {
    return change(
        [&](XRRScreenResources* res, const Layout& before) { return sole(res, before, id); });
  }

  Status Restore(const std::vector<Output>& saved) override {
    return change(
        [&](XRRScreenResources* res, const Layout& before) { return restore(res, before, saved); });
  }

  bool MayAppear() const override {
    const char* env = std::getenv("DISPLAY");
    return !display_.empty() || (env != nullptr && *env != '\0');
  }

 private:
  void disconnect() {
    if (d_ == nullptr) return;
    ownDisplay(d_, false);
    x11::Close(d_);
    d_ = nullptr;
  }

  // A server that went away leaves the connection dead: it is dropped, the
  // call answers "no X11 display" and the next call connects again.
  bool dropIfLost() {
    if (d_ == nullptr || !x11::Lost(d_)) return false;
    logging::Warn("X11 display lost", {{"display", DisplayString(d_)}});
    disconnect();
    return true;
  }

  Result<std::vector<Output>> listLocked() {
    if (Status st = connect(); !st) return Fail(st.error());
    Resources res(XRRGetScreenResourcesCurrent(d_, root_));
    if (!res) return Fail(Error("XRRGetScreenResourcesCurrent failed"));
    const RROutput primary = XRRGetOutputPrimary(d_, root_);
    std::vector<Output> out;
    std::vector<RRCrtc> seen;
    int primaryAt = -1, originAt = -1;
    for (int i = 0; i < res->noutput; ++i) {
      OutputInfo info(XRRGetOutputInfo(d_, res.get(), res->outputs[i]));
      if (!info || info->crtc == 0) continue;
      if (std::find(seen.begin(), seen.end(), info->crtc) != seen.end()) continue;  // a mirror
      CrtcInfo crtc(XRRGetCrtcInfo(d_, res.get(), info->crtc));
      if (!crtc || crtc->mode == 0) continue;
      seen.push_back(info->crtc);
      Output o;
      o.id.assign(info->name, size_t(info->nameLen));
      o.name = monitorName(res->outputs[i]);
      if (o.name.empty()) o.name = o.id;
      o.x = crtc->x;
      o.y = crtc->y;
      o.width = int32_t(crtc->width);
      o.height = int32_t(crtc->height);
      if (res->outputs[i] == primary) primaryAt = int(out.size());
      if (o.x == 0 && o.y == 0 && originAt < 0) originAt = int(out.size());
      out.push_back(std::move(o));
    }
    const int at = primaryAt >= 0 ? primaryAt : originAt;
    if (at >= 0) out[size_t(at)].primary = true;
    return out;
  }

  Status change(const std::function<Status(XRRScreenResources*, const Layout&)>& steps) {
    if (inWayland()) return Fail(waylandError());
    std::lock_guard lock(mu_);
    Status st = changeLocked(steps);
    if (dropIfLost()) return Fail(Error("no X11 display"));
    return st;
  }

  // Runs `steps` under a server grab over the resources and the layout read
  // at the start; when they fail, that layout is put back.
  Status changeLocked(const std::function<Status(XRRScreenResources*, const Layout&)>& steps) {
    if (Status st = connect(); !st) return st;
    Resources res(XRRGetScreenResourcesCurrent(d_, root_));
    if (!res) return Fail(Error("XRRGetScreenResourcesCurrent failed"));
    const Layout before = read(res.get());
    XGrabServer(d_);
    Status st = steps(res.get(), before);
    if (!st) putBack(before);
    XUngrabServer(d_);
    XSync(d_, False);
    return st;
  }

  // Disables every other CRTC, moves the target's to (0, 0), shrinks the
  // screen to it and makes it primary.
  Status sole(XRRScreenResources* res, const Layout& before, const std::string& id) {
    std::optional<RROutput> target = outputByName(res, id);
    const CrtcState* targetCrtc = nullptr;
    if (target)
      for (const CrtcState& c : before.crtcs)
        if (c.mode != 0 &&
            std::find(c.outputs.begin(), c.outputs.end(), *target) != c.outputs.end())
          targetCrtc = &c;
    if (targetCrtc == nullptr) return Fail(Errorf("set primary {}: output not active", id));
    for (const CrtcState& c : before.crtcs) {
      if (c.mode == 0 || c.crtc == targetCrtc->crtc) continue;
      if (int rc = setCrtc(res, c.crtc, 0, 0, 0, RR_Rotate_0, {}); rc != 0)
        return Fail(Errorf("disable {}: RRSetCrtcConfig returned {}", nameOf(res, c), rc));
    }
    if (int rc = setCrtc(res, targetCrtc->crtc, 0, 0, targetCrtc->mode, targetCrtc->rotation,
                         targetCrtc->outputs);
        rc != 0)
      return Fail(Errorf("set primary {}: RRSetCrtcConfig returned {}", id, rc));
    if (!setScreen(before, int(targetCrtc->width), int(targetCrtc->height)))
      return Fail(Errorf("commit: RRSetScreenSize returned {}", kFailed));
    XRRSetOutputPrimary(d_, root_, *target);
    if (xErrorSince(d_))
      return Fail(Errorf("set primary {}: RRSetOutputPrimary returned {}", id, kFailed));
    return Ok();
  }

  // Grows the screen, puts each saved output in place (primary ones first),
  // fits the screen to them and sets the saved primary.
  Status restore(XRRScreenResources* res, const Layout& before, const std::vector<Output>& saved) {
    std::vector<const Output*> order;
    for (const Output& o : saved)
      if (o.primary) order.push_back(&o);
    for (const Output& o : saved)
      if (!o.primary) order.push_back(&o);

    // Grow first, so that every saved position fits while the outputs
    // still active keep fitting too.
    int w = before.width, h = before.height;
    for (const Output& o : saved) {
      w = std::max(w, o.x + o.width);
      h = std::max(h, o.y + o.height);
    }
    if ((w != before.width || h != before.height) && !setScreen(before, w, h))
      return Fail(Errorf("commit: RRSetScreenSize returned {}", kFailed));
    std::vector<RRCrtc> used;
    RROutput primary = 0;
    for (const Output* o : order) {
      if (Status s = place(res, *o, used); !s) return s;
      if (o->primary && primary == 0) primary = *outputByName(res, o->id);
    }
    // The screen as the placed outputs need it (and any other still active).
    Resources now(XRRGetScreenResourcesCurrent(d_, root_));
    if (now) {
      const Layout after = read(now.get());
      int fw = 0, fh = 0;
      for (const CrtcState& c : after.crtcs) {
        if (c.mode == 0) continue;
        fw = std::max(fw, c.x + int(c.width));
        fh = std::max(fh, c.y + int(c.height));
      }
      if (fw > 0 && fh > 0 && (fw != w || fh != h) && !setScreen(before, fw, fh))
        return Fail(Errorf("commit: RRSetScreenSize returned {}", kFailed));
    }
    if (primary != 0) {
      XRRSetOutputPrimary(d_, root_, primary);
      if (xErrorSince(d_))
        return Fail(Errorf("restore primary: RRSetOutputPrimary returned {}", kFailed));
    }
    return Ok();
  }

  Status connect() {
    (void)dropIfLost();  // a server lost since the last call: connect again
    if (d_ != nullptr) return Ok();
    std::string name = display_;
    if (name.empty()) {
      const char* env = std::getenv("DISPLAY");
      name = env ? env : "";
    }
    auto opened = x11::Open(name);
    if (!opened) return Fail(opened.error());
    Display* d = *opened;
    int ev = 0, err = 0;
    if (!XRRQueryExtension(d, &ev, &err)) {
      x11::Close(d);
      return Fail(Error("X11 display " + name + " has no RandR extension"));
    }
    ownDisplay(d, true);
    d_ = d;
    root_ = DefaultRootWindow(d);
    edidAtom_ = XInternAtom(d, RR_PROPERTY_RANDR_EDID, False);
    return Ok();
  }

  std::string monitorName(RROutput output) {
    unsigned char* data = nullptr;
    int format = 0;
    unsigned long items = 0, after = 0;
    Atom type = 0;
    std::string name;
    if (XRRGetOutputProperty(d_, output, edidAtom_, 0, 128, False, False, AnyPropertyType, &type,
                             &format, &items, &after, &data) == Success &&
        data != nullptr && format == 8)
      name = edidMonitorName(data, items);
    if (data != nullptr) XFree(data);
    return name;
  }

  Layout read(XRRScreenResources* res) {
    Layout l;
    // The size as the server has it now (Xlib's screen record is updated
    // only by events this connection does not read); the physical size
    // keeps its ratio, so the record's is good enough.
    Screen* s = DefaultScreenOfDisplay(d_);
    l.mmWidth = WidthMMOfScreen(s);
    l.mmHeight = HeightMMOfScreen(s);
    l.width = WidthOfScreen(s);
    l.height = HeightOfScreen(s);
    Window rootOut = 0;
    int gx = 0, gy = 0;
    unsigned gw = 0, gh = 0, border = 0, depth = 0;
    if (XGetGeometry(d_, root_, &rootOut, &gx, &gy, &gw, &gh, &border, &depth)) {
      if (l.width > 0) l.mmWidth = int(int64_t(l.mmWidth) * int(gw) / l.width);
      if (l.height > 0) l.mmHeight = int(int64_t(l.mmHeight) * int(gh) / l.height);
      l.width = int(gw);
      l.height = int(gh);
    }
    l.primary = XRRGetOutputPrimary(d_, root_);
    for (int i = 0; i < res->ncrtc; ++i) {
      CrtcInfo c(XRRGetCrtcInfo(d_, res, res->crtcs[i]));
      if (!c) continue;
      CrtcState st{res->crtcs[i], c->mode,
                   c->x,          c->y,
                   c->width,      c->height,
                   c->rotation,   std::vector<RROutput>(c->outputs, c->outputs + c->noutput)};
      l.crtcs.push_back(std::move(st));
    }
    return l;
  }

  std::optional<RROutput> outputByName(XRRScreenResources* res, const std::string& name) {
    for (int i = 0; i < res->noutput; ++i) {
      OutputInfo info(XRRGetOutputInfo(d_, res, res->outputs[i]));
      if (info && std::string(info->name, size_t(info->nameLen)) == name) return res->outputs[i];
    }
    return std::nullopt;
  }

  std::string nameOf(XRRScreenResources* res, const CrtcState& c) {
    if (c.outputs.empty()) return "crtc " + std::to_string(c.crtc);
    OutputInfo info(XRRGetOutputInfo(d_, res, c.outputs.front()));
    return info ? std::string(info->name, size_t(info->nameLen)) : "crtc " + std::to_string(c.crtc);
  }

  // The server's answer to one CRTC change, an X error counting as failed.
  int setCrtc(XRRScreenResources* res, RRCrtc crtc, int x, int y, RRMode mode, Rotation rotation,
              std::vector<RROutput> outputs) {
    int rc = XRRSetCrtcConfig(d_, res, crtc, CurrentTime, x, y, mode, rotation,
                              outputs.empty() ? nullptr : outputs.data(), int(outputs.size()));
    if (xErrorSince(d_)) return kFailed;
    return int(rc);
  }

  // Sets the screen size, keeping the physical size's ratio to the pixels.
  bool setScreen(const Layout& ref, int w, int h) {
    int mmw = ref.width > 0 ? int(int64_t(ref.mmWidth) * w / ref.width) : ref.mmWidth;
    int mmh = ref.height > 0 ? int(int64_t(ref.mmHeight) * h / ref.height) : ref.mmHeight;
    XRRSetScreenSize(d_, root_, w, h, std::max(mmw, 1), std::max(mmh, 1));
    return !xErrorSince(d_);
  }

  // Puts one saved output on its own CRTC or a free one it can use, with a
  // mode of the saved size.
  Status place(XRRScreenResources* res, const Output& o, std::vector<RRCrtc>& used) {
    std::optional<RROutput> out = outputByName(res, o.id);
    if (!out) return Fail(Errorf("restore {}: output not present", o.id));
    OutputInfo info(XRRGetOutputInfo(d_, res, *out));
    if (!info) return Fail(Errorf("restore {}: output not present", o.id));
    RRCrtc crtc = 0;
    if (info->crtc != 0 && std::find(used.begin(), used.end(), info->crtc) == used.end())
      crtc = info->crtc;
    for (int i = 0; crtc == 0 && i < info->ncrtc; ++i) {
      if (std::find(used.begin(), used.end(), info->crtcs[i]) != used.end()) continue;
      CrtcInfo c(XRRGetCrtcInfo(d_, res, info->crtcs[i]));
      if (c && c->mode == 0 && c->noutput == 0) crtc = info->crtcs[i];
    }
    if (crtc == 0) return Fail(Errorf("restore {}: no free CRTC", o.id));
    RRMode mode = 0;
    for (int i = 0; mode == 0 && i < info->nmode; ++i)
      for (int m = 0; m < res->nmode; ++m)
        if (res->modes[m].id == info->modes[i] && int(res->modes[m].width) == o.width &&
            int(res->modes[m].height) == o.height) {
          mode = info->modes[i];
          break;
        }
    if (mode == 0) return Fail(Errorf("restore {}: no mode {}x{}", o.id, o.width, o.height));
    if (int rc = setCrtc(res, crtc, o.x, o.y, mode, RR_Rotate_0, {*out}); rc != 0)
      return Fail(Errorf("restore {}: RRSetCrtcConfig returned {}", o.id, rc));
    used.push_back(crtc);
    return Ok();
  }

  // Best effort: the configuration `l` again (its screen large enough on
  // the way, every CRTC as it was, then its size and primary).
  void putBack(const Layout& l) {
    Resources res(XRRGetScreenResourcesCurrent(d_, root_));
    if (!res) return;
    const Layout now = read(res.get());
    for (const CrtcState& c : now.crtcs) {
      auto was = std::find_if(l.crtcs.begin(), l.crtcs.end(),
                              [&](const CrtcState& b) { return b.crtc == c.crtc; });
      if (c.mode != 0 && (was == l.crtcs.end() || was->mode != c.mode || was->x != c.x ||
                          was->y != c.y || was->outputs != c.outputs))
        (void)setCrtc(res.get(), c.crtc, 0, 0, 0, RR_Rotate_0, {});
    }
    (void)setScreen(l, std::max(l.width, now.width), std::max(l.height, now.height));
    for (const CrtcState& c : l.crtcs)
      if (c.mode != 0) (void)setCrtc(res.get(), c.crtc, c.x, c.y, c.mode, c.rotation, c.outputs);
    (void)setScreen(l, l.width, l.height);
    if (l.primary != 0) XRRSetOutputPrimary(d_, root_, l.primary);
    (void)xErrorSince(d_);
  }

  const std::string display_;
  std::mutex mu_;
  Display* d_ = nullptr;
  Window root_ = 0;
  Atom edidAtom_ = 0;
};

}  // namespace

std::string edidMonitorName(const uint8_t* edid, size_t size) {
  // Four 18-byte descriptors from byte 54; a display descriptor starts with
  // three zero bytes, then its tag (0xFC: monitor name), then 0 and 13 bytes
  // of text ended by a line feed and padded with spaces.
  for (size_t at = 54; at + 18 <= size && at <= 108; at += 18) {
    const uint8_t* d = edid + at;
    if (d[0] != 0 || d[1] != 0 || d[2] != 0 || d[3] != 0xFC) continue;
    std::string name;
    for (size_t i = 5; i < 18 && d[i] != '\n' && d[i] != 0; ++i) name += char(d[i]);
    while (!name.empty() && name.back() == ' ') name.pop_back();
    return name;
  }
  return "";
}

std::shared_ptr<DisplaySettings> XRandR(std::string display) {
  return std::make_shared<XRandRSettings>(std::move(display));
}

std::shared_ptr<DisplaySettings> Settings() {
  static const std::shared_ptr<DisplaySettings> system = XRandR();
  return system;
}

}  // namespace velmorant::platform::display
