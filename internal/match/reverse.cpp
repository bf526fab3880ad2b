// The reverse scan: every manifest title whose save paths exist here becomes
// a game with those paths as its save locations.
#include "internal/match/reverse.h"

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <unordered_map>

#include "internal/logging/log.h"
#include "internal/match/coalesce.h"
#include "internal/match/glob.h"
#include "internal/match/save_rows.h"
#include "internal/match/service.h"
#include "internal/match/templates.h"
#include "internal/platform/fs/fs.h"
#include "internal/storage/sqlite/store.h"
#include "internal/util/ids.h"

namespace velmorant::match {
namespace {

// Templates that need an install folder or a store root, or that name a Unix
// path, are never rendered here.
bool renderable(std::string_view tmpl) {
  if (tmpl.find("<base>") != std::string_view::npos ||
      tmpl.find("<root>") != std::string_view::npos)
    return false;
  return !tmpl.starts_with("/") && !tmpl.starts_with("~/");
}

// The existing paths the entry's templates reach for the title.
std::vector<pathCand> existingCandidates(const ManifestEntry& entry, const TemplateVars& vars,
                                         leadingFolders& folders) {
  std::vector<pathCand> cands;
  for (const auto& [tmpl, spec] : entry.Files) {
    if (!renderable(tmpl)) continue;
    auto rendered = Render(tmpl, vars);
    if (!rendered || !folders.mayExist(*rendered)) continue;
    for (std::string& p : expandGlobs(*rendered)) {
      auto st = fs::Stat(p);
      if (st) cands.push_back(pathCand{std::move(p), st->isDir});
    }
  }
  return cands;
}

nlohmann::json progress(const ReverseScanResult& r) {
  return {
      {"checked", r.EntriesChecked}, {"matched", r.EntriesMatched}, {"created", r.NewGamesCreated}};
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const ReverseScanResult& r) {
  j = nlohmann::ordered_json{{"entriesChecked", r.EntriesChecked},
                             {"entriesMatched", r.EntriesMatched},
                             {"newGamesCreated", r.NewGamesCreated},
                             {"newLocationsAdded", r.NewLocationsAdded},
                             {"durationMs", r.DurationMS}};
}

Result<ReverseScanResult> Service::ReverseScan(const Context& ctx, const domain::EmitFunc& emit) {
  std::lock_guard lock(mu_);
  const ManifestIndex& idx = buildIndex();
  const Clock::SteadyTime start = ctx.clock().Steady();
  ReverseScanResult res;

  auto games = db_->ListGames();
  if (!games) return Fail(games.error());
  ClaimedSet claimed;
  std::unordered_map<int64_t, std::string> steamGames;
  for (const domain::Game& g : *games) {
    if (auto locs = db_->ListSaveLocations(g.ID))
      for (const auto& l : *locs) claimed.insert(normalizePathKey(l.Path));
    if (g.SteamAppID > 0) steamGames[g.SteamAppID] = g.ID;
  }

  // Only the game name differs between titles; the machine's folders are
  // read once.
  TemplateVars vars = DefaultVars("", "");
  leadingFolders folders;
  const probeScope probe(folders_, folders);
  for (const TitleInfo& t : idx.titles()) {
    if (ctx.Done()) break;
    if (idx.AliasOf(t.title)) continue;
    ++res.EntriesChecked;
    if (emit && res.EntriesChecked % kReverseProgressEvery == 0)
      emit("reverse:progress", progress(res));
    if (t.entry.Files.empty()) continue;

    vars.GameName = t.title;
    std::vector<pathCand> cands = existingCandidates(t.entry, vars, folders);
    bool anyNew = false;
    for (const pathCand& c : cands) anyNew = anyNew || !claimed.contains(normalizePathKey(c.path));
    if (!anyNew) continue;
    ++res.EntriesMatched;

    const int64_t steam = t.entry.Steam ? t.entry.Steam->ID : 0;
    std::optional<domain::Game> game;
    if (steam > 0) {
      if (auto it = steamGames.find(steam); it != steamGames.end()) {
        if (auto g = db_->GetGame(it->second)) game = std::move(*g);
      }
      if (!game) {
        if (auto g = db_->FindGameBySteamAppID(steam)) {
          steamGames[steam] = g->ID;
          game = std::move(*g);
        }
      }
    }
    const std::string slug = util::TitleSlug(t.title);
    if (!game) {
      if (auto g = db_->FindGameBySlug(slug)) game = std::move(*g);
    }
    if (!game) {
      domain::Game fresh{.ID = util::GameID(util::Slug(t.title), t.title),
                         .Name = t.title,
                         .Slug = slug,
                         .SteamAppID = steam};
      if (Status s = db_->UpsertGame(fresh); !s) {
        logging::Warn("reverse: create game", {{"name", t.title}, {"err", s.error()}});
        continue;
      }
      ++res.NewGamesCreated;
      if (steam > 0) steamGames[steam] = fresh.ID;
      // The game was made from this title: matching takes its entry without
      // ranking the candidates again.
      (void)db_->SetMatchMemo(
          fresh.ID,
          {.Fingerprint = matchFingerprint(fresh, {}, idx.titles().size()), .Title = t.title});
      game = std::move(fresh);
    }

    cands = dropDescendants(coalesceByNamespace(dropDescendants(cands)));
    for (const pathCand& c : cands) {
      std::string key = normalizePathKey(c.path);
      if (claimed.contains(key)) continue;
      auto totals = measurePath(c.path);
      if (!totals || totals->files <= 0 || totals->bytes > kMaxSaveBytes) continue;
      // A path inside one of the game's folders is already saved with it.
      auto stored = storeLocation(*db_, saveLocationRow(game->ID, c.path, "reverse", *totals));
      if (!stored) continue;
      claimed.insert(std::move(key));
      if (*stored) ++res.NewLocationsAdded;
    }
  }

  dedupSaveLocationsPerGame();
  mergeDuplicatesBySteamAppID();
  res.DurationMS =
      std::chrono::duration_cast<std::chrono::milliseconds>(ctx.clock().Steady() - start).count();
  if (emit) {
    nlohmann::ordered_json done = res;
    emit("reverse:done", nlohmann::json(done));
  }
  return res;
}

}  // namespace velmorant::match
