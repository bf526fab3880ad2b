// Bound operations of the streaming host: its status, the release check,
// installation and update, publishing and clearing the library, a new
// login, a restart, and the web API's login, clients, pairing and gamepad
// type, over the host's service (internal/sunshine/service.h).
#include <nlohmann/json.hpp>

#include "app/app_sunshine.h"
#include "app/bound_ops.h"
#include "app/face.h"
#include "app/services.h"
#include "internal/controller/report.h"
#include "internal/sunshine/service.h"
#include "internal/util/strings.h"

namespace velmorant::app {

using nlohmann::json;
namespace sun = velmorant::sunshine;

// The hooks share ownership of the host, so they stay usable after the caller's copy is gone. The
// service itself is fetched with get() inside each hook, when it is called, and not while the
// hooks are being put together.
controller::RepairHooks sunshineRepairHooks(const std::shared_ptr<Lazy<sun::Service>>& host) {
  controller::RepairHooks h;
  h.guard = [host](const std::function<Status()>& f) { return host->get().Exclusive(f); };
  h.hostInstalled = [host] { return host->get().Installed(); };
  // Only rebuildDevice is read from the request here. Progress goes straight to the caller's emit
  // function.
  h.apply = [host](const controller::PadApplyRequest& r,
                   const std::function<void(const std::string&)>& emit) {
    return host->get().Rebuild(r.rebuildDevice, emit);
  };
  return h;
}

namespace {

// Runs `fn` on the host's service.
template <class F>
Result<json> onHost(const Facilities& f, F&& fn) {
  // The service is asked for at each operation, so building the table below needs no service. `fn`
  // must return something that converts to Result<json>, on its error paths too.
  return fn(f.sunshine->get());
}

// Both tests are needed: "12345" is all digits but too long, and "12a4" has the right length but a
// letter at index 2. Spaces count as wrong characters, so the caller trims first.
bool fourDigits(const std::string& pin) {
  return pin.size() == 4 && pin.find_first_not_of("0123456789") == std::string::npos;
}

// The strings are the names by which the operations are called, so renaming one breaks its
// callers. A row takes the facilities and the arguments, and may ask for the Face in front of
// them, as SunshineOpenWebUI does.
const BoundOps kSunshineOps({
    {"GetStreamingStatus",
     [](const Facilities& f, const Args&) {
       return onHost(f, [](sun::Service& h) -> Result<json> { return json(h.StatusRecord()); });
     }},
    {"CheckSunshineUpdate",
     [](const Facilities& f, const Args&) {
       return onHost(f, [](sun::Service& h) -> Result<json> {
         // The check runs before the record is built, so the answer can show what it found. Its
         // own outcome is not looked at here.
         h.CheckRelease(true);
         return json(h.StatusRecord());
       });
     }},
    {"GetSunshineStatus",
     [](const Facilities& f, const Args&) {
       // This answers with a fresh detection over the service's layout, not with the StatusRecord
       // that the two rows above return.
       return onHost(
           f, [](sun::Service& h) -> Result<json> { return Answer(sun::Detect(h.Env().layout)); });
     }},
    {"InstallSunshine",
     [](const Facilities& f, const Args&) {
       return onHost(f, [](sun::Service& h) { return NoResult(h.Install()); });
     }},
    {"SunshineResetCredentials",
     [](const Facilities& f, const Args&) {
       return onHost(f, [](sun::Service& h) { return NoResult(h.ResetLogin()); });
     }},
    {"SunshineRestart",
     [](const Facilities& f, const Args&) {
       return onHost(f, [](sun::Service& h) { return NoResult(h.Restart()); });
     }},
    {"SunshineSync",
     [](const Facilities& f, const Args&) {
       return onHost(f, [](sun::Service& h) { return NoResult(h.Sync()); });
     }},
    {"SunshineClear",
     [](const Facilities& f, const Args&) {
       return onHost(f, [](sun::Service& h) { return NoResult(h.Clear()); });
     }},
    {"SunshineSetCredentials",
     [](const Facilities& f, const Args& args) {
       return args.With<std::string, std::string>(
           [&](std::string user, const std::string& pass) -> Result<json> {
             // Only the login is trimmed. A password may begin or end with spaces that belong to
             // it, so it is passed on as typed, and one made of spaces alone passes the check
             // below.
             user = strutil::TrimSpace(user);
             if (user.empty() || pass.empty()) return Fail(Error("нужны логин и пароль"));
             return onHost(f, [&](sun::Service& h) { return NoResult(h.SetLogin(user, pass)); });
           });
     }},
    {"SunshineRevealCredentials",
     [](const Facilities& f, const Args&) {
       return onHost(f, [](sun::Service& h) -> Result<json> {
         // A failed read is passed on as the operation's error, so the caller can tell it from a
         // login that was read.
         Result<sun::Creds> c = h.Login();
         if (!c) return Fail(c.error());
         return Answer(*c);
       });
     }},
    {"SunshineClients",
     [](const Facilities& f, const Args&) {
       return onHost(f, [](sun::Service& h) {
         // The client is lent for the length of the callback, so the list is turned into the
         // answer inside it.
         return h.WithClient([](const sun::Client& c) -> Result<json> {
           auto list = c.Clients();
           if (!list) return Fail(list.error());
           return Answer(*list);
         });
       });
     }},
    {"SunshinePendingPairings",
     [](const Facilities& f, const Args&) {
       return onHost(f, [](sun::Service& h) {
         return h.WithClient([](const sun::Client& c) -> Result<json> {
           auto list = c.Pending();
           if (!list) return Fail(list.error());
           if (list->second) return Answer(std::vector<sun::PendingPairing>{{"", "Moonlight", ""}});
           return Answer(list->first);
         });
       });
     }},
    {"SunshinePair",
     [](const Facilities& f, const Args& args) {
       return args.With<std::string, std::string, std::string>(
           [&](const std::string& id, const std::string& rawPin,
               const std::string& rawName) -> Result<json> {
             // Trimming comes before the check, so " 1234 " is accepted as "1234". A wrong PIN is
             // refused before the service is asked for.
             const std::string pin = strutil::TrimSpace(rawPin);
             if (!fourDigits(pin)) return Fail(Error("PIN — 4 цифры"));
             std::string name = strutil::TrimSpace(rawName);
             if (name.empty()) name = "Moonlight";
             return onHost(f, [&](sun::Service& h) {
               return h.WithClient([&](const sun::Client& c) -> Result<json> {
                 // The id is handed over as received, an empty one included; only the PIN and the
                 // name were tidied.
                 return NoResult(c.Pair(id, pin, name));
               });
             });
           });
     }},
    {"SunshineUnpair",
     [](const Facilities& f, const Args& args) {
       return args.With<std::string>([&](const std::string& uuid) {
         return onHost(f, [&](sun::Service& h) {
           return h.WithClient(
               [&](const sun::Client& c) -> Result<json> { return NoResult(c.Unpair(uuid)); });
         });
       });
     }},
    {"SunshineOpenWebUI",
     [](const Face& face, const Facilities& f, const Args&) {
       return onHost(f, [&](sun::Service& h) -> Result<json> {
         // Without a context no browser is opened, yet the operation still succeeds. The outcome
         // of opening the page is dropped, so it never reaches the caller.
         if (face.ctx()) (void)browse(*f.desktop, h.WebURL());  // fire and forget
         return NoResult();
       });
     }},
    {"GetSunshineGamepad",
     [](const Facilities& f, const Args&) {
       return onHost(f, [](sun::Service& h) {
         return h.WithClient([](const sun::Client& c) -> Result<json> {
           auto m = c.Gamepad();
           if (!m) return Fail(m.error());
           return Answer(*m);
         });
       });
     }},
    {"SetSunshineGamepad",
     [](const Facilities& f, const Args& args) {
       return args.With<std::string>([&](const std::string& type) {
         // Reading the type goes through a client, but setting it is a call on the service itself.
         return onHost(f, [&](sun::Service& h) { return NoResult(h.SetGamepad(type)); });
       });
     }},
});

}  // namespace
}  // namespace velmorant::app
