// Package mtp: the host's portable devices (MTP), as one interface with a
// libmtp form for the real machine and a scripted in-memory form for tests
// (mtp_fake.h).
//
// A device is named by a Windows-style Plug and Play id that carries its USB
// vendor and product ids and its serial in the third "#" field
// ("\\?\usb#vid_057e&pid_201d#XKW1002003#{6ac27878-...}"), so a console keeps
// its id from one plug-in to the next. Its object tree starts at the device
// object "DEVICE", whose children are the storages.
//
//   std::shared_ptr<mtp::Backend> b = mtp::LibMtp();
//   Result<std::vector<mtp::DeviceInfo>> found = b->List(0x057E);  // no device opened
//   Result<std::unique_ptr<mtp::Connection>> c = b->Open(found->at(0).PnPID, false);
//   Result<std::vector<mtp::Node>> storages = (*c)->Children(std::string(mtp::kRootID));
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/platform/devwatch/devwatch.h"
#include "internal/util/error.h"

namespace velmorant::mtp {

// The id of the device object, whose children are the storages.
inline constexpr std::string_view kRootID = "DEVICE";

struct DeviceInfo {
  std::string PnPID;
  std::string FriendlyName;
  std::string Description;
  std::string Manufacturer;
};

// One object as the device describes it.
struct Node {
  std::string ID;
  std::string Name;          // the object's name; may be empty
  std::string OriginalName;  // the original file name; may be empty
  int64_t Size = 0;
  bool IsFolder = false;  // folders and storages
};

// A readable object's data. Destroying it closes it.
class Reader {
 public:
  virtual ~Reader() = default;
  // Up to buf.size() bytes; 0 at the end of the data.
  virtual Result<size_t> Read(std::span<char> buf) = 0;
};

// The data of a new file, chunk by chunk: each call gives the next bytes
// (valid until the next call), an empty chunk at the end, or an error that
// aborts the creation.
using ChunkSource = std::function<Result<std::string_view>()>;

// One open device. Destroying it closes the device. One thread at a time.
class Connection {
 public:
  virtual ~Connection() = default;
  // The children of `parentID` in the device's order.
  virtual Result<std::vector<Node>> Children(const std::string& parentID) = 0;
  virtual Result<std::unique_ptr<Reader>> Open(const std::string& id) = 0;
  // The write size the device prefers; 0 when it names none.
  virtual size_t OptimalWriteSize() const = 0;
  // Creates a folder and returns its id.
  virtual Result<std::string> CreateFolder(const std::string& parentID,
                                           const std::string& name) = 0;
  // Creates a file of `size` bytes from `next` until it gives an empty
  // chunk. On any failure (the source's included) no object of that name is
  // left behind.
  virtual Status CreateFile(const std::string& parentID, const std::string& name, uint64_t size,
                            const ChunkSource& next) = 0;
  // Deletes the objects with everything below them.
  virtual Status Delete(const std::vector<std::string>& ids) = 0;
};

class Backend {
 public:
  virtual ~Backend() = default;
  // The devices attached now, in the host's order; only those of USB vendor
  // `vendorID` unless it is 0. Opens no device. Nothing attached is an empty
  // list, not an error.
  virtual Result<std::vector<DeviceInfo>> List(uint16_t vendorID) = 0;
  // Opens the device for reading, or reading and writing.
  virtual Result<std::unique_ptr<Connection>> Open(const std::string& pnpID, bool writable) = 0;
  // The watch of the device nodes whose coming and going is what can change
  // List's answer, so a look for a device may sleep until it sees a change;
  // null (the default) when the backend cannot tell, and a look is timed.
  virtual std::shared_ptr<devwatch::NodeWatch> Nodes() { return nullptr; }
};

// The host's devices through libmtp (USB access through libusb). A host
// without USB access lists nothing. Its Nodes watch /dev/bus/usb and its bus
// folders, where the nodes libusb opens appear (made on first call).
std::shared_ptr<Backend> LibMtp();

// The Plug and Play id of a USB device.
std::string USBPnPID(uint16_t vendorID, uint16_t productID, std::string_view serial);

}  // namespace velmorant::mtp
