/*
 * Reads DualShock 4, DualSense and Steam Controller reports and turns them into frames. A scan
 * opens each interface of a known model and starts a thread running `hidPad::read`, which parses
 * reports and keeps the newest frame with its time. `frames` collects those on the poll loop,
 * scanning first when a scan is due, and lets go of pads whose thread has ended. `mu_` guards the
 * manager's maps and a pad's `mu` its latest frame and `done`; where both are needed, `mu_` is
 * taken first. A thread stays in `readers_` until joined, even after its pad has left `pads_`.
 */
#include "internal/controller/hid.h"

#include <algorithm>
#include <array>
#include <cstdlib>

#include "internal/logging/log.h"
#include "internal/util/strings.h"

namespace velmorant::controller {

namespace {

constexpr auto kScanEvery = std::chrono::seconds(2);
constexpr auto kStaleAfter = std::chrono::milliseconds(1500);
constexpr auto kReadSlice = std::chrono::milliseconds(100);

// The centre 128 maps to 0, byte 0 to -32768 and 255 to 32512.
int16_t stickX(uint8_t b) { return static_cast<int16_t>((int{b} - 128) * 256); }
// The byte grows downwards while a frame's Y grows upwards, hence the flip. Byte 0 would give
// 32768, one too many for int16_t, so it is capped at 32767.
int16_t stickY(uint8_t b) { return static_cast<int16_t>(std::min((128 - int{b}) * 256, 32767)); }

// Reads four bytes from `sticks` and three from `buttons` unchecked; the callers' length tests
// must cover both.
Frame sonyFrame(std::span<const uint8_t> r, size_t sticks, size_t buttons) {
  Frame f;
  f.LX = stickX(r[sticks]);
  f.LY = stickY(r[sticks + 1]);
  f.RX = stickX(r[sticks + 2]);
  f.RY = stickY(r[sticks + 3]);
  f.Buttons = sonyButtons(r[buttons], r[buttons + 1], r[buttons + 2]);
  f.Kind = "playstation";
  f.Connected = true;
  return f;
}

uint16_t le16(std::span<const uint8_t> r, size_t at) {
  return static_cast<uint16_t>(r[at] | (r[at + 1] << 8));
}

}  // namespace

// `lowerPath` must already be lower case, as the search is case-sensitive.
bool steamControllerInterface(std::string_view lowerPath, uint16_t pid) {
  if (pid == 0x1142) {
    for (auto mi : {"&mi_01", "&mi_02", "&mi_03", "&mi_04"})
      if (lowerPath.find(mi) != std::string_view::npos) return true;
    return false;
  }
  return lowerPath.find("&mi_02") != std::string_view::npos;
}

uint16_t sonyButtons(uint8_t b0, uint8_t b1, uint8_t b2) {
  static constexpr uint16_t hat[8] = {
      kDpadUp,   kDpadUp | kDpadRight,  kDpadRight, kDpadDown | kDpadRight,
      kDpadDown, kDpadDown | kDpadLeft, kDpadLeft,  kDpadUp | kDpadLeft};
  uint16_t out = 0;
  if (b0 & 0x10) out |= kX;
  if (b0 & 0x20) out |= kA;
  if (b0 & 0x40) out |= kB;
  if (b0 & 0x80) out |= kY;
  // The low four bits count clockwise from up in eighths, so 3 is down and right. Values from 8 on
  // mean no direction and must not index the table.
  if ((b0 & 0x0f) < 8) out |= hat[b0 & 0x0f];
  if (b1 & 0x01) out |= kLB;
  if (b1 & 0x02) out |= kRB;
  if (b1 & 0x10) out |= kBack;
  if (b1 & 0x20) out |= kStart;
  if (b2 & 0x01) out |= kGuide;
  return out;
}

// Report 0x01 has its sticks at byte 1; ids 0x11 to 0x19 carry two more bytes first, so sticks
// start at 3 and buttons at 7.
parsed parseDS4(std::span<const uint8_t> r) {
  if (r.size() < 10) return {};
  size_t off;
  if (r[0] == 0x01)
    off = 1;
  else if (r.size() >= 12 && r[0] >= 0x11 && r[0] <= 0x19)
    off = 3;
  else
    return {};
  return {sonyFrame(r, off, off + 4), true};
}

parsed parseDS5(std::span<const uint8_t> r) {
  if (r.empty()) return {};
  // Id 0x01 has two layouts told apart by length alone: at 10 or 78 bytes the buttons follow the
  // sticks at 5, otherwise they sit at 8. This test must therefore come before the general one.
  if (r[0] == 0x01 && (r.size() == 10 || r.size() == 78)) return {sonyFrame(r, 1, 5), true};
  if (r.size() < 12) return {};
  if (r[0] == 0x01) return {sonyFrame(r, 1, 8), true};
  if (r[0] == 0x31 && r.size() >= 13) return {sonyFrame(r, 2, 9), true};
  return {};
}

parsed steamState::parse(std::span<const uint8_t> r) {
  // Drops a leading zero byte so that the offsets below fit both forms.
  if (r.size() >= 2 && r[0] == 0x00 && r[1] == 0x01) r = r.subspan(1);
  if (r.size() < 24 || r[0] != 0x01 || r[1] != 0x00 || r[2] != 0x01) return {};
  uint64_t bits = 0;
  // Bytes 8 to 15, lowest first: byte 8 ends up in bits 0 to 7.
  for (int i = 7; i >= 0; --i) bits = (bits << 8) | r[8 + i];
  int16_t lx = static_cast<int16_t>(le16(r, 16)), ly = static_cast<int16_t>(le16(r, 18));
  int16_t rx = static_cast<int16_t>(le16(r, 20)), ry = static_cast<int16_t>(le16(r, 22));
  uint16_t click = 0;
  // With this bit set the left pair is not the stick: it only picks a D-pad direction when 0x20000
  // is set too. The longer axis decides, so -9000, 4000 is left; a tie goes to up or down.
  if (bits & 0x80000) {
    if (bits & 0x20000) {
      int ax = std::abs(int{lx}), ay = std::abs(int{ly});
      if (ax > ay)
        click = lx > 0 ? kDpadRight : kDpadLeft;
      else
        click = ly > 0 ? kDpadUp : kDpadDown;
    }
    // `x` and `y` keep the stick position from an earlier report, as this one does not carry it,
    // unless 0x800000 is clear.
    if (!(bits & 0x800000)) x = y = 0;
  } else {
    x = lx;
    y = ly;
  }
  static constexpr std::pair<uint64_t, uint16_t> table[] = {
      {0x80, kA},         {0x20, kB},       {0x40, kX},         {0x10, kY},
      {0x08, kLB},        {0x04, kRB},      {0x1000, kBack},    {0x2000, kGuide},
      {0x4000, kStart},   {0x100, kDpadUp}, {0x800, kDpadDown}, {0x400, kDpadLeft},
      {0x200, kDpadRight}};
  Frame f;
  f.LX = x;
  f.LY = y;
  if (bits & 0x100000) {
    f.RX = rx;
    f.RY = ry;
  }
  f.Buttons = click;
  for (auto [bit, xb] : table)
    if (bits & bit) f.Buttons |= xb;
  f.Kind = "steam";
  f.Connected = true;
  return {f, true};
}

void hidPad::markDone() {
  std::lock_guard lock(mu);
  done = true;
}

// Only asks; the reader notices after its current read, which waits up to 100 ms when the pad is
// quiet.
void hidPad::close() {
  if (!stop.stop_requested()) stop.request_stop();
}

void hidPad::read(const Clock& clock) {
  std::array<uint8_t, 1024> buf{};
  steamState steam;
  // The stop is looked at after every read, not only after a quiet slice:
  // a pad streams reports without pause, and a pause must still close it.
  while (!stop.stop_requested()) {
    auto a = h->Read(buf, kReadSlice);
    if (a.status == pads::HidReader::Status::Gone) break;
    if (a.status != pads::HidReader::Status::Report) continue;
    std::span<const uint8_t> r(buf.data(), a.size);
    parsed p = model == modelDS4 ? parseDS4(r) : model == modelDS5 ? parseDS5(r) : steam.parse(r);
    // An unknown report does not refresh the time, so a pad sending nothing else goes stale.
    if (!p.ok) continue;
    std::lock_guard lock(mu);
    last = p.frame;
    at = clock.Steady();
  }
  // Closed before `done` is set, so the handle is gone by the time `frames` drops the pad and a
  // scan may open the path again.
  h.reset();
  markDone();
}

hidManager::hidManager(std::shared_ptr<pads::HidPlatform> hid, const Clock& clock,
                       std::shared_ptr<devwatch::NodeWatch> nodes)
    : hid_(std::move(hid)), clock_(clock), nodes_(std::move(nodes)) {}

hidManager::~hidManager() { shutdown(); }

std::vector<Frame> hidManager::frames(Clock::SteadyTime now) {
  std::lock_guard lock(mu_);
  // Taken before the scan, so a node that changes during it triggers another scan on the next
  // call.
  const uint64_t gen = nodes_ ? nodes_->Generation() : 0;
  if (!lastScan_ || now - *lastScan_ >= kScanEvery || gen != seen_) {
    lastScan_ = now;
    seen_ = gen;
    scanLocked();
  }
  std::vector<Frame> out;
  for (auto it = pads_.begin(); it != pads_.end();) {
    auto& pad = it->second;
    std::unique_lock padLock(pad->mu);
    if (pad->done) {
      // The lock must be released before the map lets go of the pad that owns the mutex.
      padLock.unlock();
      it = pads_.erase(it);
      continue;
    }
    if (pad->last.Connected) {
      if (now - pad->at <= kStaleAfter) {
        out.push_back(pad->last);
      } else {
        // After more than 1500 ms of silence the pad stays connected but with sticks and buttons
        // at rest, so a last held input does not act on.
        Frame neutral;
        neutral.Kind = pad->last.Kind;
        neutral.Connected = true;
        out.push_back(neutral);
      }
    }
    ++it;
  }
  reapLocked(false);
  return out;
}

std::optional<Clock::SteadyTime> hidManager::nextScan() {
  std::lock_guard lock(mu_);
  if (!pads_.empty() || !lastScan_) return std::nullopt;
  return *lastScan_ + kScanEvery;
}

void hidManager::scan() {
  std::lock_guard lock(mu_);
  scanLocked();
}

padModel hidManager::probeModel(const std::string& path) {
  std::string lower = strutil::ToLowerASCII(path);
  if (lower.find("054c") == std::string::npos && lower.find("28de") == std::string::npos)
    return modelNone;
  auto ids = hid_->Attributes(path);
  if (!ids) return modelNone;
  auto m = static_cast<padModel>(pads::PadModelOf(*ids));
  if (m == modelSteam && !steamControllerInterface(lower, ids->pid)) return modelNone;
  return m;
}

void hidManager::scanLocked() {
  auto paths = hid_->ListInterfaces();
  // A failed listing leaves the open pads untouched.
  if (!paths) return;
  for (const auto& path : *paths) {
    if (pads_.count(path)) continue;
    padModel m = probeModel(path);
    if (m == modelNone) continue;
    auto h = hid_->OpenRead(path);
    if (!h) {
      logging::Warn("hid pad open failed", {{"path", path}, {"err", h.error()}});
      // Nothing is stored for the path, so the next scan tries it again.
      continue;
    }
    auto pad = std::make_shared<hidPad>();
    pad->path = path;
    pad->model = m;
    pad->h = std::move(*h);
    pads_[path] = pad;
    logging::Info("hid pad attached", {{"model", static_cast<int>(m)}, {"path", path}});
    const Clock& clock = clock_;
    // The thread shares ownership of the pad, which thus outlives its removal from `pads_`; the
    // clock is only referenced and must outlive the thread.
    readers_.emplace_back(pad, std::jthread([pad, &clock] { pad->read(clock); }));
  }
}

// Needs `mu_` held. With `all`, running readers are joined too, so they must have been told to
// stop or the join blocks.
void hidManager::reapLocked(bool all) {
  for (auto it = readers_.begin(); it != readers_.end();) {
    bool done;
    {
      std::lock_guard padLock(it->first->mu);
      done = it->first->done;
    }
    if (done || all) {
      // The pad's `mu` is free again here; holding it would deadlock with `markDone`.
      if (it->second.joinable()) it->second.join();
      it = readers_.erase(it);
    } else {
      ++it;
    }
  }
}

// Does not wait for the readers; later `frames` calls join them. Clearing `lastScan_` makes the
// first call after a pause scan at once.
void hidManager::closeAll() {
  std::lock_guard lock(mu_);
  for (auto& [path, pad] : pads_) pad->close();
  pads_.clear();
  lastScan_.reset();
}

void hidManager::shutdown() {
  std::lock_guard lock(mu_);
  for (auto& [path, pad] : pads_) pad->close();
  // Covers readers whose pads `closeAll` has already removed from `pads_`.
  for (auto& [pad, t] : readers_) pad->close();
  pads_.clear();
  lastScan_.reset();
  reapLocked(true);
}

std::vector<padModel> hidManager::models() {
  std::lock_guard lock(mu_);
  std::vector<padModel> out;
  for (auto& [path, pad] : pads_) out.push_back(pad->model);
  return out;
}

}  // namespace velmorant::controller
