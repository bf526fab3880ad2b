// The shell-mode and automatic-login operations through the bound table, in
// a temporary machine and config folder.
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <future>
#include <nlohmann/json.hpp>

#include "app/app_fixture.h"
#include "internal/platform/fs/fs.h"
#include "internal/platform/process/process.h"
#include "internal/platform/signin/signin.h"
#include "internal/shellmode/shellmode.h"
#include "internal/testing/loopback_http.h"
#include "internal/testing/temp_dir.h"

namespace velmorant::app {
namespace {

using nlohmann::json;

// A shipped watchdog beside a stand-in program folder; no release source.
class AppShellModeTest : public AppFixture {
 protected:
  AppShellModeTest()
      : AppFixture(nullptr, [this](App::Options& o) {
          o.watchdogOrigin = [this] {
            return shellmode::WatchdogOrigin{.besideDir = beside_.path(), .sources = {}};
          };
        }) {}

  testing::TempDir beside_;
};

// No watchdog beside the program: it is downloaded from a release host that
// holds every request until the test lets it go.
class AppShellModeDownloadTest : public AppFixture {
 protected:
  AppShellModeDownloadTest()
      : AppFixture(nullptr, [this](App::Options& o) {
          o.watchdogOrigin = [this] {
            return shellmode::WatchdogOrigin{
                .sources = {releases::Source{
                    .Name = "github", .Base = host_.Base(), .Owner = "o", .Repo = "r"}}};
          };
        }) {
    host_.srv().Get(".*", [this](const httplib::Request&, httplib::Response& res) {
      held_.Enter();
      res.status = 404;
    });
    host_.Start();
  }

  testing::LoopbackHttp host_;
  testing::Gate held_;  // released before the host stops
};

// Shut-down ends a watchdog download that the release host holds up.
TEST_F(AppShellModeDownloadTest, ShutdownEndsTheWatchdogDownload) {
  Start();
  auto call = std::async(std::launch::async, [this] { return ErrOf("EnableShellMode"); });
  held_.WaitEntered();
  app->Shutdown();
  held_.Release();  // an answer now would end the call with the host's 404 instead
  const std::string err = call.get();
  EXPECT_TRUE(err.starts_with("download watchdog: ")) << err;
  EXPECT_NE(err.find(ErrCanceled.message()), std::string::npos) << err;
}

TEST_F(AppShellModeTest, EnableInstallsRegistersAndDisableUnregisters) {
  auto before = Call("GetShellModeStatus");
  ASSERT_TRUE(before) << before.error().message();
  EXPECT_EQ(*before,
            (json{{"watchdogPresent", false}, {"registered", false}, {"runningAsShell", false}}));
  // Nothing to install from: the download's error behind the operation's prefix.
  EXPECT_EQ(ErrOf("EnableShellMode"), "download watchdog: query release: [no release sources]");

  std::ofstream(beside_.Sub("velmorant-watchdog")) << "#!/bin/sh\n";
  ASSERT_EQ(ErrOf("EnableShellMode"), "");
  auto on = Call("GetShellModeStatus");
  ASSERT_TRUE(on);
  EXPECT_EQ(*on,
            (json{{"watchdogPresent", true}, {"registered", true}, {"runningAsShell", false}}));
  auto paths = shellmode::ResolvePaths(*platform::Current());
  ASSERT_TRUE(paths);
  auto target = fs::ReadFile(paths->TargetFile);
  ASSERT_TRUE(target);
  EXPECT_EQ(*target, platform::OwnExecutable());

  ASSERT_EQ(ErrOf("DisableShellMode"), "");
  EXPECT_EQ(ErrOf("DisableShellMode"), "");  // a missing entry is fine
  auto off = Call("GetShellModeStatus");
  ASSERT_TRUE(off);
  EXPECT_EQ((*off)["registered"], false);
  EXPECT_EQ((*off)["watchdogPresent"], true);
}

// Started by the watchdog (the entry read VT_SHELL_MODE=1).
class AppAsShellTest : public AppFixture {
 protected:
  AppAsShellTest() : AppFixture(nullptr, [](App::Options& o) { o.shellMode = true; }) {}
};

TEST_F(AppAsShellTest, StatusSaysRunningAsShell) {
  auto st = Call("GetShellModeStatus");
  ASSERT_TRUE(st) << st.error().message();
  EXPECT_EQ((*st)["runningAsShell"], true);
  EXPECT_EQ((*st)["registered"], false);
}

TEST_F(AppShellModeTest, AutomaticLoginStatusAndSettingsProgram) {
  auto st = Call("GetAutoLoginStatus");
  ASSERT_TRUE(st);
  EXPECT_EQ(*st, (json{{"checkboxHidden", false}}));
  // The fixture starts no program: none of the settings programs is there.
  EXPECT_EQ(ErrOf("OpenAutoLoginConfigurator"), "no user-accounts settings program found");
}

}  // namespace
}  // namespace velmorant::app
