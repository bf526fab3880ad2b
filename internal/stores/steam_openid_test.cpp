/*
 * Runs the sign-in against a fake Steam on loopback and plays the browser itself. The first test
 * feeds altered parameter lists straight to checkSteamAssertion; the fixture tests call
 * steamOpenIDLogin and act inside its `open` callback, where the address they are given carries
 * the listener's port in openid.return_to. Visiting that address there settles the sign-in before
 * its wait begins, so the wait ends at once; the last test leaves the return unanswered and drives
 * the fake clock instead. `answer` must be set before the sign-in starts, since the server's
 * handler reads it.
 */
#include "internal/stores/steam_openid.h"

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "internal/platform/http/http.h"
#include "internal/stores/provider_test_support.h"
#include "internal/stores/steam_fake.h"
#include "internal/util/strings.h"

namespace velmorant::stores {
namespace {

using ::testing::HasSubstr;

using testsupport::kSteamID;
const std::string kRefused = "Steam OpenID: проверка не пройдена";

// A positive assertion as the provider at `community` would send it back to
// `returnTo`.
OpenIDParams assertion(const std::string& community, const std::string& returnTo) {
  return FakeSteamAssertion(community, returnTo, std::string(kSteamID));
}

// Overwrites each entry with this key and adds nothing when there is none, so a case has an effect
// only if assertion() supplies the key it changes.
void set(OpenIDParams& p, const std::string& key, const std::string& value) {
  for (auto& [k, v] : p) {
    if (k == key) v = value;
  }
}

// The query parameters of an address.
std::map<std::string, std::string> queryOf(const std::string& url) {
  std::map<std::string, std::string> out;
  // Without a '?', find gives npos and npos + 1 wraps to 0, so the whole text is read as the
  // query.
  std::string q = url.substr(url.find('?') + 1);
  for (const std::string& pair : strutil::Split(q, "&")) {
    std::size_t eq = pair.find('=');
    // The flag `true` reads '+' as a space, as form encoding writes it. Decoding comes after the
    // split, so an encoded '&' or '=' inside a value does not cut it.
    out[httplib::detail::decode_url(pair.substr(0, eq), true)] =
        httplib::detail::decode_url(pair.substr(eq + 1), true);
  }
  return out;
}

// Each refused case starts from the passing assertion and changes one field, so the refusal can
// only come from that field. The unchanged "as sent" case proves the starting point: if it were
// refused too, the other rows would pass for the wrong reason.
TEST(SteamAssertion, OnlyTheExactSignedFormPasses) {
  const std::string community = "https://steamcommunity.com";
  const std::string returnTo = "http://127.0.0.1:5555/cb";
  struct Case {
    const char* name;
    std::function<void(OpenIDParams&)> change;
    bool ok;
  };
  const Case cases[] = {
      {"as sent", [](OpenIDParams&) {}, true},
      {"another endpoint",
       [](OpenIDParams& p) { set(p, "openid.op_endpoint", "https://evil.example/openid/login"); },
       false},
      {"claimed id with extra text",
       [&](OpenIDParams& p) {
         set(p, "openid.claimed_id", community + "/openid/id/" + std::string(kSteamID) + "x");
       },
       false},
      {"claimed id on another host holding an id",
       [](OpenIDParams& p) {
         set(p, "openid.claimed_id",
             "https://evil.example/?https://steamcommunity.com/openid/id/" + std::string(kSteamID));
       },
       false},
      {"claimed id with a path after the digits",
       [&](OpenIDParams& p) {
         set(p, "openid.claimed_id", community + "/openid/id/" + std::string(kSteamID) + "/");
       },
       false},
      {"claimed id of 18 digits",
       [&](OpenIDParams& p) {
         set(p, "openid.claimed_id", community + "/openid/id/" + std::string(kSteamID) + "1");
       },
       false},
      {"claimed id not signed",
       [](OpenIDParams& p) { set(p, "openid.signed", "signed,op_endpoint,identity,return_to"); },
       false},
      {"identity not signed",
       [](OpenIDParams& p) { set(p, "openid.signed", "signed,op_endpoint,claimed_id,return_to"); },
       false},
      {"signed names only as parts of others",
       [](OpenIDParams& p) { set(p, "openid.signed", "xclaimed_id,identityx"); }, false},
      {"foreign return address",
       [](OpenIDParams& p) { set(p, "openid.return_to", "http://127.0.0.1:6666/cb"); }, false},
      {"cancelled by the user", [](OpenIDParams& p) { set(p, "openid.mode", "cancel"); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Built anew for each case, so that one case's change does not carry over to the next.
    OpenIDParams p = assertion(community, returnTo);
    c.change(p);
    std::optional<std::string> id = checkSteamAssertion(p, returnTo, community);
    EXPECT_EQ(id.has_value(), c.ok);
    if (c.ok && id) {
      EXPECT_EQ(*id, kSteamID);
    }
  }
}

// The community site's verification endpoint on loopback, answering every
// check with `answer`; the browser is a test client that visits the
// sign-in's return address.
class SteamOpenIDTest : public testsupport::ProviderTest {
 protected:
  SteamOpenIDTest() {
    // Runs on the fake server's thread. The tests read the recorded mode and signature after
    // visit() has returned a page, and that page is written only once this reply has been judged.
    fake.srv().Post("/openid/login", [this](const httplib::Request& req, httplib::Response& res) {
      ++checks;
      checkedMode = req.get_param_value("openid.mode");
      checkedSig = req.get_param_value("openid.sig");
      res.set_content(answer, "text/plain");
    });
    StartFake();
    // With the fake's address as the community, the endpoint and claimed-id checks expect loopback
    // addresses and the verification POST reaches the handler above.
    opts.community = fake.Base();
  }

  // Visits the return address named in the sign-in address with `params`;
  // gives the page's body (empty when the visit failed).
  static std::string visit(const std::string& returnTo, const OpenIDParams& params) {
    std::string rest = returnTo.substr(std::string("http://127.0.0.1:").size());
    int port = std::stoi(rest.substr(0, rest.find('/')));
    httplib::Client browser("127.0.0.1", port);
    httplib::Params q(params.begin(), params.end());
    auto res = browser.Get("/cb", q, httplib::Headers{});
    return res ? res->body : std::string();
  }

  // Confirms by default, with the deciding line second; tests that need another reply overwrite
  // it.
  std::string answer = "ns:http://specs.openid.net/auth/2.0\nis_valid:true\n";
  // Atomic because the server's thread counts while the test's thread resets and reads.
  std::atomic<int> checks{0};
  std::string checkedMode, checkedSig;
  SteamOpenIDOptions opts;
};

// Both visits happen inside `open`, while the listener still runs. The wait starts after the
// callback returns and finds the first result; if a later answer could replace it, the forged
// reload would turn this sign-in into a refusal.
TEST_F(SteamOpenIDTest, ConfirmedSignInGivesTheID) {
  std::string loginURL, firstPage, reloadPage;
  Result<std::string> id = steamOpenIDLogin(
      ctx, hc,
      [&](const std::string& url) -> Status {
        loginURL = url;
        const std::string returnTo = queryOf(url)["openid.return_to"];
        firstPage = visit(returnTo, assertion(opts.community, returnTo));
        // A reload with another answer changes nothing: the first one counts.
        OpenIDParams forged = assertion(opts.community, returnTo);
        set(forged, "openid.op_endpoint", "https://evil.example/openid/login");
        reloadPage = visit(returnTo, forged);
        return Ok();
      },
      opts);
  ASSERT_TRUE(id) << id.error().message();
  EXPECT_EQ(*id, kSteamID);
  EXPECT_THAT(firstPage,
              HasSubstr("Готово! Steam подключён. Закрой вкладку и вернись в Velmorant."));
  EXPECT_THAT(firstPage,
              HasSubstr("<!doctype html><html><head><meta charset=utf-8><title>Velmorant</title>"));
  // The check sent to Steam carries the assertion's own signature, with the mode changed from
  // "id_res" to "check_authentication".
  EXPECT_EQ(checkedMode, "check_authentication");
  EXPECT_EQ(checkedSig, "c2lnbmF0dXJl");

  // The sign-in address: Steam's endpoint, parameters in sorted order, a
  // realm and return address on the loopback listener.
  ASSERT_TRUE(strutil::HasPrefix(loginURL, opts.community + "/openid/login?openid.claimed_id="));
  std::map<std::string, std::string> q = queryOf(loginURL);
  EXPECT_EQ(q["openid.mode"], "checkid_setup");
  EXPECT_EQ(q["openid.ns"], "http://specs.openid.net/auth/2.0");
  EXPECT_EQ(q["openid.identity"], "http://specs.openid.net/auth/2.0/identifier_select");
  EXPECT_EQ(q["openid.claimed_id"], "http://specs.openid.net/auth/2.0/identifier_select");
  EXPECT_TRUE(strutil::HasPrefix(q["openid.realm"], "http://127.0.0.1:"));
  EXPECT_EQ(q["openid.return_to"], q["openid.realm"] + "/cb");

  // The listener lived only for the sign-in.
  EXPECT_EQ(visit(q["openid.return_to"], {}), "");
}

// In the rows refused locally Steam would have said yes, so the refusal can only come from
// checkSteamAssertion, and `checked` shows that no request was sent. In the last three rows the
// assertion is good and Steam's answer decides: only a whole line equal to "is_valid:true" counts.
TEST_F(SteamOpenIDTest, ForgedAssertionsAreRefused) {
  struct Case {
    const char* name;
    std::function<void(OpenIDParams&)> change;
    std::string answer;
    bool checked;  // whether Steam was asked at all
  };
  const Case cases[] = {
      {"wrong endpoint",
       [](OpenIDParams& p) { set(p, "openid.op_endpoint", "https://evil.example/openid/login"); },
       "is_valid:true\n", false},
      {"claimed id with extra text",
       [this](OpenIDParams& p) {
         set(p, "openid.claimed_id", opts.community + "/openid/id/" + std::string(kSteamID) + "?x");
       },
       "is_valid:true\n", false},
      {"unsigned claimed id",
       [](OpenIDParams& p) { set(p, "openid.signed", "signed,op_endpoint,identity,return_to"); },
       "is_valid:true\n", false},
      {"no claimed id", [](OpenIDParams& p) { set(p, "openid.claimed_id", ""); }, "is_valid:true\n",
       false},
      {"Steam says not valid", [](OpenIDParams&) {},
       "ns:http://specs.openid.net/auth/2.0\nis_valid:false\n", true},
      {"is_valid:true inside another line", [](OpenIDParams&) {},
       "ns:http://specs.openid.net/auth/2.0\nerror:is_valid:true\nis_valid:false\n", true},
      {"is_valid:true with trailing text", [](OpenIDParams&) {}, "is_valid:trueish\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    answer = c.answer;
    // The rows share one fixture, so the counter has to start from zero in each.
    checks = 0;
    std::string page;
    Result<std::string> id = steamOpenIDLogin(
        ctx, hc,
        [&](const std::string& url) -> Status {
          const std::string returnTo = queryOf(url)["openid.return_to"];
          OpenIDParams p = assertion(opts.community, returnTo);
          c.change(p);
          page = visit(returnTo, p);
          return Ok();
        },
        opts);
    ASSERT_FALSE(id);
    EXPECT_EQ(id.error().message(), kRefused);
    EXPECT_THAT(page, HasSubstr("Не удалось подтвердить вход Steam. Можно закрыть вкладку."));
    EXPECT_EQ(checks.load() > 0, c.checked);
  }
}

// Connections that open and drip a few bytes of headers, forty of them, hold
// no thread the browser's return needs: it is answered at once.
TEST_F(SteamOpenIDTest, DrippingConnectionsDoNotHoldUpTheReturn) {
  std::vector<int> drips;
  Result<std::string> id = steamOpenIDLogin(
      ctx, hc,
      [&](const std::string& url) -> Status {
        const std::string returnTo = queryOf(url)["openid.return_to"];
        std::string rest = returnTo.substr(std::string("http://127.0.0.1:").size());
        sockaddr_in a{.sin_family = AF_INET,
                      .sin_port = htons(uint16_t(std::stoi(rest.substr(0, rest.find('/'))))),
                      .sin_addr = {htonl(INADDR_LOOPBACK)}};
        // Each socket sends a request line and the start of a header but not the blank line that
        // ends the headers. A server that kept one thread waiting per connection would have forty
        // of them occupied.
        for (int i = 0; i < 40; i++) {
          int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
          EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
          // MSG_NOSIGNAL makes a closed peer an error from send instead of a SIGPIPE, which would
          // end the test process.
          EXPECT_EQ(::send(fd, "GET /cb HTTP/1.1\r\nHo", 21, MSG_NOSIGNAL), 21);
          drips.push_back(fd);
        }
        // A return left unanswered fails the sign-in here instead of leaving
        // it to wait for the time-out.
        if (visit(returnTo, assertion(opts.community, returnTo)).empty())
          return Fail(Error("the return was not answered"));
        return Ok();
      },
      opts);
  // Closed after the sign-in, so the connections stay open through the visit, and before the
  // ASSERT, which leaves the function when it fails.
  for (int fd : drips) ::close(fd);
  ASSERT_TRUE(id) << id.error().message();
  EXPECT_EQ(*id, kSteamID);
}

// Cut at '\n', the second line is "is_valid:true\r"; it matches only once the '\r' is dropped.
TEST_F(SteamOpenIDTest, ACRLFAnswerIsReadLineByLine) {
  answer = "ns:http://specs.openid.net/auth/2.0\r\nis_valid:true\r\n";
  Result<std::string> id = steamOpenIDLogin(
      ctx, hc,
      [&](const std::string& url) -> Status {
        const std::string returnTo = queryOf(url)["openid.return_to"];
        visit(returnTo, assertion(opts.community, returnTo));
        return Ok();
      },
      opts);
  ASSERT_TRUE(id) << id.error().message();
}

// The callback keeps the return address before it fails, so that the last check can show the
// listener is gone on this early way out too.
TEST_F(SteamOpenIDTest, ABrowserThatCannotOpenFailsAtOnce) {
  std::string returnTo;
  Result<std::string> id = steamOpenIDLogin(
      ctx, hc,
      [&](const std::string& url) -> Status {
        returnTo = queryOf(url)["openid.return_to"];
        return Fail(Error("не удалось открыть браузер"));
      },
      opts);
  ASSERT_FALSE(id);
  EXPECT_EQ(id.error().message(), "не удалось открыть браузер");
  EXPECT_EQ(visit(returnTo, {}), "");
}

TEST_F(SteamOpenIDTest, TimeOutAndCancelEndTheWait) {
  struct Case {
    const char* name;
    bool cancel;
    std::string want;
  };
  const Case cases[] = {
      {"time-out", false, "истекло время ожидания входа Steam (3 мин)"},
      {"cancel", true, ErrCanceled.message()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::stop_source stop;
    // Each row needs its own stop source because a stop request cannot be withdrawn; the fake
    // clock is shared and simply runs on.
    Context waitCtx = Context::FromStopToken(stop.get_token(), &clock);
    std::string returnTo;
    // The sign-in blocks this thread, so a second one cancels or moves the clock. It waits for the
    // sleeper first: an advance made before the sleep began would not count towards its 180
    // seconds.
    std::jthread driver([&] {
      clock.WaitForSleepers(1);
      if (c.cancel) {
        stop.request_stop();
      } else {
        // 179 + 1 = 180 seconds, the default time-out: the sleeper has to survive the first step
        // and be released by the second.
        clock.Advance(std::chrono::seconds(179));
        EXPECT_EQ(clock.Sleepers(), 1);  // still waiting
        clock.Advance(std::chrono::seconds(1));
      }
    });
    Result<std::string> id = steamOpenIDLogin(
        waitCtx, hc,
        [&](const std::string& url) -> Status {
          returnTo = queryOf(url)["openid.return_to"];
          return Ok();
        },
        opts);
    driver.join();
    ASSERT_FALSE(id);
    EXPECT_EQ(id.error().message(), c.want);
    EXPECT_EQ(visit(returnTo, {}), "");  // the port is free again
  }
}

}  // namespace
}  // namespace velmorant::stores
