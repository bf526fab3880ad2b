/*
 * Drives BlueZ with blocking method calls over one shared system bus connection and turns its
 * replies into device records and numeric outcome codes. A listing reads BlueZ's whole object
 * tree; an inquiry also collects the object paths named by signals while the radio searches, reads
 * the tree again and joins the two by path. Service switches and pairings address a device by the
 * path from its record, and their errors pass through one mapping function. Pairing questions
 * arrive on the connection's own thread, so they can be answered while the pairing call still
 * blocks its caller.
 */
#include <gio/gio.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <set>

#include "internal/platform/bluetooth/bluetooth_api.h"
#include "internal/platform/dbus/dbus.h"
#include "internal/util/clock.h"

namespace velmorant::platform::bluetooth {

// Tests run from top to bottom and the first match wins, so a time-out outranks whatever the
// message says. Some failures share a general error name and can be told apart only by their text:
// "org.bluez.Error.Failed" with "br-connection-page-timeout" gives 1167, while the same name with
// an unlisted text falls through to 31.
int CodeOfError(std::string_view name, std::string_view message, bool timedOut, bool enable) {
  auto is = [&](std::string_view n) { return name == "org.bluez.Error." + std::string(n); };
  auto says = [&](std::string_view t) { return message.find(t) != std::string_view::npos; };
  if (is("AuthenticationRejected") || is("AuthenticationCanceled") || is("AuthenticationFailed"))
    return 1244;
  if (is("AuthenticationTimeout") || timedOut) return 258;
  if (is("ConnectionAttemptFailed") || says("page-timeout") || says("Host is down")) return 1167;
  if (is("AlreadyExists") || is("InProgress")) return 1219;
  if (is("InvalidArguments") || is("NotReady")) return 87;
  if (is("DoesNotExist") || is("NotSupported") || says("profile-unavailable")) return 1060;
  if (is("NotAvailable")) return 1168;
  // The wanted state already holds, so this counts as success. The direction matters: NotConnected
  // gives 0 when disconnecting but 31 when connecting.
  if ((enable && is("AlreadyConnected")) || (!enable && is("NotConnected"))) return 0;
  return 31;
}

namespace {

using namespace std::chrono_literals;

constexpr const char* kBlueZ = "org.bluez";
constexpr const char* kObjectManager = "org.freedesktop.DBus.ObjectManager";
constexpr const char* kProperties = "org.freedesktop.DBus.Properties";
constexpr const char* kAdapter = "org.bluez.Adapter1";
constexpr const char* kDevice = "org.bluez.Device1";
constexpr const char* kAgentPath = "/org/velmorant/bluetooth/agent";
// The inquiry's length: 5 units of 1.28 s.
constexpr auto kInquiry = 6400ms;
// The code of a pairing ended by its stop token (ERROR_CANCELLED).
constexpr int kCancelled = 1223;

// Lists the PIN and passkey methods too, although the handler refuses them, so that such a request
// reaches the handler and gets its Rejected error.
const char* kAgentXml = R"(<node><interface name="org.bluez.Agent1">
  <method name="Release"/>
  <method name="RequestPinCode"><arg type="o" direction="in"/><arg type="s" direction="out"/></method>
  <method name="DisplayPinCode"><arg type="o" direction="in"/><arg type="s" direction="in"/></method>
  <method name="RequestPasskey"><arg type="o" direction="in"/><arg type="u" direction="out"/></method>
  <method name="DisplayPasskey"><arg type="o" direction="in"/><arg type="u" direction="in"/><arg type="q" direction="in"/></method>
  <method name="RequestConfirmation"><arg type="o" direction="in"/><arg type="u" direction="in"/></method>
  <method name="RequestAuthorization"><arg type="o" direction="in"/></method>
  <method name="AuthorizeService"><arg type="o" direction="in"/><arg type="s" direction="in"/></method>
  <method name="Cancel"/>
</interface></node>)";

// "…/dev_AA_BB_CC_DD_EE_FF" -> the address; 0 when the path is not a device's.
uint64_t addressOfPath(std::string_view path) {
  // Example: "/org/bluez/hci0/dev_00_1A_7D_DA_71_13" leaves the 17 characters after "/dev_", which
  // give 0x001A7DDA7113. An object below a device has a longer tail and yields 0.
  auto at = path.rfind("/dev_");
  if (at == std::string_view::npos) return 0;
  std::string_view s = path.substr(at + 5);
  if (s.size() != 17) return 0;
  uint64_t a = 0;
  for (size_t i = 0; i < 17; ++i) {
    char c = s[i];
    // Six groups of two digits put the separators at indexes 2, 5, 8, 11 and 14.
    if (i % 3 == 2) {
      if (c != '_') return 0;
      continue;
    }
    int v = c >= '0' && c <= '9'   ? c - '0'
            : c >= 'A' && c <= 'F' ? c - 'A' + 10
            : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                   : -1;
    if (v < 0) return 0;
    // Each digit moves the earlier ones up by four bits, so 12 digits fill 48 bits with the first
    // pair on top.
    a = a << 4 | uint64_t(v);
  }
  return a;
}

// Reads the colon form, "00:1A:7D:DA:71:13", into the same number that addressOfPath builds from a
// path, so the two can be compared. Fewer than six parsed groups give 0.
uint64_t parseAddress(const char* s) {
  unsigned b[6];
  if (std::sscanf(s, "%2x:%2x:%2x:%2x:%2x:%2x", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5]) != 6)
    return 0;
  uint64_t a = 0;
  for (unsigned x : b) a = a << 8 | x;
  return a;
}

struct Managed {
  std::vector<std::string> adapters;
  std::vector<std::pair<DeviceRecord, bool>> devices;  // record, known
};

// Both names mean that nobody owns the service's bus name, which managed() reports as a missing
// stack instead of a failed listing.
bool absent(const dbus::CallError& e) {
  return e.name == "org.freedesktop.DBus.Error.ServiceUnknown" ||
         e.name == "org.freedesktop.DBus.Error.NameHasNoOwner";
}

class BlueZApi final : public BluetoothApi {
 public:
  explicit BlueZApi(const Clock& clock) : clock_(clock) {}

  Result<std::vector<DeviceRecord>> FindDevices(bool inquiry, std::stop_token stop) override {
    auto bus = connection();
    if (!bus) return Fail(bus.error());
    auto before = managed(**bus);
    if (!before) return Fail(before.error());
    std::set<std::string> heard;
    if (inquiry) {
      if (before->adapters.empty()) return Fail(Error("no Bluetooth adapter"));
      std::mutex mu;
      // The signal handlers run on the connection's thread, hence the lock. The set drops repeats,
      // since a device may be reported many times in one search.
      auto note = [&](const std::string& path) {
        std::lock_guard lock(mu);
        heard.insert(path);
      };
      // Both subscriptions are made before StartDiscovery so that early results aren't missed.
      // Their handlers refer to locals of this block, so both must be gone before any return from
      // it.
      unsigned added = (*bus)->Subscribe(
          kBlueZ, kObjectManager, "InterfacesAdded", "",
          [&](const std::string&, const std::string&, const std::string&, GVariant* args) {
            const gchar* path = nullptr;
            GVariant* ifaces = nullptr;
            g_variant_get(args, "(&o@a{sa{sv}})", &path, &ifaces);
            // Other kinds of objects are announced by the same signal; only those carrying the
            // device interface count.
            if (GVariant* device = g_variant_lookup_value(ifaces, kDevice, nullptr)) {
              note(path);
              g_variant_unref(device);
            }
            g_variant_unref(ifaces);
          });
      unsigned changed = (*bus)->Subscribe(
          kBlueZ, kProperties, "PropertiesChanged", "",
          [&](const std::string& path, const std::string&, const std::string&, GVariant* args) {
            const gchar* iface = nullptr;
            GVariant* props = nullptr;
            g_variant_get(args, "(&s@a{sv}@as)", &iface, &props, nullptr);
            if (std::string_view(iface) == kDevice) {
              // Devices BlueZ already knew get no InterfacesAdded signal, so a fresh signal
              // strength is the evidence that they were heard. Changes of other properties are
              // ignored.
              GVariant* rssi = g_variant_lookup_value(props, "RSSI", nullptr);
              if (rssi) {
                note(path);
                g_variant_unref(rssi);
              }
            }
            g_variant_unref(props);
          });
      const std::string adapter = before->adapters.front();
      auto started = (*bus)->Invoke(
          {.dest = kBlueZ, .path = adapter, .iface = kAdapter, .method = "StartDiscovery"});
      if (started) {
        // A stop request only shortens the wait: discovery is still ended and the devices heard so
        // far are returned.
        clock_.SleepFor(stop, kInquiry);
        // The search is over either way; a refusal to stop changes nothing.
        (void)(*bus)->Invoke(
            {.dest = kBlueZ, .path = adapter, .iface = kAdapter, .method = "StopDiscovery"});
      }
      // Unsubscribing runs on the connection's thread after every signal
      // that arrived before the stop's answer.
      (*bus)->Unsubscribe(added);
      (*bus)->Unsubscribe(changed);
      // Checked only here so that a refused start also passes through the unsubscribing above.
      if (!started) return Fail(Wrap(started.error().AsError(), "StartDiscovery"));
    }
    // The first listing lacks devices that the search discovered, so the tree is read again.
    // Without an inquiry the first listing is reused and `heard` stays empty, leaving known
    // devices only.
    auto after = inquiry ? managed(**bus) : std::move(before);
    if (!after) return Fail(after.error());
    std::vector<DeviceRecord> out;
    for (auto& [rec, known] : after->devices)
      if (known || heard.count(rec.path)) out.push_back(rec);
    return out;
  }

  Outcome SetServiceState(const DeviceRecord& dev, std::string_view uuid, bool enable) override {
    auto bus = connection();
    if (!bus) return {31, bus.error().message()};
    auto r = (*bus)->Invoke({.dest = kBlueZ,
                             .path = dev.path,
                             .iface = kDevice,
                             .method = enable ? "ConnectProfile" : "DisconnectProfile",
                             .args = g_variant_new("(s)", std::string(uuid).c_str())});
    if (r) return {};
    // The code decides the result, not the message: AlreadyConnected on enabling returns code 0
    // together with BlueZ's text.
    return {CodeOfError(r.error().name, r.error().message, r.error().timedOut, enable),
            r.error().message};
  }

  Outcome Authenticate(const DeviceRecord& dev, std::stop_token stop) override {
    auto bus = connection();
    if (!bus) return {31, bus.error().message()};
    // The 60 s replace the call's default of 25 s, since a person may have to confirm on the other
    // device.
    auto r = (*bus)->Invoke({.dest = kBlueZ,
                             .path = dev.path,
                             .iface = kDevice,
                             .method = "Pair",
                             .timeout = 60s,
                             .stop = stop});
    // Must come before the mapping below, which has no case for a cancelled call.
    if (!r && r.error().cancelled) {
      // The stack would go on pairing for the rest of its minute.
      (void)(*bus)->Invoke(
          {.dest = kBlueZ, .path = dev.path, .iface = kDevice, .method = "CancelPairing"});
      return {kCancelled, "pairing cancelled"};
    }
    if (!r)
      return {CodeOfError(r.error().name, r.error().message, r.error().timedOut, true),
              r.error().message};
    // Trusted lets the device reconnect by itself; a refusal does not undo
    // the pairing.
    (void)(*bus)->Invoke(
        {.dest = kBlueZ,
         .path = dev.path,
         .iface = kProperties,
         .method = "Set",
         .args = g_variant_new("(ssv)", kDevice, "Trusted", g_variant_new_boolean(TRUE))});
    return {};
  }

  Status RegisterAuth(AuthCallback cb) override {
    auto bus = connection();
    if (!bus) return Fail(bus.error());
    // Holds its own copy of the callback, because it is called long after RegisterAuth has
    // returned.
    auto answer = [cb](const std::string&, const std::string& method,
                       GVariant* args) -> dbus::MethodReply {
      auto reject = dbus::MethodReply::Err("org.bluez.Error.Rejected", "refused by Velmorant");
      const gchar* path = nullptr;
      AuthRequest req;
      if (method == "RequestConfirmation") {
        g_variant_get(args, "(&ou)", &path, &req.passkey);
        req.kind = "confirmation";
      } else if (method == "RequestAuthorization") {
        g_variant_get(args, "(&o)", &path);
        req.kind = "authorization";
      } else if (method == "AuthorizeService") {
        g_variant_get(args, "(&o&s)", &path, nullptr);
        req.kind = "service";
      } else if (method == "Release" || method == "Cancel") {
        return dbus::MethodReply::Ok();
      } else {
        return reject;  // PIN codes and passkeys: this program never types one
      }
      req.address = addressOfPath(path);
      // A path that names no device is refused without asking the callback.
      if (req.address == 0 || !cb(req)) return reject;
      return dbus::MethodReply::Ok();
    };
    // The object is exported first, so it can already answer when BlueZ learns its path. If the
    // registration fails, the export is taken back.
    auto id = (*bus)->Export(kAgentPath, kAgentXml, answer);
    if (!id) return Fail(id.error());
    auto r = (*bus)->Invoke({.dest = kBlueZ,
                             .path = "/org/bluez",
                             .iface = "org.bluez.AgentManager1",
                             .method = "RegisterAgent",
                             .args = g_variant_new("(os)", kAgentPath, "NoInputNoOutput")});
    if (!r) {
      (*bus)->Unexport(*id);
      return Fail(Wrap(r.error().AsError(), "RegisterAgent"));
    }
    return Ok();
  }

 private:
  // The lock covers both the check and the replacement, so concurrent callers agree on one
  // connection. Each gets its own shared reference, which stays valid if `bus_` is replaced during
  // the call.
  Result<std::shared_ptr<dbus::Connection>> connection() {
    std::lock_guard lock(mu_);
    if (!bus_ || bus_->Closed()) {
      auto c = dbus::Connection::Shared(dbus::Bus::System);
      if (!c) return Fail(Wrap(c.error(), "BlueZ not available"));
      bus_ = *c;
    }
    return bus_;
  }

  Result<Managed> managed(dbus::Connection& bus) {
    // Stating the reply type makes a reply of another shape fail the call, so the unpacking below
    // can rely on its format string.
    auto r = bus.Invoke({.dest = kBlueZ,
                         .path = "/",
                         .iface = kObjectManager,
                         .method = "GetManagedObjects",
                         .replyType = "(a{oa{sa{sv}}})"});
    if (!r) {
      if (absent(r.error())) return Fail(Wrap(r.error().AsError(), "BlueZ not available"));
      return Fail(Wrap(r.error().AsError(), "BluetoothFindFirstDevice"));
    }
    Managed m;
    GVariantIter* objects = nullptr;
    g_variant_get(r->get(), "(a{oa{sa{sv}}})", &objects);
    const gchar* path = nullptr;
    GVariant* ifaces = nullptr;
    // The path is borrowed from the reply, while `ifaces` is a new reference in each round and
    // must be released at the end of the round.
    while (g_variant_iter_next(objects, "{&o@a{sa{sv}}}", &path, &ifaces)) {
      if (GVariant* a = g_variant_lookup_value(ifaces, kAdapter, nullptr)) {
        m.adapters.push_back(path);
        g_variant_unref(a);
      }
      if (GVariant* d = g_variant_lookup_value(ifaces, kDevice, G_VARIANT_TYPE("a{sv}"))) {
        DeviceRecord rec;
        rec.path = path;
        // GLib writes a gboolean, which is as wide as an int, so a C++ bool can't be the target. A
        // missing property leaves the default.
        gboolean paired = FALSE, trusted = FALSE, connected = FALSE;
        const gchar* s = nullptr;
        g_variant_lookup(d, "Paired", "b", &paired);
        g_variant_lookup(d, "Trusted", "b", &trusted);
        g_variant_lookup(d, "Connected", "b", &connected);
        // The string points into `d`, so it is parsed or copied before `d` is released.
        if (g_variant_lookup(d, "Address", "&s", &s)) rec.address = parseAddress(s);
        if (g_variant_lookup(d, "Name", "&s", &s)) rec.name = s;
        guint32 cls = 0;
        if (g_variant_lookup(d, "Class", "u", &cls)) rec.classOfDevice = cls;
        rec.connected = connected;
        rec.authenticated = paired;
        rec.remembered = paired || trusted;
        // A device that is connected but neither paired nor trusted is listed as known, yet not
        // marked as remembered.
        m.devices.push_back({rec, paired || trusted || connected});
        g_variant_unref(d);
      }
      g_variant_unref(ifaces);
    }
    g_variant_iter_free(objects);
    // Makes the inquiry's choice of the first adapter independent of the reply's order: hci0 comes
    // before hci1.
    std::sort(m.adapters.begin(), m.adapters.end());
    return m;
  }

  const Clock& clock_;
  // Guards `bus_` only; the calls themselves run without it, so a long pairing doesn't block a
  // listing.
  std::mutex mu_;
  std::shared_ptr<dbus::Connection> bus_;
};

}  // namespace

std::unique_ptr<BluetoothApi> BlueZ(const Clock& clock) {
  return std::make_unique<BlueZApi>(clock);
}

}  // namespace velmorant::platform::bluetooth
