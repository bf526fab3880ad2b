/*
 * Polls the pads on a single loop and turns what they do into interface events. Each unpaused tick
 * takes the slot pad's frame from `xinputRead` and the HID manager's frames, folds them with
 * `Merge` and hands the result to `Engine::Step`, whose events go out through `emit_`. The engine
 * and the remembered slot belong to the loop; other threads see it only through the atomics. The
 * wait before a tick is 20 ms, or longer when no pad can turn up sooner.
 */
#include "internal/controller/controller.h"

#include <algorithm>
#include <cstdlib>

#include "internal/controller/hid.h"
#include "internal/logging/log.h"

namespace velmorant::controller {

namespace {

constexpr auto kTick = std::chrono::milliseconds(20);
// The longest sleep without a pad while the node watch is live.
constexpr auto kWatchedIdle = std::chrono::hours(1);
constexpr auto kNavDelay = std::chrono::milliseconds(350);
constexpr auto kNavRepeat = std::chrono::milliseconds(120);
constexpr int kScrollDead = 8000;
constexpr int kNavThreshold = 16000;

struct buttonRow {
  const char* name;
  uint16_t mask;
};
// Row order is event order when several buttons go down in one frame. `kGuide` has no row and so
// gives no event; the D-pad bits come out as "controller:nav" instead.
constexpr buttonRow kButtons[] = {{"a", kA},         {"b", kB},       {"x", kX},   {"y", kY},
                                  {"start", kStart}, {"back", kBack}, {"lb", kLB}, {"rb", kRB}};

// Widened to int first: -32768 gives 32768, which an int16_t cannot hold.
int magnitude(int16_t v) { return std::abs(int{v}); }

}  // namespace

Frame Merge(const std::vector<Frame>& frames) {
  Frame out;
  for (const auto& f : frames) {
    if (!f.Connected) continue;
    // Must come before `Connected` is set below, or no frame would ever name the kind.
    if (!out.Connected) out.Kind = f.Kind;
    out.Connected = true;
    out.Buttons |= f.Buttons;
    for (auto [dst, src] : {std::pair{&out.LX, f.LX}, std::pair{&out.LY, f.LY},
                            std::pair{&out.RX, f.RX}, std::pair{&out.RY, f.RY}})
      if (magnitude(src) > magnitude(*dst)) *dst = src;
  }
  return out;
}

std::vector<Event> Engine::Step(Clock::SteadyTime now, const Frame& f) {
  std::vector<Event> events;
  if (!f.Connected) {
    // Only the first frame without a pad is reported. `prevButtons_` may stay stale, as the next
    // connecting frame overwrites it.
    if (connected_) {
      connected_ = false;
      kind_.clear();
      navDir_.clear();
      events.push_back({"controller:state", {{"connected", false}}});
    }
    return events;
  }
  // A kind change on a connected engine falls through, so buttons are still compared with the last
  // frame and can fire in the same step.
  if (!connected_ || f.Kind != kind_) {
    bool was = connected_;
    connected_ = true;
    kind_ = f.Kind;
    events.push_back({"controller:state", {{"connected", true}, {"kind", f.Kind}}});
    if (!was) {
      // Buttons held while connecting become the baseline; they fire only after a release and a
      // new press.
      prevButtons_ = f.Buttons;
      navDir_.clear();
      return events;
    }
  }
  // Disconnected and connecting frames return above, so the mark waits for a later connected
  // frame.
  if (rebaseline_) {
    rebaseline_ = false;
    prevButtons_ = f.Buttons;
    navDir_.clear();
    return events;
  }
  // Bits set now but not before: 0x1000 followed by 0x1010 leaves 0x0010, a press of start only.
  uint16_t pressed = f.Buttons & static_cast<uint16_t>(~prevButtons_);
  for (const auto& row : kButtons)
    if (pressed & row.mask) events.push_back({"controller:button", {{"button", row.name}}});
  prevButtons_ = f.Buttons;

  bool sx = f.RX < -kScrollDead || f.RX > kScrollDead;
  bool sy = f.RY < -kScrollDead || f.RY > kScrollDead;
  if (sx || sy) {
    double dx = sx ? f.RX / 32768.0 : 0.0;
    // Stick up is positive but scrolls by a negative dy: RY 16384 gives -0.5. An axis inside the
    // dead zone counts as exactly 0.
    double dy = sy ? -f.RY / 32768.0 : 0.0;
    events.push_back({"controller:scroll", {{"dx", dx}, {"dy", dy}}});
  }

  std::string dir;
  // The first match wins, so a diagonal gives one direction, vertical before horizontal.
  if ((f.Buttons & kDpadUp) || f.LY > kNavThreshold)
    dir = "up";
  else if ((f.Buttons & kDpadDown) || f.LY < -kNavThreshold)
    dir = "down";
  else if ((f.Buttons & kDpadLeft) || f.LX < -kNavThreshold)
    dir = "left";
  else if ((f.Buttons & kDpadRight) || f.LX > kNavThreshold)
    dir = "right";
  if (dir.empty()) {
    navDir_.clear();
  } else if (dir == navDir_) {
    // Both waits must be over. At 20 ms ticks a press at 0 repeats at 360, the first tick past
    // 350, then at 480 and 600.
    if (now - navSince_ >= kNavDelay && now - lastNav_ >= kNavRepeat) {
      events.push_back({"controller:nav", {{"dir", dir}}});
      lastNav_ = now;
    }
  } else {
    navDir_ = dir;
    navSince_ = lastNav_ = now;
    events.push_back({"controller:nav", {{"dir", dir}}});
  }
  return events;
}

Service::Service(domain::EmitFunc emit, Platform p) : emit_(std::move(emit)), p_(std::move(p)) {}

Service::~Service() = default;

std::string Service::Kind() const {
  // Null until the first unpaused tick has stored a kind.
  auto k = kind_.load();
  return k ? *k : std::string();
}

Frame Service::xinputRead() {
  auto& backends = p_.backends;
  if (backends.empty()) return {};
  auto frameOf = [](const pads::XInputState& st) {
    Frame f;
    f.Buttons = st.Gamepad.Buttons;
    f.LX = st.Gamepad.ThumbLX;
    f.LY = st.Gamepad.ThumbLY;
    f.RX = st.Gamepad.ThumbRX;
    f.RY = st.Gamepad.ThumbRY;
    f.Kind = "xbox";
    f.Connected = true;
    return f;
  };
  // The remembered pad is asked first, so it keeps driving while it answers, even if a pad turns
  // up in an earlier slot.
  if (remSlot_ >= 0) {
    pads::XInputState st{};
    if (backends[remBackend_]->GetState(remSlot_, st) == pads::kSuccess) return frameOf(st);
  }
  for (size_t b = 0; b < backends.size(); ++b) {
    for (int slot = 0; slot < 4; ++slot) {
      // This slot has just failed above.
      if (remSlot_ == slot && remBackend_ == b) continue;
      pads::XInputState st{};
      if (backends[b]->GetState(slot, st) != pads::kSuccess) continue;
      remSlot_ = slot;
      remBackend_ = b;
      logging::Info("controller detected", {{"slot", slot}, {"backend", backends[b]->Name()}});
      return frameOf(st);
    }
  }
  remSlot_ = -1;
  return {};
}

void Service::Run(const Context& ctx) {
  if (p_.backends.empty())
    logging::Info("xinput not available — HID pads only", {{"err", xinputErr.message()}});
  logging::Info("controller poller started", {{"xinputBackends", p_.backends.size()}});
  auto hid = std::make_shared<hidManager>(p_.hid, *p_.clock, p_.nodes);
  hid_.store(hid);
  const Clock& clock = *p_.clock;
  Engine engine;
  bool prevPaused = false;
  auto next = clock.Steady();
  // Set while no pad is there and none can appear before the backends' and
  // the HID scan's next look: the loop sleeps until then instead of ticking.
  std::optional<Clock::SteadyTime> idleUntil;
  // The node watch's generation before the tick's looks, and whether the
  // sleep after them waits for a change rather than for the next look.
  uint64_t seen = 0;
  bool onChange = false;
  for (;;) {
    // Counted from the last deadline, not from now, so the tick's work does not stretch the
    // period.
    next += kTick;
    if (idleUntil && *idleUntil > next) next = *idleUntil;
    auto now = clock.Steady();
    if (next > now) {
      const bool slept = onChange
                             ? p_.nodes->SleepUnlessChanged(clock, ctx.stop(), seen, next - now)
                             : clock.SleepFor(ctx.stop(), next - now);
      if (!slept) break;
      now = clock.Steady();
      if (now < next) next = now;  // woken by a node that came or went
    } else {
      next = now;  // running late: tick now, without a burst
    }
    if (ctx.Done()) break;
    now = clock.Steady();
    // Read before the looks: a node that changes during them then differs from `seen` and ends the
    // next sleep.
    if (p_.nodes) seen = p_.nodes->Generation();
    bool paused = paused_.load();
    if (!paused) {
      // Buttons still held when polling resumes must not count as presses.
      if (prevPaused) engine.Rebaseline();
      std::vector<Frame> frames{xinputRead()};
      for (auto& f : hid->frames(now)) frames.push_back(std::move(f));
      const bool was = engine.Connected();
      const std::string wasKind = engine.Kind();
      std::vector<Event> events = engine.Step(now, Merge(frames));
      if (onConnected_ && engine.Connected() && (!was || engine.Kind() != wasKind))
        onConnected_(engine.Kind());
      for (auto& e : events)
        if (emit_) emit_(e.Name, e.Payload);
      connected_.store(engine.Connected());
      kind_.store(std::make_shared<const std::string>(engine.Kind()));
      // `nextScan` is also empty while the manager holds a pad that has not reported yet, so the
      // loop keeps ticking for it.
      idleUntil = engine.Connected() ? std::nullopt : hid->nextScan();
      for (auto& b : p_.backends) {
        if (!idleUntil) break;
        std::optional<Clock::SteadyTime> look = b->NextLook();
        // The earliest look wins; a backend without one clears `idleUntil`, which brings back
        // plain ticking.
        idleUntil = look ? std::min(*idleUntil, *look) : look;
      }
      onChange = idleUntil && p_.nodes && p_.nodes->Live();
      if (onChange) idleUntil = now + kWatchedIdle;
    } else if (!prevPaused) {
      hid->closeAll();
      for (auto& b : p_.backends) b->Release();
      // Runs once on entering the pause. Without an idle deadline the loop ticks every 20 ms and
      // soon notices the resume.
      idleUntil.reset();
      onChange = false;
    }
    prevPaused = paused;
  }
  hid->shutdown();
}

std::unique_ptr<Service> New(domain::EmitFunc emit,
                             std::shared_ptr<platform::ProcessSystem> procs) {
  auto sys = pads::LinuxSystem("/sys", "/dev", SystemClock());
  Platform p;
  p.backends = {sys.xinput};
  p.hid = sys.hid;
  p.tree = sys.tree;
  p.procs = procs ? std::move(procs) : platform::Processes();
  p.clock = &SystemClock();
  p.nodes = sys.nodes;
  return std::make_unique<Service>(std::move(emit), std::move(p));
}

}  // namespace velmorant::controller
