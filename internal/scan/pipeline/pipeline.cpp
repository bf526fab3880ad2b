// The launcher and drive pass of a library scan.
#include "internal/scan/pipeline/pipeline.h"

#include <chrono>
#include <nlohmann/json.hpp>
#include <unordered_set>

#include "internal/logging/log.h"
#include "internal/platform/winpath/winpath.h"
#include "internal/scan/heuristic/heuristic.h"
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

}  // namespace

void to_json(nlohmann::ordered_json& j, const Result& r) {
  nlohmann::ordered_json per = nlohmann::ordered_json::object();
  for (const auto& [name, n] : r.PerSource) per[name] = n;
  j = nlohmann::ordered_json{{"gamesUpserted", r.GamesUpserted},
                             {"installationsTotal", r.InstallationsTotal},
                             {"perSource", std::move(per)},
                             {"durationMs", r.DurationMS}};
}

Pipeline New(sqlite::Store* db, std::shared_ptr<const config::Config> cfg, domain::EmitFunc emit,
             std::vector<std::unique_ptr<launchers::Scanner>> scanners) {
  Pipeline p;
  p.db = db;
  p.cfg = std::move(cfg);
  p.emit = std::move(emit);
  p.scanners = scanners.empty() ? launchers::AllScanners() : std::move(scanners);
  return p;
}

void Pipeline::fire(std::string_view name, const json& payload) const {
  if (emit) emit(name, payload);
}

std::pair<std::string, std::string> Pipeline::resolveGameID(std::string_view slug,
                                                            int64_t steamAppID,
                                                            std::string_view primaryKey) const {
  std::string candidate = util::GameID(slug, primaryKey);
  if (db->GetGame(candidate)) return {candidate, std::string(slug)};
  if (steamAppID > 0) {
    if (auto g = db->FindGameBySteamAppID(steamAppID)) return {g->ID, g->Slug};
  }
  if (auto g = db->FindGameBySlug(slug)) {
    if (steamAppID != 0 && g->SteamAppID != 0 && g->SteamAppID != steamAppID) {
      std::string clash = std::string(slug) + "-" + std::to_string(steamAppID);
      return {util::GameID(clash, primaryKey), clash};
    }
    return {g->ID, g->Slug};
  }
  return {candidate, std::string(slug)};
}

velmorant::Result<Result> Pipeline::Run(const Context& ctx) {
  const Clock::SteadyTime start = ctx.clock().Steady();
  Result res;
  std::vector<std::string> knownExes;
  std::unordered_set<std::string> knownRoots;
  std::vector<ScanItem> collected;

  for (const auto& scanner : scanners) {
    if (ctx.Done()) break;
    const std::string name = scanner->Name();
    fire("scan:progress", json{{"phase", "launcher"}, {"name", name}});
    auto items = scanner->Scan(ctx);
    if (!items) logging::Warn("scanner failed", {{"name", name}, {"err", items.error()}});
    const std::vector<ScanItem> found = items ? std::move(*items) : std::vector<ScanItem>{};
    for (const ScanItem& it : found) {
      knownExes.push_back(strutil::ToLower(it.ExePath));
      knownRoots.insert(strutil::ToLower(winpath::Clean(it.RootPath)));
      collected.push_back(it);
      ++res.PerSource[name];
    }
    fire("scan:source-done", json{{"name", name}, {"count", countOf(res, name)}});
  }

  fire("scan:progress", json{{"phase", "heuristic"}});
  const heuristic::Scanner drives =
      heuristic::New(knownExes, std::vector<std::string>(knownRoots.begin(), knownRoots.end()));
  if (auto items = drives.Scan(ctx)) {
    for (ScanItem& it : *items) {
      std::string key = strutil::ToLower(winpath::Clean(it.RootPath));
      if (!knownRoots.insert(std::move(key)).second) continue;
      collected.push_back(std::move(it));
      ++res.PerSource[std::string(domain::SourceStandalone)];
    }
  }

  // Groups are written in the order their first item was found, so the title
  // a game keeps after a scan does not depend on hash order.
  for (const std::vector<ScanItem>& items : groupItems(dedupByRootPath(collected))) {
    if (ctx.Done()) break;
    const std::string title = pickDisplayName(items);
    const int64_t steam = pickSteamAppID(items);
    auto [id, slug] = resolveGameID(util::TitleSlug(title), steam, primaryKey(items));

    domain::Game game{.ID = id, .Name = title, .Slug = slug, .SteamAppID = steam};
    // The user's choice to hide a game outlives a rescan.
    if (auto stored = db->GetGame(id)) game.Hidden = stored->Hidden;
    if (Status s = db->UpsertGame(game); !s) {
      logging::Warn("upsert game", {{"name", title}, {"err", s.error()}});
      continue;
    }
    ++res.GamesUpserted;
    fire("scan:game", json{{"id", id}, {"name", title}});
    for (const ScanItem& it : items) {
      domain::Installation inst{.ID = it.InstallID,
                                .GameID = id,
                                .Source = it.Source,
                                .SourceAppID = it.SourceAppID,
                                .RootPath = it.RootPath,
                                .ExePath = it.ExePath,
                                .SizeBytes = it.SizeBytes,
                                .LastSeenAt = it.LastSeenAt,
                                .LaunchURI = it.LaunchURI};
      if (Status s = db->UpsertInstallation(inst); !s) {
        logging::Warn("upsert installation", {{"exe", it.ExePath}, {"err", s.error()}});
        continue;
      }
      ++res.InstallationsTotal;
    }
  }

  res.DurationMS = millisSince(ctx, start);
  nlohmann::ordered_json done = res;
  fire("scan:done", json(done));
  return res;
}

}  // namespace velmorant::pipeline
