/*
 * Finds consoles among a backend's portable devices and runs jobs on an opened connection, turning
 * the backend's nodes into named objects. A job enters through Devices::WithSession, which waits
 * for the device's turn, opens the connection and lends a Session to the callback; that session is
 * valid only during the call. Child and Walk both list through Children, so its naming rule holds
 * for them too. Writes are refused before the connection is touched unless the session was opened
 * writable.
 */
#include "internal/switchmtp/switchmtp.h"

#include <nlohmann/json.hpp>

#include "internal/util/strings.h"

namespace velmorant::switchmtp {

void to_json(nlohmann::ordered_json& j, const Device& d) {
  j = nlohmann::ordered_json{{"pnpId", d.PnPID},
                             {"friendlyName", d.FriendlyName},
                             {"description", d.Description},
                             {"manufacturer", d.Manufacturer},
                             {"serial", d.Serial}};
}

void to_json(nlohmann::ordered_json& j, const Object& o) {
  j = nlohmann::ordered_json{{"id", o.ID}, {"name", o.Name}, {"size", o.Size}, {"isDir", o.IsDir}};
}

bool IsSwitch(const Device& d) {
  // Ids arrive in either case ("vid_057e" or "VID_057E"), so the id is upper-cased before the
  // search.
  return strutil::Contains(strutil::ToUpperASCII(d.PnPID), "VID_057E");
}

std::string SerialOf(std::string_view pnpID) {
  std::vector<std::string> parts = strutil::Split(pnpID, "#");
  // For "usb#vid_057e&pid_201d#XKW100#{x}" the fields are "usb", "vid_057e&pid_201d", "XKW100" and
  // "{x}", so index 2 is the serial.
  return parts.size() >= 3 ? parts[2] : "";
}

Result<std::vector<Object>> Session::Children(const std::string& parentID, Omitted* omitted) {
  auto nodes = conn_.Children(parentID);
  if (!nodes) return Fail(nodes.error());
  std::vector<Object> out;
  out.reserve(nodes->size());
  for (mtp::Node& n : *nodes) {
    if (n.ID.empty()) continue;
    std::string name = !n.OriginalName.empty() ? std::move(n.OriginalName) : std::move(n.Name);
    if (name.empty()) {
      // "object <id> has no name": it cannot be given a path, so it is left
      // out, and callers that must not miss it learn of it.
      if (omitted) omitted->nameless.push_back(n.ID);
      continue;
    }
    out.push_back(Object{
        .ID = std::move(n.ID), .Name = std::move(name), .Size = n.Size, .IsDir = n.IsFolder});
  }
  return out;
}

Result<std::optional<Object>> Session::Child(const std::string& parentID, std::string_view name) {
  auto kids = Children(parentID);
  if (!kids) return Fail(kids.error());
  for (Object& o : *kids) {
    // When two names fold alike, the first in the device's order wins. Nameless children cannot
    // match and are not reported here.
    if (strutil::EqualFold(o.Name, name)) return std::optional<Object>(std::move(o));
  }
  return std::optional<Object>();
}

Status Session::walk(const std::string& id, const std::string& rel, int depth,
                     std::vector<WalkEntry>& out, Omitted* omitted) {
  // Depth 24 is the last one listed. A folder reached at depth 25 is noted by its path without
  // being listed, and Ok lets the walk go on with its siblings.
  if (depth > kMaxWalkDepth) {
    if (omitted) omitted->tooDeep.push_back(rel);
    return Ok();
  }
  auto kids = Children(id, omitted);
  if (!kids) return Fail(kids.error());
  for (const Object& o : *kids) {
    // The walked object adds no name of its own: "d1" at depth 0, then "d1/d2" at depth 1.
    const std::string path = depth == 0 ? o.Name : rel + "/" + o.Name;
    if (o.IsDir) {
      if (Status st = walk(o.ID, path, depth + 1, out, omitted); !st) return st;
    } else {
      out.push_back(WalkEntry{.Rel = path, .ID = o.ID, .Size = o.Size});
    }
  }
  return Ok();
}

Result<std::vector<WalkEntry>> Session::Walk(const std::string& id, Omitted* omitted) {
  std::vector<WalkEntry> out;
  if (Status st = walk(id, "", 0, out, omitted); !st) return Fail(st.error());
  return out;
}

Result<std::unique_ptr<mtp::Reader>> Session::Open(const std::string& id) { return conn_.Open(id); }

Result<std::string> Session::CreateFolder(const std::string& parentID, const std::string& name) {
  if (!writable_) return Fail(ErrReadOnly);
  return conn_.CreateFolder(parentID, name);
}

Status Session::CreateFile(const std::string& parentID, const std::string& name, int64_t size,
                           const ReadFunc& src) {
  if (!writable_) return Fail(ErrReadOnly);
  const size_t optimal = conn_.OptimalWriteSize();
  std::vector<char> buf(optimal != 0 ? optimal : kDefaultChunkSize);
  // A negative size counts as 0 and makes an empty file.
  const uint64_t want = size > 0 ? static_cast<uint64_t>(size) : 0;
  uint64_t copied = 0;
  bool ranDry = false;
  std::optional<Error> readErr;
  auto next = [&]() -> Result<std::string_view> {
    if (copied >= want) return std::string_view();
    // The last request shrinks to what is left: 600,000 bytes in a 262,144-byte buffer are asked
    // for as 262,144, 262,144 and 75,712.
    const size_t ask = static_cast<size_t>(std::min<uint64_t>(buf.size(), want - copied));
    Result<size_t> n = src(std::span<char>(buf.data(), ask));
    if (!n) {
      readErr = n.error();
      return Fail(n.error());
    }
    if (*n == 0) {
      ranDry = true;
      return Fail(Error("short source"));
    }
    copied += *n;
    // The view points into the one buffer, so the next call overwrites it.
    return std::string_view(buf.data(), *n);
  };
  Status st = conn_.CreateFile(parentID, name, want, next);
  // A short source also makes the connection's write fail, so this test comes before the one on
  // `st`, whose error would hide the byte counts.
  if (ranDry) return Fail(Errorf("запись {}: передано {} из {} байт", name, copied, want));
  if (readErr) return Fail(Wrapf(*readErr, "запись {}", name));
  if (!st) return Fail(Wrapf(st.error(), "запись {}", name));
  return Ok();
}

Status Session::Delete(const std::vector<std::string>& ids) {
  if (!writable_) return Fail(ErrReadOnly);
  if (ids.empty()) return Ok();
  return conn_.Delete(ids);
}

Devices::Devices(std::shared_ptr<mtp::Backend> backend)
    : backend_(std::move(backend)), busy_(std::make_shared<Busy>()) {}

Result<std::vector<Device>> Devices::ListDevices(uint16_t vendorID) const {
  auto infos = backend_->List(vendorID);
  if (!infos) return Fail(infos.error());
  std::vector<Device> out;
  for (mtp::DeviceInfo& i : *infos) {
    if (i.PnPID.empty()) continue;
    Device d{.PnPID = std::move(i.PnPID),
             .FriendlyName = std::move(i.FriendlyName),
             .Description = std::move(i.Description),
             .Manufacturer = std::move(i.Manufacturer)};
    d.Serial = SerialOf(d.PnPID);
    out.push_back(std::move(d));
  }
  return out;
}

Result<std::optional<Device>> Devices::FindSwitch() const {
  auto devs = ListDevices(kNintendoVendorID);
  if (!devs) return Fail(devs.error());
  for (Device& d : *devs) {
    if (IsSwitch(d)) return std::optional<Device>(std::move(d));
  }
  return std::optional<Device>();
}

Status Devices::WithSession(const Context& ctx, const std::string& pnpID, bool writable,
                            const std::function<Status(Session&)>& fn) const {
  // libmtp cannot open one USB device twice: jobs on a device take turns.
  const std::string key = strutil::FoldCase(pnpID);
  {
    std::unique_lock lock(busy_->mu);
    // False means the context ended while the device was still taken; nothing was inserted, so
    // nothing needs releasing.
    if (!busy_->cv.wait(lock, ctx.stop(), [&] { return !busy_->open.contains(key); })) {
      return Fail(ctx.Err());
    }
    busy_->open.insert(key);
  }
  struct Release {
    Busy& b;
    const std::string& key;
    ~Release() {
      {
        std::lock_guard lock(b.mu);
        b.open.erase(key);
      }
      // Waiters for different devices share this condition variable, so all are woken and each
      // checks its own key.
      b.cv.notify_all();
    }
  } release{*busy_, key};
  // `conn` and `s` are declared after `release` and so destroyed before it: the connection is
  // closed before the next caller gets its turn.
  auto conn = backend_->Open(pnpID, writable);
  if (!conn) return Fail(conn.error());
  Session s(**conn, writable);
  return fn(s);
}

}  // namespace velmorant::switchmtp
