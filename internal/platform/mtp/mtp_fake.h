// A scripted in-memory portable device for tests: a tree of storages,
// folders and files built by path, failures injected per operation, and an
// unplug that can come in the middle of a job.
//
//   auto dev = std::make_shared<mtp::FakeDevice>(mtp::FakeDevice::Switch("XKW1"));
//   dev->Put("Saves/Installed games/Zelda/Player 1/save.dat", "bytes");
//   auto backend = std::make_shared<mtp::FakeBackend>();
//   backend->Attach(dev);
//   ... dev->Get("Saves/Installed games/Zelda/Player 1/save.dat") == "bytes"
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/platform/mtp/mtp.h"

namespace velmorant::mtp {

class FakeDevice {
 public:
  explicit FakeDevice(DeviceInfo info);
  // A console with Nintendo's vendor id and `serial` in its PnP id.
  static DeviceInfo Switch(std::string_view serial, std::string_view name = "Nintendo Switch");

  const DeviceInfo& info() const { return info_; }

  // Paths are names joined by "/", the first one a storage; missing storages
  // and folders are created on the way. Each returns the object's id.
  std::string Put(std::string_view path, std::string_view content);
  std::string MakeFolder(std::string_view path);
  // Adds `n` (its ID is assigned) under the folder at `parentPath`.
  std::string AddNode(std::string_view parentPath, Node n, std::string_view content = "");

  // The content of the file at `path` (names compared exactly).
  std::optional<std::string> Get(std::string_view path) const;
  bool Has(std::string_view path) const;
  // Every file's path and content.
  std::map<std::string, std::string> Files() const;

  enum class Op { Children, Open, Read, CreateFolder, CreateFile, Delete };
  // The next `times` operations `op` on an object whose id or name contains
  // `match` ("" matches all) fail with `err`.
  void Fail(Op op, std::string match, Error err, int times = 1);
  // The device goes away after `ops` more operations of its connections
  // (0: now): every later operation and open fails, and listings leave it out.
  void UnplugAfter(int ops);
  bool Unplugged() const;

  void SetOptimalWriteSize(size_t n);
  // Sizes of the chunks the file creations received, in order.
  std::vector<size_t> ChunkSizes() const;
  // Children calls so far; connections open now and the most ever open at once.
  int ChildrenCalls() const;
  int OpenConnections() const;
  int MaxOpenConnections() const;

 private:
  friend class FakeBackend;
  friend class FakeConnection;
  struct Obj {
    Node node;
    std::string parent;
    std::string content;
    std::vector<std::string> kids;
  };
  std::string addLocked(const std::string& parent, Node n, std::string_view content);
  std::string folderLocked(std::string_view path);
  std::optional<std::string> findLocked(std::string_view path) const;
  std::string pathLocked(const std::string& id) const;
  Status stepLocked(Op op, const std::string& idOrName);
  void removeLocked(const std::string& id);

  DeviceInfo info_;
  mutable std::mutex mu_;
  std::map<std::string, Obj> objs_;
  int nextID_ = 1;
  struct Fault {
    Op op;
    std::string match;
    Error err;
    int times;
  };
  std::vector<Fault> faults_;
  int opsLeft_ = -1;  // < 0: no unplug scheduled
  bool unplugged_ = false;
  size_t optimal_ = 0;
  std::vector<size_t> chunks_;
  int childrenCalls_ = 0;
  int open_ = 0;
  int maxOpen_ = 0;
};

class FakeBackend : public Backend {
 public:
  void Attach(std::shared_ptr<FakeDevice> dev);
  void Detach(const std::string& pnpID);
  // Listings fail with `err` until cleared with nullopt.
  void FailList(std::optional<Error> err);
  int ListCalls() const;
  // What Nodes answers (null until set).
  void SetNodes(std::shared_ptr<devwatch::NodeWatch> nodes);

  Result<std::vector<DeviceInfo>> List(uint16_t vendorID) override;
  Result<std::unique_ptr<Connection>> Open(const std::string& pnpID, bool writable) override;
  std::shared_ptr<devwatch::NodeWatch> Nodes() override;

 private:
  mutable std::mutex mu_;
  std::shared_ptr<devwatch::NodeWatch> nodes_;
  std::vector<std::shared_ptr<FakeDevice>> devs_;
  std::optional<Error> listErr_;
  int listCalls_ = 0;
};

}  // namespace velmorant::mtp
