// The entry of the test build: the program as `velmorant` runs it, over a
// Steam community site on loopback (two accounts: one to link by its id, one
// that the sign-in page signs in as), a browser that follows that site's
// sign-in page back to the program, and a scripted portable-device layer with
// the console that "--console=<script>" describes attached (app/e2e/switch.h),
// and a streaming host of its own to install (app/e2e/sunshine.h).
// Picture downloads go to the same loopback site, so nothing leaves the
// machine.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app/e2e/browser.h"
#include "app/e2e/machine.h"
#include "app/e2e/sunshine.h"
#include "app/e2e/switch.h"
#include "app/program.h"
#include "internal/releases/releases.h"
#include "internal/stores/steam_fake.h"

using namespace velmorant;

namespace {

// The accounts the checks in frontend/e2e/run.mjs expect.
std::vector<stores::FakeSteam::Account> accounts() {
  return {
      {.id = "76561197960287930",
       .persona = "Ада Тестова",
       .games = {{.appID = 620, .name = "Portal 2", .hoursForever = "12.5"},
                 {.appID = 413150, .name = "Stardew Valley", .hoursForever = "1,204.2"},
                 {.appID = 105600, .name = "Terraria"}}},
      {.id = "76561197960287931",
       .persona = "Boris Signin",
       .games = {{.appID = 70, .name = "Half-Life", .hoursForever = "3.1"}}},
  };
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  if (e2e::isSunshineMode(args)) return e2e::runSunshineMode(args);
  stores::FakeSteam steam(accounts(), "76561197960287931");
  app::AppOptions o;
  o.launcher = e2e::VisitingLauncher(desktop::SystemLauncher());
  o.steamWebAPI = o.steamCommunity = o.steamMedia = steam.Base();
  o.steamImagesHost = o.steamGridDBHost = steam.Base();
  if (Status st = e2e::addSwitch(o, args); !st) {
    std::fprintf(stderr, "velmorant-e2e: %s\n", st.error().message().c_str());
    return 2;
  }
  if (Status st = e2e::addSunshine(o); !st) {
    std::fprintf(stderr, "velmorant-e2e: %s\n", st.error().message().c_str());
    return 2;
  }
  if (Status st = e2e::addMachine(o, args); !st) {
    std::fprintf(stderr, "velmorant-e2e: %s\n", st.error().message().c_str());
    return 2;
  }
  // The self-update checks give a loopback release host of "o/r".
  if (const char* base = std::getenv("VELMORANT_E2E_RELEASES")) {
    o.releaseSources = std::make_shared<const std::vector<releases::Source>>(
        std::vector{releases::Source{.Name = "github", .Base = base, .Owner = "o", .Repo = "r"}});
  }
  return app::runProgram(args, std::move(o));
}
