// Cost of one library discovery: the eight launcher scanners plus the drive
// scan over a generated machine with 500 installed games spread over the
// launchers and two fixed drives. Reports games found per second.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "internal/scan/heuristic/heuristic.h"
#include "internal/scan/launchers/launchers.h"
#include "internal/testing/launcher_fixtures.h"

namespace {

using namespace velmorant;
using testing::GameFiles;

constexpr uint64_t MiB = 1024 * 1024;

// A typical game folder: the game, its uninstaller, a redistributable and
// some data, with the main executable in a preferred folder for every third.
GameFiles gameFiles(const std::string& title, int i) {
  // Index 0 gives "Binaries\Win64\Steam Game 0.exe" and index 1 gives plain "Steam Game 1.exe".
  std::string exe = (i % 3 == 0 ? "Binaries\\Win64\\" : "") + title + ".exe";
  // These add up to 606 MiB. The uninstaller, the redistributable and the main game file are all
  // .exe files, so a folder holds three executables to tell apart.
  return {{exe, 40 * MiB},
          {"unins000.exe", 1 * MiB},
          {"_CommonRedist\\vcredist_x64.exe", 15 * MiB},
          {"data\\pak0.pak", 300 * MiB},
          {"data\\pak1.pak", 200 * MiB},
          {"data\\movies\\intro.bik", 50 * MiB}};
}

std::string title(const char* kind, int i) {
  return std::string(kind) + " Game " + std::to_string(i);
}

// Every game or folder added also raises `n`, which only the last loop reads: the loops and
// folders before it make 437, and plain folders fill the rest up to 500. A new group has to count
// itself in `n` too, or the total drifts from 500.
std::unique_ptr<testing::TestMachine> buildMachine() {
  auto m = std::make_unique<testing::TestMachine>();
  m->Drive('d');
  // Even indexes go to C: and odd ones to D:, so each launcher's games are split over both drives.
  const char* drives[] = {"C:", "D:"};
  int n = 0;
  testing::SteamClient(*m, "C:\\Steam", {"C:\\Steam", "D:\\SteamLibrary"});
  for (int i = 0; i < 150; ++i, ++n) {
    std::string t = title("Steam", i);
    // IDs run from 1000 to 1149, with 75 games in each library. The other numbered groups start at
    // 2000, 3000 and 4000, so the ranges don't meet.
    testing::SteamGame(*m, i % 2 ? "D:\\SteamLibrary" : "C:\\Steam", std::to_string(1000 + i), t, t,
                       gameFiles(t, i));
  }
  for (int i = 0; i < 60; ++i, ++n) {
    std::string t = title("GOG", i);
    // The file list is spelled out here because `.exe` names a file at the top of the folder,
    // while gameFiles moves every third executable into a subfolder.
    testing::GogGame(*m,
                     {.id = std::to_string(2000 + i),
                      .name = t,
                      .path = std::string(drives[i % 2]) + "\\GOG Galaxy\\Games\\" + t,
                      .exe = t + ".exe",
                      .wow64 = true},
                     {{t + ".exe", 40 * MiB}, {"data\\a.pak", 100 * MiB}});
  }
  for (int i = 0; i < 60; ++i, ++n) {
    std::string t = title("Epic", i);
    testing::EpicGame(*m,
                      {.file = std::to_string(3000 + i) + ".item",
                       .displayName = t,
                       .installLocation = std::string(drives[i % 2]) + "\\Epic Games\\" + t,
                       .launchExecutable = t + ".exe",
                       .catalogNamespace = "ns",
                       .catalogItemId = std::to_string(i),
                       .appName = "app" + std::to_string(i),
                       .categories = {"games", "public"}},
                      gameFiles(t, i));
  }
  for (int i = 0; i < 50; ++i, ++n) {
    std::string t = title("EA", i);
    // One string serves as both the entry's install location and the folder that gets the files,
    // so the two can't differ.
    std::string root = std::string(drives[i % 2]) + "\\EA Library\\" + t;
    testing::Uninstall(*m,
                       {.key = "{EA-" + std::to_string(i) + "}",
                        .displayName = t,
                        .publisher = "Electronic Arts",
                        .installLocation = root},
                       root, gameFiles(t, i));
  }
  for (int i = 0; i < 40; ++i, ++n) {
    std::string t = title("Ubisoft", i);
    // No display name is passed here: the title appears only in the folder path and the
    // executable's name.
    testing::UbisoftGame(*m, std::to_string(4000 + i),
                         std::string(drives[i % 2]) + "\\Ubisoft\\" + t, gameFiles(t, i),
                         /*wow64=*/true);
  }
  for (int i = 0; i < 30; ++i, ++n) {
    std::string t = title("Blizzard", i);
    std::string root = std::string(drives[i % 2]) + "\\Blizzard\\" + t;
    testing::Uninstall(*m,
                       {.key = "Blizzard " + std::to_string(i),
                        .displayName = t,
                        .publisher = "Blizzard Entertainment",
                        .installLocation = root,
                        .wow64 = true},
                       root, gameFiles(t, i));
  }
  for (int i = 0; i < 40; ++i, ++n) {
    std::string t = title("Xbox", i);
    // The files sit one level down in Content, so the title is the name of the parent folder.
    testing::InstallFiles(*m, std::string(drives[i % 2]) + "\\XboxGames\\" + t + "\\Content",
                          gameFiles(t, i));
  }
  // Three folder names, each on both drives, add six to `n`.
  for (const char* dir : {"C:\\xmcl", "D:\\xmcl", "C:\\X Minecraft Launcher", "D:\\FennLauncher",
                          "C:\\FennLauncher", "D:\\X Minecraft Launcher"}) {
    testing::InstallFiles(*m, dir, {{"launcher.exe", 80 * MiB}});
    ++n;
  }
  // The path comes from the generated machine's own environment, not the host's, so the folder
  // lands with that machine's user. It holds no executable.
  testing::InstallFiles(*m, m->machine()->Getenv("APPDATA") + "\\.minecraft", {{"options.txt", 1}});
  ++n;
  // The loop ends on `n`, not on `i`: starting from 437 it adds Indie 0 to Indie 62. Changing a
  // count above changes this one by itself, and with 500 or more already there it adds nothing.
  for (int i = 0; n < 500; ++i, ++n) {
    std::string t = title("Indie", i);
    testing::InstallFiles(*m, std::string(drives[i % 2]) + "\\Games\\" + t, gameFiles(t, i));
  }
  return m;
}

void BM_DiscoverLibrary(benchmark::State& state) {
  // The library may call this function several times while it settles on an iteration count. Being
  // static, the machine is built on the first call only, and before the timed loop.
  static std::unique_ptr<testing::TestMachine> machine = buildMachine();
  size_t found = 0;
  for (auto _ : state) {
    Context ctx = Context::Background();
    std::vector<std::string> exes, roots;
    // Reset for each pass, so that after the loop it holds the games of one pass and not a running
    // sum.
    found = 0;
    for (auto& s : launchers::AllScanners()) {
      auto items = s->Scan(ctx, *machine->machine());
      for (const auto& it : *items) {
        // The launchers' executables and folders are collected for the drive scan, whose
        // constructor takes both lists; the launchers therefore have to run first.
        exes.push_back(it.ExePath);
        roots.push_back(it.RootPath);
      }
      found += items->size();
    }
    auto standalone = heuristic::Scanner(exes, roots).Scan(ctx, *machine->machine());
    found += standalone->size();
    benchmark::DoNotOptimize(found);
  }
  state.counters["games"] = static_cast<double>(found);
  // `found` covers one pass, so it is multiplied by the passes before kIsRate divides by the
  // measured time: 500 games over 20 passes in 2 seconds give 5,000 per second.
  state.counters["games_per_second"] =
      benchmark::Counter(static_cast<double>(found) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DiscoverLibrary)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
