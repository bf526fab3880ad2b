/*
 * These tests run Client over loopback HTTPS against FakeHost, whose constructor writes its port
 * into the sunshine.conf that Client::New reads. The order matters: the tree comes first, then the
 * host and its Start, then the client. Tests steer the answers through host.Change and learn what
 * was sent from host.Requests, so they can check both the client's results and its traffic. The
 * certificate tests set up their own hosts, the fixture supplies a started one to the others, and
 * the key-cleaning table needs no host.
 */
#include "internal/sunshine/client.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "internal/sunshine/fake_host.h"
#include "internal/sunshine/formats.h"
#include "internal/sunshine/sunshine_fixture.h"

namespace velmorant::sunshine {
namespace {

using nlohmann::json;

// The login given to the FakeHost instances here, so a client using it is authorised.
const Creds kLogin{"sun", "pw"};

// Returns the pin file's text unconverted, so it can be compared directly with a certificate's
// PEM.
std::string pinDER(const Layout& l) {
  std::string pem = HostTree::Read(pinPath(l));
  return pem;
}

TEST(ClientPinTest, PinsTheHostsOwnCertificateFirst) {
  HostTree t;
  FakeHost host(t.layout, "sun", "pw");
  host.Start();
  Result<Client> c = Client::New(t.layout, kLogin);
  ASSERT_TRUE(c) << c.error().message();
  ASSERT_TRUE(c->Check());
  EXPECT_EQ(pinDER(t.layout), host.cert().certPem);
}

// Two hosts share one tree in turn: the first gets pinned, then the second meets that pin with a
// certificate of its own.
TEST(ClientPinTest, FirstContactPinsWithoutTheHostsFileAndAMismatchSendsNothing) {
  HostTree t;
  {
    FakeHost first(t.layout, "sun", "pw", /*writeCACert=*/false);
    first.Start();
    t.Write(pinPath(t.layout), "no PEM block here");  // treated as missing
    Result<Client> c = Client::New(t.layout, kLogin);
    ASSERT_TRUE(c) << c.error().message();
    EXPECT_EQ(pinDER(t.layout), first.cert().certPem);
  }
  // The FakeHost constructor keeps the existing lines and appends its port. Without this removal
  // the file would name the first host's port ahead of the second's.
  std::filesystem::remove(t.layout.configDir + "/sunshine.conf");
  FakeHost second(t.layout, "sun", "pw", /*writeCACert=*/false);
  second.Start();
  // New succeeds although another host is now listening, because the stored pin is used as it is.
  // The mismatch appears only when Check connects.
  Result<Client> c = Client::New(t.layout, kLogin);
  ASSERT_TRUE(c) << "the stored pin is used without contact";
  Result<void> r = c->Check();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "сертификат Sunshine не совпал с запомненным — если Sunshine переустанавливали, нажми "
            "«Сбросить логин»");
  // FakeHost logs a request before it looks at the login, so an empty log shows that not even a
  // refused request reached a handler.
  EXPECT_TRUE(second.Requests().empty()) << "the login never left";

  // With the pin gone, New goes through first contact again and accepts the second host's
  // certificate.
  ForgetPinnedCert(t.layout);
  Result<Client> again = Client::New(t.layout, kLogin);
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->Check());
}

TEST(ClientPinTest, NoHostListening) {
  HostTree t;
  // The API port is the configured port plus one, so "port = 1" makes the client try port 2, the
  // number the message must name.
  t.Conf("sunshine.conf", "port = 1\n");
  Result<Client> c = Client::New(t.layout, kLogin);
  ASSERT_FALSE(c);
  EXPECT_TRUE(c.error().message().starts_with("Sunshine не отвечает на порту 2: "))
      << c.error().message();
}

// `t` must stay declared before `host`: the host is built from t.layout, and reverse destruction
// stops the server while the tree object still exists.
struct ClientFixture : ::testing::Test {
  HostTree t;
  FakeHost host{t.layout, "sun", "pw"};
  void SetUp() override { host.Start(); }
  // Builds a new Client per call, so what one call leaves for the next is held by the host or the
  // tree. EXPECT is used because ASSERT cannot return from a non-void function.
  Client client(const Creds& c = kLogin) {
    Result<Client> r = Client::New(t.layout, c);
    EXPECT_TRUE(r) << r.error().message();
    return *r;
  }
};

TEST_F(ClientFixture, WrongLoginIsTheSentinel) {
  Result<void> r = client({"sun", "wrong"}).Check();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().SameAs(ErrAPIUnauthorized));
}

// An 8 MiB error answer becomes an error line of bounded size.
TEST_F(ClientFixture, AHugeErrorAnswerIsCut) {
  host.Change([](FakeHost::State& s) { s.errorBody = std::string(8 << 20, 'x'); });
  Result<void> r = client().Check();
  ASSERT_FALSE(r);
  // Of the 8388608 bytes sent, 400 are kept and an ellipsis marks the cut. The path in the text
  // shows that Check asks for /api/apps.
  const std::string want =
      "Sunshine API /api/apps: 500 Internal Server Error " + std::string(400, 'x') + "…";
  EXPECT_EQ(r.error().message(), want);
}

TEST_F(ClientFixture, PendingPairingsAndUnsupportedListing) {
  host.Change([](FakeHost::State& s) {
    s.pairings = json::array({{{"id", "r1"}, {"name", "TV"}, {"address", "10.0.0.9"}}});
  });
  auto listed = client().Pending();
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->first.size(), 1u);
  EXPECT_EQ(listed->first[0].Address, "10.0.0.9");
  EXPECT_FALSE(listed->second);
  // A 404 for the listing is not a failure: Pending succeeds with an empty list and sets `second`
  // to say that listing is unsupported.
  host.Change([](FakeHost::State& s) { s.pinListing = false; });
  auto unsupported = client().Pending();
  ASSERT_TRUE(unsupported) << unsupported.error().message();
  EXPECT_TRUE(unsupported->first.empty());
  EXPECT_TRUE(unsupported->second);
}

TEST_F(ClientFixture, PairSendsTheIdOnlyWhenKnown) {
  ASSERT_TRUE(client().Pair("", "1234", "Moonlight"));
  ASSERT_TRUE(client().Pair("r1", "1234", "TV"));
  std::vector<json> posts;
  for (const auto& s : host.Requests())
    if (s.method == "POST" && s.path == "/api/pin") posts.push_back(json::parse(s.body));
  ASSERT_EQ(posts.size(), 2u);
  // Comparing whole objects also catches a "pairing_id" sent as an empty string; for an unknown id
  // the key must be absent.
  EXPECT_EQ(posts[0], json({{"pin", "1234"}, {"name", "Moonlight"}}));
  EXPECT_EQ(posts[1], json({{"pin", "1234"}, {"name", "TV"}, {"pairing_id", "r1"}}));
  // The fake refuses with a normal HTTP answer whose "status" is false, so the client has to read
  // the body to notice it.
  host.Change([](FakeHost::State& s) { s.pairAccepts = false; });
  Result<void> refused = client().Pair("", "9999", "x");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            "Sunshine не принял PIN — проверь цифры на экране Moonlight и попробуй ещё раз");
}

TEST_F(ClientFixture, AnAcceptedPairingEndsTheRequestAndListsTheDevice) {
  host.Change([](FakeHost::State& s) {
    s.pairings = json::array({{{"id", "r1"}, {"name", "TV"}}, {{"id", "r2"}, {"name", "Phone"}}});
  });
  // Naming r2, the second request, proves that the match is by id: ending the first in line would
  // leave r2 pending instead of r1.
  ASSERT_TRUE(client().Pair("r2", "1234", "Phone"));
  auto pending = client().Pending();
  ASSERT_TRUE(pending);
  ASSERT_EQ(pending->first.size(), 1u);
  EXPECT_EQ(pending->first[0].ID, "r1");
  auto clients = client().Clients();
  ASSERT_TRUE(clients);
  ASSERT_EQ(clients->size(), 1u);
  EXPECT_EQ((*clients)[0].Name, "Phone");
  ASSERT_TRUE(client().Unpair((*clients)[0].UUID));
  EXPECT_TRUE(client().Clients()->empty());
}

TEST_F(ClientFixture, GamepadOptionsFollowTheVirtualHIDDriver) {
  Result<GamepadMode> m = client().Gamepad();
  ASSERT_TRUE(m) << m.error().message();
  EXPECT_EQ(m->Current, "auto");
  ASSERT_EQ(m->Options.size(), 6u);
  // Without the driver only the first three options are enabled, and the other three must carry a
  // note. Reordering the options therefore breaks this loop.
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(m->Options[i].Enabled, i < 3) << m->Options[i].Name;
    EXPECT_EQ(m->Options[i].Note.empty(), i < 3) << m->Options[i].Name;
  }
  host.Change([](FakeHost::State& s) {
    s.virtualHID = true;
    s.config = {{"gamepad", "ds5"}};
  });
  m = client().Gamepad();
  ASSERT_TRUE(m);
  EXPECT_EQ(m->Current, "ds5");
  EXPECT_TRUE(m->VirtualHID);
  for (const auto& o : m->Options) EXPECT_TRUE(o.Enabled && o.Note.empty()) << o.Name;
}

TEST_F(ClientFixture, SetGamepadBacksUpAndPostsACleanConfiguration) {
  host.Change([](FakeHost::State& s) {
    // The first key starts with the three bytes of a UTF-8 byte order mark. Gamepad must still
    // find the value under it and report the mark in ConfBOM.
    s.config = {{"\xEF\xBB\xBFgamepad", "ds4"}, {"fps", "[60]"}};
  });
  Result<GamepadMode> m = client().Gamepad();
  ASSERT_TRUE(m);
  EXPECT_TRUE(m->ConfBOM);
  EXPECT_EQ(m->Current, "ds4");
  const std::string backup = t.dir.Sub("backups/pre-gamepad");
  ASSERT_TRUE(client().SetGamepad("x360", backup));
  EXPECT_NE(HostTree::Read(backup + "/sunshine.conf").find("port = "), std::string::npos);
  std::vector<std::string> posts;
  json posted;
  for (const auto& s : host.Requests()) {
    if (s.method != "POST") continue;
    posts.push_back(s.path);
    if (s.path == "/api/config") posted = json::parse(s.body);
  }
  // The configuration must be posted before the restart, once each; the earlier Gamepad call adds
  // no POST.
  EXPECT_EQ(posts, (std::vector<std::string>{"/api/config", "/api/restart"}));
  // Besides the marked key, the "status", "platform" and "version" that the fake adds to its GET
  // answer must not be posted back, while the unrelated "fps" survives.
  EXPECT_EQ(posted, json({{"gamepad", "x360"}, {"fps", "[60]"}}));
}

TEST(StripBOMKeysTest, Table) {
  struct Case {
    json in, want;
    bool changed;
  };
  // The third case shows that leading mark bytes go even when out of order, and the last that an
  // existing plain key wins over a cleaned one: 2 stays, 1 is dropped. The literals are split
  // because "a" is a hex digit and would join the escape before it.
  const std::vector<Case> cases = {
      {{{"a", 1}}, {{"a", 1}}, false},
      {{{"\xEF\xBB\xBF"
         "a",
         1}},
       {{"a", 1}},
       true},
      {{{"\xBF\xEF\xBB\xEF"
         "a",
         1}},
       {{"a", 1}},
       true},
      {{{"\xEF\xBB\xBF"
         "a",
         1},
        {"a", 2}},
       {{"a", 2}},
       true},
  };
  for (const Case& c : cases) {
    // stripBOMKeys edits its argument, so it works on a copy and the messages can still print the
    // input.
    json j = c.in;
    EXPECT_EQ(stripBOMKeys(j), c.changed) << c.in.dump();
    EXPECT_EQ(j, c.want) << c.in.dump();
  }
}

}  // namespace
}  // namespace velmorant::sunshine
