/*
 * Checks how sources are built from settings, how the newest release is chosen among them, how its
 * checksums are looked up and which requests carry the access token. The requests go over real
 * HTTP to servers on loopback. FakeReleaseHost plays both kinds of source, usually given a tag and
 * files before Latest is called, and its request log shows what was sent. Where a test needs an
 * answer or redirect of its own making, it sets up a LoopbackHttp server with its own handler,
 * which is registered before Start.
 */
#include "internal/releases/releases.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "internal/platform/http/http.h"
#include "internal/releases/release_fake.h"
#include "internal/testing/loopback_http.h"

namespace velmorant::releases {
namespace {

// One context, created on first use and shared by the tests; the reference stays valid because the
// object is static.
const Context& bg() {
  static const Context ctx = Context::Background();
  return ctx;
}

// Reduces errors to their messages so that a whole list, including its order, can be compared in
// one expectation.
std::vector<std::string> texts(const std::vector<Error>& errs) {
  std::vector<std::string> out;
  for (const Error& e : errs) out.push_back(e.message());
  return out;
}

TEST(DefaultSourcesTest, BuildsTheConfiguredSourcesInOrder) {
  std::vector<Source> both = defaultSources({.publicBase = "https://code.example/",
                                             .publicRepository = " /maker/Velmorant/ ",
                                             .selfHostedBase = " https://git.example/// ",
                                             .selfHostedRepository = "team/Velmorant",
                                             .selfHostedToken = "t0k"});
  ASSERT_EQ(both.size(), 2u);
  EXPECT_EQ(both[0].Name, "github");
  EXPECT_EQ(both[0].Base, "https://code.example");
  EXPECT_EQ(both[0].Owner, "maker");
  EXPECT_EQ(both[0].Repo, "Velmorant");
  EXPECT_FALSE(both[0].gitea);
  EXPECT_EQ(both[0].token, "");
  EXPECT_EQ(both[1].Name, "gitea");
  EXPECT_EQ(both[1].Base, "https://git.example");
  EXPECT_TRUE(both[1].gitea);
  EXPECT_EQ(both[1].token, "t0k");

  // Each row changes one or both sources and gives the number that should remain. In the last row
  // "a" has no slash, so only the public source is left.
  struct {
    const char *pub, *selfBase, *selfRepo;
    size_t want;
  } cases[] = {
      {"", "https://git.example", "a/b", 1},   // no public repository
      {"a/b/c", "", "a/b", 0},                 // a further "/" and no self-hosted base
      {"/b", "  ", "a/b", 0},                  // empty owner, blank base
      {"a/b", "https://git.example", "a", 1},  // self-hosted repository without repo part
  };
  for (const auto& c : cases) {
    EXPECT_EQ(defaultSources({.publicBase = "https://code.example",
                              .publicRepository = c.pub,
                              .selfHostedBase = c.selfBase,
                              .selfHostedRepository = c.selfRepo})
                  .size(),
              c.want)
        << c.pub << " | " << c.selfBase << " | " << c.selfRepo;
  }
  // The fallback in releases.cpp is blank, so this holds only in a build that defines
  // VELMORANT_PUBLIC_REPOSITORY with this value.
  EXPECT_EQ(BuildSettings().publicRepository, "velmorant/Velmorant");
}

TEST(LatestTest, PublicHostReadsTheTagFromTheRedirect) {
  FakeReleaseHost host;
  host.SetTag("v0.20.0");
  LatestResult got = Latest(bg(), std::vector{host.Github()});
  ASSERT_TRUE(got.release);
  // The streamed text is evaluated only when the expectation fails, so index 0 is not touched
  // while the list is empty.
  EXPECT_TRUE(got.errors.empty()) << texts(got.errors)[0];
  EXPECT_EQ(got.release->Tag, "v0.20.0");
  EXPECT_EQ(got.release->PageURL, host.Base() + "/o/r/releases/tag/v0.20.0");
  EXPECT_TRUE(got.release->Assets.empty());
  EXPECT_EQ(got.release->source.Name, "github");
  ASSERT_EQ(host.Requests().size(), 1u);  // the redirect was not followed
  EXPECT_EQ(host.Requests()[0].userAgent, "Velmorant-updater");

  // Any name gets an address; nothing is asked.
  EXPECT_EQ(got.release->URL("anything.bin"),
            host.Base() + "/o/r/releases/download/v0.20.0/anything.bin");
  EXPECT_EQ(host.RequestCount(), 1);
}

TEST(LatestTest, SelfHostedReadsTheApiAnswer) {
  FakeReleaseHost host;
  host.SetTag("v0.20.0");
  host.AddFile("app.zip", "zip");
  LatestResult got = Latest(bg(), std::vector{host.Gitea()});
  ASSERT_TRUE(got.release);
  EXPECT_EQ(got.release->Tag, "v0.20.0");
  EXPECT_EQ(got.release->PageURL, host.Base() + "/o/r/releases/tag/v0.20.0");
  // This address comes from the asset list in the API answer, unlike the public host's, which is
  // put together from the tag and the name.
  EXPECT_EQ(got.release->URL("app.zip"), host.Base() + "/files/app.zip");
  EXPECT_EQ(got.release->URL("missing.zip"), "");
  EXPECT_EQ(host.Requests()[0].userAgent, "");  // no User-Agent of its own
}

TEST(LatestTest, FailuresCarryTheSourceNameAndStatus) {
  // One host serves as both sources, so a single FailWith call changes both answers. The wanted
  // errors stand in the order in which the sources are asked.
  FakeReleaseHost host;  // no tag: both queries answer 404
  struct {
    int failWith;
    std::vector<std::string> want;
  } cases[] = {
      {0,
       {"github: releases/latest: 404 Not Found",
        "gitea: релиз не найден (репозиторий приватный и в сборке нет токена, или релизов нет)"}},
      {500,
       {"github: releases/latest: 500 Internal Server Error",
        "gitea: api: 500 Internal Server Error"}},
  };
  for (const auto& c : cases) {
    host.FailWith(c.failWith);
    LatestResult got = Latest(bg(), std::vector{host.Github(), host.Gitea()});
    EXPECT_FALSE(got.release);
    EXPECT_EQ(texts(got.errors), c.want);
  }
  // With nothing to ask, the result still explains itself by one error.
  EXPECT_EQ(texts(Latest(bg(), {}).errors), std::vector<std::string>{"no release sources"});
}

TEST(LatestTest, AnAnswerNestedTooDeeplyIsInvalidNotRead) {
  // Brackets a few hundred kilobytes deep would overflow the stack of a
  // recursive reader; such an answer is refused like any other bad one.
  const std::string nested = std::string(200000, '[') + std::string(200000, ']');
  // The three bodies are deep nesting inside a field, the same nesting as the root, and an array
  // cut short. All must end in the same message, so a caller cannot tell them apart.
  for (const std::string& body : {"{\"tag_name\": " + nested + "}", nested, std::string("[1")}) {
    testing::LoopbackHttp fake;
    // The handler holds a reference to body, which is valid because the server object is created
    // and destroyed within the same pass of the loop.
    fake.srv().Get("/api/v1/repos/o/r/releases/latest",
                   [&body](const httplib::Request&, httplib::Response& res) {
                     res.set_content(body, "application/json");
                   });
    fake.Start();
    Source gitea{.Name = "gitea", .Base = fake.Base(), .Owner = "o", .Repo = "r", .gitea = true};
    LatestResult got = Latest(bg(), std::vector{gitea});
    // Only the first 20 characters are printed, as the nested bodies are 400,000 brackets long.
    EXPECT_FALSE(got.release) << body.substr(0, 20);
    EXPECT_EQ(texts(got.errors), std::vector<std::string>{"gitea: decode release: invalid JSON"});
  }
}

TEST(LatestTest, RefusesTagsThatCannotBeAddressesOrFileNames) {
  FakeReleaseHost host;
  // Each tag has at least one character outside the permitted set: a slash, a space, a percent
  // sign or a question mark. Dots alone are permitted, so the first tag is refused for its
  // slashes.
  for (const char* tag : {"v1.0/../../x", "v1 0", "v1%2f0", "v1.0?x=1"}) {
    host.SetTag(tag);
    LatestResult got = Latest(bg(), std::vector{host.Gitea()});
    EXPECT_FALSE(got.release) << tag;
    ASSERT_EQ(got.errors.size(), 1u);
    EXPECT_TRUE(got.errors[0].message().starts_with("gitea: release tag \""))
        << got.errors[0].message();
  }
  // The counterpart: a dot, hyphen, plus and underscore are all accepted in one tag, here read
  // from the public host's redirect.
  host.SetTag("v1.0.0-rc.1+build_7");
  EXPECT_TRUE(Latest(bg(), std::vector{host.Github()}).release);
}

TEST(LatestTest, OrderOfTwoSources) {
  // Two hosts, so that each source can have its own tag and one can fail while the other answers.
  FakeReleaseHost pub, own;
  struct {
    const char *pubTag, *ownTag;
    int ownFails;
    const char* wantSource;
    size_t wantErrors;
  } cases[] = {
      {"v0.20.0", "0.20.0", 0, "gitea", 0},      // equal: the later source wins
      {"v0.21.0", "v0.20.5", 0, "github", 0},    // newer public release kept
      {"v0.19.0", "v0.20.5", 0, "gitea", 0},     // newer self-hosted replaces
      {"v0.21.0", "v0.20.5", 502, "github", 1},  // the public release with the other's error
  };
  for (const auto& c : cases) {
    pub.SetTag(c.pubTag);
    own.SetTag(c.ownTag);
    // Set on every pass, because the status stays in force until changed; 0 returns the host to
    // normal answers.
    own.FailWith(c.ownFails);
    LatestResult got = Latest(bg(), std::vector{pub.Github(), own.Gitea()});
    ASSERT_TRUE(got.release) << c.pubTag << " " << c.ownTag;
    EXPECT_EQ(got.release->source.Name, c.wantSource) << c.pubTag << " " << c.ownTag;
    // The last row has a release and an error together: one failing source must not hide what the
    // other found, nor be passed over in silence.
    EXPECT_EQ(got.errors.size(), c.wantErrors);
  }
}

TEST(ChecksumForTest, ReadsTheReleaseList) {
  FakeReleaseHost host;
  host.SetTag("v0.20.0");
  // Upper case on purpose, so that the lower-case result below proves the conversion.
  const std::string hash(64, 'A');
  Release pub = *Latest(bg(), std::vector{host.Github()}).release;
  // Assets is filled when Latest runs. This release is taken before checksums.txt is added, so it
  // goes on lacking the file whatever the host serves later.
  Release own = *Latest(bg(), std::vector{host.Gitea()}).release;  // lists no checksums.txt

  // Missing list: public host answers 404, self-hosted has no such asset.
  Result<std::string> missing = pub.ChecksumFor(bg(), "app.zip");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "checksums.txt: 404 Not Found");
  Result<std::string> none = own.ChecksumFor(bg(), "app.zip");
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, "");

  // Only the first 64 KiB are searched.
  std::string padding = "# " + std::string(kChecksumListLimit, '-') + "\n";
  // The first line takes 74 bytes and the padding 65,539, so the entry for late.zip starts at byte
  // 65,613, past the limit of 65,536.
  host.AddFile("checksums.txt", hash + "  app.zip\n" + padding + hash + "  late.zip\n");
  // The name differs in case from the list's "app.zip" and must still match.
  Result<std::string> found = pub.ChecksumFor(bg(), "APP.zip");
  ASSERT_TRUE(found) << found.error().message();
  EXPECT_EQ(*found, std::string(64, 'a'));
  Result<std::string> late = pub.ChecksumFor(bg(), "late.zip");
  ASSERT_TRUE(late);
  // A list longer than the limit is cut, not refused, so a name beyond the cut looks the same as
  // one that is not listed.
  EXPECT_EQ(*late, "");
}

// A second server on another port that logs what it was sent.
struct HeaderLog {
  testing::LoopbackHttp http;
  // Handlers run on the server's threads, so the lock keeps entries from being added at the same
  // time.
  std::mutex mu;
  std::vector<std::string> auth, agents;
  HeaderLog() {
    http.srv().Get("/.*", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mu);
      // An absent header is read as "", so every request leaves an entry and the lists also count
      // the requests.
      auth.push_back(req.get_header_value("Authorization"));
      agents.push_back(req.get_header_value("User-Agent"));
      res.set_content("elsewhere", "text/plain");
    });
    http.Start();
  }
};

TEST(GetTest, TokenOnlyForTheSelfHostedServerAndNeverAcrossARedirect) {
  // Both servers are on loopback and differ only in port, which must be enough to withhold the
  // token.
  HeaderLog other;
  FakeReleaseHost host;
  testing::LoopbackHttp own;  // the self-hosted server: logs and redirects
  std::mutex mu;
  std::vector<std::string> ownAuth;
  own.srv().Get("/.*", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mu);
    ownAuth.push_back(req.get_header_value("Authorization"));
    // This path sends the client to the other server; any other path is answered here.
    if (req.path == "/hop") return res.set_redirect(other.http.Base() + "/landed");
    res.set_content("own", "text/plain");
  });
  own.Start();
  Source gitea{.Name = "gitea",
               .Base = own.Base(),
               .Owner = "o",
               .Repo = "r",
               .gitea = true,
               .token = "s3cret"};

  ASSERT_TRUE(gitea.Get(bg(), own.Base() + "/file"));
  Result<http::Response> hop = gitea.Get(bg(), own.Base() + "/hop");
  ASSERT_TRUE(hop) << hop.error().message();
  EXPECT_EQ(hop->body, "elsewhere");
  ASSERT_TRUE(gitea.Get(bg(), other.http.Base() + "/direct"));  // not under Base
  Source pub = host.Github();
  // The token is set by hand to show that the gitea flag decides: authorize returns before looking
  // at the address.
  pub.token = "s3cret";  // never used by a public-host source
  ASSERT_TRUE(pub.Get(bg(), other.http.Base() + "/public"));

  // Two requests reached the self-hosted server, /file and the first leg of /hop, both with the
  // token.
  EXPECT_EQ(ownAuth, (std::vector<std::string>{"token s3cret", "token s3cret"}));
  // The three entries are /landed, /direct and /public: after a redirect, outside Base, and from a
  // public source. The User-Agent is sent in all three cases, even across the redirect.
  EXPECT_EQ(other.auth, (std::vector<std::string>{"", "", ""}));
  EXPECT_EQ(other.agents, (std::vector<std::string>(3, "Velmorant-updater")));
}

TEST(ErrorListTest, BracketsAndSpaces) {
  // An empty list still gets its brackets, so the text is never blank.
  EXPECT_EQ(ErrorList({}), "[]");
  std::vector<Error> errs{Error("github: a"), Error("gitea: b")};
  EXPECT_EQ(ErrorList(errs), "[github: a gitea: b]");
}

}  // namespace
}  // namespace velmorant::releases
