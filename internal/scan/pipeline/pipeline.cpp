// The launcher and drive pass of a library scan.
#include "internal/scan/pipeline/pipeline.h"

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <unordered_set>

#include "internal/logging/log.h"
#include "internal/platform/winpath/winpath.h"
#include "internal/scan/heuristic/heuristic.h"
#include "internal/scan/launchers/exe_choice.h"
#include "internal/storage/sqlite/store.h"
#include "internal/util/ids.h"
#include "internal/util/strings.h"

namespace velmorant::pipeline {
namespace {

using launchers::ScanItem;
using nlohmann::json;

int64_t millisSince(const Context& ctx, Clock::SteadyTime start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(ctx.clock().Steady() - start)
      .count();
}

int64_t countOf(const Result& r, const std::string& name) {
  auto it = r.PerSource.find(name);
  return it == r.PerSource.end() ? 0 : it->second;
}

std::pair<std::string, std::string> resolveIn(const sqlite::Ops& db, std::string_view slug,
                                              int64_t steamAppID, std::string_view primaryKey) {
  std::string candidate = util::GameID(slug, primaryKey);
  if (db.GetGame(candidate)) return {candidate, std::string(slug)};
  if (steamAppID > 0) {
    if (auto g = db.FindGameBySteamAppID(steamAppID)) return {g->ID, g->Slug};
  }
  if (auto g = db.FindGameBySlug(slug)) {
    if (steamAppID != 0 && g->SteamAppID != 0 && g->SteamAppID != steamAppID) {
      std::string clash = std::string(slug) + "-" + std::to_string(steamAppID);
      return {util::GameID(clash, primaryKey), clash};
    }
    return {g->ID, g->Slug};
  }
  return {candidate, std::string(slug)};
}

// The game record a group is written as. A group keeps the game it was last
// written to (under its candidate id), also after matching renamed that game
// or a merge folded it into another. While the group's title is the one the
// scan wrote last time, the stored name and slug stay (matching, a rematch
// or the user may have changed them); a new title is written unless its slug
// belongs to another game, where the stored name stays as well.
domain::Game gameRecord(const sqlite::Ops& db, const std::string& title, int64_t steam,
                        const std::string& primary) {
  const std::string slug = util::TitleSlug(title);
  const std::string key = util::GameID(slug, primary);
  std::optional<domain::Game> stored;
  std::string lastTitle;
  if (auto k = db.GetScanKey(key)) {
    if (auto g = db.GetGame(k->GameID)) {
      stored = std::move(*g);
      lastTitle = k->Title;
    }
  }
  domain::Game game{.Name = title, .SteamAppID = steam};
  if (stored) {
    game.ID = stored->ID;
    game.Slug = slug;
    const bool sameTitle = lastTitle == title;
    auto holder =
        sameTitle ? velmorant::Result<domain::Game>(domain::Game{}) : db.FindGameBySlug(slug);
    if (sameTitle || (holder && holder->ID != stored->ID)) {
      game.Name = stored->Name;
      game.Slug = stored->Slug;
    }
  } else {
    auto [id, resolved] = resolveIn(db, slug, steam, primary);
    game.ID = std::move(id);
    game.Slug = std::move(resolved);
    if (auto g = db.GetGame(game.ID)) stored = std::move(*g);
  }
  // The user's choice to hide a game outlives a rescan.
  if (stored) game.Hidden = stored->Hidden;
  return game;
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const Result& r) {
  nlohmann::ordered_json per = nlohmann::ordered_json::object();
  for (const auto& [name, n] : r.PerSource) per[name] = n;
  j = nlohmann::ordered_json{{"gamesUpserted", r.GamesUpserted},
                             {"installationsTotal", r.InstallationsTotal},
                             {"perSource", std::move(per)},
                             {"durationMs", r.DurationMS}};
}

Pipeline::Pipeline(sqlite::Store* db, std::shared_ptr<const config::Config> cfg,
                   domain::EmitFunc emit, std::vector<std::unique_ptr<launchers::Scanner>> scanners)
    : db(db),
      cfg(std::move(cfg)),
      emit(std::move(emit)),
      scanners(scanners.empty() ? launchers::AllScanners() : std::move(scanners)) {}

void Pipeline::fire(std::string_view name, const json& payload) const {
  if (emit) emit(name, payload);
}

std::pair<std::string, std::string> Pipeline::resolveGameID(std::string_view slug,
                                                            int64_t steamAppID,
                                                            std::string_view primaryKey) const {
  return resolveIn(*db, slug, steamAppID, primaryKey);
}

velmorant::Result<Result> Pipeline::Run(const Context& ctx, const platform::Machine& machine) {
  const Clock::SteadyTime start = ctx.clock().Steady();
  Result res;
  std::vector<std::string> knownExes;
  std::unordered_set<std::string> knownRoots;
  std::vector<ScanItem> collected;

  for (const auto& scanner : scanners) {
    if (ctx.Done()) break;
    const std::string name = scanner->Name();
    fire("scan:progress", json{{"phase", "launcher"}, {"name", name}});
    auto items = scanner->Scan(ctx, machine);
    if (!items) logging::Warn("scanner failed", {{"name", name}, {"err", items.error()}});
    const std::vector<ScanItem> found = items ? std::move(*items) : std::vector<ScanItem>{};
    for (const ScanItem& it : found) {
      // A whole drive is never an install folder (its size pass would walk
      // every file of it).
      if (launchers::IsDriveRoot(it.RootPath)) {
        logging::Warn("install folder is a drive root", {{"name", it.Name}, {"root", it.RootPath}});
        continue;
      }
      knownExes.push_back(strutil::ToLower(it.ExePath));
      knownRoots.insert(winpath::Key(it.RootPath));
      collected.push_back(it);
      ++res.PerSource[name];
    }
    fire("scan:source-done", json{{"name", name}, {"count", countOf(res, name)}});
  }

  fire("scan:progress", json{{"phase", "heuristic"}});
  const heuristic::Scanner drives =
      heuristic::Scanner(knownExes, std::vector<std::string>(knownRoots.begin(), knownRoots.end()));
  if (auto items = drives.Scan(ctx, machine)) {
    for (ScanItem& it : *items) {
      std::string key = winpath::Key(it.RootPath);
      if (!knownRoots.insert(std::move(key)).second) continue;
      collected.push_back(std::move(it));
      ++res.PerSource[std::string(domain::SourceStandalone)];
    }
  }

  // Groups are written in the order their first item was found, so the title
  // a game keeps after a scan does not depend on hash order. The whole loop
  // is one transaction; a failed statement undoes only itself.
  const auto groups = groupItems(dedupByRootPath(collected));
  std::vector<nlohmann::json> written;
  std::optional<Error> writeErr;  // the first failed game write
  Status tx = db->WithTx([&](sqlite::Tx& ops) -> Status {
    for (const std::vector<ScanItem>& items : groups) {
      if (ctx.Done()) break;
      const std::string title = pickDisplayName(items);
      const std::string primary = primaryKey(items);
      domain::Game game = gameRecord(ops, title, pickSteamAppID(items), primary);
      if (Status s = ops.UpsertGame(game); !s) {
        logging::Warn("upsert game", {{"name", title}, {"err", s.error()}});
        if (!writeErr) writeErr = s.error();
        continue;
      }
      (void)ops.SetScanKey(util::GameID(util::TitleSlug(title), primary), game.ID,
                           title);  // without it the next scan resolves the group afresh
      ++res.GamesUpserted;
      written.push_back(json{{"id", game.ID}, {"name", title}});
      for (const ScanItem& it : items) {
        domain::Installation inst{.ID = it.InstallID,
                                  .GameID = game.ID,
                                  .Source = it.Source,
                                  .SourceAppID = it.SourceAppID,
                                  .RootPath = it.RootPath,
                                  .ExePath = it.ExePath,
                                  .SizeBytes = it.SizeBytes,
                                  .LastSeenAt = it.LastSeenAt,
                                  .LaunchURI = it.LaunchURI};
        if (Status s = ops.UpsertInstallation(inst); !s) {
          logging::Warn("upsert installation", {{"exe", it.ExePath}, {"err", s.error()}});
          continue;
        }
        ++res.InstallationsTotal;
      }
    }
    return Ok();
  });
  if (!tx) {
    writeErr = tx.error();
    res.GamesUpserted = 0;
    res.InstallationsTotal = 0;
    written.clear();
  }
  for (const json& g : written) fire("scan:game", g);

  res.DurationMS = millisSince(ctx, start);
  nlohmann::ordered_json done = res;
  fire("scan:done", json(done));
  // A library that could not be written at all (a read-only or locked
  // database) is a failed scan, not an empty one.
  if (writeErr && res.GamesUpserted == 0) return Fail(Wrap(*writeErr, "write library"));
  return res;
}

}  // namespace velmorant::pipeline
