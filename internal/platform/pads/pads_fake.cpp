/*
 * Answers the pad interfaces from tables that a test fills, with no device behind them. Each fake
 * guards its tables with one mutex, so the test thread may change them while the code under test
 * polls. The HID fake also has a condition variable shared by both sides: Push, Add and Unplug
 * wake a blocked Read, and a Read that starts waiting wakes WaitDrained. A generation number per
 * interface ties a reader to the plugging-in it was opened for.
 */
#include "internal/platform/pads/pads_fake.h"

#include <algorithm>
#include <cstring>

namespace velmorant::pads {

uint32_t FakeXInput::GetState(int slot, XInputState& out) {
  std::lock_guard lock(mu_);
  // Counted before the lookup, so polls of empty slots show up in Calls and CallsFor too.
  ++calls_[slot];
  auto it = pads_.find(slot);
  if (it == pads_.end()) return kDeviceNotConnected;
  out = it->second.first;
  return kSuccess;
}

std::optional<VidPid> FakeXInput::Capabilities(int slot) {
  std::lock_guard lock(mu_);
  auto it = pads_.find(slot);
  if (it == pads_.end()) return std::nullopt;
  return it->second.second;
}

void FakeXInput::Release() {
  std::lock_guard lock(mu_);
  // Only counts: the pads that were set stay in their slots and the next GetState still finds
  // them.
  ++releases_;
}

void FakeXInput::Set(int slot, XInputState st, VidPid ids) {
  std::lock_guard lock(mu_);
  pads_[slot] = {st, ids};
}

void FakeXInput::Unplug(int slot) {
  std::lock_guard lock(mu_);
  pads_.erase(slot);
}

int FakeXInput::Calls() const {
  std::lock_guard lock(mu_);
  int n = 0;
  for (auto& [s, c] : calls_) n += c;
  return n;
}

int FakeXInput::CallsFor(int slot) const {
  std::lock_guard lock(mu_);
  auto it = calls_.find(slot);
  return it == calls_.end() ? 0 : it->second;
}

int FakeXInput::Releases() const {
  std::lock_guard lock(mu_);
  return releases_;
}

// A reader on one scripted interface. It works under the lock of the FakeHid that made it and
// counts itself out on destruction, so the FakeHid must outlive it.
class FakeHid::Reader final : public HidReader {
 public:
  Reader(FakeHid& hid, std::string path, uint64_t generation)
      : hid_(hid), path_(std::move(path)), generation_(generation) {}
  ~Reader() override {
    std::lock_guard lock(hid_.mu_);
    --hid_.openReaders_;
  }
  Answer Read(std::span<uint8_t> buf, std::chrono::milliseconds slice) override {
    std::unique_lock lock(hid_.mu_);
    // The reference stays valid while wait_for gives up the lock, because devs_ is a std::map and
    // its entries are never erased.
    auto& d = hid_.devs_[path_];
    // Raised and announced before waiting: WaitDrained takes a waiting reader with an empty queue
    // as proof that the last report was dealt with.
    ++d.waiting;
    hid_.cv_.notify_all();
    // After Unplug and a new Add the interface is present again, but its generation has moved
    // from, say, 1 to 2, so a reader opened at 1 still answers Gone.
    auto gone = [&] { return !d.present || d.generation != generation_; };
    hid_.cv_.wait_for(lock, slice, [&] { return gone() || !d.queue.empty(); });
    --d.waiting;
    // Checked ahead of the queue, so reports still queued when the interface is unplugged are not
    // delivered.
    if (gone()) return {Status::Gone, 0};
    if (d.queue.empty()) return {Status::Timeout, 0};
    auto r = std::move(d.queue.front());
    d.queue.pop_front();
    // A report longer than the buffer is cut and its rest is lost: 78 bytes read into 64 return
    // 64.
    size_t n = std::min(r.size(), buf.size());
    std::memcpy(buf.data(), r.data(), n);
    return {Status::Report, n};
  }

 private:
  FakeHid& hid_;
  std::string path_;
  uint64_t generation_;
};

std::optional<std::vector<std::string>> FakeHid::ListInterfaces() {
  std::lock_guard lock(mu_);
  if (failList_) return std::nullopt;
  std::vector<std::string> out;
  for (auto& p : order_)
    if (devs_[p].present) out.push_back(p);
  return out;
}

std::optional<VidPid> FakeHid::Attributes(const std::string& path) {
  std::lock_guard lock(mu_);
  ++attrs_[path];
  auto it = devs_.find(path);
  if (it == devs_.end() || !it->second.present) return std::nullopt;
  return it->second.ids;
}

Result<std::unique_ptr<HidReader>> FakeHid::OpenRead(const std::string& path) {
  std::lock_guard lock(mu_);
  // Counts attempts, including those that fail below.
  ++opens_[path];
  auto it = devs_.find(path);
  if (it == devs_.end() || !it->second.present)
    return Fail(Errorf("open {}: no such device", path));
  if (!it->second.openErr.empty()) return Fail(Error(it->second.openErr));
  ++openReaders_;
  return std::unique_ptr<HidReader>(std::make_unique<Reader>(*this, path, it->second.generation));
}

bool FakeHid::NodeOpens(const std::string& path) {
  std::lock_guard lock(mu_);
  auto it = devs_.find(path);
  return it != devs_.end() && it->second.present && it->second.openErr.empty();
}

void FakeHid::Add(const std::string& path, VidPid ids) {
  std::lock_guard lock(mu_);
  // Adding a known path again keeps its place, so the listing order is that of the first Add.
  if (std::find(order_.begin(), order_.end(), path) == order_.end()) order_.push_back(path);
  auto& d = devs_[path];
  d.ids = ids;
  d.present = true;
  // Reports left from before the replug are dropped, while an error set with FailOpen stays in
  // force.
  d.queue.clear();
  ++d.generation;
  cv_.notify_all();
}

void FakeHid::Unplug(const std::string& path) {
  std::lock_guard lock(mu_);
  // The entry stays in devs_ and order_, since a reader may hold a reference to it and a later Add
  // revives it.
  devs_[path].present = false;
  cv_.notify_all();
}

void FakeHid::Push(const std::string& path, std::vector<uint8_t> report) {
  std::lock_guard lock(mu_);
  devs_[path].queue.push_back(std::move(report));
  cv_.notify_all();
}

void FakeHid::FailOpen(const std::string& path, std::string err) {
  std::lock_guard lock(mu_);
  // An empty text lets the interface open again.
  devs_[path].openErr = std::move(err);
}

void FakeHid::FailList(bool fail) {
  std::lock_guard lock(mu_);
  failList_ = fail;
}

int FakeHid::Opens(const std::string& path) const {
  std::lock_guard lock(mu_);
  auto it = opens_.find(path);
  return it == opens_.end() ? 0 : it->second;
}

int FakeHid::AttributeQueries(const std::string& path) const {
  std::lock_guard lock(mu_);
  auto it = attrs_.find(path);
  return it == attrs_.end() ? 0 : it->second;
}

int FakeHid::OpenReaders() const {
  std::lock_guard lock(mu_);
  return openReaders_;
}

void FakeHid::WaitDrained(const std::string& path) {
  std::unique_lock lock(mu_);
  // Has no time limit: without a reader that comes back to Read, this blocks for good.
  cv_.wait(lock, [&] {
    auto& d = devs_[path];
    return d.queue.empty() && d.waiting > 0;
  });
}

std::optional<std::vector<DeviceNode>> FakeTree::Nodes() {
  std::lock_guard lock(mu_);
  // The scripted failure touches the node list only; the XUSB queries go on answering.
  if (fail_) return std::nullopt;
  return nodes_;
}

std::optional<std::vector<std::string>> FakeTree::XusbInterfaces() {
  std::lock_guard lock(mu_);
  std::vector<std::string> out;
  for (auto& [p, led] : xusb_) out.push_back(p);
  return out;
}

std::optional<std::array<uint8_t, 3>> FakeTree::XusbLed(const std::string& path) {
  std::lock_guard lock(mu_);
  // Counts each query, also for an unknown path or an interface without an answer.
  ++ledQueries_;
  for (auto& [p, led] : xusb_)
    if (p == path && led) return std::array<uint8_t, 3>{0x01, 0x01, *led};
  return std::nullopt;
}

void FakeTree::SetNodes(std::vector<DeviceNode> nodes) {
  std::lock_guard lock(mu_);
  nodes_ = std::move(nodes);
}

void FakeTree::SetNodesFail(bool fail) {
  std::lock_guard lock(mu_);
  fail_ = fail;
}

void FakeTree::AddXusb(const std::string& path, std::optional<uint8_t> led) {
  std::lock_guard lock(mu_);
  xusb_.push_back({path, led});
}

int FakeTree::LedQueries() const {
  std::lock_guard lock(mu_);
  return ledQueries_;
}

}  // namespace velmorant::pads
