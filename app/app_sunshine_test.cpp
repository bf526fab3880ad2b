// The streaming host's operations: the status record, the release check's
// freshness, the one-job guard, the login that a failed reset keeps, and
// the web API operations against the stand-in host.
#include "app/app_sunshine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <future>
#include <nlohmann/json.hpp>

#include "app/app_fixture.h"
#include "internal/config/config.h"
#include "internal/secrets/secrets.h"
#include "internal/storage/sqlite/store.h"
#include "internal/sunshine/fake_host.h"
#include "internal/sunshine/helper.h"
#include "internal/sunshine/service.h"
#include "internal/sunshine/sunshine_fixture.h"
#include "internal/testing/loopback_http.h"
#include "internal/util/sha256.h"

namespace velmorant::app {
namespace {

using nlohmann::json;

struct Host {
  sunshine::HostTree tree;
  FakeClock clock;
  testing::LoopbackHttp releases;
  // Atomic, like `holding`, because the server's handlers touch it while the test's thread reads
  // or sets it.
  std::atomic<int> releaseCalls{0};
  testing::Gate hold;
  std::atomic<bool> holding{false};
  // The release's assets (none unless a test publishes the package) and the
  // package the release host serves.
  std::string assets = "[]";
  // Kept apart from `assets` so that a test can serve bytes other than those whose digest was
  // published.
  std::string package;
  Host() {
    releases.srv().Get(
        "/repos/LizardByte/Sunshine/releases/latest",
        [this](const httplib::Request&, httplib::Response& res) {
          ++releaseCalls;
          if (holding) hold.Enter();
          // Put together on each request, so a Publish after the server has started still takes
          // effect.
          res.set_content(R"({"tag_name":"v9.0","html_url":"https://r/9","assets":)" + assets + "}",
                          "application/json");
        });
    releases.srv().Get("/dl/package.deb", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(package, "application/octet-stream");
    });
    releases.Start();
  }
  // Publishes `bytes` as this machine's package of the release, with its digest.
  void Publish(const std::string& bytes) {
    package = bytes;
    // The name must fit the "sunshine-{arch}.deb" pattern set in the fixture below, or the release
    // counts as having no package. For "deb v9" the size is 6 and the digest is "sha256:" followed
    // by the hex hash of those six bytes.
    assets = json::array({{{"name", "sunshine-" + sunshine::debianArch() + ".deb"},
                           {"browser_download_url", releases.Base() + "/dl/package.deb"},
                           {"size", bytes.size()},
                           {"digest", "sha256:" + util::Sha256Hex(bytes)}}})
                 .dump();
  }
};

// Made before the application object, whose options point into it.
struct HostHolder {
  Host h;
};

// HostHolder has to stay first in the base list. Bases are built in that order and destroyed in
// reverse, so `h` exists when AppFixture runs the options lambda and is still there when the
// application goes.
class AppSunshineTest : protected HostHolder, public AppFixture {
 protected:
  // Both lambdas are handed over before this class's own part is built, so they may use `h` but no
  // member declared here.
  AppSunshineTest()
      : AppFixture([this](config::Config& c) { c.SunshineAsset = "sunshine-{arch}.deb"; },
                   [this](App::Options& o) {
                     auto env = std::make_shared<sunshine::HelperEnv>();
                     env->layout = h.tree.layout;
                     // The loopback releases server is plain http, which the setting refuses.
                     env->releaseAPI = h.releases.Base();
                     env->self = "/bin/false";  // a helper that always fails
                     env->clock = &h.clock;
                     // Service commands end up as files in the tree, "unit-calls" and
                     // "unit-state", and no real system unit is touched.
                     env->services = [this]() -> Result<std::unique_ptr<service::Services>> {
                       return std::unique_ptr<service::Services>(
                           std::make_unique<sunshine::FileServices>(h.tree.dir.path()));
                     };
                     o.sunshine = env;
                   }) {}

  // An empty executable is enough for the host to be detected, but its version stays unknown.
  // Tests that skip this call run without a host.
  void Install() { h.tree.Write("bin1/sunshine", "", 0755); }
  // The busy flag of each status event, in the order sent. A job shows up as true followed by
  // false.
  std::vector<bool> busyEvents() const {
    std::vector<bool> out;
    for (const auto& e : ctx->Events())
      if (e.name == "sunshine:status") out.push_back(e.payload["busy"].get<bool>());
    return out;
  }
};

TEST_F(AppSunshineTest, StatusBeforeAnyCheck) {
  Start();
  json s = *Call("GetStreamingStatus");
  EXPECT_EQ(s["installed"], false);
  EXPECT_EQ(s["checkedAt"], 0);
  EXPECT_EQ(s["latest"], "");
  EXPECT_EQ(s["releaseUrl"], "");
  EXPECT_EQ(s["updateAvailable"], false);
  EXPECT_EQ(s["hasCreds"], false);
  // Without a failed check the key is absent, not an empty string.
  EXPECT_FALSE(s.contains("checkError"));
}

TEST_F(AppSunshineTest, ReleaseCheckIsFreshForSixHours) {
  Start();
  Install();
  json s = *Call("CheckSunshineUpdate");
  EXPECT_EQ(h.releaseCalls.load(), 1);
  // The check found no package, yet its time is recorded, so a failed check also counts as fresh.
  EXPECT_EQ(s["checkedAt"], h.clock.NowUnix());
  EXPECT_EQ(s["checkError"], "в релизе v9.0 нет sunshine-" + sunshine::debianArch() + ".deb");
  EXPECT_EQ(s["updateAvailable"], false) << "an unknown installed version never offers one";

  h.clock.Advance(std::chrono::hours(5));
  app->facilities().sunshine->get().CheckRelease(false);
  EXPECT_EQ(h.releaseCalls.load(), 1);
  // Five hours after the check no request is made. One more hour makes exactly six, and that
  // already counts as stale, so the counter goes from 1 to 2.
  h.clock.Advance(std::chrono::hours(1));
  app->facilities().sunshine->get().CheckRelease(false);
  EXPECT_EQ(h.releaseCalls.load(), 2);
}

TEST_F(AppSunshineTest, DuringAnInstallEveryOtherJobRefusesAtOnce) {
  Start();
  // Set before the install starts, so its release request is sure to stop at the gate.
  h.holding = true;
  auto install = std::async(std::launch::async, [&] { return ErrOf("InstallSunshine"); });
  // The install now holds the guard. Without this wait the other jobs could get in first and the
  // refusals would depend on timing.
  h.hold.WaitEntered();
  const std::string busy = "операция с Sunshine уже выполняется";
  for (const char* op :
       {"SunshineSync", "SunshineRestart", "SunshineClear", "SunshineResetCredentials"})
    EXPECT_EQ(ErrOf(op), busy) << op;
  EXPECT_EQ(ErrOf("SetSunshineGamepad", json::array({"x360"})), busy);
  // The pad repairs share the same guard. The function passed in would succeed, so the error can
  // only come from the guard.
  EXPECT_EQ(
      sunshineRepairHooks(app->facilities().sunshine).guard([] { return Ok(); }).error().message(),
      busy);
  EXPECT_EQ((*Call("GetStreamingStatus"))["busy"], true);
  h.hold.Release();
  // Once released, the install goes on and fails because the release lists no assets. The guard
  // must be free again after a failure too.
  EXPECT_EQ(install.get(), "не удалось узнать последний релиз: в релизе v9.0 нет sunshine-" +
                               sunshine::debianArch() + ".deb");
  EXPECT_EQ((*Call("GetStreamingStatus"))["busy"], false);
  // One pair only: the refused jobs announced nothing.
  EXPECT_EQ(busyEvents(), (std::vector<bool>{true, false}));
}

TEST_F(AppSunshineTest, SyncWithoutHostFailsAfterTheBusyEvents) {
  Start();
  // Install is not called here. The host is looked for inside the guarded job, which is why the
  // busy pair is sent even though nothing is done.
  EXPECT_EQ(ErrOf("SunshineSync"), "Sunshine не обнаружен");
  EXPECT_EQ(busyEvents(), (std::vector<bool>{true, false}));
}

TEST_F(AppSunshineTest, AFailedResetKeepsTheWorkingLogin) {
  Start();
  Install();
  ASSERT_TRUE(app->services()->secrets->Set("sunshine", "web", R"({"user":"old","pass":"pw"})"));
  // The helper is /bin/false, hence code 1. The stored login may be replaced only after the helper
  // has succeeded, or the user would be left with one the host does not accept.
  EXPECT_EQ(ErrOf("SunshineResetCredentials"), "помощник завершился с кодом 1 (см. лог)");
  EXPECT_EQ(*Call("SunshineRevealCredentials"), json({{"user", "old"}, {"pass", "pw"}}));
}

TEST_F(AppSunshineTest, WebOperationsNeedTheStoredLogin) {
  Start();
  const std::string noLogin = "Velmorant не знает логин Sunshine — введи его или сбрось";
  EXPECT_EQ(ErrOf("SunshineClients"), noLogin);
  EXPECT_EQ(ErrOf("SunshinePendingPairings"), noLogin);
  EXPECT_EQ(ErrOf("GetSunshineGamepad"), noLogin);
  EXPECT_EQ(ErrOf("SunshinePair", json::array({"", "1234", ""})), noLogin);
  // The name is trimmed before the test for empty, so blanks alone are refused.
  EXPECT_EQ(ErrOf("SunshineSetCredentials", json::array({"   ", "pw"})), "нужны логин и пароль");
}

class AppSunshineHostTest : public AppSunshineTest {
 protected:
  void SetUp() override {
    Start();
    Install();
    host = std::make_unique<sunshine::FakeHost>(h.tree.layout, "me", "pw");
    host->Start();
    // The login is tried against the host before it is stored, so the host must already be
    // running. The blanks around "me" are trimmed, and the call sends one status event that later
    // event lists include.
    ASSERT_EQ(ErrOf("SunshineSetCredentials", json::array({" me ", "pw"})), "");
  }
  // Only the requests that change something, each as path, space and body. Reads are left out so
  // that tests can compare the whole list.
  std::vector<std::string> posts() const {
    std::vector<std::string> out;
    for (const auto& s : host->Requests())
      if (s.method == "POST") out.push_back(s.path + " " + s.body);
    return out;
  }
  std::unique_ptr<sunshine::FakeHost> host;
};

TEST_F(AppSunshineHostTest, TypedLoginIsStoredAndAnnounced) {
  EXPECT_EQ(*Call("SunshineRevealCredentials"), json({{"user", "me"}, {"pass", "pw"}}));
  EXPECT_EQ((*Call("GetStreamingStatus"))["hasCreds"], true);
  EXPECT_EQ(ctx->Events().back().name, "sunshine:status");
  // A rejected login must leave the stored one alone, which the reveal after it confirms.
  EXPECT_EQ(ErrOf("SunshineSetCredentials", json::array({"me", "wrong"})),
            "Sunshine отклонил логин/пароль");
  EXPECT_EQ(*Call("SunshineRevealCredentials"), json({{"user", "me"}, {"pass", "pw"}}));
}

TEST_F(AppSunshineHostTest, PinRulesAndThePlaceholderPairing) {
  // Too short, too long, a letter among the digits, and empty.
  for (const char* pin : {"123", "12345", "12a4", ""})
    EXPECT_EQ(ErrOf("SunshinePair", json::array({"", pin, "TV"})), "PIN — 4 цифры") << pin;
  EXPECT_TRUE(posts().empty()) << "no request for a bad PIN";
  // A host that cannot list its pending pairings is answered for with one placeholder entry whose
  // id is empty.
  host->Change([](sunshine::FakeHost::State& s) { s.pinListing = false; });
  EXPECT_EQ(*Call("SunshinePendingPairings"),
            json::array({{{"id", ""}, {"name", "Moonlight"}, {"address", ""}}}));
  // The PIN is trimmed before its digits are counted, and a blank device name falls back to
  // "Moonlight".
  ASSERT_EQ(ErrOf("SunshinePair", json::array({"", " 4242 ", "  "})), "");
  EXPECT_EQ(posts(), std::vector<std::string>{R"(/api/pin {"name":"Moonlight","pin":"4242"})"});
}

TEST_F(AppSunshineHostTest, GamepadChangeChecksTheOptionAndBacksUp) {
  EXPECT_EQ(ErrOf("SetSunshineGamepad", json::array({"ds5"})),
            "тип геймпада \"ds5\" недоступен на этом ПК");
  // The option is checked before anything is sent, so a refused type leaves the host's
  // configuration as it was.
  EXPECT_TRUE(posts().empty());
  ASSERT_EQ(ErrOf("SetSunshineGamepad", json::array({"x360"})), "");
  std::vector<std::string> lines;
  for (const auto& e : ctx->Events())
    if (e.name == "sunshine:progress") lines.push_back(e.payload.get<std::string>());
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "Сохраняю sunshine.conf и переключаю тип геймпада на x360…",
                       "Sunshine перезапускается…", "API Sunshine отвечает, логин принят ✅"}));
  ASSERT_EQ(posts().size(), 2u);
  EXPECT_TRUE(posts()[0].starts_with("/api/config ")) << posts()[0];
  // "/api/config " is 12 characters long, so the rest is the JSON body.
  EXPECT_EQ(json::parse(posts()[0].substr(12))["gamepad"], "x360");
  EXPECT_EQ(posts()[1], "/api/restart {}");
  // The refused "ds5" has its own true and false, because the option is checked inside the guarded
  // job.
  EXPECT_EQ(busyEvents(), (std::vector<bool>{false, true, false, true, false}))
      << "the typed login's status, then busy true and false around each change";
}

TEST_F(AppSunshineHostTest, APairingInFlightDoesNotHoldTheShutdown) {
  testing::Gate held;
  // Keeps the host's answer back until Release, so the pairing is certainly still in flight at the
  // shutdown.
  host->OnPair([&] { held.Enter(); });
  auto pair = std::async(std::launch::async, [&] {
    return ErrOf("SunshinePair", json::array({"", "1234", "TV"}));
  });
  held.WaitEntered();
  app->Shutdown();  // ends the request's context; returns while the host still holds the answer
  // Any error will do: the point is that the call returns before the host has answered.
  EXPECT_NE(pair.get(), "");
  // Lets the host's handler finish before the gate it waits on goes out of scope.
  held.Release();
}

// The host's jobs through the application's operations, with the helper
// stub as the program's executable: it runs the real helper over the test's
// host tree with file-backed services and a stand-in elevator.
class AppSunshineJobTest : public AppSunshineTest {
 protected:
  void SetUp() override {
    // Processes started by the test inherit this variable. The package manager script below finds
    // the tree through it.
    setenv("STUB_ROOT", h.tree.dir.path().c_str(), 1);
    // Copies the base fixture's settings and replaces only what differs, so the layout, clock,
    // release address and file-backed services stay the same.
    auto env = std::make_shared<sunshine::HelperEnv>(*options.sunshine);
    env->self = HELPER_STUB;
    env->elevator = {h.tree.dir.Sub("elevate")};
    // Sends the helper through the elevator script even when the tests run as root, so both cases
    // take the same path.
    env->directWhenRoot = false;
    env->endLeftovers = [] {};
    options.sunshine = env;
    // The application was built with the failing helper, so it is made again from the changed
    // options, and this has to happen before Start.
    Remake();
    // Runs its arguments unchanged in its own place, so the helper's exit code comes back as it
    // is.
    h.tree.Write("elevate", "#!/bin/sh\nexec \"$@\"\n", 0755);
    h.tree.Write("unit-state", "inactive\n");
    h.tree.Conf("sunshine.conf", "port = 47989\n");
    Start();
    Install();
    // One game of the library, installed on the machine.
    m.File(R"(C:\Games\Foo\Foo.exe)", "MZ");
    auto& db = *app->services()->db;
    domain::Game g{.ID = "game_foo", .Name = "Foo", .Slug = "foo"};
    ASSERT_TRUE(db.UpsertGame(g));
    domain::Installation in;
    in.ID = "inst_foo";
    in.GameID = "game_foo";
    in.Source = "gog";
    in.RootPath = R"(C:\Games\Foo)";
    in.ExePath = R"(C:\Games\Foo\Foo.exe)";
    ASSERT_TRUE(db.UpsertInstallation(in));
  }
  std::string apps() const {
    return sunshine::HostTree::Read(h.tree.layout.configDir + "/apps.json");
  }
  // The host-list backups of the backup root, by name.
  std::vector<std::string> backups() {
    std::vector<std::string> out;
    const std::string dir = m.Host(app->facilities().cfg->Snapshot().BackupRoot) + "/.sunshine";
    // The directory is missing until the first backup is made, and that reads as an empty list.
    if (std::filesystem::is_directory(dir))
      for (const auto& e : std::filesystem::directory_iterator(dir))
        out.push_back(e.path().filename().string());
    // directory_iterator promises no order, so the names are sorted to keep the result stable.
    std::sort(out.begin(), out.end());
    return out;
  }
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    for (const auto& e : ctx->Events())
      if (e.name == "sunshine:progress") out.push_back(e.payload.get<std::string>());
    return out;
  }
};

TEST_F(AppSunshineJobTest, SyncPublishesTheLibraryAndClearTakesItBack) {
  ASSERT_EQ(ErrOf("SunshineSync"), "");
  EXPECT_NE(apps().find("\"name\": \"Foo\""), std::string::npos) << apps();
  // A Windows program starts in the prefix under its Windows path.
  EXPECT_NE(apps().find(R"(wine \"C:\\Games\\Foo\\Foo.exe\")"), std::string::npos) << apps();
  // The list is backed up before it is changed, and the name says which job did it.
  ASSERT_EQ(backups().size(), 1u);
  EXPECT_NE(backups()[0].find("pre-sync"), std::string::npos) << backups()[0];
  EXPECT_EQ(sunshine::HostTree::Read(h.tree.dir.Sub("unit-calls")),
            "stop sunshine.service\nstart sunshine.service\n")
      << "a sync restarts the host";
  EXPECT_EQ(busyEvents(), (std::vector<bool>{true, false}));

  ASSERT_EQ(ErrOf("SunshineClear"), "");
  EXPECT_EQ(apps().find("\"name\": \"Foo\""), std::string::npos) << apps();
  // Clearing adds its own backup and keeps the one from the sync, so there are two, one of them
  // "pre-clear".
  const std::vector<std::string> both = backups();
  ASSERT_EQ(both.size(), 2u);
  EXPECT_EQ(std::count_if(both.begin(), both.end(),
                          [](const std::string& b) { return b.find("pre-clear") != b.npos; }),
            1);
  const std::vector<std::string> said = lines();
  EXPECT_NE(std::find(said.begin(), said.end(), "Готово ✅"), said.end());
}

// The package manager of the job tests: records the package it was given and
// marks the release's version installed, as dpkg would.
void WritePackageManager(const sunshine::HostTree& tree) {
  // The third argument is taken as the package file and copied to "apt-package", which shows what
  // was installed. Version 9.0 is recorded whatever the bytes are.
  tree.Write("apt-get",
             "#!/bin/sh\ncat \"$3\" > \"$STUB_ROOT/apt-package\"\nmkdir -p \"$STUB_ROOT/dpkg\"\n"
             "printf 'Package: sunshine\\nStatus: install ok installed\\nVersion: 9.0\\n' > "
             "\"$STUB_ROOT/dpkg/status\"\n",
             0755);
}

TEST_F(AppSunshineJobTest, InstallUpdatesAnOlderHostWithTheVerifiedPackageOnly) {
  WritePackageManager(h.tree);
  // Makes the host an installed 8.0, so the job below is an update to 9.0 and not a first install.
  h.tree.Write("dpkg/status", "Package: sunshine\nStatus: install ok installed\nVersion: 8.0\n");
  h.Publish("deb v9");
  // Both strings are six bytes long, so a size check would let the wrong package through and only
  // the digest can catch it.
  h.package = "deb v8";  // of the published size
  EXPECT_EQ(ErrOf("InstallSunshine"),
            "sha256 не совпал (ожидался " + util::Sha256Hex("deb v9").substr(0, 12) +
                "…, получен " + util::Sha256Hex("deb v8").substr(0, 12) + "…) — файл удалён");
  EXPECT_FALSE(std::filesystem::exists(h.tree.dir.Sub("apt-package")))
      << "a package that fails its digest never reaches the package manager";
  // The digest is checked before the backup, so a bad download leaves no trace there either.
  EXPECT_TRUE(backups().empty());

  h.package = "deb v9";
  ASSERT_EQ(ErrOf("InstallSunshine"), "");
  EXPECT_EQ(sunshine::HostTree::Read(h.tree.dir.Sub("apt-package")), "deb v9");
  const std::vector<std::string> said = lines();
  for (const char* line : {"Обновление 8.0 → 9.0", "sha256 совпал ✅", "Готово ✅"})
    EXPECT_NE(std::find(said.begin(), said.end(), line), said.end()) << line;
  ASSERT_EQ(backups().size(), 1u);
  EXPECT_NE(backups()[0].find("pre-update-8.0"), std::string::npos) << backups()[0];
  EXPECT_TRUE(sunshine::HostTree::Read(h.tree.dir.Sub("unit-calls"))
                  .ends_with("stop sunshine.service\nstart sunshine.service\n"))
      << "the update ends with a restart of the host";
  EXPECT_EQ(sunshine::HostTree::Read(h.tree.dir.Sub("unit-state")), "active\n");
  // One pair for the failed try and one for the update that worked.
  EXPECT_EQ(busyEvents(), (std::vector<bool>{true, false, true, false}));

  // The version now recorded, 9.0, matches the tag "v9.0" without its "v", so a further install is
  // refused.
  EXPECT_EQ(ErrOf("InstallSunshine"), "уже стоит последняя версия (9.0)");
  EXPECT_EQ((*Call("GetStreamingStatus"))["latest"], "9.0");
}

// No dpkg record is written, so the job counts as an install although a configuration is already
// there. Its backup is therefore named "pre-install".
TEST_F(AppSunshineJobTest, InstallOverALeftConfigKeepsItAndPublishesTheLibrary) {
  WritePackageManager(h.tree);
  h.tree.Conf(sunshine::kStateFile, R"({"username":"kept"})");
  h.Publish("deb v9");
  ASSERT_EQ(ErrOf("InstallSunshine"), "");
  const std::vector<std::string> said = lines();
  EXPECT_NE(std::find(said.begin(), said.end(),
                      "Установка Sunshine 9.0 поверх оставшегося конфига — логин и устройства "
                      "сохраню"),
            said.end());
  EXPECT_EQ(sunshine::HostTree::Read(h.tree.dir.Sub("apt-package")), "deb v9");
  EXPECT_EQ(sunshine::HostTree::Read(h.tree.layout.configDir + "/sunshine.conf"), "port = 47989\n");
  EXPECT_EQ(sunshine::HostTree::Read(h.tree.layout.configDir + "/" + sunshine::kStateFile),
            R"({"username":"kept"})")
      << "the host's login and paired devices stay";
  // The install publishes the library itself: no sync is called in this test.
  EXPECT_NE(apps().find("\"name\": \"Foo\""), std::string::npos) << apps();
  ASSERT_EQ(backups().size(), 1u);
  EXPECT_NE(backups()[0].find("pre-install"), std::string::npos) << backups()[0];
}

TEST_F(AppSunshineJobTest, RestartRestartsTheHostsService) {
  ASSERT_EQ(ErrOf("SunshineRestart"), "");
  // The unit starts out "inactive", and a stop is still sent before the start.
  EXPECT_EQ(sunshine::HostTree::Read(h.tree.dir.Sub("unit-calls")),
            "stop sunshine.service\nstart sunshine.service\n");
  EXPECT_EQ(sunshine::HostTree::Read(h.tree.dir.Sub("unit-state")), "active\n");
  EXPECT_EQ(busyEvents(), (std::vector<bool>{true, false}));
}

}  // namespace
}  // namespace velmorant::app
