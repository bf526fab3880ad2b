/*
 * Answers profile, games and sign-in requests over loopback HTTP from a fixed list of accounts.
 * The constructor stores the accounts, registers the routes and starts the server last; the
 * handlers then look accounts up with find. Nothing changes the accounts or the sign-in ID after
 * that, so the handlers read them without a lock. Signing in takes two requests: a GET that
 * redirects with the fields from FakeSteamAssertion, and a POST that confirms them.
 */
#include "internal/stores/steam_fake.h"

#include <httplib.h>

#include <nlohmann/json.hpp>

#include "internal/testing/loopback_http.h"

namespace velmorant::stores {

// openid.signed lists field names without their "openid." prefix. The fixed signature is enough
// here because the POST handler looks at openid.mode alone.
OpenIDParams FakeSteamAssertion(const std::string& community, const std::string& returnTo,
                                const std::string& id) {
  const std::string claimed = community + "/openid/id/" + id;
  return {{"openid.ns", "http://specs.openid.net/auth/2.0"},
          {"openid.mode", "id_res"},
          {"openid.op_endpoint", community + "/openid/login"},
          {"openid.claimed_id", claimed},
          {"openid.identity", claimed},
          {"openid.return_to", returnTo},
          {"openid.response_nonce", "2026-12-15T10:00:00Zabc"},
          {"openid.assoc_handle", "1234567890"},
          {"openid.signed",
           "signed,op_endpoint,claimed_id,identity,return_to,response_nonce,assoc_handle"},
          {"openid.sig", "c2lnbmF0dXJl"}};
}

namespace {

// Works one character at a time, so the "&" of an inserted entity is not escaped again. Quotes
// stay as they are, which suits element text but not attribute values.
std::string xmlEscape(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// The games page as the community site renders it: the owned titles as the
// script variable "rgGames".
std::string gamesPage(const FakeSteam::Account& a) {
  // Starts as an explicit array so that an account without games prints "[]". A default json value
  // would print "null", and extractRgGames would run on to the bracket of rgChangingGames.
  nlohmann::json games = nlohmann::json::array();
  for (const FakeSteam::Game& g : a.games) {
    nlohmann::json row = {{"appid", g.appID}, {"name", g.name}};
    // Empty hours leave the field out altogether, which the provider reads as 0 minutes.
    if (!g.hoursForever.empty()) row["hours_forever"] = g.hoursForever;
    games.push_back(row);
  }
  return "<html><script>var rgGames = " + games.dump() + ";\nvar rgChangingGames = [];</script>";
}

}  // namespace

// signInID_ reads accounts_ after the move, so accounts_ must stay declared before it.
FakeSteam::FakeSteam(std::vector<Account> accounts, std::string signInID)
    : accounts_(std::move(accounts)),
      signInID_(signInID.empty() && !accounts_.empty() ? accounts_.front().id
                                                       : std::move(signInID)),
      http_(std::make_unique<testing::LoopbackHttp>()) {
  httplib::Server& srv = http_->srv();
  // httplib matches the pattern against the whole path without the query, so "?tab=all" does not
  // matter and the shorter profile route does not catch this one.
  srv.Get(R"(/profiles/(\d+)/games/)", [this](const httplib::Request& req, httplib::Response& res) {
    const Account* a = find(req.matches[1]);
    if (!a) {
      res.status = 404;
      return;
    }
    res.set_content(gamesPage(*a), "text/html");
  });
  srv.Get(R"(/profiles/(\d+))", [this](const httplib::Request& req, httplib::Response& res) {
    const Account* a = find(req.matches[1]);
    if (!a) {
      res.status = 404;
      return;
    }
    res.set_content("<?xml version=\"1.0\"?><profile><steamID64>" + a->id +
                        "</steamID64><steamID>" + xmlEscape(a->persona) +
                        "</steamID><avatarFull></avatarFull></profile>",
                    "text/xml");
  });
  // The sign-in page: the user agrees at once.
  srv.Get("/openid/login", [this](const httplib::Request& req, httplib::Response& res) {
    const std::string returnTo = req.get_param_value("openid.return_to");
    if (returnTo.empty()) {
      res.status = 400;
      return;
    }
    std::string query;
    for (const auto& [k, v] : FakeSteamAssertion(Base(), returnTo, signInID_)) {
      query += (query.empty() ? "" : "&") + httplib::detail::encode_query_param(k) + "=" +
               httplib::detail::encode_query_param(v);
    }
    // A return address that already has a query is extended with "&" instead of a second "?".
    res.set_redirect(returnTo + (returnTo.find('?') == std::string::npos ? "?" : "&") + query);
  });
  // The direct verification of an assertion.
  srv.Post("/openid/login", [](const httplib::Request& req, httplib::Response& res) {
    const bool asked = req.get_param_value("openid.mode") == "check_authentication";
    res.set_content(std::string("ns:http://specs.openid.net/auth/2.0\nis_valid:") +
                        (asked ? "true" : "false") + "\n",
                    "text/plain");
  });
  // Started last, so no request can arrive before its route exists.
  http_->Start();
}

// Defined here because unique_ptr needs the complete LoopbackHttp to delete it. http_ is declared
// last and so destroyed first, while the data its handlers use still exists.
FakeSteam::~FakeSteam() = default;

std::string FakeSteam::Base() const { return http_->Base(); }

// The pointer stays valid for the object's lifetime, as accounts_ is not changed; null becomes a
// 404.
const FakeSteam::Account* FakeSteam::find(const std::string& id) const {
  for (const Account& a : accounts_) {
    if (a.id == id) return &a;
  }
  return nullptr;
}

}  // namespace velmorant::stores
