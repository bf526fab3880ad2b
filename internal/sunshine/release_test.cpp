/*
 * Exercises version ordering, progress lines, the settings that name a release source, the lookup
 * of the latest release and the verified download. The network tests talk to a loopback HTTP
 * server whose handlers read their answer from one fixture object, so a test changes a field and
 * the next request sees it. Downloads land in a host tree fixture, and the tests check the
 * returned path or error as well as what is left on disk. Steps inside a test build on each other:
 * a file or counter left by one call is the starting point of the next.
 */
#include "internal/sunshine/release.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>

#include "internal/sunshine/sunshine_fixture.h"
#include "internal/testing/loopback_http.h"
#include "internal/util/sha256.h"

namespace velmorant::sunshine {
namespace {

// The rows fix three rules: a leading "v" does not count, a shorter version equals the same one
// padded with zeros ("1.2.0" is not above "1.2"), and fields compare as numbers. By text "10.1"
// would sort below "9.12.3" and "2025.118" below "2025.9". The "1.x.5" row asks only that a field
// which is no number does not rank below 0.
TEST(VersionGreaterTest, Table) {
  struct Case {
    std::string a, b;
    bool want;
  };
  const std::vector<Case> cases = {
      {"0.24.0", "0.23.1", true}, {"v0.24", "0.24.0", false}, {"0.24.0", "v0.24", false},
      {"1.2.0", "1.2", false},    {"10.1", "9.12.3", true},   {"9.12.3", "10.1", false},
      {"1.x.5", "1.0.4", true},   {"v2", "v2", false},        {"2025.118", "2025.9", true},
  };
  for (const Case& c : cases) EXPECT_EQ(VersionGreater(c.a, c.b), c.want) << c.a << " vs " << c.b;
}

// A large piece gives one line with the percentage really reached, not one for every step it
// skipped: 65 of 100 prints 65% alone. With pieces 19, 1 and 39 nothing is printed at 19%, then
// come 20% and 59%. A total of 0 has no percentage, so nothing is printed.
TEST(ProgressTest, Table) {
  struct Case {
    int64_t total;
    std::vector<size_t> pieces;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {0, {10, 10}, {}},
      {100,
       {10, 10, 10, 10, 10, 10, 10, 10, 10, 10},
       {"  … 20%", "  … 40%", "  … 60%", "  … 80%", "  … 100%"}},
      {100, {65, 35}, {"  … 65%", "  … 100%"}},
      {100, {19, 1, 39}, {"  … 20%", "  … 59%"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> got;
    progressWriter p{c.total, 0, 0, [&](const std::string& l) { got.push_back(l); }};
    for (size_t n : c.pieces) p.add(n);
    EXPECT_EQ(got, c.want);
  }
}

// The handlers capture `this` and read the fields at request time, so body, status and package may
// be set after construction, but the object must stay where it was built.
struct ReleaseAPI {
  testing::LoopbackHttp fake;
  std::string body;
  int status = 200;
  std::string package = "deb-bytes";
  // Counts requests for pkg.deb only; it is atomic because a server thread raises it while the
  // test thread reads it.
  std::atomic<int> downloads{0};
  std::string userAgent;  // of the last download
  ReleaseAPI() {
    fake.srv().Get("/repos/LizardByte/Sunshine/releases/latest",
                   [this](const httplib::Request&, httplib::Response& res) {
                     res.status = status;
                     res.set_content(body, "application/json");
                   });
    fake.srv().Get("/dl/pkg.deb", [this](const httplib::Request& req, httplib::Response& res) {
      userAgent = req.get_header_value("User-Agent");
      ++downloads;
      res.set_content(package, "application/octet-stream");
    });
    // 1 byte a second of a 1 MiB package, until the client goes away.
    fake.srv().Get("/dl/slow.deb", [this](const httplib::Request&, httplib::Response& res) {
      // httplib calls the provider again until the declared length is sent or it returns false.
      // The wait yields true once `ending` is set, so the negation stops the transfer; otherwise
      // the next byte follows after a second, and the full 1048576 bytes would take about twelve
      // days.
      res.set_content_provider(
          1 << 20, "application/octet-stream", [this](size_t, size_t, httplib::DataSink& sink) {
            if (!sink.write("x", 1)) return false;
            std::unique_lock lock(trickleMu);
            return !trickleCv.wait_for(lock, std::chrono::seconds(1), [&] { return ending; });
          });
    });
    fake.Start();
  }
  // The flag is set under the mutex so that a handler between testing it and falling asleep cannot
  // miss the wake-up; a waiting one returns at once instead of sitting out its second.
  ~ReleaseAPI() {
    {
      std::lock_guard lock(trickleMu);
      ending = true;
    }
    trickleCv.notify_all();
  }
  std::mutex trickleMu;
  std::condition_variable trickleCv;
  bool ending = false;
  // `{arch}` in the pattern is replaced by the architecture: "amd64" asks for sunshine-amd64.deb.
  ReleaseSource Source(const std::string& arch) const {
    return {fake.Base(), "sunshine-{arch}.deb", arch};
  }
};

// The package these settings name is installed as root: the API only over
// https, the asset only as a package's file name.
TEST(SourceFromSettingsTest, TakesOnlyWhatEachSettingIsFor) {
  const ReleaseSource def;
  struct Case {
    std::string api, asset, wantAPI, wantAsset;
    std::vector<std::string> refused;
  };
  // The two settings are judged apart. An empty value takes the default silently, while a refused
  // one takes the default and adds its setting's name to the list. The refused assets show the
  // limits: no directories, the .deb suffix, and no leading dash, which a command line would read
  // as an option.
  const Case cases[] = {
      {"", "", def.api, def.asset, {}},
      {"https://git.example/api/v3",
       "pkg-{arch}.deb",
       "https://git.example/api/v3",
       "pkg-{arch}.deb",
       {}},
      {"http://git.example", "", def.api, def.asset, {"sunshineReleaseApi"}},
      {"https:///x", "", def.api, def.asset, {"sunshineReleaseApi"}},
      {"ftp://git.example", "", def.api, def.asset, {"sunshineReleaseApi"}},
      {"", "../../etc/x.deb", def.api, def.asset, {"sunshineAsset"}},
      {"", "pkg.rpm", def.api, def.asset, {"sunshineAsset"}},
      {"", "-o.deb", def.api, def.asset, {"sunshineAsset"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> refused;
    const ReleaseSource src = SourceFromSettings(c.api, c.asset, &refused);
    EXPECT_EQ(src.api, c.wantAPI) << c.api;
    EXPECT_EQ(src.asset, c.wantAsset) << c.asset;
    EXPECT_EQ(refused, c.refused) << c.api << " " << c.asset;
  }
}

TEST(LatestReleaseTest, PicksThisMachinesPackage) {
  ReleaseAPI api;
  api.body =
      R"({"tag_name":"v0.24.0","html_url":"https://x/tag","published_at":"2025-01-01T00:00:00Z",
    "assets":[{"name":"sunshine-amd64.deb","browser_download_url":"u1","size":5,
               "digest":"sha256:ABCDEF0123"}]})";
  // The version loses the "v" that the tag keeps, and the digest loses its "sha256:" prefix and is
  // lowercased, so it can be compared with a computed hex digest as text.
  Result<Release> r = LatestRelease(Context::Background(), api.Source("amd64"));
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->Version, "0.24.0");
  EXPECT_EQ(r->Tag, "v0.24.0");
  EXPECT_EQ(r->SHA256, "abcdef0123");
  EXPECT_EQ(r->Size, 5);
  EXPECT_EQ(r->PageURL, "https://x/tag");

  Result<Release> arm = LatestRelease(Context::Background(), api.Source("arm64"));
  ASSERT_FALSE(arm);
  EXPECT_EQ(arm.error().message(), "в релизе v0.24.0 нет sunshine-arm64.deb");

  // The body is still the valid release from above, so the failure can only come from the status.
  api.status = 403;
  Result<Release> forbidden = LatestRelease(Context::Background(), api.Source("amd64"));
  ASSERT_FALSE(forbidden);
  EXPECT_EQ(forbidden.error().message(), "GitHub API: 403 Forbidden");
}

TEST(DownloadTest, VerifiesReusesAndRefuses) {
  ReleaseAPI api;
  HostTree t;
  // Size 9 and the digest both match "deb-bytes", the fixture's default package, so later steps
  // fail only through what they change.
  Release r{"v1", "1", "pkg.deb", api.fake.Base() + "/dl/pkg.deb", 9, util::Sha256Hex("deb-bytes"),
            "",   ""};
  std::vector<std::string> lines;
  Emit emit = [&](const std::string& l) { lines.push_back(l); };

  Release noDigest = r;
  noDigest.SHA256.clear();
  Result<std::string> refused = Download(Context::Background(), t.layout, noDigest, emit);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            "у ассета нет sha256 — отказываюсь ставить непроверенный инсталлятор");
  // No request was made: a missing digest is refused before the network is touched, not after the
  // transfer.
  EXPECT_EQ(api.downloads.load(), 0);

  // A stale package of the same name is replaced only after verification.
  const std::string pkg = t.Write("data/downloads/pkg.deb", "old");
  Result<std::string> got = Download(Context::Background(), t.layout, r, emit);
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(*got, pkg);
  EXPECT_EQ(HostTree::Read(pkg), "deb-bytes");
  EXPECT_EQ(lines, (std::vector<std::string>{"Скачиваю pkg.deb v1 (0.0 МБ)…", "  … 100%",
                                             "sha256 совпал ✅"}));
  EXPECT_EQ(api.userAgent, "Velmorant");

  lines.clear();
  // The file on disk already has the right digest, so the second call returns without a request
  // and the counter stays at 1.
  ASSERT_TRUE(Download(Context::Background(), t.layout, r, emit));
  EXPECT_EQ(lines, std::vector<std::string>{"Инсталлятор уже скачан и проверен"});
  EXPECT_EQ(api.downloads.load(), 1);

  api.package = "tampered";
  // With the good file still in place the call would reuse it and never fetch the altered package.
  // "tampered" is 8 bytes, within the announced 9, so the digest and not the size limit has to
  // catch it.
  std::filesystem::remove(pkg);
  Result<std::string> bad = Download(Context::Background(), t.layout, r, emit);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "sha256 не совпал (ожидался " + r.SHA256.substr(0, 12) +
                                       "…, получен " + util::Sha256Hex("tampered").substr(0, 12) +
                                       "…) — файл удалён");
  EXPECT_FALSE(std::filesystem::exists(pkg));
  EXPECT_FALSE(std::filesystem::exists(pkg + ".part"));

  Release gone = r;
  gone.URL = api.fake.Base() + "/dl/none.deb";
  Result<std::string> missing = Download(Context::Background(), t.layout, gone, emit);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "скачивание: 404 Not Found");
  EXPECT_FALSE(std::filesystem::exists(pkg + ".part"));
}

// A package sent at 1 B/s ends at the stall window (1 s here) instead of
// holding the install; one longer than its announced size ends at that size.
TEST(DownloadTest, AStalledOrOversizedPackageEndsWithNoFileLeft) {
  ReleaseAPI api;
  HostTree t;
  const std::string part = DataPath(t.layout, "downloads") + "/pkg.deb.part";
  // The digest is made up but has the full 64 characters, so the download gets past the
  // missing-digest refusal and reaches the stall.
  Release slow{
      "v1", "1", "pkg.deb", api.fake.Base() + "/dl/slow.deb", 1 << 20, std::string(64, 'a'),
      "",   ""};
  Result<std::string> stalled =
      Download(Context::Background(), t.layout, slow, nullptr, std::chrono::seconds(1));
  ASSERT_FALSE(stalled);
  EXPECT_FALSE(std::filesystem::exists(part)) << stalled.error().message();

  // The digest is right for the nine bytes served and only the size of 4 is wrong, so the size
  // limit alone must end this download.
  Release big{
      "v1", "1", "pkg.deb", api.fake.Base() + "/dl/pkg.deb", 4, util::Sha256Hex("deb-bytes"),
      "",   ""};
  Result<std::string> over = Download(Context::Background(), t.layout, big, nullptr);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().message(), "download larger than 4 bytes");
  EXPECT_FALSE(std::filesystem::exists(part));
}

}  // namespace
}  // namespace velmorant::sunshine
