// The shared fixture's set-up: the default settings and the options that
// keep every test off this machine's own facilities.
#include "app/app_fixture.h"

#include "app/bound_ops.h"
#include "internal/config/config.h"
#include "internal/platform/audio/audio_fake.h"
#include "internal/platform/bluetooth/bluetooth_fake.h"
#include "internal/platform/display/display_fake.h"
#include "internal/platform/fs/fs.h"
#include "internal/platform/power/power_fake.h"
#include "internal/releases/releases.h"
#include "internal/shellmode/shellmode.h"
#include "internal/sunshine/helper.h"
#include "internal/tvdetect/tvdetect.h"

namespace velmorant::app {

Result<std::unique_ptr<platform::StartedProcess>> PrefixProcesses::StartInPrefix(
    const std::vector<std::string>& args, const std::string&) {
  class Ended final : public platform::StartedProcess {
   public:
    Ended(std::string path, uint32_t code) : path_(std::move(path)), code_(code) {}
    uint32_t Pid() const override { return 9000; }
    std::string Path() const override { return path_; }
    platform::ExitStatus Wait() override { return Exited(); }
    platform::ExitStatus Exited() override { return {.ended = true, .code = code_}; }

   private:
    std::string path_;
    uint32_t code_;
  };
  std::lock_guard lock(mu_);
  inPrefix_.push_back(args);
  const bool fails = failing_.empty() || (args.size() > 1 && args[1] == failing_);
  return std::make_unique<Ended>(args.empty() ? "" : args.front(), fails ? code_ : 0);
}

AppFixture::AppFixture(const std::function<void(config::Config&)>& edit,
                       const std::function<void(App::Options&)>& editOptions) {
  config::Config c = config::defaultConfig();
  c.UserDataDir = kDataDir;
  c.SunshineReleaseAPI = "https://127.0.0.1:9";  // nothing listens there
  if (edit) edit(c);
  m.Dir(kDataDir);
  // The root is there, as the settings load makes the data folder's root
  // (a root on a drive the machine lacks stays away).
  if (!c.BackupRoot.empty()) (void)fs::MkdirAll(c.BackupRoot, 0755);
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

AppFixture::~AppFixture() {
  app->Shutdown();
  app.reset();
}

void AppFixture::Remake(std::shared_ptr<config::Config> cfg) {
  if (!cfg) cfg = app->facilities().cfg;
  app = std::make_unique<App>(std::move(cfg), options);
  bindings = webview::Bindings();
  BindAll(*app, bindings);
}

}  // namespace velmorant::app
