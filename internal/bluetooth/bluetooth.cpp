/*
 * Lists, finds, pairs and connects Bluetooth devices by turning the records of a BluetoothApi into
 * the picker's devices, events and texts. Callers name a device by the id macHex makes of its
 * address; searches keep the raw records under that id, so that a later pairing can skip the
 * search. Where an operation needs cacheMu_ or pendingMu_, it takes them inside opLock_.
 * Background scans and pairings run in tasks_, whose stop signal also reaches searches and
 * pairings called directly.
 */
#include "internal/bluetooth/bluetooth.h"

#include <fmt/format.h>

#include "internal/logging/log.h"

namespace velmorant::bluetooth {

namespace bt = platform::bluetooth;

const std::vector<std::string> kAudioServices = {
    "0000110b-0000-1000-8000-00805f9b34fb",  // Audio Sink
    "0000110a-0000-1000-8000-00805f9b34fb",  // Audio Source
    "0000110e-0000-1000-8000-00805f9b34fb",  // A/V Remote Control
    "00001112-0000-1000-8000-00805f9b34fb",  // Headset Audio Gateway
    "0000111e-0000-1000-8000-00805f9b34fb",  // Handsfree
    "00001108-0000-1000-8000-00805f9b34fb",  // Headset
};

namespace {

// The service loops pass over the first two codes, taking them to mean that the device lacks the
// service. The third ends ConnectEx at once, while setServicesLocked counts it as an ordinary
// failure.
constexpr int kNoService = 1060, kNotFound = 1168, kNotConnected = 1167;

// The first 32 bits of a service UUID in upper case ("110B").
std::string uuid16(const std::string& uuid) {
  std::string head = uuid.substr(0, 8);
  for (auto& c : head) c = char(std::toupper(static_cast<unsigned char>(c)));
  // Drops leading zeros but keeps at least four digits: "0000110B" loses four and gives "110B",
  // "00012345" loses three, and eight zeros give "0000", since npos is larger than size() - 4.
  head.erase(0, std::min(head.find_first_not_of('0'), head.size() - 4));
  return head;
}

}  // namespace

// Each byte is padded to two digits, so address 2 gives "000000000002"; bits above the low 48 are
// dropped. Ids are compared as text, so one in lower-case hex finds no device.
std::string macHex(uint64_t a) {
  return fmt::format("{:02X}{:02X}{:02X}{:02X}{:02X}{:02X}", (a >> 40) & 0xff, (a >> 32) & 0xff,
                     (a >> 24) & 0xff, (a >> 16) & 0xff, (a >> 8) & 0xff, a & 0xff);
}

std::string macColon(uint64_t a) {
  return fmt::format("{:02X}:{:02X}:{:02X}:{:02X}:{:02X}:{:02X}", (a >> 40) & 0xff,
                     (a >> 32) & 0xff, (a >> 24) & 0xff, (a >> 16) & 0xff, (a >> 8) & 0xff,
                     a & 0xff);
}

Device toDevice(const DeviceRecord& r) {
  Device d;
  d.id = macHex(r.address);
  d.address = macColon(r.address);
  d.name = r.name.substr(0, r.name.find('\0'));
  if (d.name.empty()) d.name = "(unnamed)";
  d.connected = r.connected;
  d.paired = r.authenticated;
  d.remembered = r.remembered;
  // Bits 8 to 12 hold the major class: 0x240404 gives 4, audio, and 0x002508 gives 0x25 & 0x1f =
  // 5, which is not.
  d.isAudio = ((r.classOfDevice >> 8) & 0x1f) == 4;
  d.classHex = fmt::format("0x{:06X}", r.classOfDevice & 0xffffff);
  return d;
}

std::string classifyPairErr(int code) {
  switch (code) {
    case 87:
      return "the radio rejected the request";
    case 258:
      return "timed out waiting for the device";
    case 1167:
      return "device unreachable — turn it on and put it in pairing mode";
    case 1219:
      return "conflicting pairing — remove the device in the Bluetooth settings and retry";
    case 1244:
      return "authentication rejected by the device";
    default:
      return fmt::format("error code {}", code);
  }
}

void to_json(nlohmann::ordered_json& j, const Device& d) {
  j = nlohmann::ordered_json{{"id", d.id},           {"address", d.address},
                             {"name", d.name},       {"connected", d.connected},
                             {"paired", d.paired},   {"remembered", d.remembered},
                             {"isAudio", d.isAudio}, {"classHex", d.classHex}};
}

void to_json(nlohmann::ordered_json& j, const ConnectResult& r) {
  j = nlohmann::ordered_json{{"ok", r.ok}, {"status", r.status}, {"detail", r.detail}};
}

Service::Service(BluetoothApi& api) : api_(api) {}
Service::~Service() { Stop(); }

void Service::Stop() { tasks_.Stop(); }

Result<std::vector<DeviceRecord>> Service::enumerate(bool inquiry) {
  return api_.FindDevices(inquiry, tasks_.ctx().stop());
}

Result<std::vector<Device>> Service::List() {
  auto recs = enumerate(false);
  if (!recs) return Fail(recs.error());
  std::vector<Device> out;
  for (auto& r : *recs) out.push_back(toDevice(r));
  return out;
}

// Runs emit with opLock_ and cacheMu_ held, so a handler must not call Discover or Pair on the
// same thread: it would lock a mutex that thread already holds.
Result<std::vector<Device>> Service::Discover(const Emit& emit) {
  std::lock_guard op(opLock_);
  auto recs = enumerate(true);
  if (!recs) return Fail(recs.error());
  std::vector<Device> out;
  std::lock_guard cache(cacheMu_);
  for (auto& r : *recs) {
    Device d = toDevice(r);
    cache_[d.id] = r;
    out.push_back(d);
    if (emit) emit("bluetooth:found", d);
  }
  return out;
}

// The once flag is used up even when registration fails, so it is not tried again; the pairing
// goes on regardless.
void Service::ensureAuthRegistered() {
  std::call_once(authOnce_, [this] {
    auto s = api_.RegisterAuth([this](const bt::AuthRequest& r) { return authCallback(r); });
    if (!s) logging::Warn("bluetooth: auth registration API unavailable", {{"err", s.error()}});
  });
}

// Says yes for an address that Pair has entered in pending_ and no for others, so a question about
// another device is refused even while a pairing runs.
bool Service::authCallback(const bt::AuthRequest& req) {
  {
    std::lock_guard lock(pendingMu_);
    if (!pending_.count(req.address)) return false;
  }
  logging::Info("bluetooth: pairing question answered",
                {{"address", macColon(req.address)}, {"kind", req.kind}, {"passkey", req.passkey}});
  return true;
}

// Called with opLock_ held, so it searches with enumerate; Discover would lock opLock_ a second
// time. A cached record is returned without a check that the device is still near.
Result<DeviceRecord> Service::findDeviceForPairing(const std::string& id) {
  {
    std::lock_guard lock(cacheMu_);
    if (auto it = cache_.find(id); it != cache_.end()) return it->second;
  }
  auto recs = enumerate(true);
  if (!recs) return Fail(recs.error());
  for (auto& r : *recs)
    if (macHex(r.address) == id) {
      std::lock_guard lock(cacheMu_);
      cache_[id] = r;
      return r;
    }
  return Fail(Errorf("device {} not found in range — put it in pairing mode", id));
}

Status Service::Pair(const std::string& id, const Emit& emit) {
  auto send = [&](std::string_view name, nlohmann::ordered_json p) {
    if (emit) emit(name, std::move(p));
  };
  ensureAuthRegistered();
  std::lock_guard op(opLock_);
  auto rec = findDeviceForPairing(id);
  if (!rec) {
    send("bluetooth:pair-done", {{"id", id}, {"ok", false}, {"detail", rec.error().message()}});
    return Fail(rec.error());
  }
  {
    // Entered before Authenticate, since authCallback refuses an address it does not find here.
    std::lock_guard lock(pendingMu_);
    pending_.insert(rec->address);
  }
  // Takes the address out again on each way out of Pair. It is destroyed before op, so pending_ is
  // empty again when the next pairing gets opLock_.
  struct Unpend {
    Service* s;
    uint64_t a;
    ~Unpend() {
      std::lock_guard lock(s->pendingMu_);
      s->pending_.erase(a);
    }
  } unpend{this, rec->address};
  send("bluetooth:pair-start", {{"id", id}});
  // Stop ends the wait for the device, so that shut-down never waits out
  // the pairing's minute.
  bt::Outcome o = api_.Authenticate(*rec, tasks_.ctx().stop());
  if (o.code != 0) {
    std::string detail = classifyPairErr(o.code);
    send("bluetooth:pair-done", {{"id", id}, {"ok", false}, {"detail", detail}});
    return Fail(Errorf("pairing failed: {} (code {}): {}", detail, o.code, o.message));
  }
  // A paired device without audio services is still paired.
  (void)setServicesLocked(id, true);
  send("bluetooth:pair-done", {{"id", id}, {"ok", true}});
  return Ok();
}

// The caller holds opLock_. One service switched makes the whole call a success, whatever the
// others answer; failing that, the first real failure is reported. If 110B answers 31 and the
// other five 1168, the error names 110B; if all six answer 1168, no service responded.
Status Service::setServicesLocked(const std::string& id, bool enable) {
  auto recs = enumerate(false);
  if (!recs) return Fail(recs.error());
  const DeviceRecord* dev = nullptr;
  for (auto& r : *recs)
    if (macHex(r.address) == id) {
      dev = &r;
      break;
    }
  if (!dev) return Fail(Errorf("device {} not found (paired list refreshed)", id));
  bool any = false;
  std::optional<Error> kept;
  for (const auto& uuid : kAudioServices) {
    bt::Outcome o = api_.SetServiceState(*dev, uuid, enable);
    if (o.code == 0)
      any = true;
    else if (o.code != kNoService && o.code != kNotFound && !kept)
      kept = Errorf("SetServiceState {} failed (code {}): {}", uuid16(uuid), o.code, o.message);
  }
  if (any) return Ok();
  if (kept) return Fail(*kept);
  return Fail(Error("no audio services responded on this device"));
}

Status Service::setServicesByID(const std::string& id, bool enable) {
  std::lock_guard op(opLock_);
  return setServicesLocked(id, enable);
}

Service::Connected Service::ConnectEx(const std::string& id) {
  std::lock_guard op(opLock_);
  auto recs = enumerate(false);
  if (!recs) return {{false, "error", recs.error().message()}, recs.error()};
  const DeviceRecord* dev = nullptr;
  for (auto& r : *recs)
    if (macHex(r.address) == id) {
      dev = &r;
      break;
    }
  if (!dev) return {{false, "not-paired", "device is not paired yet — pair it first"}, {}};
  bool any = false, failed = false;
  for (const auto& uuid : kAudioServices) {
    bt::Outcome o = api_.SetServiceState(*dev, uuid, true);
    // An unreachable device ends the loop at its first such answer, which spares the remaining
    // calls.
    if (o.code == 0)
      any = true;
    else if (o.code == kNotConnected)
      return {{false, "unreachable",
               "device not in range or powered off — turn it on / put it in pairing mode"},
              {}};
    else if (o.code != kNoService && o.code != kNotFound)
      failed = true;
  }
  // The order decides mixed answers: codes 0 and 31 give "connected", 1060 and 31 give
  // "unreachable", and 1060 or 1168 from all six give "no-audio-profile".
  if (any) return {{true, "connected", "audio enabled"}, {}};
  if (!failed) return {{false, "no-audio-profile", "device exposes no audio profile"}, {}};
  return {{false, "unreachable", "device did not respond — turn it on and retry"}, {}};
}

Status Service::Disconnect(const std::string& id) { return setServicesByID(id, false); }

bool Service::StartScan(Emit emit) {
  bool idle = false;
  if (!scanning_.compare_exchange_strong(idle, true)) return false;
  bool started = tasks_.Start([this, emit](const Context&) {
    emit("bluetooth:scan-start", nullptr);
    auto found = Discover(emit);
    // Free before the last event: a page that starts a search when it hears
    // that the last one ended is not refused.
    scanning_ = false;
    if (!found)
      emit("bluetooth:scan-error", found.error().message());
    else
      emit("bluetooth:scan-done", {{"count", found->size()}});
  });
  // The task that would clear the flag does not run, so without this later scans would be refused
  // as if one were still going.
  if (!started) scanning_ = false;
  return started;
}

void Service::StartPair(std::string id, Emit emit) {
  tasks_.Start([this, id, emit](const Context&) {
    if (auto s = Pair(id, emit); !s)
      logging::Warn("bluetooth pair", {{"id", id}, {"err", s.error()}});
    emit("bluetooth:device-changed", id);
  });
}

}  // namespace velmorant::bluetooth
