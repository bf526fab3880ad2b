// Package launchers: finds the games that the store clients on this PC have
// installed. One scanner per client (Steam, GOG, Epic Games, EA, Ubisoft,
// Battle.net, Xbox, Minecraft), each reading only the registry and the file
// system of the machine handed in (internal/platform) and returning one
// `ScanItem` per installed copy. Scanners never write, never touch the
// database and never fail: a missing client, key, file or folder only means
// fewer items. The Steam facts the rest of the program reads (clients,
// libraries, Proton prefixes, each installation's runtime) are in
// steam_places.h.
//
//   launchers::SteamScanner steam;
//   Result<std::vector<launchers::ScanItem>> items = steam.Scan(ctx, machine);
//   for (const auto& it : *items) ...  // it.Name, it.RootPath, it.ExePath ...
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/domain/domain.h"
#include "internal/scan/launchers/steam_places.h"
#include "internal/util/context.h"
#include "internal/util/error.h"

namespace velmorant::platform {
class Machine;
}

namespace velmorant::launchers {

// One installed copy found by a scanner; lives only in memory during a scan.
struct ScanItem {
  std::string Name;           // display title as the client names it
  domain::SourceKind Source;  // the scanner's Name(); "standalone" for the drive scan
  std::string SourceAppID;    // the client's own id of the title, may be empty
  int64_t SteamAppID = 0;     // Steam application number, 0 when unknown
  int64_t IGDBID = 0;         // always 0
  std::string RootPath;       // install folder (Windows form)
  std::string ExePath;        // chosen executable; may be empty or end in "_no_exe_"
  int64_t SizeBytes = 0;      // size of the executable file, 0 when none
  std::string LaunchURI;      // URI that makes the client start the title
  std::string InstallID;      // InstallationID of ExePath (or of RootPath)
  std::string GameKey;        // grouping key overriding the title ("minecraft")
  int64_t LastSeenAt = 0;     // scan time, Unix seconds

  bool operator==(const ScanItem&) const = default;
};

// A launcher scanner. Implementations hold no state; the scan pipeline calls
// them one at a time from its scan task.
class Scanner {
 public:
  virtual ~Scanner() = default;
  // The source kind of the scanner ("steam", "gog", ...).
  virtual std::string Name() const = 0;
  // The copies this client installed on `machine` (its registry, drives and
  // environment). Never fails; stops early when `ctx` is cancelled and
  // (except Epic) returns the items gathered so far. Items carry
  // `ctx.clock()`'s time as LastSeenAt. Blocking file-system and registry I/O.
  virtual Result<std::vector<ScanItem>> Scan(const Context& ctx,
                                             const platform::Machine& machine) = 0;
};

class SteamScanner final : public Scanner {
 public:
  std::string Name() const override { return "steam"; }
  Result<std::vector<ScanItem>> Scan(const Context& ctx, const platform::Machine& machine) override;
};

class GOGScanner final : public Scanner {
 public:
  std::string Name() const override { return "gog"; }
  Result<std::vector<ScanItem>> Scan(const Context& ctx, const platform::Machine& machine) override;
};

// Cancellation returns no items at all: Epic's items are built at the end.
class EpicScanner final : public Scanner {
 public:
  std::string Name() const override { return "epic"; }
  Result<std::vector<ScanItem>> Scan(const Context& ctx, const platform::Machine& machine) override;
};

class EAScanner final : public Scanner {
 public:
  std::string Name() const override { return "ea"; }
  Result<std::vector<ScanItem>> Scan(const Context& ctx, const platform::Machine& machine) override;
};

class UbisoftScanner final : public Scanner {
 public:
  std::string Name() const override { return "ubisoft"; }
  Result<std::vector<ScanItem>> Scan(const Context& ctx, const platform::Machine& machine) override;
};

class BattleNetScanner final : public Scanner {
 public:
  std::string Name() const override { return "battlenet"; }
  Result<std::vector<ScanItem>> Scan(const Context& ctx, const platform::Machine& machine) override;
};

class XboxScanner final : public Scanner {
 public:
  std::string Name() const override { return "xbox"; }
  Result<std::vector<ScanItem>> Scan(const Context& ctx, const platform::Machine& machine) override;
};

class MinecraftScanner final : public Scanner {
 public:
  std::string Name() const override { return "minecraft"; }
  Result<std::vector<ScanItem>> Scan(const Context& ctx, const platform::Machine& machine) override;
};

// One of each scanner in the order a library scan runs them: Steam, GOG,
// Epic Games, EA, Ubisoft, Battle.net, Xbox, Minecraft.
std::vector<std::unique_ptr<Scanner>> AllScanners();

// Root paths ("C:\") of the machine's drives that are present and fixed, in
// letter order; removable, network, optical and RAM drives are left out.
std::vector<std::string> windowsFixedDrives(const platform::Machine& machine);

// The executable of a store client itself ("steam.exe", "upc.exe", ...):
// `fileName` compared lower-cased with the 16 client executable names.
bool IsStoreClientExe(std::string_view fileName);

// Whether `dir` is a store client's own folder: one of the 7 client
// executables ("Steam.exe", "EADesktop.exe", ...) exists in it or in its
// "bin" sub-folder. Up to 14 existence checks.
bool IsStoreClientDir(std::string_view dir);

}  // namespace velmorant::launchers
