#include "app/program.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "app/app.h"
#include "app/app_tray.h"
#include "app/assets.h"
#include "app/bound_ops.h"
#include "app/entry.h"
#include "internal/clibackup/clibackup.h"
#include "internal/config/config.h"
#include "internal/logging/log.h"
#include "internal/logging/setup/setup.h"
#include "internal/platform/fs/fs.h"
#include "internal/platform/hostfs/hostfs.h"
#include "internal/platform/machine/machine.h"
#include "internal/platform/webview/bridge.h"
#include "internal/platform/webview/single_instance.h"
#include "internal/platform/webview/webview.h"
#include "internal/updater/updater.h"

namespace velmorant::app {
namespace {

std::string currentDir() { return hostfs::CurrentDir(); }

constexpr std::string_view kUsage =
    "usage: velmorant [--backup <game name | game id | all>] [--help] [--version]\n"
    "\n"
    "Without a switch Velmorant starts its window (or, without a display, prints the\n"
    "address of its page). --backup backs up a game's saves and ends; --help prints\n"
    "this text, --version the version.\n";

// The switches a user may give; the others the program gives itself.
constexpr std::string_view kSwitches[] = {
    "--backup",           "--help",        "--version",      "--update-splash", "--sunshine-helper",
    "--sunshine-install", "--rebuild-pad", "--stream-launch"};

// A first argument that looks like a switch and is none of them in any
// letter case ("--BACKUP" stays an ordinary start).
bool unknownSwitch(const std::string& first) {
  if (!first.starts_with("--") || first.size() == 2) return false;
  std::string lower = first;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return std::find(std::begin(kSwitches), std::end(kSwitches), lower) == std::end(kSwitches);
}

int runWindow(const std::shared_ptr<config::Config>& cfg, const std::vector<std::string>& args,
              AppOptions opts) {
  logging::Info("Velmorant starting",
                {{"version", kAppVersion}, {"userData", cfg->Snapshot().UserDataDir}});
  // Shell mode is decided here once, for the whole run.
  opts.shellMode = shellModeFromEnv();
  App application(cfg, std::move(opts));
  App* a = &application;
  const bool shellMode = a->facilities().shellMode;

  webview::Bindings bindings;
  BindAll(*a, bindings);

  // The desktop face's tray icon runs on a task of its own; its GTK work
  // joins the window's loop when a native window will run.
  std::shared_ptr<tray::Tray> trayIcon;
  std::jthread trayTask;
  if (!shellMode) {
    trayIcon = std::make_shared<tray::Tray>(
        platform::tray::SystemHost({.guest = webview::NativeWindowExpected()}));
    trayIcon->Init(std::string(EmbeddedIcon()),
                   trayController(
                       a->face(), a->facilities(), [a] { return a->services(); },
                       [a](const std::string& op) { return CallBound(*a, op); }));
    a->setTray(trayIcon);
    trayTask = std::jthread([trayIcon] { trayIcon->Run(); });
  }

  webview::Options o;
  o.title = "Velmorant";
  o.width = 1280;
  o.height = 820;
  o.minWidth = 900;
  o.minHeight = 600;
  o.frameless = shellMode;
  o.fullscreen = shellMode;
  o.background = {17, 17, 23, 1};
  o.assets = EmbeddedAssets();
  o.fallback = coversHandler(cfg);
  o.hooks.onStartup = [a](webview::Context& ctx) { a->Startup(ctx); };
  o.hooks.onDomReady = [](webview::Context&) { signalUpdateReady(); };
  o.hooks.onShutdown = [a](webview::Context&) { a->Shutdown(); };
  o.hooks.onBeforeClose = [a, shellMode](webview::Context& ctx) {
    return beforeClose(a->face(), ctx, shellMode);
  };
  o.singleInstance =
      webview::SingleInstance{.uniqueId = std::string(kLockID),
                              .args = args,
                              .lockDir = fs::HostPath(cfg->Snapshot().UserDataDir).value_or(""),
                              .onSecondInstanceLaunch = [a](const webview::SecondInstanceData& d) {
                                handleSecondInstance(a->face(), a->facilities(), a->services(), d);
                              }};
  o.bindings = &bindings;
  o.quitOnSignal = true;

  Status run = webview::Run(o);
  if (trayIcon) {
    trayIcon->Quit();
    trayTask.join();
  }
  if (!run) {
    logging::Err("window framework run", {{"err", run.error()}});
    // A running program that cannot be reached: the same code as the
    // command-line backup gives in that case.
    return Is(run.error(), instancemsg::ErrInstanceUnreachable) ? clibackup::kExitOtherSession : 1;
  }
  return 0;
}

}  // namespace

int runProgram(const std::vector<std::string>& args, AppOptions opts) {
  // Read before anything can replace the executable: afterwards the kernel
  // names the running image as deleted.
  (void)updater::RunningPath();  // a failure is reported where the path is needed
  const std::string first = args.empty() ? "" : args.front();
  const std::vector<std::string> rest(args.empty() ? args.end() : args.begin() + 1, args.end());

  if (first == "--help") {
    std::fputs(kUsage.data(), stdout);
    return 0;
  }
  if (first == "--version") {
    std::printf("Velmorant %.*s\n", static_cast<int>(kAppVersion.size()), kAppVersion.data());
    return 0;
  }
  if (unknownSwitch(first)) {
    std::fprintf(stderr, "velmorant: unknown switch %s\n%s", first.c_str(), kUsage.data());
    return 2;
  }
  if (first == "--update-splash") return runUpdateSplash(rest);
  if (first == "--sunshine-helper") return runSunshineHelper(rest);
  if (first == "--sunshine-install") return runSunshineInstall(rest);
  if (first == "--rebuild-pad") return runRebuildPad(rest);
  if (first == "--stream-launch") {
    // Hand the whole request to the running instance; nothing is loaded or
    // logged here, and whether it arrived does not matter. The data folder's
    // lock names the instance when its runtime folder is another one.
    Result<std::string> data = config::UserDataDir(*platform::Current());
    const std::string lockDir = data ? fs::HostPath(*data).value_or("") : "";
    (void)instancemsg::SendToInstance(kLockID, args, currentDir(), lockDir);
    return 0;
  }

  config::LoadReport report;
  Result<config::Config> loaded = config::Load(*platform::Current(), &report);
  if (!loaded) {
    logging::Err("load config", {{"err", loaded.error()}});
    return 1;
  }
  auto cfg = std::make_shared<config::Config>(std::move(*loaded));
  if (Status st = logging::Setup(cfg->Snapshot().LogsDir()); !st) {
    logging::Err("setup logging", {{"err", st.error()}});
    return 1;
  }
  if (!report.setAside.empty())
    logging::Warn("settings file set aside",
                  {{"path", report.setAside}, {"reason", report.reason}});
  else if (report.setAsideFailed)
    logging::Warn("settings file could not be set aside", {{"reason", report.reason}});

  if (first == "--backup") return runCliBackup(*cfg, rest);
  return runWindow(cfg, args, std::move(opts));
}

}  // namespace velmorant::app
