/*
 * Carries one Steam sign-in from the login address to a confirmed SteamID64. steamOpenIDLogin
 * starts the listener, hands the address to `open` and sleeps; the listener's handler checks the
 * return with checkSteamAssertion, asks Steam through verifySteamOpenID, and offers the verdict to
 * an Outcome it shares with the sleeper. The offer stops the sleeper's context, so the wait ends
 * early. Order matters: the return address has to be stored before `open` runs, because the
 * handler compares the browser's answer with it.
 */
#include "internal/stores/steam_openid.h"

#include <re2/re2.h>

#include <chrono>
#include <memory>
#include <mutex>

#include "internal/platform/http/http.h"
#include "internal/platform/webview/net/return_listener.h"
#include "internal/stores/toolbox.h"
#include "internal/util/strings.h"

namespace velmorant::stores {
namespace {

constexpr std::string_view kOpenIDNS = "http://specs.openid.net/auth/2.0";
constexpr std::string_view kIdentifierSelect = "http://specs.openid.net/auth/2.0/identifier_select";
constexpr std::size_t kVerifyMaxBody = 4096;

constexpr std::string_view kPageHead =
    "<!doctype html><html><head><meta charset=utf-8><title>Velmorant</title></head><body "
    "style='font-family:system-ui;background:#0f1015;color:#eee;display:grid;place-items:center;"
    "height:100vh;margin:0'><h2 style='font-weight:600'>";
constexpr std::string_view kPageTail = "</h2></body></html>";
constexpr std::string_view kConfirmed =
    "Готово! Steam подключён. Закрой вкладку и вернись в Velmorant.";
constexpr std::string_view kNotConfirmed =
    "Не удалось подтвердить вход Steam. Можно закрыть вкладку.";

// A function-local static is built once even when two handler threads come here together, so both
// can share the reference.
const Error& refused() {
  static const Error e("Steam OpenID: проверка не пройдена");
  return e;
}

// The first value of `key`, or "".
std::string first(const OpenIDParams& params, std::string_view key) {
  for (const auto& [k, v] : params) {
    if (k == key) return v;
  }
  return {};
}

// The explicit length holds the id to 17 characters whatever the shared pattern admits; FullMatch
// then tests the whole string.
bool isSteamID(std::string_view s) {
  return s.size() == 17 && RE2::FullMatch(s, steamID64Pattern());
}

// The outcome of one sign-in: the first answer of the browser wins.
struct Outcome {
  std::mutex mu;
  std::optional<Result<std::string>> result;
  std::shared_ptr<std::stop_source> wake;
  std::string returnTo;  // known once the listener has its port

  void setReturnTo(std::string r) {
    std::lock_guard lock(mu);
    returnTo = std::move(r);
  }
  std::string getReturnTo() {
    std::lock_guard lock(mu);
    return returnTo;
  }

  // The result is stored before the stop request, so the woken sleeper finds it. Stop callbacks
  // run on this thread while `mu` is held, so none of them may call back into Outcome.
  void offer(Result<std::string> r) {
    std::lock_guard lock(mu);
    if (result) return;
    result = std::move(r);
    wake->request_stop();
  }
  std::optional<Result<std::string>> take() {
    std::lock_guard lock(mu);
    return result;
  }
};

}  // namespace

std::optional<std::string> checkSteamAssertion(const OpenIDParams& params,
                                               std::string_view returnTo,
                                               std::string_view community) {
  if (first(params, "openid.mode") != "id_res") return std::nullopt;
  if (first(params, "openid.return_to") != returnTo) return std::nullopt;
  if (first(params, "openid.op_endpoint") != std::string(community) + "/openid/login") {
    return std::nullopt;
  }
  // With the default community the prefix is 37 characters, so a claimed id of 54 leaves the 17
  // digits. HasPrefix ties the match to the start: the same address further inside a longer one
  // does not count.
  const std::string idPrefix = std::string(community) + "/openid/id/";
  std::string claimed = first(params, "openid.claimed_id");
  if (!strutil::HasPrefix(claimed, idPrefix)) return std::nullopt;
  std::string id = claimed.substr(idPrefix.size());
  if (!isSteamID(id)) return std::nullopt;
  bool signedClaim = false, signedIdentity = false;
  // Names in openid.signed stand without the "openid." prefix and are compared whole, so
  // "xclaimed_id" sets neither flag.
  for (const std::string& f : strutil::Split(first(params, "openid.signed"), ",")) {
    signedClaim |= f == "claimed_id";
    signedIdentity |= f == "identity";
  }
  if (!signedClaim || !signedIdentity) return std::nullopt;
  return id;
}

bool verifySteamOpenID(const Context& ctx, const http::Client& hc, const OpenIDParams& params,
                       std::string_view community) {
  std::vector<std::pair<std::string, std::string>> form;
  form.reserve(params.size() + 1);
  bool modeSet = false;
  // The fields go back in the order they came, with only the mode changed. Repeats of the mode are
  // dropped so that the form holds exactly one.
  for (const auto& [k, v] : params) {
    if (k == "openid.mode") {
      if (modeSet) continue;
      form.emplace_back(k, "check_authentication");
      modeSet = true;
    } else {
      form.emplace_back(k, v);
    }
  }
  if (!modeSet) form.emplace_back("openid.mode", "check_authentication");
  http::Request req =
      http::Request::Post(std::string(community) + "/openid/login", http::FormEncode(form),
                          "application/x-www-form-urlencoded");
  req.maxBody = kVerifyMaxBody;
  Result<http::Response> res = hc.Do(ctx, req);
  if (!res) return false;
  for (std::string& line : strutil::Split(res->body, "\n")) {
    // Splitting "is_valid:true\r\n" at the newline leaves a '\r' that would spoil the comparison.
    // The empty test comes first because back() on an empty string is undefined.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line == "is_valid:true") return true;
  }
  return false;
}

Result<std::string> steamOpenIDLogin(const Context& ctx, const http::Client& hc,
                                     const OpenURLFunc& open, const SteamOpenIDOptions& opts) {
  Context::Cancellable waiter = ctx.WithCancel();
  auto outcome = std::make_shared<Outcome>();
  // offer() uses `wake` unchecked, so it is set before the listener can call the handler.
  outcome->wake = waiter.source;
  auto handler = [&hc, outcome, community = opts.community,
                  ctx](const webview::HttpRequest& req) -> webview::HttpResponse {
    OpenIDParams params(req.params.begin(), req.params.end());
    std::optional<std::string> id = checkSteamAssertion(params, outcome->getReturnTo(), community);
    // Steam is asked only when the local checks gave an id. The caller's `ctx` is used, not
    // waiter.ctx, which the first offer stops.
    bool confirmed = id && verifySteamOpenID(ctx, hc, params, community);
    outcome->offer(confirmed ? Result<std::string>(*id) : Result<std::string>(Fail(refused())));
    return webview::HttpResponse{.contentType = "text/html; charset=utf-8",
                                 .body = std::string(kPageHead) +
                                         std::string(confirmed ? kConfirmed : kNotConfirmed) +
                                         std::string(kPageTail)};
  };
  auto listener = webview::ReturnListener::Start("/cb", handler);
  if (!listener) return Fail(Error("steam sign-in: cannot listen on 127.0.0.1"));
  const std::string base = "http://127.0.0.1:" + std::to_string((*listener)->port());
  const std::string returnTo = base + "/cb";
  outcome->setReturnTo(returnTo);

  const std::string loginURL =
      opts.community + "/openid/login?" +
      http::FormEncode({{"openid.claimed_id", std::string(kIdentifierSelect)},
                        {"openid.identity", std::string(kIdentifierSelect)},
                        {"openid.mode", "checkid_setup"},
                        {"openid.ns", std::string(kOpenIDNS)},
                        {"openid.realm", base},
                        {"openid.return_to", returnTo}});
  if (Status st = open(loginURL); !st) return Fail(st.error());

  // An offer made while `open` was still running has already stopped waiter.ctx, and the sleep
  // then ends at once.
  bool elapsed = waiter.ctx.Sleep(opts.timeout);
  listener->reset();
  // The result is looked at first: an answer that arrived together with the time-out or a cancel
  // still counts.
  if (std::optional<Result<std::string>> r = outcome->take()) return *r;
  if (!elapsed && ctx.Done()) return Fail(ctx.Err());
  return Fail(Error("истекло время ожидания входа Steam (3 мин)"));
}

}  // namespace velmorant::stores
