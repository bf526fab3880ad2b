// Package pipeline: the launcher and drive pass of a library scan. Every
// launcher scanner runs in a fixed order, then the standalone-game drive scan;
// items that share an install folder are merged (the store client with the
// higher priority wins), the rest are grouped into games, and each game and
// its installations are written to the database. Games and installations are
// created and updated, never deleted.
//
//   pipeline::Pipeline p(store, cfg, emit);
//   auto res = p.Run(ctx, machine);  // "scan:done" carries the counts
//
// A pipeline is made for one run and used on one thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/domain/domain.h"
#include "internal/scan/launchers/launchers.h"
#include "internal/util/context.h"
#include "internal/util/error.h"

namespace velmorant::sqlite {
class Store;
}
namespace velmorant::config {
struct Config;
}

namespace velmorant::pipeline {

// The summary of one run; JSON keys "gamesUpserted", "installationsTotal",
// "perSource" (source name -> items found; sources that found nothing have no
// key) and "durationMs".
struct Result {
  int64_t GamesUpserted = 0;
  int64_t InstallationsTotal = 0;
  std::map<std::string, int64_t> PerSource;
  int64_t DurationMS = 0;
  bool operator==(const Result&) const = default;
};
void to_json(nlohmann::ordered_json& j, const Result& r);

class Pipeline {
 public:
  // A pipeline over `db` (not owned; must outlive it). `scanners` replaces the
  // eight launcher scanners of launchers::AllScanners() when not empty (tests).
  Pipeline(sqlite::Store* db, std::shared_ptr<const config::Config> cfg, domain::EmitFunc emit,
           std::vector<std::unique_ptr<launchers::Scanner>> scanners = {});

  // The whole pass over `machine` (events "scan:progress",
  // "scan:source-done", "scan:game", "scan:done"). A scanner error is logged
  // WARN "scanner failed" and its items are used; a failed drive scan
  // contributes nothing; failed writes are logged ("upsert game", "upsert
  // installation") and not counted. The games are written in one
  // transaction; fails ("write library: <cause>") only when games were found
  // and none could be written. A group keeps the game it was written to
  // before, and that game's name while the group's title stays the same (see
  // gameRecord).
  // Cancellation stops the launcher loop and the game loop at their next
  // test; "scan:done" is still sent with the partial result. Blocks on file,
  // registry and database I/O.
  velmorant::Result<pipeline::Result> Run(const Context& ctx, const platform::Machine& machine);

  // The id and slug a game group is stored under: the candidate
  // GameID(slug, primaryKey) when stored, else the game with the Steam number,
  // else the game with the slug (or, when that game carries another non-zero
  // Steam number, a fresh id under "<slug>-<steam>"), else the candidate.
  std::pair<std::string, std::string> resolveGameID(std::string_view slug, int64_t steamAppID,
                                                    std::string_view primaryKey) const;

  // Sends the event when an emit function was given.
  void fire(std::string_view name, const nlohmann::json& payload) const;

 private:
  sqlite::Store* db = nullptr;
  std::shared_ptr<const config::Config> cfg;  // not read by the run
  domain::EmitFunc emit;                      // may be empty
  std::vector<std::unique_ptr<launchers::Scanner>> scanners;
};

// ---- The merge and grouping rules (merge.cpp); pure ----

// A source's priority in the merge by install folder: steam 10, gog 9, epic 8,
// ea 7, ubisoft and battlenet 6, xbox and minecraft 5, standalone 1, others 0.
int sourcePriority(std::string_view source);

// Items that share an install folder: the winner that represents the folder
// and every item found for it in arrival order.
struct group {
  launchers::ScanItem winner;
  std::vector<launchers::ScanItem> all;
};

// One item per install folder (compared cleaned and lower-cased), in order of
// first appearance: the item of highest priority (ties: the earlier), with a
// missing Steam number, launch URI and client id taken from the other items.
std::vector<launchers::ScanItem> dedupByRootPath(const std::vector<launchers::ScanItem>& items);

// "minecraft" when the lower-cased title contains "minecraft", else "".
std::string aliasKey(std::string_view title);

// The items grouped into games by GameKey, aliasKey, "steam:<n>" or the slug
// of the title (util::TitleSlug: titles with nothing for a slug, such as
// Cyrillic ones, do not all fall into one "unknown" group), groups in order
// of first appearance, items in list order.
std::vector<std::vector<launchers::ScanItem>> groupItems(
    const std::vector<launchers::ScanItem>& items);

// The second input of a group's game id: "steam:<first positive Steam
// number>", else "key:<first GameKey>", else the first item's root lower-cased.
std::string primaryKey(const std::vector<launchers::ScanItem>& items);

// The title of the item whose source has the highest display priority (ties:
// the earlier; "standalone" never wins over a launcher); the first item's
// title when none has one.
std::string pickDisplayName(const std::vector<launchers::ScanItem>& items);

// The first Steam number of 1 or more, else 0.
int64_t pickSteamAppID(const std::vector<launchers::ScanItem>& items);

}  // namespace velmorant::pipeline
