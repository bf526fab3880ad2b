/*
 * Keeps a portable device in memory as a map from object id to node, parent, content and child
 * ids, which tests fill by path and connections use by id. FakeBackend lists the attached devices
 * and opens a FakeConnection on one; connections and readers share the device, so it outlives a
 * detach. The operations that Op names pass through stepLocked, which applies the scripted unplug
 * and faults. Methods ending in Locked need mu_ held and must not take it again, and where both
 * locks are needed the backend's is taken before the device's.
 */
#include "internal/platform/mtp/mtp_fake.h"

#include <algorithm>
#include <cstring>

#include "internal/util/strings.h"

namespace velmorant::mtp {

namespace {
const Error kGone = Error("device is not attached");

// Empty parts are dropped, so "/a//b/" gives a and b, and an empty path gives no parts, which the
// callers take as the device root.
std::vector<std::string> splitPath(std::string_view path) {
  std::vector<std::string> out;
  for (std::string& p : strutil::Split(path, "/")) {
    if (!p.empty()) out.push_back(std::move(p));
  }
  return out;
}
}  // namespace

FakeDevice::FakeDevice(DeviceInfo info) : info_(std::move(info)) {
  objs_[std::string(kRootID)] = Obj{.node = {.ID = std::string(kRootID), .IsFolder = true}};
}

DeviceInfo FakeDevice::Switch(std::string_view serial, std::string_view name) {
  return DeviceInfo{.PnPID = USBPnPID(0x057E, 0x201D, serial),
                    .FriendlyName = std::string(name),
                    .Description = "Nintendo Switch",
                    .Manufacturer = "Nintendo"};
}

// The parent has to be in objs_ already, since objs_[parent] would otherwise make a stray entry.
// Ids run o1, o2 and on and are not reused, so the id of a removed object finds nothing later. A
// file's Size comes from its content; a folder keeps the one given.
std::string FakeDevice::addLocked(const std::string& parent, Node n, std::string_view content) {
  n.ID = "o" + std::to_string(nextID_++);
  if (!n.IsFolder) n.Size = static_cast<int64_t>(content.size());
  const std::string id = n.ID;
  objs_[id] = Obj{.node = std::move(n), .parent = parent, .content = std::string(content)};
  objs_[parent].kids.push_back(id);
  return id;
}

// Walks down from the root, taking at each level the first child whose name equals the part.
// OriginalName counts when it is set: a node with Name save and OriginalName save.dat is found
// only as save.dat.
std::optional<std::string> FakeDevice::findLocked(std::string_view path) const {
  std::string cur(kRootID);
  for (const std::string& part : splitPath(path)) {
    const Obj& o = objs_.at(cur);
    auto it = std::find_if(o.kids.begin(), o.kids.end(), [&](const std::string& k) {
      const Node& n = objs_.at(k).node;
      return (n.OriginalName.empty() ? n.Name : n.OriginalName) == part;
    });
    if (it == o.kids.end()) return std::nullopt;
    cur = *it;
  }
  return cur;
}

// Looks up each growing prefix from the root and creates what is missing: for A/B/C it tries A,
// A/B and A/B/C.
std::string FakeDevice::folderLocked(std::string_view path) {
  std::string cur(kRootID);
  std::string sofar;
  for (const std::string& part : splitPath(path)) {
    sofar += (sofar.empty() ? "" : "/") + part;
    if (auto id = findLocked(sofar)) {
      cur = *id;
      continue;
    }
    cur = addLocked(cur, Node{.Name = part, .IsFolder = true}, "");
  }
  return cur;
}

std::string FakeDevice::Put(std::string_view path, std::string_view content) {
  std::lock_guard lock(mu_);
  const size_t slash = path.rfind('/');
  const std::string parent = folderLocked(path.substr(0, slash));
  if (auto old = findLocked(path)) removeLocked(*old);
  return addLocked(parent, Node{.Name = std::string(path.substr(slash + 1))}, content);
}

std::string FakeDevice::MakeFolder(std::string_view path) {
  std::lock_guard lock(mu_);
  return folderLocked(path);
}

std::string FakeDevice::AddNode(std::string_view parentPath, Node n, std::string_view content) {
  std::lock_guard lock(mu_);
  const std::string parent = folderLocked(parentPath);
  const bool folder = n.IsFolder;
  std::string id = addLocked(parent, std::move(n), content);
  if (!folder) objs_[id].node.Size = static_cast<int64_t>(content.size());
  return id;
}

std::optional<std::string> FakeDevice::Get(std::string_view path) const {
  std::lock_guard lock(mu_);
  auto id = findLocked(path);
  if (!id || objs_.at(*id).node.IsFolder) return std::nullopt;
  return objs_.at(*id).content;
}

bool FakeDevice::Has(std::string_view path) const {
  std::lock_guard lock(mu_);
  return findLocked(path).has_value();
}

// Climbs from the object to the root and puts each name in front: save.dat, then Zelda/save.dat,
// then Saves/Zelda/save.dat.
std::string FakeDevice::pathLocked(const std::string& id) const {
  std::string out;
  for (std::string cur = id; cur != kRootID; cur = objs_.at(cur).parent) {
    const Node& n = objs_.at(cur).node;
    out = (n.OriginalName.empty() ? n.Name : n.OriginalName) + (out.empty() ? "" : "/") + out;
  }
  return out;
}

std::map<std::string, std::string> FakeDevice::Files() const {
  std::lock_guard lock(mu_);
  std::map<std::string, std::string> out;
  for (const auto& [id, o] : objs_) {
    if (!o.node.IsFolder) out[pathLocked(id)] = o.content;
  }
  return out;
}

void FakeDevice::Fail(Op op, std::string match, Error err, int times) {
  std::lock_guard lock(mu_);
  faults_.push_back({op, std::move(match), std::move(err), times});
}

// The operation that brings the count to zero is the one that fails: with 3, two pass and the
// third finds the device gone. Nothing sets unplugged_ back, so plugging in again takes a new
// FakeDevice.
void FakeDevice::UnplugAfter(int ops) {
  std::lock_guard lock(mu_);
  opsLeft_ = ops;
  if (ops == 0) unplugged_ = true;
}

bool FakeDevice::Unplugged() const {
  std::lock_guard lock(mu_);
  return unplugged_;
}

void FakeDevice::SetOptimalWriteSize(size_t n) {
  std::lock_guard lock(mu_);
  optimal_ = n;
}

std::vector<size_t> FakeDevice::ChunkSizes() const {
  std::lock_guard lock(mu_);
  return chunks_;
}

int FakeDevice::ChildrenCalls() const {
  std::lock_guard lock(mu_);
  return childrenCalls_;
}

int FakeDevice::OpenConnections() const {
  std::lock_guard lock(mu_);
  return open_;
}

int FakeDevice::MaxOpenConnections() const {
  std::lock_guard lock(mu_);
  return maxOpen_;
}

// Runs before ids are looked up, so an unplugged device reports kGone and not a missing object.
// The countdown comes before the faults, so an operation that a fault fails is counted too.
Status FakeDevice::stepLocked(Op op, const std::string& idOrName) {
  if (unplugged_) return velmorant::Fail(kGone);
  if (opsLeft_ > 0 && --opsLeft_ == 0) {
    unplugged_ = true;
    return velmorant::Fail(kGone);
  }
  for (auto it = faults_.begin(); it != faults_.end(); ++it) {
    if (it->op != op || idOrName.find(it->match) == std::string::npos) continue;
    // Copied because the erase below destroys the fault that holds it.
    Error e = it->err;
    if (--it->times == 0) faults_.erase(it);
    return velmorant::Fail(e);
  }
  return Ok();
}

void FakeDevice::removeLocked(const std::string& id) {
  // Works on a copy, as each recursive call takes its own id out of this kids list. The object
  // itself is erased last because its parent is read first to reach the siblings.
  for (const std::string& k : std::vector<std::string>(objs_[id].kids)) removeLocked(k);
  auto& siblings = objs_[objs_[id].parent].kids;
  siblings.erase(std::remove(siblings.begin(), siblings.end(), id), siblings.end());
  objs_.erase(id);
}

// Holds a copy of the content from the time of Open, so later changes to the tree do not reach it,
// while reads still step the device and can fail.
class FakeReader : public Reader {
 public:
  FakeReader(std::shared_ptr<FakeDevice> dev, std::string id, std::string data)
      : dev_(std::move(dev)), id_(std::move(id)), data_(std::move(data)) {}
  Result<size_t> Read(std::span<char> buf) override;

 private:
  std::shared_ptr<FakeDevice> dev_;
  std::string id_;
  std::string data_;
  size_t pos_ = 0;
};

// The FakeDevice's friend that reads and writes its tree.
class FakeConnection : public Connection {
 public:
  explicit FakeConnection(std::shared_ptr<FakeDevice> dev) : dev_(std::move(dev)) {
    std::lock_guard lock(dev_->mu_);
    dev_->maxOpen_ = std::max(dev_->maxOpen_, ++dev_->open_);
  }
  ~FakeConnection() override {
    std::lock_guard lock(dev_->mu_);
    dev_->open_--;
  }

  static Status readStep(FakeDevice& d, const std::string& id) {
    std::lock_guard lock(d.mu_);
    return d.stepLocked(FakeDevice::Op::Read, id);
  }

  Result<std::vector<Node>> Children(const std::string& parentID) override {
    std::lock_guard lock(dev_->mu_);
    dev_->childrenCalls_++;
    if (Status st = dev_->stepLocked(FakeDevice::Op::Children, parentID); !st) {
      return velmorant::Fail(st.error());
    }
    auto it = dev_->objs_.find(parentID);
    if (it == dev_->objs_.end()) return velmorant::Fail(Errorf("no object {}", parentID));
    std::vector<Node> out;
    for (const std::string& k : it->second.kids) out.push_back(dev_->objs_.at(k).node);
    return out;
  }

  Result<std::unique_ptr<Reader>> Open(const std::string& id) override {
    std::lock_guard lock(dev_->mu_);
    if (Status st = dev_->stepLocked(FakeDevice::Op::Open, id); !st) {
      return velmorant::Fail(st.error());
    }
    auto it = dev_->objs_.find(id);
    if (it == dev_->objs_.end()) return velmorant::Fail(Errorf("no object {}", id));
    return std::unique_ptr<Reader>(new FakeReader(dev_, id, it->second.content));
  }

  size_t OptimalWriteSize() const override {
    std::lock_guard lock(dev_->mu_);
    return dev_->optimal_;
  }

  Result<std::string> CreateFolder(const std::string& parentID, const std::string& name) override {
    std::lock_guard lock(dev_->mu_);
    if (Status st = dev_->stepLocked(FakeDevice::Op::CreateFolder, name); !st) {
      return velmorant::Fail(st.error());
    }
    if (!dev_->objs_.contains(parentID)) return velmorant::Fail(Errorf("no object {}", parentID));
    return dev_->addLocked(parentID, Node{.Name = name, .IsFolder = true}, "");
  }

  Status CreateFile(const std::string& parentID, const std::string& name, uint64_t size,
                    const ChunkSource& next) override {
    {
      // The lock covers only this check, because next() below runs the caller's code, which may
      // use this same device and would deadlock on mu_.
      std::lock_guard lock(dev_->mu_);
      if (Status st = dev_->stepLocked(FakeDevice::Op::CreateFile, name); !st) return st;
      if (!dev_->objs_.contains(parentID)) return velmorant::Fail(Errorf("no object {}", parentID));
    }
    // Nothing appears on the device until every byte has arrived.
    std::string data;
    // One step is taken at the start and one for each non-empty chunk: with UnplugAfter(3) the
    // start and the first chunk pass and the second chunk fails. An early return just drops data,
    // so no partial file shows.
    for (;;) {
      Result<std::string_view> chunk = next();
      if (!chunk) return velmorant::Fail(chunk.error());
      if (chunk->empty()) break;
      std::lock_guard lock(dev_->mu_);
      // Recorded before the step, so a chunk that is then refused is in ChunkSizes too.
      dev_->chunks_.push_back(chunk->size());
      if (Status st = dev_->stepLocked(FakeDevice::Op::CreateFile, name); !st) return st;
      data.append(*chunk);
    }
    if (data.size() != size) {
      return velmorant::Fail(
          Errorf("object {}: {} bytes for a size of {}", name, data.size(), size));
    }
    std::lock_guard lock(dev_->mu_);
    dev_->addLocked(parentID, Node{.Name = name, .OriginalName = name}, data);
    return Ok();
  }

  // Stops at the first failure and leaves the ids before it deleted. An id below one listed
  // earlier is already gone and gives an error.
  Status Delete(const std::vector<std::string>& ids) override {
    std::lock_guard lock(dev_->mu_);
    for (const std::string& id : ids) {
      if (Status st = dev_->stepLocked(FakeDevice::Op::Delete, id); !st) return st;
      if (!dev_->objs_.contains(id) || id == kRootID) {
        return velmorant::Fail(Errorf("no object {}", id));
      }
      dev_->removeLocked(id);
    }
    return Ok();
  }

 private:
  std::shared_ptr<FakeDevice> dev_;
};

// A 10-byte object read with a 4-byte buffer gives 4, 4, 2 and 0, each a step of the device, the
// last included. An empty buffer takes no step. pos_ never passes data_.size(), so the subtraction
// cannot wrap.
Result<size_t> FakeReader::Read(std::span<char> buf) {
  if (buf.empty()) return size_t{0};
  if (Status st = FakeConnection::readStep(*dev_, id_); !st) return velmorant::Fail(st.error());
  const size_t n = std::min(buf.size(), data_.size() - pos_);
  std::memcpy(buf.data(), data_.data() + pos_, n);
  pos_ += n;
  return n;
}

void FakeBackend::Attach(std::shared_ptr<FakeDevice> dev) {
  std::lock_guard lock(mu_);
  devs_.push_back(std::move(dev));
}

// Unplugs the device before dropping it, since open connections share it and must start to fail.
// An unknown id does nothing.
void FakeBackend::Detach(const std::string& pnpID) {
  std::lock_guard lock(mu_);
  for (auto it = devs_.begin(); it != devs_.end(); ++it) {
    if ((*it)->info().PnPID == pnpID) {
      (*it)->UnplugAfter(0);
      devs_.erase(it);
      return;
    }
  }
}

void FakeBackend::FailList(std::optional<Error> err) {
  std::lock_guard lock(mu_);
  listErr_ = std::move(err);
}

int FakeBackend::ListCalls() const {
  std::lock_guard lock(mu_);
  return listCalls_;
}

void FakeBackend::SetNodes(std::shared_ptr<devwatch::NodeWatch> nodes) {
  std::lock_guard lock(mu_);
  nodes_ = std::move(nodes);
}

std::shared_ptr<devwatch::NodeWatch> FakeBackend::Nodes() {
  std::lock_guard lock(mu_);
  return nodes_;
}

Result<std::vector<DeviceInfo>> FakeBackend::List(uint16_t vendorID) {
  std::lock_guard lock(mu_);
  listCalls_++;
  if (listErr_) return velmorant::Fail(*listErr_);
  // Vendor 0x057E becomes vid_057e, in lower case like the id it is searched for in; 0 skips the
  // filter.
  const std::string vid = fmt::format("vid_{:04x}", vendorID);
  std::vector<DeviceInfo> out;
  for (const auto& d : devs_) {
    // A device whose countdown ran out is still in devs_, so it is left out here.
    if (d->Unplugged()) continue;
    if (vendorID != 0 && !strutil::Contains(strutil::ToLowerASCII(d->info().PnPID), vid)) continue;
    out.push_back(d->info());
  }
  return out;
}

// The writable flag is ignored. Opening a device takes no step, so it uses up neither the
// countdown nor a fault; faults of Op::Open are for objects.
Result<std::unique_ptr<Connection>> FakeBackend::Open(const std::string& pnpID, bool) {
  std::lock_guard lock(mu_);
  for (const auto& d : devs_) {
    if (d->info().PnPID == pnpID && !d->Unplugged()) {
      return std::unique_ptr<Connection>(new FakeConnection(d));
    }
  }
  return velmorant::Fail(Errorf("IPortableDevice.Open: {} is not attached", pnpID));
}

}  // namespace velmorant::mtp
