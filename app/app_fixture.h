// The test fixture shared by the application object's tests: a temporary
// machine with a data folder, an application object over default settings
// with a fake launcher, a fake framework context and the bound table.
//
//   class AppBackupTest : public AppFixture {};
//   TEST_F(AppBackupTest, X) { Start(); auto r = Call("BackupAll"); ... }
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "app/app.h"
#include "app/bound_ops.h"
#include "internal/config/config.h"
#include "internal/platform/audio/audio_fake.h"
#include "internal/platform/bluetooth/bluetooth_fake.h"
#include "internal/platform/desktop/fake.h"
#include "internal/platform/display/display_fake.h"
#include "internal/platform/power/power_fake.h"
#include "internal/platform/webview/bridge.h"
#include "internal/platform/webview/fake_context.h"
#include "internal/releases/releases.h"
#include "internal/shellmode/shellmode.h"
#include "internal/sunshine/helper.h"
#include "internal/testing/temp_dir.h"
#include "internal/testing/test_machine.h"
#include "internal/tvdetect/tvdetect.h"

namespace velmorant::app {

class AppFixture : public ::testing::Test {
 protected:
  static constexpr const char* kDataDir = R"(C:\data\velmorant)";

  // `edit` changes the default settings and `editOptions` the options before
  // the object is made.
  explicit AppFixture(const std::function<void(config::Config&)>& edit = nullptr,
                      const std::function<void(App::Options&)>& editOptions = nullptr) {
    config::Config c = config::defaultConfig();
    c.UserDataDir = kDataDir;
    c.SunshineReleaseAPI = "https://127.0.0.1:9";  // nothing listens there
    if (edit) edit(c);
    m.Dir(kDataDir);
    options.launcher = launcher;
    // No picture is ever fetched from the internet: nothing listens there.
    options.steamImagesHost = options.steamGridDBHost = "http://127.0.0.1:9";
    // No sound server, no Bluetooth daemon, no settings program: the
    // machine's own are never touched.
    options.audioSystem = [] { return std::make_unique<platform::audio::FakeAudioSystem>(); };
    options.bluetoothApi = [] { return platform::bluetooth::AbsentBlueZ(); };
    // No monitor layout of the machine's display is read or changed.
    options.displaySettings = std::make_shared<platform::display::FakeDisplaySettings>();
    // Nothing locks, suspends or restarts this machine.
    options.powerApi = [] { return platform::power::AbsentLogind(); };
    // TV searches ask a loopback port where nobody listens; the ARP table
    // is a file that does not exist.
    auto lan = std::make_shared<tvdetect::Lan>();
    lan->arp = platform::lan::ArpTable(m.Host(kDataDir) + "/no-arp-table", 9);
    lan->ssdpAddress = "127.0.0.1";
    lan->ssdpPort = 9;
    options.tvLan = lan;
    options.startProgram = [](const std::vector<std::string>& argv) -> Result<pid_t> {
      return Fail(Errorf("start {}: not installed", argv[0]));
    };
    // No watchdog from the build folder or a release host, no system bus.
    options.watchdogOrigin = [] { return shellmode::WatchdogOrigin{}; };
    options.enableAutomaticLogin = [] {
      return Status(Fail(Error("AccountsService not available: no system bus")));
    };
    // No release source: the update check asks nobody.
    options.releaseSources = std::make_shared<const std::vector<releases::Source>>();
    // No streaming host of this machine and no release from the internet:
    // an empty host tree, and a release API where nothing listens.
    auto sun = std::make_shared<sunshine::HelperEnv>();
    sun->layout.configDir = sunshineTree.Sub("config/sunshine");
    sun->layout.unitDirs = {sunshineTree.Sub("units")};
    sun->layout.dpkgStatus = sunshineTree.Sub("dpkg/status");
    sun->layout.dpkgInfoDir = sunshineTree.Sub("dpkg/info");
    sun->layout.path = sunshineTree.Sub("bin");
    sun->layout.dataDir = sunshineTree.Sub("data");
    sun->self = "/bin/false";
    sun->services = []() -> Result<std::unique_ptr<service::Services>> {
      return Fail(Error("no user manager"));
    };
    sun->endLeftovers = [] {};
    options.sunshine = sun;
    if (editOptions) editOptions(options);
    Remake(std::make_shared<config::Config>(c));
  }
  ~AppFixture() override {
    app->Shutdown();
    app.reset();
  }

  // Replaces the object by a fresh one over `cfg` (the current settings
  // record when null) with `options`, bound anew. The old object must be shut
  // down or never started.
  void Remake(std::shared_ptr<config::Config> cfg = nullptr) {
    if (!cfg) cfg = app->cfg();
    app = std::make_unique<App>(std::move(cfg), options);
    bindings = webview::Bindings();
    BindAll(*app, bindings);
  }

  // Runs the start hook; the services must come up.
  void Start() {
    app->Startup(*ctx);
    app->WaitStartupTasks();
    ASSERT_NE(app->services(), nullptr);
  }
  // Runs the start hook with a folder where the database file should be, so
  // that no service comes up.
  void StartWithoutDatabase() {
    m.Dir(std::string(kDataDir) + R"(\velmorant.db)");
    app->Startup(*ctx);
    app->WaitStartupTasks();
    ASSERT_EQ(app->services(), nullptr);
  }

  // Calls a bound operation through the table, as the page does.
  Result<nlohmann::json> Call(const std::string& op,
                              const nlohmann::json& args = nlohmann::json::array()) {
    return bindings.Call(op, args);
  }
  // The error text of a call that must fail ("" when it succeeded).
  std::string ErrOf(const std::string& op, const nlohmann::json& args = nlohmann::json::array()) {
    auto r = Call(op, args);
    return r ? "" : r.error().message();
  }

  testing::TestMachine m;
  testing::TempDir sunshineTree;
  std::shared_ptr<desktop::FakeLauncher> launcher = std::make_shared<desktop::FakeLauncher>();
  std::shared_ptr<webview::FakeContext> ctx = std::make_shared<webview::FakeContext>();
  App::Options options;
  std::unique_ptr<App> app;
  webview::Bindings bindings;
};

}  // namespace velmorant::app
