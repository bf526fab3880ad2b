// Package switchmtp: the program's door to a Nintendo Switch that shows its
// storage over MTP (the homebrew DBI in its MTP mode). It recognises the
// console among the portable devices of a platform backend
// (internal/platform/mtp), opens one session on it at a time, and offers the
// session operations the save features need: children, a case-folded child
// look-up, walks, streamed reads, folder and file creation and deletes.
//
//   switchmtp::Devices devs(mtp::LibMtp());
//   Result<std::optional<switchmtp::Device>> sw = devs.FindSwitch();
//   Status st = devs.WithSession(ctx, (*sw)->PnPID, false, [&](switchmtp::Session& s) {
//     auto storages = s.Children(std::string(switchmtp::kDeviceObjectID));
//     ...
//   });
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/platform/mtp/mtp.h"
#include "internal/util/context.h"
#include "internal/util/error.h"

namespace velmorant::switchmtp {

// The device object, whose children are the storages.
inline constexpr std::string_view kDeviceObjectID = mtp::kRootID;
// Nintendo's USB vendor id.
inline constexpr uint16_t kNintendoVendorID = 0x057E;
// A walk lists folders down to this depth (0 is the walked object's own
// children), so files up to 25 levels below it are found.
inline constexpr int kMaxWalkDepth = 24;
// The transfer buffer when the device names no optimal write size.
inline constexpr size_t kDefaultChunkSize = 262144;

// Any write on a session opened without write access.
inline const Error ErrReadOnly = Error::Sentinel("switchmtp: сессия открыта только на чтение");

struct Device {
  std::string PnPID;         // "pnpId"
  std::string FriendlyName;  // "friendlyName"
  std::string Description;   // "description"
  std::string Manufacturer;  // "manufacturer"
  std::string Serial;        // "serial": third "#" field of the PnP id
};
void to_json(nlohmann::ordered_json& j, const Device& d);

struct Object {
  std::string ID;      // "id"
  std::string Name;    // "name"
  int64_t Size = 0;    // "size"
  bool IsDir = false;  // "isDir": folders and storages
};
void to_json(nlohmann::ordered_json& j, const Object& o);

// One file found by a walk: its path below the walked object ("/" between
// names), its id and size.
struct WalkEntry {
  std::string Rel;
  std::string ID;
  int64_t Size = 0;
};

// What a listing or walk had to pass over: objects without a name (their
// ids) and folders whose contents lie deeper than a walk goes (their paths
// below the walked object). Callers that must not miss a file refuse when
// either is non-empty.
struct Omitted {
  std::vector<std::string> nameless;
  std::vector<std::string> tooDeep;
  bool empty() const { return nameless.empty() && tooDeep.empty(); }
};

// True when the PnP id, upper-cased, contains "VID_057E".
bool IsSwitch(const Device& d);
// The third "#" field of a PnP id; "" when it has fewer than three.
std::string SerialOf(std::string_view pnpID);

// Reads a source for CreateFile: up to buf.size() bytes, 0 at its end.
using ReadFunc = std::function<Result<size_t>(std::span<char> buf)>;

// An open device; exists only inside Devices::WithSession. One thread at a
// time.
class Session {
 public:
  bool writable() const { return writable_; }

  // The parent's children in the device's order. A child's name is its
  // original file name, else its name; one with neither is left out (and
  // noted in `omitted`).
  Result<std::vector<Object>> Children(const std::string& parentID, Omitted* omitted = nullptr);
  // The first child whose name equals `name` under Unicode case folding.
  Result<std::optional<Object>> Child(const std::string& parentID, std::string_view name);
  // Every file below the object, depth first in listing order, down to 25
  // levels; deeper folders and nameless objects are noted in `omitted`. A
  // listing error ends the walk with that error.
  Result<std::vector<WalkEntry>> Walk(const std::string& id, Omitted* omitted = nullptr);
  // The object's data.
  Result<std::unique_ptr<mtp::Reader>> Open(const std::string& id);

  // Creates a folder; returns its id.
  Result<std::string> CreateFolder(const std::string& parentID, const std::string& name);
  // Creates a file of exactly `size` bytes from `src`, in chunks of the
  // device's optimal write size (else 262,144 bytes) from one buffer; bytes
  // of `src` beyond `size` are not read. A source that ends early fails with
  // "запись <name>: передано <n> из <size> байт", a failed read or write with
  // "запись <name>: <cause>"; in both cases nothing is committed.
  Status CreateFile(const std::string& parentID, const std::string& name, int64_t size,
                    const ReadFunc& src);
  // Deletes the objects with everything below them.
  Status Delete(const std::vector<std::string>& ids);

 private:
  friend class Devices;
  Session(mtp::Connection& conn, bool writable) : conn_(conn), writable_(writable) {}
  Status walk(const std::string& id, const std::string& rel, int depth, std::vector<WalkEntry>& out,
              Omitted* omitted);

  mtp::Connection& conn_;
  bool writable_;
};

// The consoles of one backend. Thread-safe.
class Devices {
 public:
  explicit Devices(std::shared_ptr<mtp::Backend> backend);

  // The portable devices attached now, of USB vendor `vendorID` unless 0.
  Result<std::vector<Device>> ListDevices(uint16_t vendorID = 0) const;
  // The first attached Switch; nullopt when none. Lists only Nintendo's
  // devices, so a poll while no console is attached opens nothing.
  Result<std::optional<Device>> FindSwitch() const;
  // Opens a session on the device, runs `fn` and closes the session on every
  // way out; an open failure is returned without running `fn`. One session
  // per device at a time: a second caller waits until the first has closed
  // (or `ctx` ends, giving its error). Blocks.
  Status WithSession(const Context& ctx, const std::string& pnpID, bool writable,
                     const std::function<Status(Session&)>& fn) const;
  // The backend's watch of the device nodes (mtp::Backend::Nodes); null
  // when a look for the console must be timed.
  std::shared_ptr<devwatch::NodeWatch> Nodes() const { return backend_->Nodes(); }

 private:
  std::shared_ptr<mtp::Backend> backend_;
  struct Busy {
    std::mutex mu;
    std::condition_variable_any cv;
    std::set<std::string> open;
  };
  std::shared_ptr<Busy> busy_;
};

}  // namespace velmorant::switchmtp
