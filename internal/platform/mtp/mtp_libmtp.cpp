// The libmtp form of the portable devices. USB devices are listed from sysfs
// first, so that a listing while no device of the asked vendor is attached
// costs a folder read and never wakes libusb; libmtp's detection (which
// probes every unknown USB device) runs only when one is there.
//
// Object ids: the device object is "DEVICE", a storage "s<storage id>", any
// other object "<storage id>:<handle>" (hex), so every call knows the storage
// an object lives in.
#include "internal/platform/mtp/mtp.h"

#include <fcntl.h>
#include <libmtp.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>

#include "internal/util/numbers.h"
#include "internal/util/strings.h"

namespace velmorant::mtp {

std::string USBPnPID(uint16_t vendorID, uint16_t productID, std::string_view serial) {
  return fmt::format("\\\\?\\usb#vid_{:04x}&pid_{:04x}#{}#{{6ac27878-a6fa-4155-ba85-f98f491d4f33}}",
                     vendorID, productID, serial);
}

namespace {

// One USB device as sysfs shows it.
struct USBDevice {
  uint16_t vendor = 0;
  uint16_t product = 0;
  uint32_t bus = 0;
  uint32_t devnum = 0;
  std::string serial;
  std::string manufacturer;
  std::string productName;
};

// Reads one sysfs attribute. A file that is absent or cannot be read leaves the line empty, so a
// device without a serial simply gets "".
std::string readLine(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::string line;
  std::getline(in, line);
  return strutil::TrimSpace(line);
}

// Text that is no number becomes 0, so a missing attribute reads as 0 and not as a failure.
uint32_t parseNumber(const std::string& s, int base) {
  return strutil::ParseUint<uint32_t>(s, base).value_or(0);
}

// The USB devices of `vendor` (0: all) under /sys/bus/usb/devices.
std::vector<USBDevice> usbDevices(uint16_t vendor) {
  std::vector<USBDevice> out;
  std::error_code ec;
  std::filesystem::directory_iterator it("/sys/bus/usb/devices", ec);
  // A system without this folder counts as having no USB devices, not as an error.
  if (ec) return out;
  for (const auto& e : it) {
    const std::string name = e.path().filename().string();
    if (name.find(':') != std::string::npos) continue;  // an interface, not a device
    USBDevice d;
    d.vendor = static_cast<uint16_t>(parseNumber(readLine(e.path() / "idVendor"), 16));
    // The vendor is checked before the other attributes are read, which keeps a listing for one
    // vendor down to a single file read per foreign device.
    if (vendor != 0 && d.vendor != vendor) continue;
    d.product = static_cast<uint16_t>(parseNumber(readLine(e.path() / "idProduct"), 16));
    d.bus = parseNumber(readLine(e.path() / "busnum"), 10);
    d.devnum = parseNumber(readLine(e.path() / "devnum"), 10);
    d.serial = readLine(e.path() / "serial");
    d.manufacturer = readLine(e.path() / "manufacturer");
    d.productName = readLine(e.path() / "product");
    out.push_back(std::move(d));
  }
  return out;
}

std::once_flag initOnce;
std::mutex detectMu;  // libmtp's detection keeps global state

void initLibMtp() {
  std::call_once(initOnce, [] {
    // Debug output is switched off before the library starts, as a listing must leave the terminal
    // quiet.
    LIBMTP_Set_Debug(0);
    LIBMTP_Init();
  });
}

// The raw entry is kept beside the ids because opening a device needs it again after detection is
// over.
struct Raw {
  LIBMTP_raw_device_t raw;
  DeviceInfo info;
};

// The MTP devices libmtp detects among `usb`, with their ids.
Result<std::vector<Raw>> detect(const std::vector<USBDevice>& usb) {
  std::vector<Raw> out;
  // Returning before initLibMtp is what keeps libmtp and its probing out of a listing that has no
  // candidates.
  if (usb.empty()) return out;
  initLibMtp();
  std::lock_guard lock(detectMu);
  LIBMTP_raw_device_t* raws = nullptr;
  int n = 0;
  LIBMTP_error_number_t err = LIBMTP_Detect_Raw_Devices(&raws, &n);
  // Having nothing attached is an ordinary empty result. Other error codes fail the call.
  if (err == LIBMTP_ERROR_NO_DEVICE_ATTACHED) return out;
  if (err != LIBMTP_ERROR_NONE)
    return Fail(Errorf("mtp: device detection failed (libmtp error {})", int(err)));
  for (int i = 0; i < n; i++) {
    const LIBMTP_raw_device_t& r = raws[i];
    for (const USBDevice& d : usb) {
      // Bus and device number are the two values that both sysfs and libmtp report, so they join
      // the lists. A detected device missing from `usb`, for instance one of another vendor, is
      // dropped here.
      if (d.bus != r.bus_location || d.devnum != r.devnum) continue;
      // A device without a serial is named by its place, such as "bus1dev5". That name holds only
      // while it stays plugged in, since a reconnect gives it a new device number.
      const std::string serial =
          d.serial.empty() ? fmt::format("bus{}dev{}", d.bus, d.devnum) : d.serial;
      DeviceInfo info;
      info.PnPID = USBPnPID(d.vendor, d.product, serial);
      const char* entryProduct = r.device_entry.product;
      const char* entryVendor = r.device_entry.vendor;
      // The friendly name prefers what the device says of itself and falls back to libmtp's table
      // entry. The description takes them the other way round, and the manufacturer follows the
      // friendly name.
      info.FriendlyName = !d.productName.empty() ? d.productName : entryProduct ? entryProduct : "";
      info.Description = entryProduct ? entryProduct : d.productName;
      info.Manufacturer = !d.manufacturer.empty() ? d.manufacturer : entryVendor ? entryVendor : "";
      // The raw entry is copied by value, so it outlives the array freed below.
      out.push_back({r, std::move(info)});
    }
  }
  std::free(raws);
  return out;
}

// The error stack's texts joined, then cleared.
std::string takeErrors(LIBMTP_mtpdevice_t* dev) {
  std::string text;
  // Reading the stack also empties it, so call this once per failure and keep the text. Leftover
  // entries would otherwise show up in a later call's message, and Children would take them for a
  // failure of its own.
  for (LIBMTP_error_t* e = LIBMTP_Get_Errorstack(dev); e != nullptr; e = e->next) {
    if (!text.empty()) text += "; ";
    text += e->error_text ? e->error_text : "unknown error";
  }
  LIBMTP_Clear_Errorstack(dev);
  return text.empty() ? "device error" : text;
}

// The defaults describe the root of a storage. The device object has the same handle, so isDevice
// must be tested before storage and handle are used.
struct ObjectRef {
  uint32_t storage = 0;
  uint32_t handle = LIBMTP_FILES_AND_FOLDERS_ROOT;  // root of the storage
  bool isDevice = false;
};

// Turns an id back into its parts: "s10001" is storage 0x10001 with the root handle, and
// "10001:2a" is handle 42 in that storage. The leading "s" cannot be confused with the second
// form, as it is no hex digit. Whatever does not parse in full fails with the id in the message.
Result<ObjectRef> parseID(const std::string& id) {
  if (id == kRootID) return ObjectRef{.isDevice = true};
  const std::string_view text = id;
  if (text.size() > 1 && text[0] == 's') {
    if (auto storage = strutil::ParseUint<uint32_t>(text.substr(1), 16))
      return ObjectRef{.storage = *storage};
  } else if (size_t colon = text.find(':'); colon != std::string_view::npos) {
    auto storage = strutil::ParseUint<uint32_t>(text.substr(0, colon), 16);
    auto handle = strutil::ParseUint<uint32_t>(text.substr(colon + 1), 16);
    if (storage && handle) return ObjectRef{.storage = *storage, .handle = *handle};
  }
  return Fail(Errorf("mtp: bad object id {}", id));
}

// The counterpart of parseID for objects below a storage; both sides must keep to hex and the
// colon.
std::string objectID(uint32_t storage, uint32_t handle) {
  return fmt::format("{:x}:{:x}", storage, handle);
}

// Owns the descriptor it is given and closes it when destroyed. A read of 0 bytes from a non-empty
// buffer means the end of the data.
class FdReader : public Reader {
 public:
  explicit FdReader(int fd) : fd_(fd) {}
  ~FdReader() override { ::close(fd_); }
  Result<size_t> Read(std::span<char> buf) override {
    if (buf.empty()) return size_t{0};
    for (;;) {
      ssize_t n = ::read(fd_, buf.data(), buf.size());
      if (n >= 0) return static_cast<size_t>(n);
      // A read interrupted by a signal is tried again; other errors end the stream.
      if (errno != EINTR) return Fail(Errorf("mtp: read: {}", std::strerror(errno)));
    }
  }

 private:
  int fd_;
};

// Owns the opened device and releases it when destroyed. Each call parses its ids first, then
// hands the numbers to libmtp and turns a failure into text through takeErrors.
class LibMtpConnection : public Connection {
 public:
  explicit LibMtpConnection(LIBMTP_mtpdevice_t* dev) : dev_(dev) {}
  ~LibMtpConnection() override { LIBMTP_Release_Device(dev_); }

  Result<std::vector<Node>> Children(const std::string& parentID) override {
    auto ref = parseID(parentID);
    if (!ref) return Fail(ref.error());
    std::vector<Node> out;
    if (ref->isDevice) {
      // Asks the device for its storages anew on each listing of the root, which refreshes the
      // list that the loop below walks. That list belongs to dev_ and is not freed here.
      if (LIBMTP_Get_Storage(dev_, LIBMTP_STORAGE_SORTBY_NOTSORTED) != 0) {
        return Fail(Errorf("Content.EnumObjects: {}", takeErrors(dev_)));
      }
      for (LIBMTP_devicestorage_t* s = dev_->storage; s != nullptr; s = s->next) {
        Node n;
        n.ID = fmt::format("s{:x}", s->id);
        // An empty description counts as missing, so the volume identifier gets its turn before
        // the name is left empty.
        n.Name = s->StorageDescription && *s->StorageDescription ? s->StorageDescription
                 : s->VolumeIdentifier                           ? s->VolumeIdentifier
                                                                 : "";
        n.IsFolder = true;
        out.push_back(std::move(n));
      }
      return out;
    }
    LIBMTP_file_t* files = LIBMTP_Get_Files_And_Folders(dev_, ref->storage, ref->handle);
    // A null list stands for an empty folder as well as for a failure; only the error stack tells
    // them apart.
    if (files == nullptr && LIBMTP_Get_Errorstack(dev_) != nullptr) {
      return Fail(Errorf("Content.EnumObjects: {}", takeErrors(dev_)));
    }
    while (files != nullptr) {
      LIBMTP_file_t* f = files;
      // The next pointer has to be taken before the entry is destroyed at the end of the round.
      // Unlike the storages, these entries belong to the caller.
      files = files->next;
      Node n;
      n.ID = objectID(f->storage_id, f->item_id);
      n.Name = f->filename ? f->filename : "";
      n.OriginalName = n.Name;
      n.Size = static_cast<int64_t>(f->filesize);
      n.IsFolder = f->filetype == LIBMTP_FILETYPE_FOLDER;
      out.push_back(std::move(n));
      LIBMTP_destroy_file_t(f);
    }
    return out;
  }

  Result<std::unique_ptr<Reader>> Open(const std::string& id) override {
    auto ref = parseID(id);
    if (!ref) return Fail(ref.error());
    // The object lands in an unnamed temporary file, which the reader then
    // streams: libmtp pushes an object's data in one call.
    int fd = ::open("/tmp", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) {
      // Not every file system supports O_TMPFILE, so tmpfile() serves as the second way to a file
      // without a name.
      FILE* f = std::tmpfile();
      if (f == nullptr) return Fail(Errorf("Resources.GetStream: {}", std::strerror(errno)));
      // fclose closes the stream's own descriptor, so a duplicate is taken first; it keeps the
      // already nameless file alive.
      fd = ::dup(::fileno(f));
      std::fclose(f);
      if (fd < 0) return Fail(Errorf("Resources.GetStream: {}", std::strerror(errno)));
    }
    if (LIBMTP_Get_File_To_File_Descriptor(dev_, ref->handle, fd, nullptr, nullptr) != 0) {
      ::close(fd);
      return Fail(Errorf("IStream.Read: {}", takeErrors(dev_)));
    }
    ::lseek(fd, 0, SEEK_SET);
    // The download left the file offset at the end, hence the rewind before the reader takes over
    // the descriptor. Without it the first read would report the end of the data.
    return std::unique_ptr<Reader>(new FdReader(fd));
  }

  size_t OptimalWriteSize() const override { return 0; }

  Result<std::string> CreateFolder(const std::string& parentID, const std::string& name) override {
    auto ref = parseID(parentID);
    if (!ref) return Fail(ref.error());
    if (ref->isDevice) return Fail(Error("CreateObjectWithPropertiesOnly: not inside a storage"));
    // libmtp takes the name as a writable buffer and may alter it to suit the device, so it gets a
    // copy.
    std::string copy = name;
    // Creation names the storage's top level with parent 0, while listing uses the root constant,
    // so the handle is translated. CreateFile does the same.
    uint32_t id = LIBMTP_Create_Folder(
        dev_, copy.data(), ref->handle == LIBMTP_FILES_AND_FOLDERS_ROOT ? 0 : ref->handle,
        ref->storage);
    if (id == 0) return Fail(Errorf("CreateObjectWithPropertiesOnly: {}", takeErrors(dev_)));
    return objectID(ref->storage, id);
  }

  // Streams a file to the device: libmtp asks for bytes through `get`, which draws chunks from
  // `next` as they are needed. The size is announced before any data flows, so the chunks should
  // add up to `size`.
  Status CreateFile(const std::string& parentID, const std::string& name, uint64_t size,
                    const ChunkSource& next) override {
    auto ref = parseID(parentID);
    if (!ref) return Fail(ref.error());
    if (ref->isDevice)
      return Fail(Error("CreateObjectWithPropertiesAndData: not inside a storage"));
    // State shared with the callback, which has no captures and reaches it through its `priv`
    // pointer. An error from the source is parked in `err`, because the callback can only hand
    // libmtp a status code.
    struct Pull {
      const ChunkSource* next;
      std::string_view pending;
      std::optional<Error> err;
    } pull{&next, {}, std::nullopt};
    auto get = [](void*, void* priv, uint32_t wantlen, unsigned char* data,
                  uint32_t* gotlen) -> uint16_t {
      auto* p = static_cast<Pull*>(priv);
      *gotlen = 0;
      // A new chunk is drawn only once the last one is used up, so the view from `next` must stay
      // valid until the following call to it.
      if (p->pending.empty()) {
        Result<std::string_view> chunk = (*p->next)();
        if (!chunk) {
          p->err = chunk.error();
          return LIBMTP_HANDLER_RETURN_ERROR;
        }
        p->pending = *chunk;
      }
      // A chunk may be larger than the request: with 10 bytes pending and 4 wanted, 4 are copied
      // and 6 wait for the next call.
      const size_t n = std::min<size_t>(wantlen, p->pending.size());
      std::memcpy(data, p->pending.data(), n);
      p->pending.remove_prefix(n);
      *gotlen = static_cast<uint32_t>(n);
      return LIBMTP_HANDLER_RETURN_OK;
    };
    LIBMTP_file_t* f = LIBMTP_new_file_t();
    // The name is allocated with strdup because LIBMTP_destroy_file_t frees it along with the
    // struct.
    f->filename = strdup(name.c_str());
    f->filesize = size;
    f->filetype = LIBMTP_FILETYPE_UNKNOWN;
    f->parent_id = ref->handle == LIBMTP_FILES_AND_FOLDERS_ROOT ? 0 : ref->handle;
    f->storage_id = ref->storage;
    const int rc = LIBMTP_Send_File_From_Handler(dev_, get, &pull, f, nullptr, nullptr);
    // Must be read before the struct is destroyed; it tells whether the device already made an
    // object.
    const uint32_t created = f->item_id;
    LIBMTP_destroy_file_t(f);
    if (rc == 0 && !pull.err) return Ok();
    // The texts are taken before the clean-up below, so that errors of the delete do not mix with
    // the cause of the failure.
    std::string text = takeErrors(dev_);
    // An object the device made before the data failed must not stay.
    if (created != 0) (void)LIBMTP_Delete_Object(dev_, created);
    LIBMTP_Clear_Errorstack(dev_);
    // The source's own error wins over libmtp's text, which would only report that the transfer
    // broke off.
    if (pull.err) return Fail(*pull.err);
    return Fail(Errorf("IStream.Write: {}", text));
  }

  // Stops at the first failure; objects deleted before it stay deleted.
  Status Delete(const std::vector<std::string>& ids) override {
    for (const std::string& id : ids) {
      if (Status st = deleteTree(id); !st) return st;
    }
    return Ok();
  }

 private:
  // Deletes bottom-up: some devices refuse to delete a folder that is not empty.
  Status deleteTree(const std::string& id) {
    auto ref = parseID(id);
    if (!ref) return Fail(ref.error());
    // Refuses the device and whole storages before anything is sent to the device.
    if (ref->isDevice || ref->handle == LIBMTP_FILES_AND_FOLDERS_ROOT) {
      return Fail(Errorf("Content.Delete: {} cannot be deleted", id));
    }
    LIBMTP_file_t* meta = LIBMTP_Get_Filemetadata(dev_, ref->handle);
    const bool folder = meta != nullptr && meta->filetype == LIBMTP_FILETYPE_FOLDER;
    if (meta != nullptr) LIBMTP_destroy_file_t(meta);
    if (folder) {
      // The children's ids come from a finished list, so deleting them does not disturb the loop.
      // The first child that fails ends the walk and leaves this folder in place.
      auto kids = Children(id);
      if (!kids) return Fail(kids.error());
      for (const Node& k : *kids) {
        if (Status st = deleteTree(k.ID); !st) return st;
      }
    }
    if (LIBMTP_Delete_Object(dev_, ref->handle) != 0) {
      return Fail(Errorf("Content.Delete: {}", takeErrors(dev_)));
    }
    return Ok();
  }

  LIBMTP_mtpdevice_t* dev_;
};

// Finds and opens devices afresh on every call and keeps none of them; the node watch is its only
// lasting state.
class LibMtpBackend : public Backend {
 public:
  std::shared_ptr<devwatch::NodeWatch> Nodes() override {
    // The watch is opened on first use, once even with several threads, and later calls share it.
    std::call_once(nodesOnce_, [this] {
      nodes_ = devwatch::NodeWatch::Open({"/dev/bus/usb"}, "USB consoles", true);
    });
    return nodes_;
  }

  Result<std::vector<DeviceInfo>> List(uint16_t vendorID) override {
    auto found = detect(usbDevices(vendorID));
    if (!found) return Fail(found.error());
    std::vector<DeviceInfo> out;
    for (Raw& r : *found) out.push_back(std::move(r.info));
    return out;
  }

  // Searches all vendors, since the id is matched as a whole and not taken apart. Letter case is
  // ignored in the comparison.
  Result<std::unique_ptr<Connection>> Open(const std::string& pnpID, bool) override {
    auto found = detect(usbDevices(0));
    if (!found) return Fail(found.error());
    for (Raw& r : *found) {
      if (!strutil::EqualFold(r.info.PnPID, pnpID)) continue;
      LIBMTP_mtpdevice_t* dev = nullptr;
      {
        // Opening shares the lock with detection. detect has released it by now, which matters
        // because this mutex cannot be locked twice by one thread.
        std::lock_guard lock(detectMu);
        dev = LIBMTP_Open_Raw_Device_Uncached(&r.raw);
      }
      if (dev == nullptr) return Fail(Errorf("IPortableDevice.Open: cannot open {}", pnpID));
      return std::unique_ptr<Connection>(new LibMtpConnection(dev));
    }
    return Fail(Errorf("IPortableDevice.Open: {} is not attached", pnpID));
  }

 private:
  std::once_flag nodesOnce_;
  std::shared_ptr<devwatch::NodeWatch> nodes_;
};

}  // namespace

// One backend serves the whole process, made on the first call, so its callers share a single node
// watch.
std::shared_ptr<Backend> LibMtp() {
  static std::shared_ptr<Backend> backend = std::make_shared<LibMtpBackend>();
  return backend;
}

}  // namespace velmorant::mtp
