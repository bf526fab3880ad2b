/*
 * Drives the update operations and the background check end to end against a fake release host, a
 * fake clock and a script standing in for the installed program. A test publishes a tag, starts
 * the application, then calls operations as the page does or moves the clock, and looks at the
 * events, the host's requests, the saved settings and the script's text. Restarts are caught by
 * hooks that record the splash options and the exit code. Options are read when the application is
 * made, so a test that changes them calls Remake() before Start().
 */
#include "app/app_update.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <nlohmann/json.hpp>

#include "app/app_fixture.h"
#include "app/services.h"
#include "internal/config/config.h"
#include "internal/logging/log.h"
#include "internal/platform/fs/fs.h"
#include "internal/releases/release_fake.h"
#include "internal/releases/releases.h"
#include "internal/testing/file_watch.h"
#include "internal/testing/temp_dir.h"
#include "internal/updatesplash/updatesplash.h"
#include "internal/util/clock.h"
#include "internal/util/task_group.h"

namespace velmorant::app {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;

// The codes a restart ended the process with, and what it gave the splash.
struct Exits {
  std::mutex mu;
  // Set from the detached thread of a restart, so get() on its future waits out the exit delay. A
  // promise takes one value: a test can restart once.
  std::promise<int> code;
  std::vector<updatesplash::LaunchOptions> splashes;
};

class AppUpdateTest : public AppFixture {
 protected:
  AppUpdateTest() {
    std::filesystem::create_directories(tmp.Sub("app"));
    std::ofstream(exe) << "#!/bin/sh\necho old\n";
    options.updateClock = &clock;
    // With a single source each check asks for the latest release once, which lets latestQueries()
    // count checks.
    options.releaseSources = std::make_shared<const std::vector<releases::Source>>(
        std::vector<releases::Source>{host.Github()});
    options.selfPath = exe;
    // Stands in for std::_Exit, which would end the test program itself.
    options.exitProcess = [this](int code) { exits.code.set_value(code); };
    options.launchSplash = [this](const updatesplash::LaunchOptions& o) -> Status {
      std::lock_guard lock(exits.mu);
      exits.splashes.push_back(o);
      // A failure here sends a desktop restart down its other path, the delayed start of the
      // program.
      return splashWorks ? Ok() : Fail(Error("splash did not show within 3 s"));
    };
    Remake();
  }
  // The loop sleeps on the clock and downloads from the host: both must
  // outlive the object, which the base would shut down only after them.
  ~AppUpdateTest() override { app->Shutdown(); }

  // Makes `tag` the latest release, with its archive and the checksum line for it. The packed
  // script echoes the tag, so the text of `exe` after an update tells which version was installed.
  void publish(const std::string& tag) {
    host.SetTag(tag);
    const std::string archive = "Velmorant-" + tag + "-linux-amd64.zip";
    std::string zip = releases::ZipOf({{"velmorant", "#!/bin/sh\necho " + tag + "\n"}});
    host.AddFile(archive, zip);
    host.AddFile("checksums.txt", releases::Sha256Hex(zip) + "  " + archive + "\n");
  }
  size_t offers() const {
    size_t n = 0;
    for (const auto& e : ctx->Events()) n += e.name == "update:available";
    return n;
  }
  int latestQueries() const {
    int n = 0;
    for (const auto& r : host.Requests()) n += r.path == "/o/r/releases/latest";
    return n;
  }
  // Reads the file on disk, not the configuration in memory, so it shows that an operation really
  // saved. Null when the file cannot be read.
  json savedSettings() {
    auto path = config::SettingsPath(*platform::Current());
    auto text = fs::ReadFile(*path);
    return text ? json::parse(*text) : json();
  }

  releases::FakeReleaseHost host;
  testing::TempDir tmp;
  // Built from `tmp`, so it must be declared after it.
  std::string exe = tmp.Sub("app/velmorant");
  FakeClock clock{1765000000};
  Exits exits;
  bool splashWorks = true;
};

TEST_F(AppUpdateTest, BackgroundCheckOffersOnlyWhatIsNotSkipped) {
  publish("v0.20.0");
  app->facilities().cfg->Update([](config::Config& c) { c.SkippedUpdateVer = "v0.20.0"; });
  logging::Capture log;
  Start();
  // The loop must already be asleep on the clock, or the advance could pass before its 8 s start
  // to count.
  clock.WaitForSleepers(1);
  clock.Advance(8s);
  clock.WaitForSleepers(1);  // the check ran and waits for its next turn
  EXPECT_EQ(latestQueries(), 1);
  EXPECT_EQ(offers(), 0u);
  EXPECT_TRUE(log.Has("update available but skipped by user"));
  EXPECT_TRUE(Call("GetCachedUpdate")->is_null());
  // The start time plus the 8 s advance. The check time is recorded before the skipped version is
  // compared, so a check that offers nothing still counts.
  EXPECT_EQ(app->facilities().cfg->Snapshot().LastUpdateCheckUnix, 1765000008);

  publish("v0.20.1");  // only the exact tag is skipped
  clock.Advance(30min);
  clock.WaitForSleepers(1);
  ASSERT_EQ(offers(), 1u);
  EXPECT_EQ(ctx->Events().back().payload["latestVersion"], "v0.20.1");
  EXPECT_EQ((*Call("GetCachedUpdate"))["latestVersion"], "v0.20.1");
  EXPECT_TRUE(log.Has("update available"));

  // Turned off: the ticks pass without a check.
  ASSERT_TRUE(Call("SetAutoCheckUpdates", {false}));
  EXPECT_EQ(savedSettings()["autoCheckUpdates"], false);
  // The setting is read after each sleep, so this tick finds it off. The two queries are those of
  // the checks at 8 s and 30 minutes later.
  clock.AdvanceRound(30min);
  EXPECT_EQ(latestQueries(), 2);
}

TEST_F(AppUpdateTest, NoLoopWhenOffAtStartEvenIfTurnedOnLater) {
  publish("v0.20.0");
  app->facilities().cfg->Update([](config::Config& c) { c.AutoCheckUpdates = false; });
  Start();
  ASSERT_TRUE(Call("SetAutoCheckUpdates", {true}));
  // Long enough for both the first check and the next, 8 s plus 30 minutes, had a loop been
  // started. The setting is looked at once at start-up to decide that.
  clock.Advance(31min);
  // Nothing sleeps on the update clock, and no check ran: a check that the
  // user asks for is the first request.
  EXPECT_EQ(clock.Sleepers(), 0);
  ASSERT_TRUE(Call("CheckForUpdate"));
  EXPECT_EQ(latestQueries(), 1);
}

// A check the user asks for does not compare the skipped version, unlike the background one. The
// clock is never advanced here, so the recorded time is the clock's starting value.
TEST_F(AppUpdateTest, UserCheckOffersEvenASkippedVersion) {
  publish("v0.20.0");
  app->facilities().cfg->Update([](config::Config& c) {
    c.AutoCheckUpdates = false;
    c.SkippedUpdateVer = "v0.20.0";
  });
  Start();
  Result<json> info = Call("CheckForUpdate");
  ASSERT_TRUE(info) << info.error().message();
  EXPECT_EQ((*info)["available"], true);
  EXPECT_EQ(offers(), 1u);
  EXPECT_EQ(savedSettings()["lastUpdateCheckUnix"], 1765000000);

  host.SetTag("");
  EXPECT_EQ(ErrOf("CheckForUpdate"),
            "ни один источник релизов не ответил: [github: releases/latest: 404 Not Found]");
}

TEST_F(AppUpdateTest, ApplyUsesTheCachedOfferOrChecksFirst) {
  publish("v0.20.0");
  app->facilities().cfg->Update([](config::Config& c) {
    c.AutoCheckUpdates = false;
    c.SkippedUpdateVer = "v0.19.99";
  });
  Start();
  // No offer yet: a check runs first.
  ASSERT_TRUE(Call("ApplyUpdate")) << ErrOf("ApplyUpdate");
  // The one query is ApplyUpdate's own check. That check does not store an offer, so a second
  // ApplyUpdate would ask again without the CheckForUpdate below.
  EXPECT_EQ(latestQueries(), 1);
  EXPECT_EQ(testing::ReadHostFile(exe), "#!/bin/sh\necho v0.20.0\n");
  // Installing clears the skipped version, whichever it was, and the saved file then has no such
  // key, so the fallback comes back.
  EXPECT_EQ(savedSettings().value("skippedUpdateVersion", "gone"), "gone");

  // With an offer: straight to the download.
  publish("v0.21.0");
  ASSERT_TRUE(Call("CheckForUpdate"));
  ASSERT_TRUE(Call("ApplyUpdate")) << ErrOf("ApplyUpdate");
  // The second query is CheckForUpdate's; ApplyUpdate took the stored offer and added none.
  EXPECT_EQ(latestQueries(), 2);
  EXPECT_EQ(testing::ReadHostFile(exe), "#!/bin/sh\necho v0.21.0\n");
}

TEST_F(AppUpdateTest, ApplyWithNothingNewer) {
  host.SetTag("v0.19.11");
  app->facilities().cfg->Update([](config::Config& c) { c.AutoCheckUpdates = false; });
  Start();
  // The check itself succeeds but reports nothing available, so the operation stops before any
  // download and the program file keeps its text.
  EXPECT_EQ(ErrOf("ApplyUpdate"), "no update available");
  EXPECT_EQ(testing::ReadHostFile(exe), "#!/bin/sh\necho old\n");
}

TEST_F(AppUpdateTest, WithoutTheDatabaseNothingRunsAndNothingExits) {
  StartWithoutDatabase();
  // Each of these operations needs the services, so the call fails before its handler runs: no
  // splash, no request.
  for (const char* op : {"CheckForUpdate", "GetCachedUpdate", "ApplyUpdate", "RestartApp"}) {
    EXPECT_EQ(ErrOf(op), "база не открыта") << op;
  }
  EXPECT_TRUE(exits.splashes.empty());
  EXPECT_EQ(host.RequestCount(), 0);
}

TEST_F(AppUpdateTest, SkipUpdateIsSaved) {
  // The background loop may run here: the clock stands still, so it never gets past its first
  // sleep and sends no request.
  Start();
  ASSERT_TRUE(Call("SkipUpdate", {"v0.20.0"}));
  EXPECT_EQ(savedSettings()["skippedUpdateVersion"], "v0.20.0");
}

TEST_F(AppUpdateTest, RestartInShellModeEndsWithTheWatchdogCode) {
  options.shellMode = true;
  options.selfPath = exe + ".old";  // the restart starts the path without it
  Remake();
  app->facilities().cfg->Update([](config::Config& c) { c.AutoCheckUpdates = false; });
  Start();
  logging::Capture log;
  ASSERT_TRUE(Call("RestartApp"));
  EXPECT_EQ(exits.code.get_future().get(), 42);
  EXPECT_TRUE(log.Has("RestartApp: exiting with restart sentinel for watchdog"));
  // The splash is launched before the exit is scheduled, so once the code has arrived the list is
  // complete and can be read without the lock.
  ASSERT_EQ(exits.splashes.size(), 1u);
  EXPECT_EQ(exits.splashes[0].exe, exe);
  EXPECT_TRUE(exits.splashes[0].shell);
  // In shell mode the splash is not asked to start the program; the exit code tells the watchdog
  // to restart.
  EXPECT_FALSE(exits.splashes[0].relaunch);
}

TEST_F(AppUpdateTest, RestartOnTheDesktopHandsOverToTheSplash) {
  publish("v0.20.0");
  app->facilities().cfg->Update([](config::Config& c) { c.AutoCheckUpdates = false; });
  Start();
  // Stores the offer from which the splash takes its version; without one the version would be
  // empty.
  ASSERT_TRUE(Call("CheckForUpdate"));
  ASSERT_TRUE(Call("RestartApp"));
  EXPECT_EQ(exits.code.get_future().get(), 0);
  ASSERT_EQ(exits.splashes.size(), 1u);
  EXPECT_EQ(exits.splashes[0].version, "v0.20.0");
  EXPECT_TRUE(exits.splashes[0].relaunch);
  EXPECT_FALSE(exits.splashes[0].shell);
}

TEST_F(AppUpdateTest, RestartWithoutASplashStartsTheProgramLater) {
  // The program is a script that leaves a mark when it starts; its path has a
  // space and a quote, which must reach it as one argument.
  const std::string odd = tmp.Sub("app/my \"velmorant\"");
  // The mark is made beside the script itself, in the directory being watched.
  std::ofstream(odd) << "#!/bin/sh\ntouch \"$(dirname \"$0\")/started\"\n";
  ::chmod(odd.c_str(), 0755);
  options.selfPath = odd;
  Remake();
  splashWorks = false;
  app->facilities().cfg->Update([](config::Config& c) { c.AutoCheckUpdates = false; });
  Start();
  // Watching begins before the restart, so the mark cannot appear unseen.
  auto started = testing::FileWatch::Created(tmp.Sub("app"), "started");
  ASSERT_TRUE(Call("RestartApp"));
  EXPECT_EQ(exits.code.get_future().get(), 0);
  // The start is delayed by two real seconds, which the fake clock does not shorten; the limit
  // leaves ample room for a slow machine.
  EXPECT_TRUE(started.Wait(60s));
}

}  // namespace
}  // namespace velmorant::app
