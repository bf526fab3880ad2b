/*
 * Makes two calls on the system bus: the first gets the object path of a user, the second switches
 * automatic login on at that path. The order is fixed, as the path comes out of the first reply,
 * and the first failure ends the sequence. Only the connection and the first call can yield the
 * "not available" wording.
 */
#include <gio/gio.h>

#include "internal/platform/accounts/accounts.h"
#include "internal/platform/dbus/dbus.h"

namespace velmorant::platform::accounts {
namespace {

constexpr const char* kAccounts = "org.freedesktop.Accounts";
constexpr const char* kAccountsPath = "/org/freedesktop/Accounts";
constexpr const char* kUserIface = "org.freedesktop.Accounts.User";

// Whether a failed call means that nobody answers for the service.
bool unreachable(const dbus::CallError& e) {
  // A time-out counts as nobody answering; an error raised by the service itself matches none of
  // these.
  return e.name == "org.freedesktop.DBus.Error.ServiceUnknown" ||
         e.name == "org.freedesktop.DBus.Error.NameHasNoOwner" ||
         e.name == "org.freedesktop.DBus.Error.NoReply" || e.timedOut;
}

}  // namespace

Status SetAutomaticLogin(int64_t uid) {
  auto bus = dbus::Connection::Shared(dbus::Bus::System);
  if (!bus) return Fail(Wrap(bus.error(), "AccountsService not available"));
  auto user = (*bus)->Invoke({.dest = kAccounts,
                              .path = kAccountsPath,
                              .iface = kAccounts,
                              .method = "FindUserById",
                              .args = g_variant_new("(x)", gint64(uid)),
                              .replyType = "(o)"});
  if (!user) {
    if (unreachable(user.error()))
      return Fail(Wrap(user.error().AsError(), "AccountsService not available"));
    return Fail(user.error().AsError());
  }
  const gchar* path = nullptr;
  // "&o" borrows the string from the reply instead of copying it, so `user` has to outlive the
  // second Invoke, which uses `path`.
  g_variant_get(user->get(), "(&o)", &path);
  auto set = (*bus)->Invoke({.dest = kAccounts,
                             .path = path,
                             .iface = kUserIface,
                             .method = "SetAutomaticLogin",
                             .args = g_variant_new("(b)", TRUE),
                             // polkit's prompt waits for a person.
                             .timeout = std::chrono::minutes(5),
                             .interactive = true});
  if (!set) return Fail(set.error().AsError());
  return Ok();
}

}  // namespace velmorant::platform::accounts
