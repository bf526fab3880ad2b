// Lock, suspend and restart through systemd-logind's Manager object. Calls
// that may need the user's consent carry the interactive-authorization flag,
// so polkit can ask.
#include <gio/gio.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <stop_token>

#include "internal/logging/log.h"
#include "internal/platform/dbus/dbus.h"
#include "internal/platform/power/power_api.h"
#include "internal/util/clock.h"

namespace velmorant::platform::power {
namespace {

constexpr const char* kLogind = "org.freedesktop.login1";
constexpr const char* kManagerPath = "/org/freedesktop/login1";
constexpr const char* kManager = "org.freedesktop.login1.Manager";
constexpr const char* kSession = "org.freedesktop.login1.Session";
// How long a suspend request may go without logind announcing the sleep
// before the wait ends (a refused or ignored request).
constexpr auto kNoSleepAfter = std::chrono::seconds(10);
// Once asleep, the wait for the wake-up also ends when the bus connection
// closes (the announcement can no longer come) and after this long, so the
// pads are never left paused for good.
constexpr auto kLongestSleep = std::chrono::hours(24);
constexpr auto kCheckBusEvery = std::chrono::seconds(1);

class Logind final : public PowerApi {
 public:
  explicit Logind(const Clock& clock) : clock_(clock) {}

  Status Lock() override {
    auto bus = dbus::Connection::Shared(dbus::Bus::System);
    if (!bus) return Fail(bus.error());
    const char* id = std::getenv("XDG_SESSION_ID");
    if (id != nullptr && *id != '\0') {
      auto r = (*bus)->Invoke({.dest = kLogind,
                               .path = kManagerPath,
                               .iface = kManager,
                               .method = "LockSession",
                               .args = g_variant_new("(s)", id)});
      if (!r) return Fail(r.error().AsError());
      return Ok();
    }
    auto session = (*bus)->Invoke({.dest = kLogind,
                                   .path = kManagerPath,
                                   .iface = kManager,
                                   .method = "GetSessionByPID",
                                   .args = g_variant_new("(u)", guint32(getpid())),
                                   .replyType = "(o)"});
    if (!session) return Fail(session.error().AsError());
    const gchar* path = nullptr;
    g_variant_get(session->get(), "(&o)", &path);
    auto r = (*bus)->Invoke({.dest = kLogind, .path = path, .iface = kSession, .method = "Lock"});
    if (!r) return Fail(r.error().AsError());
    return Ok();
  }

  Status Suspend() override {
    auto bus = dbus::Connection::Shared(dbus::Bus::System);
    if (!bus) return Fail(bus.error());
    // Subscribed before the request, so neither announcement is missed.
    std::atomic<bool> asleep{false};
    std::stop_source woke;
    unsigned sub = (*bus)->Subscribe(
        kLogind, kManager, "PrepareForSleep", kManagerPath,
        [&](const std::string&, const std::string&, const std::string&, GVariant* args) {
          gboolean start = FALSE;
          if (g_variant_is_of_type(args, G_VARIANT_TYPE("(b)"))) g_variant_get(args, "(b)", &start);
          if (start) {
            asleep.store(true);
          } else {
            woke.request_stop();
          }
        });
    auto r = (*bus)->Invoke({.dest = kLogind,
                             .path = kManagerPath,
                             .iface = kManager,
                             .method = "Suspend",
                             .args = g_variant_new("(b)", TRUE),
                             .interactive = true});
    if (r) {
      // The announcement of the sleep comes before the reply; see it first.
      (*bus)->Drain();
      // Woken early when the wake-up is announced; past the limit, wait on
      // only when the sleep did begin.
      if (clock_.SleepFor(woke.get_token(), kNoSleepAfter) && asleep.load()) {
        const auto began = clock_.Steady();
        while (clock_.SleepFor(woke.get_token(), kCheckBusEvery)) {
          if ((*bus)->Closed()) {
            logging::Warn("system bus closed during the sleep; waiting for the wake-up ends");
            break;
          }
          if (clock_.Steady() - began >= kLongestSleep) {
            logging::Warn("no wake-up announced within 24 h; waiting for it ends");
            break;
          }
        }
      }
    }
    (*bus)->Unsubscribe(sub);
    if (!r) return Fail(r.error().AsError());
    return Ok();
  }

  Status Reboot() override {
    auto bus = dbus::Connection::Shared(dbus::Bus::System);
    if (!bus) return Fail(bus.error());
    auto r = (*bus)->Invoke({.dest = kLogind,
                             .path = kManagerPath,
                             .iface = kManager,
                             .method = "Reboot",
                             .args = g_variant_new("(b)", TRUE),
                             .interactive = true});
    if (!r) return Fail(r.error().AsError());
    return Ok();
  }

 private:
  const Clock& clock_;
};

}  // namespace

std::unique_ptr<PowerApi> Logind(const Clock& clock) {
  return std::make_unique<class Logind>(clock);
}

}  // namespace velmorant::platform::power
